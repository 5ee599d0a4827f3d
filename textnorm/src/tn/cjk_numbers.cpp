#include "tn/cjk_numbers.hpp"

#include <algorithm>
#include <charconv>

#include "lib/text.hpp"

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
    std::string_view text = trim(span);
    if (text.empty()) return std::nullopt;
    const bool negative = text.front() == '-';
    if (negative) text.remove_prefix(1);
    // Separators count only at group places: "1,5" is no whole number, not fifteen.
    std::optional<char32_t> separator;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_scalar(text, i);
        if (c >= U'0' && c <= U'9') continue;
        if (c != U' ' && c != U',' && c != U'.' && c != U'\u00a0') return std::nullopt;
        if (separator && *separator != c) return std::nullopt;
        separator = c;
    }
    const auto digits = separator ? read_grouped_digits(text, *separator, DigitGrouping::thousands)
                                  : std::optional<std::string>(std::string(text));
    if (!digits) return std::nullopt;
    const auto value = read_i64(*digits);
    if (!value) return std::nullopt;
    return Signed{negative, *value};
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

std::optional<std::int64_t> read_suffix_ordinal(std::string_view span) {
    if (span.size() < 3) return std::nullopt;
    const auto suffix = span.substr(span.size() - 2);
    if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") return std::nullopt;
    const auto value = read_i64(span.substr(0, span.size() - 2));
    if (!value || *value == 0) return std::nullopt;
    return value;
}

} // namespace textnorm::tn::cjk
