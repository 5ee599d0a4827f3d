#pragma once
// The Hindi number-word reader every Hindi pass shares, and the writing of numbers in Devanagari digits.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "itn/hi/digits.hpp"

namespace textnorm::itn::hi::cardinal {

std::optional<std::int64_t> scale_value(std::string_view word);
bool is_fraction_prefix(std::string_view word);
// A unit or scale word.
bool is_number_word(std::string_view word);
// Words to their value; nothing for what is not one number or leaves the signed 64-bit range.
std::optional<std::int64_t> words_to_number(const std::vector<std::string_view>& words);
// As words_to_number, with an optional fraction prefix first; nothing when the value is not whole.
std::optional<std::int64_t> words_to_number_with_prefix(const std::vector<std::string_view>& words);
// Four times the value of words_to_number_with_prefix, so quarters and halves stay exact.
std::optional<__int128> words_to_quarters_with_prefix(const std::vector<std::string_view>& words);
// The smallest scale value among the words, 1 when none is a scale word.
std::int64_t smallest_scale(const std::vector<std::string_view>& words);

std::string format_devanagari(std::int64_t value);
std::string digit_values_to_devanagari(const std::vector<std::uint64_t>& digits);
// Every ASCII digit as its Devanagari digit.
std::string localize_digits(std::string_view text);
// A token's core and its one trailing mark (! , . : ; ?), or an empty mark.
std::pair<std::string_view, std::string_view> split_trailing_mark(std::string_view token);

} // namespace textnorm::itn::hi::cardinal

namespace textnorm::itn::hi {
// The pieces a pass emits, joined with single spaces.
std::string join_pieces(const std::vector<std::string>& pieces);

using Tokens = std::vector<std::string_view>;
Tokens slice(const Tokens& tokens, std::size_t from, std::size_t to);

// A piece a pass writes in place of the tokens before `next`.
struct Rewrite {
    std::string text;
    std::size_t next;
};
using RewriteRule = std::optional<Rewrite> (*)(const Tokens& tokens, std::size_t at, const std::vector<std::string>& emitted);
// The text split on white space, each position offered to `rule`, tokens it leaves copied, all
// rejoined with single spaces; a text without tokens comes back unchanged.
std::string rewrite_tokens(std::string_view text, RewriteRule rule);
} // namespace textnorm::itn::hi
