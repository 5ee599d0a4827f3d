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

std::optional<std::int64_t> read_suffix_ordinal(std::string_view span) {
    if (span.size() < 3) return std::nullopt;
    const auto suffix = span.substr(span.size() - 2);
    if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") return std::nullopt;
    const auto value = read_i64(span.substr(0, span.size() - 2));
    if (!value || *value == 0) return std::nullopt;
    return value;
}

} // namespace textnorm::tn::cjk
