#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinPinyin.hpp"

// Pronunciations a user supplies for Chinese words: numbered-pinyin syllables or literal "@"-prefixed bopomofo
// tokens per word, validated when built, matched longest first. Errors are KokoroAneError::inputProcessingFailed.
namespace brooksound {

class MandarinCustomLexicon {
public:
    struct Token {
        enum class Kind { syllable, bopomofo };
        Kind kind = Kind::syllable;
        MandarinPinyinNormalizer::Syllable syllable;  // for syllable
        std::string bopomofo;                         // for bopomofo, without the "@"

        static Token makeSyllable(MandarinPinyinNormalizer::Syllable s) { return {Kind::syllable, std::move(s), {}}; }
        static Token makeBopomofo(std::string text) { return {Kind::bopomofo, {}, std::move(text)}; }
        friend bool operator==(const Token& a, const Token& b) {
            if (a.kind != b.kind) return false;
            return a.kind == Kind::syllable ? a.syllable == b.syllable : a.bopomofo == b.bopomofo;
        }
    };
    using Entries = std::map<std::string, std::vector<Token>>;
    using RawEntries = std::map<std::string, std::vector<std::string>>;

    MandarinCustomLexicon() = default;
    // Validates every entry; the first bad one throws.
    explicit MandarinCustomLexicon(const RawEntries& raw);
    // Already-parsed entries, not validated.
    explicit MandarinCustomLexicon(Entries entries);

    static const MandarinCustomLexicon& empty();
    // The characters a bopomofo token may hold: initials, finals, tone digits 1-5 and the punctuation.
    static const std::set<std::string>& vocabularyCharacters();

    // The file's bytes as UTF-8 text, parsed; file-system errors pass through.
    static MandarinCustomLexicon load(const std::filesystem::path& file);
    // One "word token token ..." per line; blank lines and "#" comments are skipped. A line ends at a line feed
    // or at a carriage return directly before one.
    static MandarinCustomLexicon parse(std::string_view text);
    static Token parseToken(std::string_view token, const std::string& word);

    // This lexicon with every entry of `other` added; `other` wins for a word in both.
    MandarinCustomLexicon merging(const MandarinCustomLexicon& other) const;
    // The longest word starting at `start` (in characters) and its tokens.
    std::optional<std::pair<int, const std::vector<Token>*>> longestMatch(const std::vector<std::string>& characters,
                                                                         size_t start) const;
    std::optional<std::pair<int, const std::vector<Token>*>>
    longestMatch(const std::vector<std::string_view>& characters, size_t start) const;
    bool isEmpty() const { return entries_.empty(); }
    const Entries& entries() const { return entries_; }
    int maxKeyCharCount() const { return maxKeyCharCount_; }

    friend bool operator==(const MandarinCustomLexicon&, const MandarinCustomLexicon&) = default;

private:
    void computeMaxKeyCharCount();

    Entries entries_;
    int maxKeyCharCount_ = 0;
};

} // namespace brooksound
