#include "itn/de/common.hpp"

namespace textnorm::itn::de::date {
namespace {

using Month = std::pair<std::string_view, std::string_view>;

constexpr Month MONTHS[] = {{"januar", "Jan."},    {"februar", "Feb."},   {"m\u00e4rz", "M\u00e4r."},
                            {"april", "Apr."},     {"mai", "Mai"},        {"juni", "Jun."},
                            {"juli", "Jul."},      {"august", "Aug."},    {"september", "Sep."},
                            {"oktober", "Okt."},   {"november", "Nov."},  {"dezember", "Dez."}};
constexpr std::string_view DECADES[] = {"achtziger",     "siebziger",        "sechziger", "f\u00fcnfziger",
                                        "vierziger",     "drei\u00dfiger",   "zwanziger", "neunziger"};
constexpr std::string_view DAY_ENDINGS[] = {"ster", "sten", "stem", "stes", "ste", "ter", "ten", "tem", "tes", "te"};

std::string_view normal_stem(std::string_view stem) {
    if (stem == "er" || stem == "ers") return "eins";
    if (stem == "ach") return "acht";
    if (stem == "drit") return "drei";
    if (stem == "sieb") return "sieben";
    return stem;
}

bool is_day(const std::optional<__int128>& day) { return day && *day >= 1 && *day <= 31; }

} // namespace

std::optional<__int128> day_value(std::string_view text) {
    for (auto ending : DAY_ENDINGS) {
        if (!text.ends_with(ending)) continue;
        return cardinal::words_to_number(normal_stem(text.substr(0, text.size() - ending.size())));
    }
    return std::nullopt;
}

std::optional<__int128> parse_year(std::string_view text) {
    if (const auto whole = cardinal::words_to_number(text); whole && *whole >= 1000 && *whole <= 9999) return whole;
    const auto tokens = split_white_space(text);
    std::string split;
    if (tokens.size() == 1) split = cardinal::split_compounds(tokens[0]);
    else if (tokens.size() == 2) split = join_words(tokens, 0, 2);
    else return std::nullopt;
    const auto halves = split_white_space(split);
    if (halves.size() != 2) return std::nullopt;
    const auto century = cardinal::words_to_number(halves[0]);
    const auto rest = cardinal::words_to_number(halves[1]);
    if (!century || !rest || *century < 10 || *century > 99 || *rest >= 100) return std::nullopt;
    return *century * 100 + *rest;
}

Answer parse(std::string_view text) {
    const std::string t = lower(trim(text));
    const std::string_view view = t;
    for (const auto& [name, abbreviation] : MONTHS) {
        const auto at = view.find(name);
        if (at == std::string_view::npos) continue;
        const auto day = day_value(trim(view.substr(0, at)));
        const auto year_text = trim(view.substr(at + name.size()));
        const auto year = is_day(day) && !year_text.empty() ? parse_year(year_text) : std::nullopt;
        if (year) return concat({to_decimal(*day), ". ", abbreviation, " ", to_decimal(*year)});
        break;
    }
    for (const auto& [name, abbreviation] : MONTHS) {
        const auto before = before_suffix(view, name);
        if (!before) continue;
        if (const auto day = day_value(*before); is_day(day)) return concat({to_decimal(*day), ". ", abbreviation});
        break;
    }
    for (const auto& [name, abbreviation] : MONTHS) {
        if (!view.starts_with(name) || trim(view.substr(name.size())).empty()) continue;
        if (view.find(' ') != std::string_view::npos)
            if (const auto year = parse_year(trim(view.substr(name.size()))))
                return concat({abbreviation, " ", to_decimal(*year)});
        break;
    }
    if (view.size() > 8 && view.ends_with("er")) {
        for (auto decade : DECADES) {
            const auto before = before_suffix(view, decade);
            if (!before) continue;
            const auto value = cardinal::words_to_number(*before);
            if (!value) return std::nullopt;
            return concat({to_decimal(*value), " ", decade});
        }
    }
    if (const auto year = parse_year(view)) return to_decimal(*year);
    return std::nullopt;
}

} // namespace textnorm::itn::de::date
