// Dates and clock times, read with cardinal words.
#include <algorithm>
#include <iterator>

#include "lib/text.hpp"
#include "tn/es/numbers.hpp"

namespace textnorm::tn::es {

namespace date {
namespace {

constexpr std::string_view MONTHS[] = {"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                                       "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
constexpr std::string_view ENGLISH_MONTHS[] = {"january", "february", "march",     "april",   "may",      "june",
                                               "july",    "august",   "september", "october", "november", "december"};

std::optional<std::uint32_t> day_of(std::string_view digits) {
    const auto day = read_u32(digits);
    if (!day || *day < 1 || *day > 31) return std::nullopt;
    return day;
}

std::string_view strip_end_punctuation(std::string_view text) {
    while (!text.empty() && std::string_view(".,!?").find(text.back()) != std::string_view::npos) text.remove_suffix(1);
    return text;
}

std::string_view strip_repeated(std::string_view text, std::string_view ending) {
    while (ends_with(text, ending)) text.remove_suffix(ending.size());
    return text;
}

std::optional<std::uint32_t> four_digit_year(std::string_view word) {
    const auto digits = strip_end_punctuation(word);
    if (digits.size() != 4 || !all_ascii_digits(digits)) return std::nullopt;
    return read_u32(digits);
}

Answer spoken(std::uint32_t day, std::size_t month, std::optional<std::uint32_t> year) {
    auto out = number_to_words(day);
    out->append(" de ").append(MONTHS[month]);
    if (!year) return out;
    const auto year_words = year_to_words(*year);
    if (!year_words) return std::nullopt;
    return out->append(" de ").append(*year_words);
}

Answer decade(std::string_view s) {
    if (s.size() != 5 || !ends_with(s, "s")) return std::nullopt;
    const auto value = read_u32(s.substr(0, 4));
    if (!value || *value < 1000 || *value % 10 != 0) return std::nullopt;
    const auto words = number_to_words(*value);
    if (!words) return std::nullopt;
    return "los anos " + *words;
}

// Words after the date that are no year are not dropped: the span is then no date, and a shorter
// window reads the date alone.
Answer spanish_month(std::string_view s) {
    const std::string lowered = lower(s);
    const auto words = split_white_space(lowered);
    if ((words.size() != 3 && words.size() != 5) || words[1] != "de") return std::nullopt;
    const auto day = all_ascii_digits(words[0]) ? day_of(words[0]) : std::nullopt;
    const auto* month = std::find(std::begin(MONTHS), std::end(MONTHS), words[2]);
    if (!day || month == std::end(MONTHS)) return std::nullopt;
    std::optional<std::uint32_t> year;
    if (words.size() == 5) {
        year = words[3] == "de" ? four_digit_year(words[4]) : std::nullopt;
        if (!year) return std::nullopt;
    }
    return spoken(*day, static_cast<std::size_t>(month - std::begin(MONTHS)), year);
}

Answer english_month(std::string_view s) {
    const std::string lowered = lower(s);
    std::string_view rest = lowered;
    std::size_t month = 0;
    for (; month < std::size(ENGLISH_MONTHS); ++month) {
        const auto name = ENGLISH_MONTHS[month];
        if (rest.substr(0, name.size()) == name && rest.size() > name.size() &&
            (rest[name.size()] == ' ' || rest[name.size()] == ','))
            break;
    }
    if (month == std::size(ENGLISH_MONTHS)) return std::nullopt;
    rest.remove_prefix(ENGLISH_MONTHS[month].size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == ',')) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    std::string_view day_part = rest;
    std::optional<std::uint32_t> year;
    if (const std::size_t comma = rest.find(','); comma != std::string_view::npos) {
        day_part = rest.substr(0, comma);
        const auto year_part = strip_end_punctuation(trim(rest.substr(comma + 1)));
        if (!year_part.empty()) {
            // Text after the comma that is no year would be dropped: no date then.
            year = read_u32(year_part);
            if (!year) return std::nullopt;
        }
    } else if (const std::size_t space = rest.find(' '); space != std::string_view::npos) {
        if (const auto four = four_digit_year(rest.substr(space + 1))) {
            day_part = rest.substr(0, space);
            year = four;
        }
    }
    day_part = trim(day_part);
    for (auto ending : {"st", "nd", "rd", "th"}) day_part = strip_repeated(day_part, ending);
    const auto day = day_of(day_part);
    if (!day) return std::nullopt;
    return spoken(*day, month, year);
}

Answer numeric(std::string_view s) {
    char separator = 0;
    if (s.find('/') != std::string_view::npos) separator = '/';
    else if (std::count(s.begin(), s.end(), '-') == 2) separator = '-';
    else return std::nullopt;
    const std::size_t first = s.find(separator);
    const std::size_t second = s.find(separator, first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto day = day_of(s.substr(0, first));
    const auto month = read_u32(s.substr(first + 1, second - first - 1));
    const auto year = read_u32(s.substr(second + 1));
    if (!day || !month || *month < 1 || *month > 12 || !year) return std::nullopt;
    return spoken(*day, *month - 1, year);
}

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
    const std::string_view s = trim(span);
    const std::size_t colon = s.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto hour = read_u32(trim(s.substr(0, colon)));
    const auto minute = read_u32(trim(s.substr(colon + 1)));
    if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
    return time_to_words(*hour, *minute);
}

} // namespace time
} // namespace textnorm::tn::es
