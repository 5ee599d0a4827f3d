#pragma once
#include <set>
#include <string>

namespace brooksound {

// Spells out the numbers of English text for synthesis: roman numerals first, then the text normalization
// library's English grammars; only when the library gives nothing or the same text, its own rules (clock times,
// decades, decimals, ordinals, leading zeros, years, cardinals) with words from SayAsInterpreter.
struct EnglishTextNormalizer {
    static std::string normalize(const std::string& text);
    // The rule chain alone (what runs when the library leaves the text as it is).
    static std::string applyRules(const std::string& text);
    // Words the English phonemizers always spell by letter names.
    static const std::set<std::string>& letterNameOverrides();
};

} // namespace brooksound
