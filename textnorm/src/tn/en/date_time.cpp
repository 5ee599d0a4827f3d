#include "tn/en/date_time.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "lib/text.hpp"
#include "tn/classes.hpp"
#include "tn/digits.hpp"
#include "tn/en/numbers.hpp"

namespace textnorm::tn::en {
namespace {

// Ordinary unsigned-integer reading: an optional "+", then ASCII digits that fit 32 bits.
std::optional<std::uint32_t> parse_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || !all_ascii_digits(text)) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> parse_digits_u32(std::string_view text) {
    if (text.empty() || !all_ascii_digits(text)) return std::nullopt;
    return parse_unsigned(text);
}

std::string words(std::uint32_t n) { return number_to_words(n); }

} // namespace

namespace date {

std::string year_to_words(std::uint32_t y) {
    if (y == 0) return "zero";
    if (y < 100) return words(y);
    const std::uint32_t r = y % 100;
    const std::string lead = words(y / 100);
    if (y < 1000) {
        if (r == 0) return lead + " hundred";
        return lead + (r < 10 ? " oh " : " ") + words(r);
    }
    if (r != 0 && y >= 2000 && y <= 2099 && r < 10) return "two thousand " + words(r);
    if (r != 0) return lead + (r < 10 ? " oh " : " ") + words(r);
    if (y % 1000 != 0) return lead + " hundred";
    return words(y / 1000) + " thousand";
}

std::optional<std::string_view> month_from_name(std::string_view text) {
    text = trim(text);
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    const std::string lowered = lower(text);
    for (const auto& [spelling, month] : MONTH_SPELLINGS)
        if (spelling == lowered) return MONTHS[month];
    return std::nullopt;
}

std::optional<std::string_view> month_from_number(std::uint32_t number) {
    if (number < 1 || number > 12) return std::nullopt;
    return MONTHS[number - 1];
}

std::string_view day_ordinal_words(std::uint32_t day) { return DAY_ORDINALS[day - 1]; }

std::optional<std::uint32_t> parse_day(std::string_view text) {
    text = trim(text);
    for (std::string_view ending : {"st", "nd", "rd", "th"})
        while (ends_with(text, ending)) text.remove_suffix(2);
    const auto day = parse_digits_u32(text);
    if (!day || *day < 1 || *day > 31) return std::nullopt;
    return day;
}

std::optional<std::string> short_year_to_words(std::string_view text) {
    if (!all_ascii_digits(text)) return std::nullopt;
    if (text.size() == 2) {
        if (text.front() == '0') return spell_digits(text);
        return words(static_cast<std::uint32_t>((text[0] - '0') * 10 + (text[1] - '0')));
    }
    if (text.size() == 4) return year_to_words(*parse_digits_u32(text));
    return std::nullopt;
}

std::optional<std::string_view> decade_plural(std::string_view word) {
    for (const auto& [single, plural] : DECADE_PLURALS)
        if (single == word) return plural;
    return std::nullopt;
}

std::string append_year(std::string date, const std::optional<std::string>& year, bool comma) {
    if (!year) return date;
    return date + (comma ? ", " : " ") + *year;
}

std::optional<std::string> parse_spelled_date(std::string_view text) {
    std::string spaced(text);
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    std::replace(spaced.begin(), spaced.end(), '-', ' ');
    const auto list = split_white_space(spaced);
    if (list.size() != 2 && list.size() != 3) return std::nullopt;
    std::optional<std::string> year;
    if (list.size() == 3) {
        std::string_view field = trim(list[2]);
        const auto stops = field.size() - field.find_last_not_of('.') - 1;
        field.remove_suffix(std::min(stops, field.size()));
        if (field.size() != 4 || !all_ascii_digits(field)) return std::nullopt;
        // Full stops after the year end the sentence, not the year: they stay.
        year = year_to_words(*parse_digits_u32(field)) + std::string(stops, '.');
    }
    const bool comma = text.find(',') != std::string_view::npos;
    std::string spoken;
    if (const auto month = month_from_name(list[0])) {
        const auto day = parse_day(list[1]);
        if (!day) return std::nullopt;
        spoken = std::string(*month) + " " + std::string(day_ordinal_words(*day));
    } else {
        const auto day = parse_day(list[0]);
        const auto second = month_from_name(list[1]);
        if (!day || !second) return std::nullopt;
        spoken = "the " + std::string(day_ordinal_words(*day)) + " of " + std::string(*second);
    }
    return append_year(std::move(spoken), year, comma);
}

namespace {

Answer decade(std::string text) {
    if (text.size() <= 1 || text.back() != 's') return std::nullopt;
    text.pop_back();
    if (text.front() == '\'') text.erase(0, 1);
    if (text.empty() || !all_ascii_digits(text)) return std::nullopt;
    const auto value = *parse_digits_u32(text);
    if (text.size() == 4 && value >= 1000 && value % 10 == 0) {
        const std::string spoken = year_to_words(value);
        const auto cut = spoken.rfind(' ');
        const auto plural = decade_plural(cut == std::string::npos ? spoken : spoken.substr(cut + 1));
        if (!plural) return std::nullopt;
        return (cut == std::string::npos ? "" : spoken.substr(0, cut + 1)) + std::string(*plural);
    }
    if (text.size() == 2 && value % 10 == 0) {
        const auto plural = decade_plural(words(value));
        if (plural) return std::string(*plural);
    }
    return std::nullopt;
}

Answer numeric(std::string_view text) {
    char separator = 0;
    for (char candidate : {'/', '-', '.'}) {
        if (std::count(text.begin(), text.end(), candidate) == 2) {
            separator = candidate;
            break;
        }
    }
    if (separator == 0) return std::nullopt;
    const auto first = text.find(separator), second = text.find(separator, first + 1);
    const auto a = text.substr(0, first), b = text.substr(first + 1, second - first - 1), c = text.substr(second + 1);
    if (const auto month = month_from_name(a)) {
        const auto day = parse_day(b);
        const auto year = short_year_to_words(c);
        if (!day || !year) return std::nullopt;
        return std::string(*month) + " " + std::string(day_ordinal_words(*day)) + " " + *year;
    }
    if (a.size() == 4) {
        const auto year = parse_unsigned(a);
        const auto month = parse_unsigned(b);
        const auto day = parse_day(c);
        if (!year || !month || !month_from_number(*month) || !day) return std::nullopt;
        return std::string(*month_from_number(*month)) + " " + std::string(day_ordinal_words(*day)) + " " +
               year_to_words(*year);
    }
    const auto year = short_year_to_words(c);
    const auto x = parse_unsigned(a), y = parse_unsigned(b);
    if (!year || !x || !y) return std::nullopt;
    if (*x >= 1 && *x <= 12 && *y >= 1 && *y <= 31)
        return std::string(*month_from_number(*x)) + " " + std::string(day_ordinal_words(*y)) + " " + *year;
    if (*x >= 13 && *x <= 31 && *y >= 1 && *y <= 12)
        return "the " + std::string(day_ordinal_words(*x)) + " of " + std::string(*month_from_number(*y)) + " " + *year;
    return std::nullopt;
}

Answer quarter(std::string_view text) {
    const auto q = text.find_first_of("Qq");
    if (q == std::string_view::npos) return std::nullopt;
    const auto number = parse_unsigned(trim(text.substr(0, q)));
    const auto digits = trim(text.substr(q + 1));
    if (!number || *number < 1 || *number > 4) return std::nullopt;
    if ((digits.size() != 4 && digits.size() != 2) || !all_ascii_digits(digits)) return std::nullopt;
    return "the " + std::string(day_ordinal_words(*number)) + " quarter of " + year_to_words(*parse_digits_u32(digits));
}

Answer era(std::string_view text) {
    const auto space = text.rfind(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string word;
    for (char c : trim(text.substr(space + 1)))
        if (c != '.') word += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (word != "AD" && word != "BC") return std::nullopt;
    const auto year = parse_digits_u32(trim(text.substr(0, space)));
    if (!year) return std::nullopt;
    return year_to_words(*year) + " " + word;
}

} // namespace

Answer parse(std::string_view span) {
    const std::string_view text = trim(span);
    std::string decade_text(text);
    if (text.size() >= 2 && ends_with(text, " s")) decade_text.erase(decade_text.size() - 2, 1);
    if (auto answer = decade(decade_text)) return answer;
    if (text.substr(0, 4) == "the ") {
        if (auto answer = parse_spelled_date(text.substr(4)); answer && answer->rfind("the ", 0) == 0) return answer;
    }
    if (auto answer = parse_spelled_date(text)) return answer;
    if (auto answer = numeric(text)) return answer;
    if (auto answer = quarter(text)) return answer;
    if (auto answer = era(text)) return answer;
    if (text.size() == 4 && all_ascii_digits(text)) {
        const auto year = *parse_digits_u32(text);
        if (year >= 1000 && year <= 2099 && year % 100 != 0) return year_to_words(year);
    }
    return std::nullopt;
}

} // namespace date

namespace time {

std::optional<std::uint32_t> parse_clock_number(std::string_view text) { return parse_digits_u32(trim(text)); }

std::string hour_minute_to_words(std::uint32_t hour, std::uint32_t minute, bool oclock) {
    if (minute >= 10) return words(hour) + " " + words(minute);
    if (minute >= 1) return words(hour) + " oh " + words(minute);
    return oclock ? words(hour) + " o'clock" : words(hour);
}

namespace {

std::string unit(std::uint32_t value, std::string_view word) {
    return words(value) + " " + std::string(word) + (value == 1 ? "" : "s");
}

// The suffix of the table that ends the text, cut off; the output word, or nothing.
std::optional<std::string_view> cut_suffix(std::string_view& text, std::string_view suffix, std::string_view word) {
    if (!ends_with(text, suffix)) return std::nullopt;
    text.remove_suffix(suffix.size());
    return word;
}

} // namespace

Answer parse(std::string_view span) {
    const std::string lowered = lower(trim(span));
    std::string_view text = lowered;
    std::optional<std::string_view> zone;
    if (text.size() >= 3) {
        for (const auto& [suffix, word] : TIME_ZONES) {
            if (text.size() < 5 && suffix.size() != 3) continue;
            if ((zone = cut_suffix(text, suffix, word))) break;
        }
    }
    text = trim(text);
    std::optional<std::string_view> marker;
    for (const auto& [suffix, word] : AM_PM)
        if ((marker = cut_suffix(text, suffix, word))) break;
    const std::string_view clock = trim(text);
    std::string spoken;
    if (clock.find(':') != std::string_view::npos) {
        std::vector<std::string_view> pieces;
        for (std::size_t start = 0;;) {
            const auto colon = clock.find(':', start);
            pieces.push_back(clock.substr(start, colon == std::string_view::npos ? colon : colon - start));
            if (colon == std::string_view::npos) break;
            start = colon + 1;
        }
        const auto fields = collect_u32_fields(pieces);
        if (!fields) return std::nullopt;
        const auto& f = *fields;
        if (f.size() == 2 && f[0] <= 23 && f[1] <= 59) {
            spoken = hour_minute_to_words(f[0], f[1], !marker);
        } else if (f.size() == 3 && f[0] <= 23 && f[1] <= 59 && f[2] <= 59) {
            spoken = unit(f[0], "hour") + " " + unit(f[1], "minute") + " and " + unit(f[2], "second");
        } else {
            return std::nullopt;
        }
    } else {
        if (!marker) return std::nullopt;
        if (const auto dot = clock.find('.'); dot != std::string_view::npos) {
            const auto hour = parse_clock_number(clock.substr(0, dot));
            const auto minute = parse_clock_number(clock.substr(dot + 1));
            if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
            spoken = hour_minute_to_words(*hour, *minute, false);
        } else {
            const auto hour = parse_clock_number(clock);
            if (!hour || *hour >= 24) return std::nullopt;
            spoken = words(*hour);
        }
    }
    // Appended piece by piece: GCC 12 warns falsely on " " + std::string chains.
    for (const auto& word : {marker, zone}) {
        if (!word) continue;
        spoken += ' ';
        spoken += *word;
    }
    return spoken;
}

} // namespace time

} // namespace textnorm::tn::en
