#include <algorithm>

#include "itn/de/common.hpp"
#include "itn/word_tables.hpp"

namespace textnorm::itn::de::cardinal {
namespace {

// Pieces peeled off the front of a compound, longest and rarest first; tens only while a whole tens
// word can remain ("sieben" must not lose its "sieb" to nothing).
constexpr std::string_view SCALE_PIECES[] = {"trillionen", "trillion",   "billiarden", "billiarde", "billionen",
                                             "billion",    "milliarden", "milliarde",  "millionen", "million",
                                             "tausend",    "hundert",    "und"};
constexpr std::string_view TEEN_PIECES[] = {"neunzehn",       "achtzehn", "siebzehn", "sechzehn",
                                            "f\u00fcnfzehn", "vierzehn", "dreizehn", "zw\u00f6lf", "elf"};
constexpr std::string_view TENS_PIECES[] = {"neunzig", "achtzig",        "siebzig",        "sechzig", "vierzig",
                                            "f\u00fcnfzig", "drei\u00dfig", "dreissig", "zwanzig"};
constexpr std::string_view UNIT_PIECES[] = {"sieben", "einer", "eine", "eins",        "ein",   "neun", "acht",
                                            "f\u00fcnf", "vier", "drei", "zwei", "sechs", "zehn", "null"};

bool is_table_word(std::string_view word) {
    return find_word(*WORD_VALUES, word) || find_word(*TENS_VALUES, word) || find_word(*SCALE_VALUES, word) ||
           word == "und" || word == "minus";
}

std::optional<std::string_view> front_piece(std::string_view rest) {
    for (auto piece : SCALE_PIECES)
        if (rest.starts_with(piece)) return piece;
    for (auto piece : TEEN_PIECES)
        if (rest.starts_with(piece)) return piece;
    if (rest.size() >= 7)
        for (auto piece : TENS_PIECES)
            if (rest.starts_with(piece)) return piece;
    for (auto piece : UNIT_PIECES)
        if (rest.starts_with(piece)) return piece;
    return std::nullopt;
}

std::string split_word(std::string_view word) {
    if (is_table_word(word)) return std::string(word);
    std::string pieces;
    for (std::string_view rest = word; !rest.empty();) {
        const auto piece = front_piece(rest);
        if (!piece) return std::string(word);
        if (!pieces.empty()) pieces += ' ';
        pieces += *piece;
        rest.remove_prefix(piece->size());
    }
    return pieces;
}

__int128 max1(__int128 x) { return x > 1 ? x : 1; }

} // namespace

std::string split_compounds(std::string_view text) {
    std::string dashless(text);
    std::replace(dashless.begin(), dashless.end(), '-', ' ');
    std::string out;
    for (auto word : split_white_space(dashless)) {
        if (!out.empty()) out += ' ';
        out += split_word(word);
    }
    return out;
}

std::optional<__int128> words_to_number(std::string_view text) {
    const std::string split = split_compounds(text);
    // Only an inner "und" joins words; one at an edge is no number word.
    std::string joined;
    for (std::size_t at = 0;;) {
        const auto found = split.find(" und ", at);
        if (found == std::string::npos) {
            joined.append(split, at);
            break;
        }
        joined.append(split, at, found - at);
        joined += ' ';
        at = found + 5;
    }
    const auto tokens = split_white_space(joined);
    if (tokens.empty()) return std::nullopt;
    if (tokens.size() == 1) {
        if (const auto* one = find_word(*WORD_VALUES, tokens[0]))
            return *one == 0 ? std::nullopt : std::optional<__int128>(*one);
        if (const auto* tens = find_word(*TENS_VALUES, tokens[0])) return static_cast<__int128>(*tens);
        return std::nullopt;
    }
    __int128 total = 0, thousands = 0, group = 0;
    for (auto token : tokens) {
        if (const auto* scale = find_word(*SCALE_VALUES, token)) {
            const auto value = static_cast<__int128>(*scale);
            __int128 product = 0;
            if (value == 100) {
                if (group == 0) group = 100;
                else if (__builtin_mul_overflow(group, value, &group)) return std::nullopt;
            } else if (value == 1000) {
                if (__builtin_mul_overflow(max1(group), value, &product) ||
                    __builtin_add_overflow(thousands, product, &thousands))
                    return std::nullopt;
                group = 0;
            } else {
                __int128 factor = 0;
                if (__builtin_add_overflow(group, thousands, &factor) ||
                    __builtin_mul_overflow(max1(factor), value, &product) ||
                    __builtin_add_overflow(total, product, &total))
                    return std::nullopt;
                thousands = group = 0;
            }
        } else if (const auto* one = find_word(*WORD_VALUES, token)) {
            if (__builtin_add_overflow(group, static_cast<__int128>(*one), &group)) return std::nullopt;
        } else if (const auto* tens = find_word(*TENS_VALUES, token)) {
            if (__builtin_add_overflow(group, static_cast<__int128>(*tens), &group)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    __int128 sum = 0;
    if (__builtin_add_overflow(total, thousands, &sum) || __builtin_add_overflow(sum, group, &sum) || sum == 0)
        return std::nullopt;
    return sum;
}

namespace {

constexpr std::string_view SCALE_STEMS[] = {"hundert", "tausend", "million", "milliard",
                                            "billion", "billiard", "trillion", "und"};

// A text of several words is a number only with a word that joins or scales ("drei vier" is not).
bool has_joining_word(std::string_view lowered) {
    for (auto token : split_white_space(lowered)) {
        if (find_word(*SCALE_VALUES, token) || token == "und" || token == "minus") return true;
        if (token.size() > 9)
            for (auto stem : SCALE_STEMS)
                if (token.find(stem) != std::string_view::npos) return true;
    }
    return false;
}

} // namespace

Answer parse(std::string_view text) {
    const std::string lowered = lower(trim(text));
    if (lowered.empty()) return std::nullopt;
    if (std::find(DIGIT_WORDS->begin(), DIGIT_WORDS->end(), lowered) != DIGIT_WORDS->end()) return lowered;
    if (lowered.find(' ') != std::string::npos && !has_joining_word(lowered)) return std::nullopt;
    std::string_view rest = lowered;
    const bool negative = cut_minus(rest);
    const auto value = words_to_number(rest);
    if (!value) return std::nullopt;
    return concat({negative ? "-" : "", to_decimal(*value)});
}

} // namespace textnorm::itn::de::cardinal
