#pragma once
// English spoken-number readers and their word tables.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/lazy.hpp"

namespace textnorm::itn::en {

// "o", "oh" and "zero" give '0', "one" to "nine" their digit.
std::optional<char> digit_word_char(std::string_view word);

namespace cardinal {

extern const Lazy<WordTable<std::uint64_t>> UNITS;  // "zero" to "nineteen"
extern const Lazy<WordTable<std::uint64_t>> TENS;   // "twenty" to "ninety"
extern const Lazy<WordTable<__int128>> SCALES;      // "hundred" to "sextillion", "lakh", "crore"

// The plain reader: runs of two or more digit words as digits, everything else scaled.
std::optional<__int128> words_to_number(std::string_view text);
// Words already lower-cased and split, "a" and "and" removed, at least one.
std::optional<__int128> scaled_words_to_number(const std::vector<std::string_view>& words);
// The early-cardinal reader: also reads a run of number groups as digits ("nineteen eighty four" 1984).
std::optional<__int128> grouped_words_to_number(std::string_view text);

} // namespace cardinal
} // namespace textnorm::itn::en
