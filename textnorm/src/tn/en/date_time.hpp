#pragma once
// English dates and clock times: the tables and the readers the range and address classes and the
// grammar sets share (C++17).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace textnorm::tn::en {

namespace date {
inline constexpr std::array<std::string_view, 12> MONTHS = {"january", "february", "march",     "april",
                                                           "may",     "june",     "july",      "august",
                                                           "september", "october", "november", "december"};
inline constexpr std::array<std::pair<std::string_view, std::size_t>, 24> MONTH_SPELLINGS = {{
    {"jan", 0}, {"january", 0}, {"feb", 1}, {"february", 1}, {"mar", 2},  {"march", 2},
    {"apr", 3}, {"april", 3},   {"may", 4}, {"jun", 5},      {"june", 5}, {"jul", 6},
    {"july", 6}, {"aug", 7},    {"august", 7}, {"sep", 8},   {"sept", 8}, {"september", 8},
    {"oct", 9}, {"october", 9}, {"nov", 10}, {"november", 10}, {"dec", 11}, {"december", 11},
}};
inline constexpr std::array<std::string_view, 31> DAY_ORDINALS = {
    "first",         "second",        "third",        "fourth",       "fifth",         "sixth",
    "seventh",       "eighth",        "ninth",        "tenth",        "eleventh",      "twelfth",
    "thirteenth",    "fourteenth",    "fifteenth",    "sixteenth",    "seventeenth",   "eighteenth",
    "nineteenth",    "twentieth",     "twenty first", "twenty second", "twenty third", "twenty fourth",
    "twenty fifth",  "twenty sixth",  "twenty seventh", "twenty eighth", "twenty ninth", "thirtieth",
    "thirty first"};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 11> DECADE_PLURALS = {{
    {"ten", "tens"},       {"twenty", "twenties"}, {"thirty", "thirties"}, {"forty", "forties"},
    {"fifty", "fifties"},  {"sixty", "sixties"},   {"seventy", "seventies"}, {"eighty", "eighties"},
    {"ninety", "nineties"}, {"hundred", "hundreds"}, {"thousand", "thousands"},
}};

std::string year_to_words(std::uint32_t year);
std::optional<std::string_view> month_from_name(std::string_view text);
std::optional<std::string_view> month_from_number(std::uint32_t number);
std::string_view day_ordinal_words(std::uint32_t day); // day 1 to 31
std::optional<std::uint32_t> parse_day(std::string_view text);
std::optional<std::string> short_year_to_words(std::string_view text);
std::optional<std::string> parse_spelled_date(std::string_view text);
std::optional<std::string_view> decade_plural(std::string_view word);
std::string append_year(std::string date, const std::optional<std::string>& year, bool comma);
} // namespace date

namespace time {
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 12> TIME_ZONES = {{
    {"e.s.t", "EST"}, {"est", "EST"}, {"p.s.t", "PST"}, {"pst", "PST"}, {"c.s.t", "CST"}, {"cst", "CST"},
    {"m.s.t", "MST"}, {"mst", "MST"}, {"g.m.t", "GMT"}, {"gmt", "GMT"}, {"u.t.c", "UTC"}, {"utc", "UTC"},
}};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> AM_PM = {{
    {"a.m.", "AM"}, {"p.m.", "PM"}, {"a.m", "AM"}, {"p.m", "PM"}, {"am", "AM"}, {"pm", "PM"},
}};
std::string hour_minute_to_words(std::uint32_t hour, std::uint32_t minute, bool oclock);
std::optional<std::uint32_t> parse_clock_number(std::string_view text);
} // namespace time

} // namespace textnorm::tn::en
