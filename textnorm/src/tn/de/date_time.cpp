// Dates and clock times.
#include <algorithm>
#include <iterator>

#include "lib/text.hpp"
#include "tn/common/readers.hpp"
#include "tn/de/numbers.hpp"
#include "tn/de/tables.hpp"

namespace textnorm::tn::de {

namespace date {
namespace {

Answer spoken(const std::optional<common::DateParts>& date) {
    if (!date) return std::nullopt;
    auto out = ordinal_to_words(date->day);
    if (!out) return std::nullopt;
    out->append(" ").append(MONTHS[date->month]);
    if (!date->year) return out;
    const auto year_words = year_to_words(*date->year);
    if (!year_words) return std::nullopt;
    return out->append(" ").append(*year_words);
}

Answer decade(std::string_view s) {
    const auto value = common::decade_of(s);
    const auto words = value ? number_to_words(*value) : std::nullopt;
    if (!words) return std::nullopt;
    return "die " + *words + "er jahre";
}

// Text after the date that is no year is not dropped: the span is then no date, and a shorter
// window reads the date alone.
Answer german_month(std::string_view s) {
    const std::string lowered = lower(s);
    const auto words = split_white_space(lowered);
    if (words.size() < 2 || words.size() > 3 || !words[0].ends_with('.')) return std::nullopt;
    const auto day = common::day_of(words[0].substr(0, words[0].size() - 1));
    const auto* month = std::find(MONTHS.begin(), MONTHS.end(), words[1]);
    if (!day || month == MONTHS.end()) return std::nullopt;
    common::DateParts date{*day, static_cast<std::size_t>(month - MONTHS.begin()), std::nullopt};
    if (words.size() == 3) {
        date.year = common::four_digit_year(words[2]);
        if (!date.year) return std::nullopt;
    }
    return spoken(date);
}

Answer english_month(std::string_view s) { return spoken(common::english_month_first(lower(s))); }
Answer numeric(std::string_view s) { return spoken(common::numeric_date(s, true)); }

} // namespace

std::optional<std::string> year_to_words(std::uint32_t year) {
    return year == 0 ? std::optional<std::string>("null") : number_to_words(year);
}

Answer parse(std::string_view span) {
    const std::string_view s = trim(span);
    for (auto stage : {decade, german_month, english_month, numeric})
        if (auto words = stage(s)) return words;
    return std::nullopt;
}

} // namespace date

namespace time {

std::string time_to_words(std::uint32_t hour, std::uint32_t minute) {
    if (hour == 0 && minute == 0) return "mitternacht";
    if (hour == 12 && minute == 0) return "mittag";
    std::string out = *number_to_words(hour) + " uhr";
    if (minute != 0) out.append(" ").append(*number_to_words(minute));
    return out;
}

Answer parse(std::string_view span) {
    if (const auto clock = common::colon_time(span)) return time_to_words(clock->first, clock->second);
    const std::string lowered = lower(trim(span));
    const std::size_t at = lowered.find(" uhr");
    if (at == std::string::npos) return std::nullopt;
    const auto minute_part = trim(std::string_view(lowered).substr(at + 4));
    const auto hour = common::read_u32(trim(std::string_view(lowered).substr(0, at)));
    const auto minute = minute_part.empty() ? std::optional<std::uint32_t>(0) : common::read_u32(minute_part);
    if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
    return time_to_words(*hour, *minute);
}

} // namespace time
} // namespace textnorm::tn::de
