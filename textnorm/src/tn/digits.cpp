#include "tn/digits.hpp"

#include <array>

namespace textnorm::tn {
namespace {

using Words = std::array<std::string_view, 10>;

DigitWords spell(std::string_view text, const Words& words) {
    DigitWords out;
    // Bytes of multi-byte characters are never ASCII digits, so a byte walk reads whole characters.
    for (char c : text)
        if (c >= '0' && c <= '9') out.push_back(words[static_cast<std::size_t>(c - '0')]);
    return out;
}

constexpr Words kDe{"null", "eins", "zwei", "drei", "vier", "fuenf", "sechs", "sieben", "acht", "neun"};
constexpr Words kEn{"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
constexpr Words kEs{"cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"};
constexpr Words kFr{"zero", "un", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf"};
constexpr Words kHi{"shunya", "ek", "do", "teen", "chaar", "paanch", "chhah", "saat", "aath", "nau"};
constexpr Words kJa{"zero", "ichi", "ni", "san", "yon", "go", "roku", "nana", "hachi", "kyuu"};
constexpr Words kZh{"ling", "yi", "er", "san", "si", "wu", "liu", "qi", "ba", "jiu"};

} // namespace

#define TEXTNORM_TN_DIGITS(lang, words)                                                     \
    DigitWords lang::digits_to_words(std::string_view text) { return spell(text, words); } \
    DigitWords lang::telephone_group_to_words(std::string_view group) { return spell(group, words); }
TEXTNORM_TN_DIGITS(de, kDe)
TEXTNORM_TN_DIGITS(en, kEn)
TEXTNORM_TN_DIGITS(es, kEs)
TEXTNORM_TN_DIGITS(fr, kFr)
TEXTNORM_TN_DIGITS(hi, kHi)
TEXTNORM_TN_DIGITS(ja, kJa)
TEXTNORM_TN_DIGITS(zh, kZh)
#undef TEXTNORM_TN_DIGITS

std::optional<std::string_view> de::digit_word(char32_t c) {
    if (c < U'0' || c > U'9') return std::nullopt;
    return kDe[c - U'0'];
}

} // namespace textnorm::tn
