#include "Brooksound/TTS/Shared/LexiconAssetCache.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/TTS/Shared/TtsBase.hpp"

namespace brooksound {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
    static const AppLogger shared("LexiconAssetCache");
    return shared;
}

LexiconAssetCache::Lexicon decodeMap(const nlohmann::json& root, const char* member) {
    if (!root.contains(member)) throw std::runtime_error(std::string("missing member \"") + member + "\"");
    const nlohmann::json& object = root.at(member);
    if (!object.is_object()) throw std::runtime_error(std::string("member \"") + member + "\" is not an object");
    LexiconAssetCache::Lexicon out;
    for (const auto& [word, pieces] : object.items()) {
        if (!pieces.is_array())
            throw std::runtime_error(std::string("entry \"") + word + "\" of \"" + member + "\" is not an array");
        std::vector<std::string> list;
        for (const auto& piece : pieces) {
            if (!piece.is_string())
                throw std::runtime_error(std::string("entry \"") + word + "\" of \"" + member + "\" holds a non-text piece");
            list.push_back(piece.get<std::string>());
        }
        out.emplace(word, std::move(list));
    }
    return out;
}

LexiconAssetCache::Lexicon filtered(const LexiconAssetCache::Lexicon& lexicon, const std::set<std::string>& allowed) {
    LexiconAssetCache::Lexicon out;
    for (const auto& [word, tokens] : lexicon) {
        std::vector<std::string> kept;
        for (const auto& token : tokens)
            if (allowed.count(token)) kept.push_back(token);
        out.emplace(word, std::move(kept));
    }
    return out;
}

} // namespace

asio::awaitable<void> LexiconAssetCache::load(fs::path folder, std::set<std::string> allowedTokens) {
    auto work = [this, &folder, &allowedTokens] { loadOnActor(folder, allowedTokens); };
    co_await isolated(work);
}

asio::awaitable<std::pair<LexiconAssetCache::Lexicon, LexiconAssetCache::Lexicon>> LexiconAssetCache::lexicons() {
    co_return co_await isolated([this] { return std::make_pair(wordToPhonemes_, caseSensitiveWordToPhonemes_); });
}

asio::awaitable<bool> LexiconAssetCache::isLoaded() {
    co_return co_await isolated([this] { return isLoaded_; });
}

void LexiconAssetCache::loadOnActor(const fs::path& folder, const std::set<std::string>& allowedTokens) {
    if (isLoaded_ && !caseSensitiveWordToPhonemes_.empty()) return;
    const fs::path file = folder / fileName;
    std::error_code ec;
    if (!fs::exists(file, ec)) throw TTSError::processingFailed("Missing lexicon cache (expected us_lexicon_cache.json)");
    Lexicon lower, caseSensitive;
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) throw std::runtime_error("The file " + file.filename().string() + " couldn't be opened.");
        std::stringstream buffer;
        buffer << in.rdbuf();
        if (in.bad()) throw std::runtime_error("The file " + file.filename().string() + " couldn't be read.");
        const nlohmann::json root = nlohmann::json::parse(buffer.str());
        if (!root.is_object()) throw std::runtime_error("the document is not an object");
        lower = decodeMap(root, "lower");
        caseSensitive = decodeMap(root, "caseSensitive");
    } catch (const std::exception& e) {
        wordToPhonemes_.clear();
        caseSensitiveWordToPhonemes_.clear();
        isLoaded_ = false;
        throw TTSError::processingFailed(std::string("Failed to load lexicon cache: ") + e.what());
    }
    Lexicon filteredLower = filtered(lower, allowedTokens);
    if (filteredLower.empty())
        throw TTSError::processingFailed("us_lexicon_cache.json had no entries within the allowed token set");
    wordToPhonemes_ = std::move(filteredLower);
    caseSensitiveWordToPhonemes_ = filtered(caseSensitive, allowedTokens);
    isLoaded_ = true;
    logger().info("Loaded lexicon cache: " + std::to_string(wordToPhonemes_.size()) + " entries");
}

} // namespace brooksound
