#include <algorithm>

#include "itn/en/cardinal_reader.hpp"
#include "itn/en/common.hpp"

namespace textnorm::itn::en::date {
namespace {

constexpr std::pair<std::string_view, std::string_view> QUARTERS[] = {{"first quarter of ", "Q1"},
                                                                      {"second quarter of ", "Q2"},
                                                                      {"third quarter of ", "Q3"},
                                                                      {"fourth quarter of ", "Q4"}};
constexpr std::string_view ERA_SUFFIXES[] = {" b c", " bc", " a d", " ad"};
constexpr std::pair<std::string_view, int> DECADES[] = {{"twenties", 20}, {"thirties", 30}, {"forties", 40},
                                                        {"fifties", 50},  {"sixties", 60},  {"seventies", 70},
                                                        {"eighties", 80}, {"nineties", 90}};
constexpr std::pair<std::string_view, int> CENTURY_WORDS[] = {
    {"ten", 10},       {"eleven", 11},    {"twelve", 12},   {"thirteen", 13}, {"fourteen", 14},    {"fifteen", 15},
    {"sixteen", 16},   {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19}, {"twenty", 20},      {"twenty one", 21}};
constexpr std::pair<std::string_view, std::int64_t> YEAR_BASES[] = {
    {"eleven", 1100},  {"twelve", 1200},  {"thirteen", 1300}, {"fourteen", 1400}, {"fifteen", 1500},
    {"sixteen", 1600}, {"seventeen", 1700}, {"eighteen", 1800}, {"nineteen", 1900}, {"twenty", 2000}};

// First words of a year read as hundreds and the rest ("nineteen eighty four").
constexpr std::string_view YEAR_LEADS[] = {"eleven",  "twelve",    "thirteen", "fourteen", "fifteen",
                                           "sixteen", "seventeen", "eighteen", "nineteen"};

template <class List, class Key>
bool in(const List& list, const Key& key) {
    return std::find(std::begin(list), std::end(list), key) != std::end(list);
}

std::uint64_t as_u64(__int128 v) { return static_cast<std::uint64_t>(static_cast<unsigned __int128>(v)); }
std::string written(std::int64_t v) { return std::to_string(v); }
// Years are 64-bit values of the reader's low bits; a sum past the range wraps instead of overflowing.
std::int64_t plus(std::int64_t base, __int128 v) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(base) + as_u64(v));
}

bool month_name(std::string_view w) {
    static constexpr std::string_view months[] = {"january", "february", "march",     "april",   "may",      "june",
                                                  "july",    "august",   "september", "october", "november", "december"};
    return in(months, w);
}

std::string_view strip_leading_and(std::string_view rest) {
    rest = trim(rest);
    while (rest.starts_with("and ")) rest = trim(rest.substr(4));
    return rest;
}

std::optional<std::int64_t> parse_year(std::string_view text) {
    const auto words = split_white_space(text);
    if (words.empty()) return std::nullopt;
    for (const auto& [lead, base] : {std::pair<std::string_view, std::int64_t>{"two thousand", 2000},
                                     std::pair<std::string_view, std::int64_t>{"one thousand", 1000}}) {
        if (!text.starts_with(lead)) continue;
        const auto rest = base == 2000 ? strip_leading_and(text.substr(12)) : trim(text.substr(12));
        if (rest.empty()) return base;
        const auto v = read_number(rest);
        if (!v) return std::nullopt;
        return plus(base, *v);
    }
    if (words.size() >= 2) {
        for (const auto& [word, base] : YEAR_BASES) {
            if (words[0] != word) continue;
            const std::string rest = join_words(words, 1);
            for (std::string_view oh : {"oh ", "o "}) {
                if (rest.starts_with(oh) && rest.size() > oh.size() - 1) {
                    const auto v = read_number(std::string_view(rest).substr(oh.size()));
                    if (!v) return std::nullopt;
                    return plus(base, *v);
                }
            }
            if (const auto v = read_number(rest); v && as_u64(*v) < 100) return plus(base, *v);
            break;
        }
    }
    const auto v = read_number(text);
    if (v && as_u64(*v) >= 100 && as_u64(*v) <= 9999) return static_cast<std::int64_t>(*v);
    return std::nullopt;
}

// The month as the first typed word, or the lower-cased word when none matches.
std::string typed_month(const std::vector<std::string_view>& typed, std::string_view month) {
    for (auto w : typed)
        if (lower(w) == month) return std::string(w);
    return std::string(month);
}

