#include <algorithm>

#include "lib/text.hpp"
#include "tn/hi/numbers.hpp"

namespace textnorm::tn::hi {
namespace {

struct Month {
    std::string_view english, hindi;
};
constexpr Month MONTHS[] = {{"january", "janvari"}, {"february", "farvari"}, {"march", "march"},
                            {"april", "aprail"},     {"may", "mai"},          {"june", "june"},
                            {"july", "julai"},       {"august", "agast"},     {"september", "sitambar"},
                            {"october", "aktubar"},  {"november", "navambar"}, {"december", "disambar"}};

bool all_digits(std::string_view t) { return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos; }

std::string_view trim_punctuation(std::string_view t) {
    while (!t.empty() && std::string_view(".,!?").find(t.back()) != std::string_view::npos) t.remove_suffix(1);
    return t;
}

std::string_view strip_day_suffixes(std::string_view t) {
    for (std::string_view s : {"st", "nd", "rd", "th"})
        while (t.ends_with(s)) t.remove_suffix(2);
    return t;
}

std::optional<std::uint32_t> read_u32(std::string_view t) {
    const auto v = all_digits(t) ? read_i64(t) : std::nullopt;
    if (!v || *v > 0xFFFFFFFFLL) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

std::optional<std::uint32_t> valid_day(std::string_view t) {
    const auto d = read_u32(t);
    return d && *d >= 1 && *d <= 31 ? d : std::nullopt;
}

const Month* month_named(std::string_view word) {
    const auto at = std::ranges::find(MONTHS, word, &Month::english);
    return at == std::end(MONTHS) ? nullptr : at;
}

std::string day_month(std::uint32_t day, const Month& m) {
    std::string out = number_to_words(day);
    out.append(" ").append(m.hindi);
    return out;
}

std::string with_year(std::string out, std::uint32_t year) {
    out.append(" ").append(number_to_words(year));
    return out;
}

// "5 March 2024": a date followed by text it cannot read gives no answer.
Answer day_first(const std::string& lowered) {
    const auto words = split_white_space(lowered);
    if (words.size() < 2 || words.size() > 3) return std::nullopt;
    const auto day = valid_day(strip_day_suffixes(words[0]));
    std::string_view month_word = words[1];
    while (month_word.ends_with(',')) month_word.remove_suffix(1);
    const Month* month = month_named(month_word);
    if (!day || !month) return std::nullopt;
    if (words.size() == 2) return day_month(*day, *month);
    const auto year = trim_punctuation(words[2]);
    if (year.size() != 4 || !all_digits(year)) return std::nullopt;
    return with_year(day_month(*day, *month), *read_u32(year));
}

Answer month_first(const std::string& lowered) {
    for (const auto& month : MONTHS) {
        std::string_view rest = lowered;
        if (!rest.starts_with(month.english)) continue;
        rest.remove_prefix(month.english.size());
        if (!rest.empty() && rest[0] != ' ' && rest[0] != ',') continue;
        while (!rest.empty() && (rest[0] == ' ' || rest[0] == ',')) rest.remove_prefix(1);
        if (rest.empty()) return std::nullopt;
        std::string_view day_text = rest, year_text;
        if (const auto comma = rest.find(','); comma != std::string_view::npos) {
            day_text = rest.substr(0, comma);
            year_text = trim(rest.substr(comma + 1));
        } else if (const auto space = rest.find(' '); space != std::string_view::npos) {
            day_text = rest.substr(0, space);
            year_text = trim(rest.substr(space + 1));
            const auto y = trim_punctuation(year_text);
            if (!all_digits(strip_day_suffixes(day_text)) || y.size() != 4 || !all_digits(y)) return std::nullopt;
        }
        const auto day = valid_day(strip_day_suffixes(trim(day_text)));
        if (!day) return std::nullopt;
        const auto year = trim_punctuation(year_text);
        if (year.empty()) return day_month(*day, month);
        const auto value = read_u32(year);
        if (!value) return std::nullopt;
        return with_year(day_month(*day, month), *value);
    }
    return std::nullopt;
}

Answer numeric(std::string_view text) {
    char sep = 0;
    if (text.find('/') != std::string_view::npos) sep = '/';
    else if (std::ranges::count(text, '-') == 2) sep = '-';
    if (!sep) return std::nullopt;
    const auto first = text.find(sep), second = text.find(sep, first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto day = valid_day(text.substr(0, first));
    const auto month = read_u32(text.substr(first + 1, second - first - 1));
    const auto year = read_u32(text.substr(second + 1));
    if (!day || !month || *month < 1 || *month > 12 || !year) return std::nullopt;
    return with_year(day_month(*day, MONTHS[*month - 1]), *year);
}

std::string time_to_words(std::uint32_t hour, std::uint32_t minute) {
    std::string out = number_to_words(hour);
    if (minute == 0) return out.append(" baje");
    return out.append(" baj kar ").append(number_to_words(minute)).append(" minat");
}

} // namespace

namespace date {

Answer parse(std::string_view span) {
    const std::string_view text = trim(span);
    if (text.empty()) return std::nullopt;
    if (text.size() == 5 && text.back() == 's' && all_digits(text.substr(0, 4))) {
        const auto y = *read_u32(text.substr(0, 4));
        if (y >= 1000 && y % 10 == 0) return number_to_words(y) + " ka dashak";
    }
    const std::string lowered = lower(text);
    if (auto answer = day_first(lowered)) return answer;
    if (auto answer = month_first(lowered)) return answer;
    return numeric(text);
}

} // namespace date

namespace time {

Answer parse(std::string_view span) {
    const std::string_view text = trim(span);
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        const auto hour = read_u32(trim(text.substr(0, colon)));
        const auto minute = read_u32(trim(text.substr(colon + 1)));
        if (hour && minute && *hour < 24 && *minute < 60) return time_to_words(*hour, *minute);
    }
    const std::string lowered = lower(text);
    const auto at = lowered.find("baj");
    if (at == std::string::npos) return std::nullopt;
    const auto hour = read_u32(trim(std::string_view(lowered).substr(0, at)));
    if (!hour || *hour > 23) return std::nullopt;
    std::string_view rest = std::string_view(lowered).substr(at);
    if (!rest.starts_with("baj kar")) return time_to_words(*hour, 0);
    rest = trim(rest.substr(7));
    while (rest.ends_with("minat")) rest = rest.substr(0, rest.size() - 5);
    while (rest.ends_with("minute")) rest = rest.substr(0, rest.size() - 6);
    rest = trim(rest);
    if (rest.empty()) return time_to_words(*hour, 0);
    // Minutes that do not read give no answer rather than a plain hour.
    const auto minute = read_u32(rest);
    if (!minute || *minute >= 60) return std::nullopt;
    return time_to_words(*hour, *minute);
}

} // namespace time
} // namespace textnorm::tn::hi
