#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// Removes Unicode punctuation (\p{P}), symbols (\p{S}) and white space from both ends.
std::string trimmingPunctuationSymbolsAndWhitespace(std::string_view text);
// The text split at Unicode white space, empty pieces dropped.
std::vector<std::string> whitespaceSeparatedPieces(std::string_view text);

// Lower-cased and trimmed of punctuation, symbols and white space; a token of punctuation only keeps
// its own lower-cased form. Canonically composed, so equivalent spellings compare equal.
std::string comparisonWordForm(std::string_view text);
// The non-empty comparison forms of the text's white-space separated pieces.
std::vector<std::string> comparisonWords(std::string_view text);
// Words equal to the word before them ("cat cat cat" counts 2).
std::int64_t adjacentDuplicateWordCount(std::string_view text);
// Number of white-space separated pieces.
std::int64_t transcriptWordCount(std::string_view text);
// Multiset Jaccard similarity of the two texts' comparison words, 0 ... 1.
double transcriptWordSimilarity(std::string_view a, std::string_view b);

} // namespace quillmere
