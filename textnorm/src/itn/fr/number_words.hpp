#pragma once
// French number words: the value tables, the number-word reader and the ordinal stems.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/lazy.hpp"

namespace textnorm::itn::fr {
namespace cardinal {

extern const Lazy<WordTable<std::uint64_t>> WORD_VALUES;         // "zero" to "seize", "une"
extern const Lazy<WordTable<std::uint64_t>> TENS_VALUES;         // "trente" to "nonante"; no "vingt"
extern const Lazy<WordTable<unsigned __int128>> SCALE_VALUES;    // "cent" to "trillions"

// A lower-case phrase of French number words to its value; nothing for other words, a value of 0 or
// a value beyond 128 bits.
std::optional<unsigned __int128> words_to_number(std::string_view text);

} // namespace cardinal

namespace ordinal {

using StemRow = std::pair<std::string_view, std::string_view>;
extern const std::vector<StemRow> STEM_WORDS;
// The word of the row with the longest stem the word begins with; else the word itself; nothing for
// an empty word.
std::optional<std::string> stem_to_word(std::string_view word, const std::vector<StemRow>& stems);

} // namespace ordinal
} // namespace textnorm::itn::fr
