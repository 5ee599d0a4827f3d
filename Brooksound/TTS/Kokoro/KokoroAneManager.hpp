#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneEnglishPhonemizer.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneModelStore.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneSynthesizer.hpp"
#include "Brooksound/TTS/Shared/LexiconAssetCache.hpp"

// The public entry of the Kokoro engine for one language variant: text, or a phoneme string given directly,
// to 24 kHz mono samples or a 16-bit WAV file. Text goes through the variant's front end, is cut into chunks
// of at most 510 scalars, and each chunk runs through the seven stages; the chunks are joined without a gap.
namespace brooksound {

class KokoroAneManager : public quill::Actor {
public:
    explicit KokoroAneManager(KokoroAneVariant variant, std::optional<std::string> defaultVoice = std::nullopt,
                              std::optional<std::filesystem::path> directory = std::nullopt,
                              KokoroAneComputeUnits computeUnits =
                                  KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::default_),
                              std::shared_ptr<KokoroAneModelStore> store = nullptr);

    asio::awaitable<void> initialize(std::optional<std::set<std::string>> preloadVoices = std::nullopt);
    asio::awaitable<bool> isAvailable();
    asio::awaitable<void> setDefaultVoice(std::string voice);
    asio::awaitable<void> setEnglishCustomLexicon(std::map<std::string, std::string> lexicon);
    asio::awaitable<void> setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
    asio::awaitable<std::string> englishPhonemes(std::string text);
    asio::awaitable<std::string> phonemize(std::string text);

    // WAV bytes (16-bit PCM mono at 24 kHz).
    asio::awaitable<std::vector<std::uint8_t>> synthesize(std::string text, std::optional<std::string> voice = {},
                                                          float speed = KokoroAneConstants::defaultSpeed);
    asio::awaitable<KokoroAneSynthesisResult> synthesizeDetailed(std::string text,
                                                                 std::optional<std::string> voice = {},
                                                                 float speed = KokoroAneConstants::defaultSpeed);
    // No front end and no chunking.
    asio::awaitable<std::vector<std::uint8_t>> synthesizePhonemes(std::string phonemes,
                                                                  std::optional<std::string> voice = {},
                                                                  float speed = KokoroAneConstants::defaultSpeed);
    asio::awaitable<KokoroAneSynthesisResult> synthesizeDetailedPhonemes(std::string phonemes,
                                                                         std::optional<std::string> voice = {},
                                                                         float speed = KokoroAneConstants::defaultSpeed);
    asio::awaitable<void> unload();

    KokoroAneVariant variant() const { return variant_; }
    const std::shared_ptr<KokoroAneModelStore>& store() const { return store_; }

    // The Japanese passthrough test: text made only of the scalars phoneme strings use.
    static bool looksLikePhonemes(const std::string& text);

private:
    using FrontEndResult = std::pair<std::optional<std::string>, std::string>;

    asio::awaitable<void> prepareEnglishFrontend();
    asio::awaitable<KokoroAneEnglishPhonemizer> englishPhonemizerInstance();
    asio::awaitable<FrontEndResult> frontEnd(std::string text);
    asio::awaitable<KokoroAneSynthesisResult> synthesizeChunk(std::string phonemes, std::optional<std::string> voice,
                                                              float speed);
    std::vector<std::uint8_t> wavBytes(const KokoroAneSynthesisResult& result) const;

    AppLogger logger_;
    std::shared_ptr<KokoroAneModelStore> store_;
    KokoroAneVariant variant_;
    std::string defaultVoice_;
    std::optional<KokoroAneEnglishPhonemizer> englishPhonemizer_;
    std::map<std::string, std::string> englishCustomLexicon_;
    std::shared_ptr<LexiconAssetCache> englishLexiconCache_;
    bool englishFrontendReady_ = false;
};

} // namespace brooksound
