#include <algorithm>

#include "itn/de/common.hpp"

namespace textnorm::itn::de {
namespace {

constexpr std::pair<std::string_view, char> DIGIT_WORDS[] = {
    {"null", '0'}, {"eins", '1'}, {"eine", '1'}, {"ein", '1'},   {"zwei", '2'},   {"drei", '3'},
    {"vier", '4'}, {"f\u00fcnf", '5'}, {"sechs", '6'}, {"sieben", '7'}, {"acht", '8'}, {"neun", '9'}};

std::optional<char> digit_of(std::string_view word) {
    const auto* it =
        std::find_if(std::begin(DIGIT_WORDS), std::end(DIGIT_WORDS), [word](const auto& d) { return d.first == word; });
    if (it == std::end(DIGIT_WORDS)) return std::nullopt;
    return it->second;
}

constexpr std::pair<std::string_view, std::string_view> SYMBOL_WORDS[] = {
    {"at", "@"},          {"punkt", "."},        {"slash", "/"},         {"tilde", "~"},
    {"bindestrich", "-"}, {"unterstrich", "_"},  {"doppelpunkt", ":"},   {"fragezeichen", "?"},
    {"gleichheitszeichen", "="}};

std::optional<std::string_view> symbol_of(std::string_view word) {
    const auto* it = std::find_if(std::begin(SYMBOL_WORDS), std::end(SYMBOL_WORDS),
                                  [word](const auto& s) { return s.first == word; });
    if (it == std::end(SYMBOL_WORDS)) return std::nullopt;
    return it->second;
}

bool is_letter(std::string_view word) { return word.size() == 1 && word[0] >= 'a' && word[0] <= 'z'; }

} // namespace

namespace telephone {

Answer parse(std::string_view text) {
    const std::string lowered = lower(trim(text));
    const auto tokens = split_white_space(lowered);
    if (tokens.size() < 7) return std::nullopt;
    std::string digits;
    for (auto token : tokens) {
        const auto digit = digit_of(token);
        if (!digit) return std::nullopt;
        digits += *digit;
    }
    const std::size_t n = digits.size();
    if (n <= 9) return concat({std::string_view(digits).substr(0, n / 2), "-", std::string_view(digits).substr(n / 2)});
    const std::string_view rest = std::string_view(digits).substr(4);
    const std::size_t cut = rest.size() / 2;
    return concat({"(", std::string_view(digits).substr(0, 4), ") ", rest.substr(0, cut), "-", rest.substr(cut)});
}

} // namespace telephone

namespace electronic {

Answer parse(std::string_view text) {
    const std::string lowered = lower(trim(text));
    const auto tokens = split_white_space(lowered);
    if (tokens.size() < 3) return std::nullopt;
    // "punkt" is an everyday word: without "at" or "doppelpunkt" it takes two dots or slashes, and two
    // words copied as they stand need a symbol between them, so ordinary sentences stay as they are.
    const auto count = [&](std::string_view word) { return std::count(tokens.begin(), tokens.end(), word); };
    if (count("at") == 0 && count("doppelpunkt") == 0 && count("punkt") + count("slash") < 2) return std::nullopt;
    std::string out;
    bool word_before = false; // an ordinary word since the last symbol
    for (auto token : tokens) {
        if (is_letter(token)) {
            out += token;
        } else if (const auto symbol = symbol_of(token)) {
            out += *symbol;
            word_before = false;
        } else if (const auto digit = digit_of(token)) {
            out += *digit;
        } else {
            if (word_before) return std::nullopt;
            out += token;
            word_before = true;
        }
    }
    return out;
}

} // namespace electronic

} // namespace textnorm::itn::de
