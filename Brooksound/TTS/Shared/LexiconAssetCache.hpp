#pragma once
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/Actor.hpp"

namespace brooksound {

// The English pronunciation lexicon of "us_lexicon_cache.json", kept with only the phoneme tokens an engine
// understands. Each synthesis manager owns one and loads it once.
class LexiconAssetCache : public quill::Actor {
public:
    using Lexicon = std::map<std::string, std::vector<std::string>>;
    static constexpr const char* fileName = "us_lexicon_cache.json";

    LexiconAssetCache() = default;

    // Reads <folder>/us_lexicon_cache.json unless already loaded with a non-empty case-sensitive map. Throws
    // TTSError::processingFailed: file missing, no "lower" entry left, or the file unreadable or malformed (the
    // cache is then emptied).
    asio::awaitable<void> load(std::filesystem::path folder, std::set<std::string> allowedTokens);
    // (wordToPhonemes, caseSensitiveWordToPhonemes)
    asio::awaitable<std::pair<Lexicon, Lexicon>> lexicons();
    asio::awaitable<bool> isLoaded();

private:
    void loadOnActor(const std::filesystem::path& folder, const std::set<std::string>& allowedTokens);

    Lexicon wordToPhonemes_;
    Lexicon caseSensitiveWordToPhonemes_;
    bool isLoaded_ = false;
};

} // namespace brooksound
