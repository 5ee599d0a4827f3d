#pragma once
#include <string>
#include <vector>

namespace brooksound {

// The pronunciation a phoneme element gives to its word.
struct TtsPhoneticOverride {
    int wordIndex = 0;                     // words of the returned text that end in front of the element
    std::vector<std::string> tokens;       // ph trimmed, split on spaces (one token when it has none)
    std::vector<std::string> scalarTokens; // ph as written, one text per Unicode scalar
    std::string raw;                       // ph exactly as captured
    std::string word;                      // the element's content trimmed of horizontal white space
    friend bool operator==(const TtsPhoneticOverride&, const TtsPhoneticOverride&) = default;
};

struct SSMLProcessingResult {
    std::string text;
    std::vector<TtsPhoneticOverride> phoneticOverrides;  // by wordIndex, ascending
};

// Resolves the SSML phoneme, sub and say-as elements of a text; every other markup stays as written.
struct SSMLProcessor {
    static SSMLProcessingResult process(const std::string& text);
    // Words ending in the text (a word running up to its end is not counted).
    static int countWords(const std::string& text);
};

} // namespace brooksound
