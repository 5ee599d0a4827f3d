#pragma once
// The Chinese numeral characters (simplified, traditional and financial) and the readers every
// Chinese pass shares.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace textnorm::itn::zh::cardinal {

bool is_numeral_char(char32_t c);
bool is_digit_char(char32_t c);
int digit_value(char32_t c);
// A numeral below ten thousand.
std::optional<std::uint64_t> section_to_number(std::u32string_view chars);
// A whole numeral with 万 and 亿.
std::optional<std::uint64_t> numeral_to_number(std::string_view text);
std::optional<std::string> numeral_to_digits(std::string_view text);
std::string format_with_commas(std::int64_t value);
// A numeral with a trailing scale character kept as written ("三万" gives "3万"): grouped digits, or
// plain digits for the ordinal pass.
std::optional<std::string> convert_numeral(std::string_view text);
std::optional<std::string> convert_numeral_plain(std::string_view text);
// The start of the numeral run ending at `end` (`end` itself when there is none), and the end of the
// one starting at `start`.
std::size_t run_start(std::u32string_view chars, std::size_t end);
std::size_t run_end(std::u32string_view chars, std::size_t start);
// A numeral run in plain digits.
std::optional<std::string> plain_number(std::u32string_view run);

} // namespace textnorm::itn::zh::cardinal

namespace textnorm::itn::zh::decimal {

std::string digits_to_ascii(std::u32string_view digits);
// A decimal at the very start of the text: its written form and the bytes it covers.
std::optional<std::pair<std::string, std::size_t>> match_decimal(std::string_view text);

} // namespace textnorm::itn::zh::decimal

namespace textnorm::itn::zh::date {

// The numeral run before every occurrence of the marker in plain digits.
std::string convert_before_marker(std::string_view text, std::string_view marker);

} // namespace textnorm::itn::zh::date
