#pragma once
// Small UTF-8 text functions every part of the library shares.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace textnorm {

// Unicode White_Space. ASCII is answered inline: the sentence readers ask for every byte of every window.
bool is_white_space_beyond_ascii(char32_t c);
inline bool is_white_space(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    return c >= 0x85 && is_white_space_beyond_ascii(c);
}
bool is_valid_utf8(std::string_view text);

// Decodes the scalar at `i` and moves `i` past it; a malformed byte reads as U+FFFD and is skipped alone.
char32_t next_scalar_beyond_ascii(std::string_view text, std::size_t& i);
inline char32_t next_scalar(std::string_view text, std::size_t& i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
        ++i;
        return byte;
    }
    return next_scalar_beyond_ascii(text, i);
}
void append_utf8(std::string& out, char32_t c);

// Removes Unicode white space at both ends.
std::string_view trim(std::string_view text);

// Full Unicode lower-casing with the root locale's rules.
std::string lower(std::string_view text);
// One character upper-cased (full mapping, so it may grow: "ß" gives "SS").
std::string upper_char(char32_t c);

// Lower-cased text that remembers where each of its bytes came from, so that a match found in it can
// cut the original text at character boundaries even where lower-casing changed a length ("İ").
struct LoweredText {
    std::string text;
    // For each byte of `text` (and one past the end), the original range [start, end) of the character
    // it was made from.
    std::vector<std::uint32_t> origin_start;
    std::vector<std::uint32_t> origin_end;

    // Start of a range in the original: the start of the character holding lowered byte `i`.
    std::size_t original_start(std::size_t i) const { return origin_start[i]; }
    // End of a range in the original: `i` is one past the range's last lowered byte; a range ending
    // inside one character's expansion takes the whole character.
    std::size_t original_end(std::size_t i) const { return i == 0 ? 0 : origin_end[i - 1]; }
};
LoweredText lower_with_offsets(std::string_view text);

// Words split at Unicode white space, as views into the text; no empty words.
std::vector<std::string_view> split_white_space(std::string_view text);
// The same without the words that are exactly "a" or "and" (case-sensitive).
std::vector<std::string_view> split_words_except_a_and(std::string_view text);
// The same without the words that are exactly "y".
std::vector<std::string_view> split_words_except_y(std::string_view text);
std::vector<std::string_view> words_except_y(const std::vector<std::string_view>& words);

// Character filters of written numbers; whole characters are read, so no byte of a multi-byte
// character counts as ASCII.
std::string collect_without_commas(std::string_view text);
std::string collect_ascii_digits(std::string_view text);
std::string collect_digits_and_separators(std::string_view text);

// The pieces of a text split at one character as unsigned 32-bit values: each piece trimmed, then a
// non-empty run of ASCII digits that fits; no list at all when any piece fails.
std::optional<std::vector<std::uint32_t>> collect_u32_fields(const std::vector<std::string_view>& pieces);

enum class DigitGrouping {
    thousands, // 1 to 3 digits, then groups of 3
    indian,    // also: 1 or 2 digits, groups of 2, then a final 3 ("12,34,567")
};
// The digits of a number written with grouping separators, which must stand only at valid places;
// a text without separators is read whole. Nothing for an empty text or any other character.
std::optional<std::string> read_grouped_digits(std::string_view text, char32_t separator, DigitGrouping grouping);

// Decimal forms of 128-bit integers, which the standard library does not print or parse.
std::string to_decimal(__int128 value);
std::string to_decimal(unsigned __int128 value);
// A non-empty run of ASCII digits as a signed 128-bit value; nothing when it does not fit.
std::optional<__int128> parse_decimal_i128(std::string_view digits);

} // namespace textnorm
