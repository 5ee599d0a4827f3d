#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The Mandarin pronunciation dictionary: tone-marked readings of single characters (the first is the default,
// several mark a polyphone) and of phrases, from "pinyin_single.bin" and "pinyin_phrases.bin".
namespace brooksound {

struct MandarinPinyinDict {
    class LoadError : public std::exception {
    public:
        static LoadError truncated(std::string detail) { return LoadError(std::move(detail)); }
        const std::string& detail() const { return detail_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        explicit LoadError(std::string detail)
            : detail_(std::move(detail)), description_("Mandarin G2P dict " + detail_ + " is truncated") {}
        std::string detail_;
        std::string description_;
    };

    using Phrases = std::unordered_map<std::string, std::vector<std::string>>;
    using Singles = std::unordered_map<std::uint32_t, std::vector<std::string>>;

    Phrases phrases;
    Singles singles;
    int maxPhraseCharCount = 1;  // characters of the longest phrase key, at least 1

    MandarinPinyinDict() = default;
    MandarinPinyinDict(Phrases phrases, Singles singles);

    // Records up to the end of the bytes; a later record for a key replaces an earlier one. Every length is
    // checked against the bytes left.
    static Singles parseSingles(std::string_view bytes);
    static Phrases parsePhrases(std::string_view bytes);
    // Reads and parses the singles file, then the phrases file; file-system errors pass through.
    static MandarinPinyinDict load(const std::filesystem::path& singlesFile, const std::filesystem::path& phrasesFile);
};

} // namespace brooksound
