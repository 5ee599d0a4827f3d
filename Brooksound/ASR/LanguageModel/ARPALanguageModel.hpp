#pragma once
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace brooksound {

// Raised when an ARPA file cannot be opened; every other problem in the file is absorbed by parse.
class ARPAError : public std::exception {
public:
    enum class Kind { cannotOpen };
    static ARPAError cannotOpen(std::string path) { return ARPAError(Kind::cannotOpen, std::move(path)); }

    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }
    std::string description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    ARPAError(Kind kind, std::string path);
    Kind kind_;
    std::string path_;
    std::string description_;
};

// A word bigram model read from an ARPA back-off file; every score is a natural logarithm.
// Higher orders in the file are read past. Immutable once parsed, so any thread may score with it.
class ARPALanguageModel {
public:
    struct Entry {
        float logProb = 0;
        float backoff = 0;
        bool operator==(const Entry&) const = default;
    };

    // Lookups by string_view without building a key string (scores run per beam candidate).
    struct StringHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    template <typename V>
    using WordMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

    static constexpr float ln10 = 2.3025851f;
    static constexpr float unknownWordLogProb = -23.026f;

    ARPALanguageModel() = default;
    ARPALanguageModel(WordMap<Entry> unigrams, WordMap<WordMap<Entry>> bigrams);

    const WordMap<Entry>& unigrams() const { return unigrams_; }
    // Previous word -> word -> entry.
    const WordMap<WordMap<Entry>>& bigrams() const { return bigrams_; }
    // Bytes of the longest word in any position: a longer word cannot be in the model.
    size_t longestWordBytes() const { return longestWordBytes_; }

    // Throws ARPAError::cannotOpen when the file cannot be read. Malformed lines are skipped with a
    // warning; a line that is not UTF-8 ends reading and the entries before it are returned.
    static ARPALanguageModel parse(const std::filesystem::path& path);

    // Bigram log probability when the pair is known, else back-off(previous) + unigram(word).
    float score(std::string_view word, std::optional<std::string_view> previous) const;

    bool empty() const { return unigrams_.empty() && bigrams_.empty(); }

private:
    WordMap<Entry> unigrams_;
    WordMap<WordMap<Entry>> bigrams_;
    size_t longestWordBytes_ = 0;
};

} // namespace brooksound
