#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brooksound {

// Castilian Spanish letter-to-sound rules: tokenizing, acronym spelling, syllables and stress, allophones inside
// and across words, and a joiner that keeps punctuation. Numbers are expected as words already; digits are
// dropped. Pure; callable from any thread.
struct SpanishG2P {
    using Lexicon = std::map<std::string, std::string>;  // word -> phoneme text

    struct Token {
        std::string text;
        bool isWord = false;
    };
    enum class ItemKind { word, acronym, punctuation };
    enum class Stress { primary, secondary, none };
    struct Item {
        ItemKind kind;
        std::string text;
        Stress stress;
    };
    enum class SegmentKind { consonant, vowel, glide };
    struct Segment {
        std::string phone;
        SegmentKind kind;
        bool accented = false;
    };
    struct Syllable {
        std::vector<std::size_t> onset, nucleus, coda;
    };

    // Phonemes of the text; lexicon hits (case-sensitive map first) replace the rules for stressed words.
    static std::string phonemize(const std::string& text, const Lexicon& lower = {}, const Lexicon& caseSensitive = {});

    static std::vector<Token> tokenize(const std::string& text);
    static bool isAcronym(const std::string& text);
    static std::string spellAcronym(const std::string& text);
    static std::string phonemizeWord(const std::string& word, Stress stress);
    static std::string normalizeLetters(const std::string& word);
    static std::vector<Segment> segments(const std::string& letters);
    static std::optional<std::vector<Syllable>> syllabify(std::vector<Segment>& segments);
    static std::size_t stressedSyllable(const std::string& word, const std::vector<Segment>& segments,
                                        const std::vector<Syllable>& syllables);
    static std::pair<std::string, std::string> nucleusParts(const Syllable& syllable,
                                                            const std::vector<Segment>& segments);
    static std::string applyAllophony(const std::string& phones, std::optional<char32_t> previous, bool firstPhoneOnly);
    static std::string joinItems(const std::vector<std::pair<bool, std::string>>& items);
};

} // namespace brooksound