std::optional<std::string> quarter(std::string_view low) {
    for (const auto& [prefix, label] : QUARTERS) {
        if (!low.starts_with(prefix)) continue;
        if (auto year = parse_year(low.substr(prefix.size()))) return std::string(label) + " " + written(*year);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> era(std::string_view low) {
    for (std::string_view suffix : ERA_SUFFIXES) {
        if (!low.ends_with(suffix)) continue;
        const auto year_text = low.substr(0, low.size() - suffix.size());
        std::string label;
        for (char c : suffix)
            if (c != ' ') label.push_back(static_cast<char>(c - 32));
        const auto words = split_white_space(year_text);
        // "nineteen sixty" is hundreds and the rest, but "forty four" is one number, not 4004.
        const bool one_number = words.size() == 2 && is_tens_word(words[0]) && digit_word_char(words[1]);
        if (words.size() >= 2 && !one_number) {
            const auto h = read_number(words[0]);
            const auto r = read_number(join_words(words, 1));
            if (h && as_u64(*h) >= 1 && as_u64(*h) <= 99 && r && as_u64(*r) <= 99)
                return written(static_cast<std::int64_t>(*h * 100 + *r)) + label;
        }
        if (auto v = read_number(year_text)) return written(static_cast<std::int64_t>(as_u64(*v))) + label;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> decade(std::string_view low) {
    for (const auto& [word, value] : DECADES) {
        if (!low.ends_with(word)) continue;
        const auto prefix = trim(low.substr(0, low.size() - word.size()));
        if (prefix.empty()) return std::to_string(value) + "s";
        for (const auto& [century, c] : CENTURY_WORDS)
            if (prefix == century) return std::to_string(c) + std::to_string(value) + "s";
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> day_digits(std::string_view words) {
    auto ordinal = ordinal::parse(words);
    if (!ordinal) return std::nullopt;
    return collect_ascii_digits(*ordinal);
}

std::optional<std::string> day_of_month(std::string_view low, const std::vector<std::string_view>& typed) {
    if (!low.starts_with("the ")) return std::nullopt;
    const auto after = low.substr(4);
    const auto of = after.find(" of ");
    if (of == std::string_view::npos) return std::nullopt;
    const auto day = day_digits(after.substr(0, of));
    if (!day) return std::nullopt;
    const auto rest = split_white_space(after.substr(of + 4));
    if (rest.empty() || !month_name(rest[0])) return std::nullopt;
    const std::string month = typed_month(typed, rest[0]);
    if (rest.size() == 1) return *day + " " + month;
    if (auto year = parse_year(join_words(rest, 1))) return *day + " " + month + " " + written(*year);
    return std::nullopt;
}

std::optional<std::string> month_forms(const std::vector<std::string_view>& words,
                                       const std::vector<std::string_view>& typed) {
    if (words.size() < 2 || !month_name(words[0])) return std::nullopt;
    const std::string month(typed[0]);
    if (auto year = parse_year(join_words(words, 1))) return month + " " + written(*year);
    const std::size_t m = std::min<std::size_t>(words.size(), 4);
    for (std::size_t k = 2; k <= m; ++k) {
        const auto day = day_digits(join_words(words, 1, k));
        if (!day) continue;
        if (k == words.size()) return month + " " + *day;
        if (auto year = parse_year(join_words(words, k))) return month + " " + *day + " " + written(*year);
    }
    const auto day = read_number(words[1]);
    if (!day || as_u64(*day) < 1 || as_u64(*day) > 31) return std::nullopt;
    const std::string d = written(static_cast<std::int64_t>(*day));
    if (words.size() == 2) return month + " " + d;
    if (auto year = parse_year(join_words(words, 2))) return month + " " + d + " " + written(*year);
    return std::nullopt;
}

std::optional<std::string> bare_year(std::string_view low, const std::vector<std::string_view>& words) {
    auto year_of = [&]() -> std::optional<std::string> {
        if (auto year = parse_year(low)) return written(*year);
        return std::nullopt;
    };
    if (low.starts_with("two thousand") || low.starts_with("one thousand")) return year_of();
    static constexpr std::string_view teens[] = {"ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                                 "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
    if (words.size() == 2) {
        const bool qualifies = words[0] == "twenty"
                                   ? in(teens, words[1])
                                   : in(YEAR_LEADS, words[0]) && (in(teens, words[1]) || is_tens_word(words[1]));
        return qualifies ? year_of() : std::nullopt;
    }
    if (words.size() >= 3 && (words[0] == "twenty" || in(YEAR_LEADS, words[0]))) return year_of();
    return std::nullopt;
}

} // namespace

Answer parse(std::string_view text) {
    const auto typed_text = trim(text);
    const Lowered lowered(typed_text);
    const std::string_view low = lowered.view();
    if (loose_filler_at_edge(low)) return std::nullopt;
    if (auto a = quarter(low)) return a;
    if (auto a = era(low)) return a;
    if (auto a = decade(low)) return a;
    // The remaining readings start with "the", a month, a year's first word or a thousand: most
    // windows are ruled out by their first word before they are split.
    std::size_t i = 0;
    const auto first = next_word(low, i);
    const bool thousand = low.starts_with("two thousand") || low.starts_with("one thousand");
    if (!month_name(first) && first != "the" && first != "twenty" && !in(YEAR_LEADS, first) && !thousand)
        return std::nullopt;
    const auto typed = split_white_space(typed_text);
    if (auto a = day_of_month(low, typed)) return a;
    const auto words = split_white_space(low);
    if (auto a = month_forms(words, typed)) return a;
    return bare_year(low, words);
}

} // namespace textnorm::itn::en::date
