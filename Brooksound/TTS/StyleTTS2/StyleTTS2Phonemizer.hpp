#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>

// English text to IPA with the StyleTTS2 symbol inventory (shared by the StyleTTS2 and Cadenza engines), and the
// fixed symbol table that turns such a string into model ids.
namespace brooksound {

struct StyleTTS2TextCleaner {
    static const std::string pad;
    static const std::string punctuation;
    static const std::string letters;
    static const std::string lettersIPA;
    static constexpr int symbolCount = 177;

    // Pad, punctuation, letters, IPA letters, one entry per user-perceived character.
    static const std::vector<std::string>& symbols();
    static const std::unordered_map<std::string, std::int32_t>& symbolToId();

    // Ids of the characters found in the table (others vanish), after a leading pad id when asked.
    static std::vector<std::int32_t> encode(const std::string& phonemes, bool prependPad);
};

struct StyleTTS2Phonemizer {
    using Lexicon = std::map<std::string, std::vector<std::string>>;

    Lexicon wordToPhonemes;               // by lower-case lookup key
    Lexicon caseSensitiveWordToPhonemes;  // by exact spelling; holds the upper-case letters used for spelling

    StyleTTS2Phonemizer() = default;
    StyleTTS2Phonemizer(Lexicon words, Lexicon caseSensitiveWords)
        : wordToPhonemes(std::move(words)), caseSensitiveWordToPhonemes(std::move(caseSensitiveWords)) {}

    // Elements separated by single spaces, punctuation as elements of their own; "" for blank text. Throws
    // StyleTTS2Error::phonemizationFailed when no word resolved.
    asio::awaitable<std::string> phonemize(std::string text) const;
    asio::awaitable<std::vector<std::int32_t>> phonemizeToTokenIds(std::string text) const;

    static std::vector<std::string> tokenize(const std::string& text);
    // "A" -> "eɪ", "O" -> "oʊ", "I" -> "aɪ", "Y" -> "ɔɪ", "W" -> "aʊ".
    static std::string expandDiphthongs(const std::string& phonemes);

private:
    std::optional<std::string> lexiconLookup(const std::string& word) const;
    std::optional<std::string> spell(const std::string& word) const;
};

} // namespace brooksound
