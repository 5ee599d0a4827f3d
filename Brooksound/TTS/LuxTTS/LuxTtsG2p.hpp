#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The LuxTTS English (US) grapheme-to-phoneme converter: a pronunciation lexicon with context forms, phrase,
// homograph and word-set rules, and letter names for spelling. Immutable once loaded; every conversion reads
// memory only, from any thread.
namespace brooksound {

class LuxTtsG2p {
public:
    struct Row {
        std::string mid;
        std::optional<std::string> final, unstr, vowel, pause, start, rvar;
    };
    struct PhraseEntry {
        std::optional<std::string> mid, midcap, final, vowel, start, startcap, rvar;
        bool atEndOnly = false;
        std::vector<std::string> flagWords;
    };
    struct RawToken {
        std::string text;
        std::int64_t start = 0;  // in Unicode scalars of the text
        std::int64_t end = 0;    // exclusive
    };
    struct Item {
        enum class Kind { word, hyph, literal };
        Kind kind = Kind::word;
        std::string text;                // word as written, or the literal phonemes
        std::vector<std::string> parts;  // a compound's parts (at least two)
        static Item word(std::string text) { return {Kind::word, std::move(text), {}}; }
        static Item hyph(std::vector<std::string> parts) { return {Kind::hyph, {}, std::move(parts)}; }
        static Item literal(std::string phonemes) { return {Kind::literal, std::move(phonemes), {}}; }
    };

    static constexpr const char* lexiconResourceName = "luxtts_en_us_lexicon.tsv";
    static constexpr const char* lexiconResourceExtension = "zz";
    static constexpr const char* rulesResourceName = "luxtts_en_us_g2p_aux";
    static constexpr const char* rulesResourceExtension = "json";

    // Loads both files from the package's resource folder; LuxTtsError::tokenizerFailed when either is missing.
    LuxTtsG2p();
    // Reads and parses the given files. Raw DEFLATE lexicon (tab-separated), JSON rules.
    static LuxTtsG2p load(const std::filesystem::path& lexicon, const std::filesystem::path& rules);

    // Normalizes the text, then converts it.
    std::string phonemize(std::string_view text) const;
    // Converts already normalized text.
    std::string convert(std::string_view text) const;
    static std::vector<RawToken> tokenize(std::string_view text);
    // One string per unit of the run (empty for a unit that produced nothing).
    std::vector<std::string> convertRun(const std::vector<Item>& items, bool clauseStart,
                                        const std::vector<bool>& quoteFlags) const;

    const Row* lookupRow(std::string_view word) const;
    std::string pronounceFallback(std::string_view word) const;
    std::string spellLetters(std::string_view word) const;

    static std::string placeStress(std::string_view pronunciation, std::string_view mark);
    static std::string appendPluralS(std::string_view pronunciation);
    static std::optional<std::string> firstNonStressCharacter(std::string_view pronunciation);
    static std::vector<std::string> splitAtCaseChanges(std::string_view word);
    static std::optional<std::string> homographCategory(std::string_view word, int verb, int verbs, int noun,
                                                        int past);

    std::unordered_map<std::string, Row> entries;
    std::unordered_map<std::string, PhraseEntry> phrases;
    std::int64_t maxPhraseLength = 1;
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> homographs;
    std::unordered_set<std::string> verbf, verbsf, nounf, pastf, verbextend, pauseWords, allcapsWords;
    std::unordered_map<std::string, std::string> letters;

private:
    struct Empty {};
    explicit LuxTtsG2p(Empty) {}
    std::string pronounceFallback(std::string_view word, int depth) const;
    std::string pronounceWord(const std::vector<std::string>& parts, const std::optional<std::string>& hint,
                              bool isLast, bool isStart, const std::optional<std::string>& next, bool flagA,
                              bool flagB) const;
    bool spelledAsLetters(std::string_view word) const;
};

} // namespace brooksound
