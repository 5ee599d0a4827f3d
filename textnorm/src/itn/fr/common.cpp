#include "itn/fr/common.hpp"

namespace textnorm::itn::fr {

std::string clean(std::string_view span) { return std::string(trim(lower(trim(span)))); }

std::optional<std::int64_t> read_number(std::string_view words) {
    const auto value = cardinal::words_to_number(words);
    if (!value) return std::nullopt;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(*value));
}

std::string concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) out.append(p);
    return out;
}

std::string group_thousands(std::int64_t value) {
    const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    const std::string digits = std::to_string(magnitude);
    std::string out = value < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(' ');
        out.push_back(digits[i]);
    }
    return out;
}

std::string two_digits(std::int64_t value) {
    std::string digits = std::to_string(value);
    if (digits.size() < 2) digits.insert(0, 1, '0');
    return digits;
}

bool cut_prefix(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

std::optional<int> telephone::digit_word_value(std::string_view word) {
    static constexpr std::pair<std::string_view, int> DIGITS[] = {
        {"zero", 0},   {"z\u00e9ro", 0}, {"un", 1},  {"une", 1},  {"deux", 2}, {"trois", 3},
        {"quatre", 4}, {"cinq", 5},      {"six", 6}, {"sept", 7}, {"huit", 8}, {"neuf", 9}};
    for (const auto& [name, digit] : DIGITS)
        if (word == name) return digit;
    return std::nullopt;
}

} // namespace textnorm::itn::fr
