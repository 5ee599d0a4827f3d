#pragma once
// Digit words of the seven languages: each ASCII digit of a text as a word, every other character
// skipped. The words are fixed; the caller owns only the list.
#include <optional>
#include <string_view>
#include <vector>

namespace textnorm::tn {

using DigitWords = std::vector<std::string_view>;

#define TEXTNORM_TN_DIGITS(lang)                                \
    namespace lang {                                            \
    DigitWords digits_to_words(std::string_view text);          \
    DigitWords telephone_group_to_words(std::string_view group); \
    }
TEXTNORM_TN_DIGITS(de)
TEXTNORM_TN_DIGITS(en)
TEXTNORM_TN_DIGITS(es)
TEXTNORM_TN_DIGITS(fr)
TEXTNORM_TN_DIGITS(hi)
TEXTNORM_TN_DIGITS(ja)
TEXTNORM_TN_DIGITS(zh)
#undef TEXTNORM_TN_DIGITS

namespace de {
// The German word of one character, when it is an ASCII digit.
std::optional<std::string_view> digit_word(char32_t c);
} // namespace de

} // namespace textnorm::tn
