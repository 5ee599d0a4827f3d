#pragma once
// The Spanish number-word machinery every Spanish class reads numbers with.
#include <optional>
#include <string>
#include <string_view>

#include "itn/classes.hpp"
#include "itn/text_pieces.hpp"
#include "lib/lazy.hpp"
#include "lib/text.hpp"

namespace textnorm::itn::es {

using u128 = unsigned __int128;

namespace cardinal {
// Lower-case number words to their value. Within each group between scale words the words descend
// (hundreds, then tens and "y" and a unit, or a word for 10 to 29, or a unit), each at most once.
std::optional<u128> words_to_number(std::string_view text);
bool has_hundreds_or_scale_word(std::string_view text);
const WordTable<u128>& tens_words();     // "treinta" to "noventa"
const WordTable<u128>& hundreds_words(); // "cien", "ciento" to "novecientas"
} // namespace cardinal

namespace decimal {
std::optional<std::string> fraction_digits(std::string_view text);
} // namespace decimal

namespace fraction {
std::optional<std::string> parse_simple(std::string_view lowered);
} // namespace fraction

// words_to_number as plain digits.
std::optional<std::string> read(std::string_view text);
// "cero" to "nueve", and "un" and "una" for 1, as a digit.
std::optional<char> digit_char(std::string_view word);
// Cuts "menos " from the front; the sign it leaves ("-" or empty).
std::string_view cut_menos(std::string_view& text);

} // namespace textnorm::itn::es
