#pragma once
// The Japanese numeral characters and readers every Japanese pass shares.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace textnorm::itn::ja::cardinal {

bool is_numeral_char(char32_t c);
std::optional<int> digit_value(char32_t c);
// A numeral below ten thousand.
std::optional<std::int64_t> section_to_number(std::u32string_view chars);
// A whole numeral with 万, 億 and 兆.
std::optional<std::int64_t> numeral_to_number(std::string_view text);
std::string format_with_commas(std::int64_t value);
// The numeral run ending at `end` (empty when none), as its start.
std::size_t run_start(std::u32string_view chars, std::size_t end);
// A numeral run in plain digits, or unchanged when it does not read.
std::string plain(std::u32string_view run);

} // namespace textnorm::itn::ja::cardinal

namespace textnorm::itn::ja::decimal {

bool is_digit_char(char32_t c);
std::string digits_to_ascii(std::u32string_view digits);
// A decimal at the very start of the text: its written form and the bytes it replaces.
std::optional<std::pair<std::string, std::size_t>> read_decimal_at(std::string_view text);

} // namespace textnorm::itn::ja::decimal

namespace textnorm::itn::ja::date {

// Whether the marker occurrence at `at` is left alone (a 分 of 分の, the 年 of 年代).
using SkipMarker = bool (*)(std::u32string_view chars, std::size_t at);
// Rewrites the numeral run directly in front of every occurrence of the marker.
std::string convert_before_marker(std::string_view text, std::string_view marker, SkipMarker skip = nullptr);

} // namespace textnorm::itn::ja::date
