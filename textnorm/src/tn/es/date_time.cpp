// Dates and clock times, read with cardinal words.
#include <algorithm>
#include <iterator>

#include "lib/text.hpp"
#include "tn/common/readers.hpp"
#include "tn/es/numbers.hpp"
#include "tn/es/tables.hpp"

namespace textnorm::tn::es {

namespace date {
namespace {

Answer spoken(const std::optional<common::DateParts>& date) {
    if (!date) return std::nullopt;
    auto out = number_to_words(date->day);
    out->append(" de ").append(MONTHS[date->month]);
    if (!date->year) return out;
    const auto year_words = year_to_words(*date->year);
    if (!year_words) return std::nullopt;
    return out->append(" de ").append(*year_words);
}

Answer decade(std::string_view s) {
    const auto value = common::decade_of(s);
    const auto words = value ? number_to_words(*value) : std::nullopt;
    if (!words) return std::nullopt;
    return "los anos " + *words;
}

// Words after the date that are no year are not dropped: the span is then no date, and a shorter
// window reads the date alone.
Answer spanish_month(std::string_view s) {
    const std::string lowered = lower(s);
    const auto words = split_white_space(lowered);
    if ((words.size() != 3 && words.size() != 5) || words[1] != "de") return std::nullopt;
    const auto day = common::all_ascii_digits(words[0]) ? common::day_of(words[0]) : std::nullopt;
    const auto* month = std::find(MONTHS.begin(), MONTHS.end(), words[2]);
    if (!day || month == MONTHS.end()) return std::nullopt;
    common::DateParts date{*day, static_cast<std::size_t>(month - MONTHS.begin()), std::nullopt};
    if (words.size() == 5) {
        date.year = words[3] == "de" ? common::four_digit_year(words[4]) : std::nullopt;
        if (!date.year) return std::nullopt;
    }
    return spoken(date);
}

Answer english_month(std::string_view s) { return spoken(common::english_month_first(lower(s))); }
Answer numeric(std::string_view s) { return spoken(common::numeric_date(s, false)); }

} // namespace

std::optional<std::string> year_to_words(std::uint32_t year) {
    return year == 0 ? std::optional<std::string>("cero") : number_to_words(year);
}

Answer parse(std::string_view span) {
    const std::string_view s = trim(span);
    for (auto stage : {decade, spanish_month, english_month, numeric})
        if (auto words = stage(s)) return words;
    return std::nullopt;
}

} // namespace date

namespace time {

std::string time_to_words(std::uint32_t hour, std::uint32_t minute) {
    if (hour == 0 && minute == 0) return "medianoche";
    if (hour == 12 && minute == 0) return "mediodia";
    std::string out = *number_to_words(hour);
    return out.append(" ").append(minute == 0 ? std::string("en punto") : *number_to_words(minute));
}

Answer parse(std::string_view span) {
    const auto clock = common::colon_time(span);
    if (!clock) return std::nullopt;
    return time_to_words(clock->first, clock->second);
}

} // namespace time
} // namespace textnorm::tn::es
