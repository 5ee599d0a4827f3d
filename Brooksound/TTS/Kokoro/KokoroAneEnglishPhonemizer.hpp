#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

// English text to a Kokoro phoneme string, word by word: the caller's custom lexicon, always-spelled letter
// names, the pronunciation lexicon, acronym spelling, hyphen and possessive rules, then the shared English G2P
// model for words nothing else knows. A value: it holds no state between calls.
namespace brooksound {

struct KokoroAneEnglishPhonemizer {
    using Lexicon = std::map<std::string, std::vector<std::string>>;

    Lexicon wordToPhonemes;               // by lower-case word
    Lexicon caseSensitiveWordToPhonemes;  // by exact spelling; one entry per upper-case letter for spelling
    std::map<std::string, std::string> customLexicon;
    std::set<std::string> allowedPunctuation;  // single characters copied into the output

    // Phoneme words separated by single spaces, punctuation glued to the word before it. Throws
    // inputProcessingFailed for empty input or an empty result, and the G2P model's error.
    asio::awaitable<std::string> phonemize(std::string text) const;

    // The word lower-cased, keeping only letters, decimal digits and "'".
    static std::string lexiconKey(const std::string& word);
    // The phonemes of the first (lexicon, word) probe found, joined; none when no probe is found or the first
    // one found has no phonemes. Empty lexicons are passed over.
    static std::optional<std::string> firstLexiconHit(
        const std::vector<std::pair<const Lexicon*, std::string>>& probes);
    // Tokens as phonemize cuts them (apostrophes already made plain).
    static std::vector<std::string> tokenize(const std::string& text);

private:
    asio::awaitable<std::optional<std::string>> resolve(std::string word, bool allowG2P) const;
    std::optional<std::string> lexiconLookup(const std::string& word) const;
    std::optional<std::string> customLookup(const std::string& word) const;
    std::optional<std::string> spell(const std::string& word) const;
};

} // namespace brooksound
