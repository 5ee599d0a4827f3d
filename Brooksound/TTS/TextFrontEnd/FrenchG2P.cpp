#include "Brooksound/TTS/TextFrontEnd/FrenchG2P.hpp"

#include "Brooksound/TTS/Shared/TtsText.hpp"
#include "Brooksound/TTS/TextFrontEnd/MultilingualG2PModel.hpp"

namespace brooksound {

using namespace FrenchPhonology;

FrenchG2P::FrenchG2P(KokoroAneLexicon lexicon, Fallback fallback)
    : lexicon_(std::move(lexicon)), fallback_(std::move(fallback)) {}

bool FrenchG2P::isKnown(const std::string& word) const {
    return lexicon_.caseSensitive.count(word) > 0 || lexicon_.lower.count(tts::lowercased(word)) > 0;
}

asio::awaitable<std::string> FrenchG2P::phonemize(std::string text) {
    auto work = [this, &text]() -> asio::awaitable<std::string> { co_return co_await phonemizeOnActor(text); };
    co_return co_await isolated(work);
}

asio::awaitable<std::map<std::string, std::string>> FrenchG2P::fallbackCache() {
    auto work = [this] { return fallbackCache_; };
    co_return co_await isolated(work);
}

asio::awaitable<std::string> FrenchG2P::phonemizeOnActor(std::string text) {
    const KnownWord known = [this](const std::string& word) { return isKnown(word); };
    std::vector<std::string> misses;
    const Lookup collecting = [this, &misses](const std::string& word) {
        auto result = lexiconLookup(word, lexicon_);
        if (result.kind == LookupResult::Kind::nothing) misses.push_back(word);
        return result;
    };
    convert(text, known, collecting);

    for (const auto& miss : misses) {
        if (fallbackCache_.count(miss)) continue;
        const auto scalars = tts::scalars(miss);
        bool plainWord = !scalars.empty();
        for (char32_t s : scalars) plainWord = plainWord && tts::isLetter(s);
        if (!plainWord) continue;
        // Another call may have asked for the same word while this one waited.
        std::optional<std::string> answer = co_await fallback_(miss);
        if (!fallbackCache_.count(miss)) fallbackCache_[miss] = answer.value_or(std::string());
    }

    const Lookup cached = [this](const std::string& word) {
        auto result = lexiconLookup(word, lexicon_);
        if (result.kind != LookupResult::Kind::nothing) return result;
        auto it = fallbackCache_.find(word);
        if (it != fallbackCache_.end() && !it->second.empty()) return LookupResult::rawEntry(it->second);
        return LookupResult::none();
    };
    co_return convert(text, known, cached);
}

FrenchG2P::Fallback FrenchG2P::multilingualFallback(MultilingualG2PModel& model) {
    return [&model](std::string word) -> asio::awaitable<std::optional<std::string>> {
        auto characters = co_await model.phonemize(std::move(word), MultilingualG2PLanguage::french);
        if (!characters) co_return std::nullopt;
        co_return tts::joined(*characters, "");
    };
}

} // namespace brooksound
