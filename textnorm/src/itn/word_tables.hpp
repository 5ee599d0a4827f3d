#pragma once
// Fixed word lists of the German, English and Spanish spoken-to-written grammars, built on first use.
// Ordered lists keep their order: their readers walk them from the first entry.
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/lazy.hpp"

namespace textnorm::itn {

using WordList = std::vector<std::string_view>;
using PhraseList = std::vector<std::pair<std::string_view, std::string_view>>; // spoken, written

namespace de::cardinal {
extern const Lazy<WordList> DIGIT_WORDS;                       // the words the cardinal class leaves as words
extern const Lazy<WordTable<std::uint64_t>> WORD_VALUES;       // "null" to "neunzehn"
extern const Lazy<WordTable<std::uint64_t>> TENS_VALUES;       // "zwanzig" to "neunzig"
extern const Lazy<WordTable<unsigned __int128>> SCALE_VALUES;  // "hundert" to "trillionen"
} // namespace de::cardinal
namespace de::whitelist {
extern const Lazy<PhraseList> WHITELIST;
}
namespace en::whitelist {
extern const Lazy<PhraseList> WHITELIST;
// The entries that count only as the whole text.
bool is_whole_text_entry(std::string_view spoken);
} // namespace en::whitelist
namespace es::cardinal {
extern const Lazy<WordList> DIGIT_WORDS;
}
namespace es::spoken_punctuation {
extern const Lazy<PhraseList> SPOKEN_PUNCTUATION;
}

} // namespace textnorm::itn
