#include "itn/es/common.hpp"

namespace textnorm::itn::es::telephone {
namespace {

using Words = std::vector<std::string_view>;

std::optional<u128> read_words(const Words& words, std::size_t from, std::size_t to) {
    return cardinal::words_to_number(join_words(words, from, to));
}

std::string grouped(const std::string& digits) {
    const std::string_view d = digits;
    switch (d.size()) {
    case 7: return concat({d.substr(0, 3), "-", d.substr(3)});
    case 8: return concat({d.substr(0, 4), "-", d.substr(4)});
    case 9: return concat({d.substr(0, 3), "-", d.substr(3, 3), "-", d.substr(6)});
    case 10: return concat({d.substr(0, 3), "-", d.substr(3, 3), "-", d.substr(6)});
    default: return digits;
    }
}

// Whether the word can start the number after a country code.
bool starts_number(std::string_view word) {
    return digit_char(word) || word == "triple" || cardinal::words_to_number(word);
}

std::optional<std::string> country_code(Words& words) {
    if (words.size() < 2 || words[0] != "m\u00e1s") return std::nullopt;
    if (const auto digit = digit_char(words[1])) {
        words.erase(words.begin(), words.begin() + 2);
        return std::string(1, *digit);
    }
    for (std::size_t n = std::min<std::size_t>(3, words.size() - 1); n >= 1; --n) {
        const auto value = read_words(words, 1, 1 + n);
        if (!value || *value < 10 || *value > 999 || 1 + n >= words.size() || !starts_number(words[1 + n])) continue;
        words.erase(words.begin(), words.begin() + 1 + static_cast<std::ptrdiff_t>(n));
        return to_decimal(*value);
    }
    return std::nullopt;
}

std::optional<std::string> digits_of(const Words& words) {
    std::string digits;
    for (std::size_t i = 0; i < words.size();) {
        if (words[i] == "triple" && i + 1 < words.size()) {
            if (const auto digit = digit_char(words[i + 1])) {
                digits.append(3, *digit);
                i += 2;
                continue;
            }
        }
        if (i + 2 < words.size() && words[i + 1] == "y") {
            const auto value = read_words(words, i, i + 3);
            if (value && *value >= 10 && *value <= 99) {
                digits += to_decimal(*value);
                i += 3;
                continue;
            }
        }
        if (const auto value = cardinal::words_to_number(words[i])) {
            if (*value > 99) return std::nullopt;
            digits += to_decimal(*value);
        } else if (const auto digit = digit_char(words[i])) {
            digits += *digit;
        } else {
            return std::nullopt;
        }
        ++i;
    }
    if (digits.empty()) return std::nullopt;
    return digits;
}

} // namespace

Answer parse(std::string_view span) {
    const std::string text = lower(trim(span));
    if (text.find(' ') == std::string::npos) return std::nullopt;
    Words words = split_white_space(text);
    std::string extension;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] != "extensi\u00f3n") continue;
        const auto value = read_words(words, i + 1, words.size());
        if (!value) continue;
        extension = to_decimal(*value);
        words.resize(i);
        break;
    }
    if (words.empty()) return std::nullopt;
    const auto code = country_code(words);
    const auto digits = digits_of(words);
    if (!digits) return std::nullopt;
    std::string out = code ? concat({"+", *code, "-", grouped(*digits)}) : grouped(*digits);
    if (!extension.empty()) out = concat({out, " ext. ", extension});
    return out;
}

} // namespace textnorm::itn::es::telephone
