#include "itn/es/common.hpp"

namespace textnorm::itn::es::date {
namespace {

constexpr std::string_view MONTHS[] = {"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                                       "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
constexpr std::string_view WEEKDAYS[] = {"lunes",   "martes",         "mi\u00e9rcoles", "jueves",
                                         "viernes", "s\u00e1bado",    "domingo"};

std::string roman(u128 value) {
    static constexpr std::pair<unsigned, std::string_view> NUMERALS[] = {
        {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
        {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
    std::string out;
    for (const auto& [step, numeral] : NUMERALS)
        for (; value >= step; value -= step) out += numeral;
    return out;
}

std::optional<std::string> day_value(std::string_view text) {
    text = trim(text);
    if (text == "un" || text == "uno" || text == "una" || text == "primer" || text == "primero")
        return std::string("1");
    return read(text);
}

} // namespace

Answer parse(std::string_view span) {
    const std::string lowered = lower(trim(span));
    const std::string_view text = lowered;
    std::string_view rest = text;
    if (cut_word_prefix(rest, "siglo")) {
        const auto value = cardinal::words_to_number(rest);
        if (value && *value >= 1 && *value <= 3999) return concat({"siglo ", roman(*value)});
    }
    if (text.size() >= 16)
        if (const auto before = before_suffix(text, " antes de cristo"))
            if (const auto year = read(*before)) return concat({*year, " a. c."});
    for (auto month : MONTHS) {
        const auto parts = split_first(text, concat({" de ", month, " de "}));
        if (!parts) continue;
        const auto day = day_value(parts->first);
        const auto year = day ? read(parts->second) : std::nullopt;
        if (year) return concat({*day, " de ", month, " de ", *year});
        break;
    }
    for (auto month : MONTHS) {
        auto day_text = before_suffix(text, concat({" de ", month}));
        if (!day_text) continue;
        std::string_view prefix;
        if (day_text->size() >= 3 && day_text->starts_with("el ")) {
            prefix = "el";
            day_text = trim(day_text->substr(3));
        } else {
            for (auto weekday : WEEKDAYS) {
                if (!day_text->starts_with(weekday)) continue;
                prefix = weekday;
                day_text = trim(day_text->substr(weekday.size()));
                break;
            }
        }
        const auto day = day_value(*day_text);
        if (!day) return std::nullopt;
        if (prefix.empty()) return concat({*day, " de ", month});
        return concat({prefix, " ", *day, " de ", month});
    }
    return std::nullopt;
}

} // namespace textnorm::itn::es::date
