#include "tn/cjk_numbers.hpp"

#include <algorithm>
#include <charconv>

#include "lib/text.hpp"
#include "tn/common/readers.hpp"

namespace textnorm::tn::cjk {
namespace {

bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::optional<std::int64_t> read_i64(std::string_view digits) {
    if (digits.empty() || !all_digits(digits)) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<Signed> read_cardinal(std::string_view span) {
    const auto number = common::read_whole_number(span, U" ,.\u00a0");
    if (!number) return std::nullopt;
    return Signed{number->negative, number->value};
}

std::optional<Decimal> read_decimal(std::string_view number, char separator) {
    const auto at = number.find(separator);
    if (at == std::string_view::npos) return std::nullopt;
    auto integer = number.substr(0, at);
    const auto fraction = number.substr(at + 1);
    const bool negative = integer.starts_with('-');
    if (negative) integer.remove_prefix(1);
    if (fraction.empty() || !all_digits(fraction) || !all_digits(integer)) return std::nullopt;
    const auto value = integer.empty() ? std::optional<std::int64_t>(0) : read_i64(integer);
    if (!value) return std::nullopt;
    return Decimal{negative, *value, std::string(fraction)};
}

bool unit_key_matches(std::string_view span, std::string_view key) {
    if (!span.ends_with(key)) return false;
    if (span.size() == key.size()) return true;
    const char before = span[span.size() - key.size() - 1];
    const bool one_letter = key.size() == 1 && ((key[0] >= 'a' && key[0] <= 'z') || (key[0] >= 'A' && key[0] <= 'Z'));
    return before == ' ' || (!one_letter && before >= '0' && before <= '9');
}

std::vector<Unit> matching_units(std::string_view span, const std::vector<Unit>& units) {
    std::vector<Unit> found;
    for (const auto& unit : units)
        if (unit_key_matches(span, unit.key)) found.push_back(unit);
    std::stable_sort(found.begin(), found.end(), [](const Unit& a, const Unit& b) { return a.key.size() > b.key.size(); });
    return found;
}

std::optional<std::pair<bool, std::string>> measure_number(std::string_view number) {
    number = trim(number);
    const bool negative = number.starts_with('-');
    if (negative) number = trim(number.substr(1));
    std::string kept;
    for (const char c : number) {
        if ((c >= '0' && c <= '9') || c == ',' || c == '.') kept += c;
        else if (c != ' ') return std::nullopt;
    }
    if (kept.empty()) return std::nullopt;
    return std::pair{negative, kept};
}

bool commas_group(std::string_view number) {
    return number.find(',') != std::string_view::npos && number.find('.') == std::string_view::npos &&
           read_grouped_digits(number, U',', DigitGrouping::thousands).has_value();
}

std::optional<std::uint32_t> read_u32(std::string_view digits) {
    const auto value = read_i64(digits);
    if (!value || *value > 0xFFFFFFFFLL) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::optional<std::string_view> read_decade(std::string_view span) {
    if (span.size() != 5 || span.back() != 's') return std::nullopt;
    const auto digits = span.substr(0, 4);
    const auto value = read_u32(digits);
    if (!value || *value < 1000 || *value % 10 != 0) return std::nullopt;
    return digits;
}

namespace {

std::string_view trim_end_punctuation(std::string_view text) {
    while (!text.empty() && std::string_view(".,!?").find(text.back()) != std::string_view::npos) text.remove_suffix(1);
    return text;
}

std::string_view trim_ordinal_suffixes(std::string_view text) {
    for (const std::string_view suffix : {"st", "nd", "rd", "th"})
        while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
    return text;
}

} // namespace

std::optional<EnglishDate> read_english_date(std::string_view span) {
    static constexpr std::string_view kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                                   "july",    "august",   "september", "october", "november", "december"};
    const std::string lowered = lower(trim(span));
    const std::string_view text = lowered;
    for (std::uint32_t month = 1; month <= 12; ++month) {
        const auto name = kMonths[month - 1];
        if (!text.starts_with(name)) continue;
        auto rest = text.substr(name.size());
        if (!rest.empty() && rest[0] != ' ' && rest[0] != ',') return std::nullopt;
        while (!rest.empty() && (rest[0] == ' ' || rest[0] == ',')) rest.remove_prefix(1);
        if (rest.empty()) return std::nullopt;
        std::string_view day_text = rest, year_text;
        bool has_year = false;
        if (const auto comma = rest.find(','); comma != std::string_view::npos) {
            day_text = rest.substr(0, comma), year_text = rest.substr(comma + 1), has_year = true;
        } else if (const auto space = rest.find(' '); space != std::string_view::npos) {
            const auto first = rest.substr(0, space), second = trim_end_punctuation(rest.substr(space + 1));
            if (second.size() == 4 && read_u32(second) && read_u32(trim_ordinal_suffixes(first)))
                day_text = first, year_text = second, has_year = true;
        }
        const auto day = read_u32(trim_ordinal_suffixes(trim(day_text)));
        if (!day || *day < 1 || *day > 31) return std::nullopt;
        EnglishDate date{month, *day, std::nullopt};
        if (has_year) {
            const auto year = trim_end_punctuation(trim(year_text));
            if (!year.empty()) {
                if (!read_u32(year)) return std::nullopt;
                date.year = std::string(year);
            }
        }
        return date;
    }
    return std::nullopt;
}

std::optional<NumericDate> read_numeric_date(std::string_view span) {
    char separator = '/';
    if (span.find('/') == std::string_view::npos) {
        if (std::count(span.begin(), span.end(), '-') != 2) return std::nullopt;
        separator = '-';
    }
    const auto a = span.find(separator);
    const auto b = span.find(separator, a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    const auto first = read_u32(span.substr(0, a)), second = read_u32(span.substr(a + 1, b - a - 1)), third = read_u32(span.substr(b + 1));
    if (!first || !second || !third) return std::nullopt;
    return NumericDate{*first, *second, *third, a};
}

std::pair<std::string_view, std::string_view> split_scale_word(std::string_view text, std::initializer_list<std::string_view> scales) {
    for (const auto scale : scales) {
        if (!text.ends_with(scale)) continue;
        const auto rest = trim(text.substr(0, text.size() - scale.size()));
        if (!rest.empty()) return {rest, scale};
    }
    return {text, {}};
}

std::optional<std::int64_t> read_suffix_ordinal(std::string_view span) {
    if (span.size() < 3) return std::nullopt;
    const auto suffix = span.substr(span.size() - 2);
    if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") return std::nullopt;
    const auto value = read_i64(span.substr(0, span.size() - 2));
    if (!value || *value == 0) return std::nullopt;
    return value;
}

} // namespace textnorm::tn::cjk
