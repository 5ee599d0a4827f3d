#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Platform/Text/LexicalTagger.hpp"

namespace brooksound {

// The speech package's face of the text-normalization library: strings in and out, no C strings or
// releases for callers. On the spoken-to-written sentence path it keeps the words that can be
// dictated as punctuation ("period", "dot", ...) as words where the tagger reads them as ordinary
// nouns, verbs, adjectives or adverbs.
class TextNormalizer {
public:
    // The class of the word at a byte offset of the text the tagger was made for.
    using WordClassAt = std::function<std::optional<quill::LexicalClass>(std::size_t byteOffset)>;
    using TaggerFactory = std::function<WordClassAt(const std::string& text)>;

    struct ProtectedText {
        std::string text;
        std::map<std::string, std::string> placeholders; // placeholder character -> the word it hides
    };

    // With the built-in tagger.
    TextNormalizer();
    explicit TextNormalizer(TaggerFactory tagger);

    static TextNormalizer& shared();

    bool isNativeAvailable() const { return true; }

    std::string inverseNormalize(const std::string& text) const;
    std::string normalize(const std::string& text) const;
    std::string normalizeSentence(const std::string& text) const;
    std::string inverseNormalizeSentence(const std::string& text) const;
    // The window size's low 32 bits; 0 means 16.
    std::string inverseNormalizeSentenceWithMaxSpan(const std::string& text, std::int64_t maxSpan) const;
    // The same result when nothing changed; otherwise the result with the new text.
    ASRResult inverseNormalizeResult(const ASRResult& result) const;

    // User rules live in the library, shared by every instance. Spoken forms are trimmed first.
    void addRule(const std::string& spoken, const std::string& written) const;
    bool removeRule(const std::string& spoken) const;
    void clearRules() const;
    std::int64_t ruleCount() const;
    std::optional<std::string> version() const;

    ProtectedText protectSpokenPunctuation(const std::string& text) const;

private:
    std::optional<std::string> protectedSentence(const std::string& text, std::uint32_t maxSpan) const;

    TaggerFactory tagger_;
};

} // namespace brooksound
