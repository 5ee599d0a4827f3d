#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsModelStore.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsSession.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsSynthesizer.hpp"
#include "Platform/Concurrency/Actor.hpp"

namespace brooksound {

// The PocketTTS engine's public facade: one language pack, precision, placement and compute units.
// Checks run on the manager; synthesis runs outside it with the manager's store passed down.
class PocketTtsManager : public quill::Actor {
public:
    PocketTtsManager(std::string defaultVoice = PocketTtsConstants::defaultVoice,
                     PocketTtsLanguage language = PocketTtsLanguage::english,
                     std::optional<std::filesystem::path> directory = std::nullopt,
                     PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                     PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu, PocketTtsComputeUnits computeUnits = {});

    PocketTtsLanguage language() const { return language_; }
    asio::awaitable<bool> isReady();
    asio::awaitable<void> initialize();

    asio::awaitable<std::vector<uint8_t>> synthesize(std::string text, std::optional<std::string> voice = std::nullopt,
                                                     float temperature = PocketTtsConstants::defaultTemperature,
                                                     int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                                                     bool postProcess = true);
    asio::awaitable<std::vector<uint8_t>> synthesizeWithVoiceData(std::string text, PocketTtsVoiceData voiceData,
                                                                  float temperature = PocketTtsConstants::defaultTemperature,
                                                                  int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                                                                  bool postProcess = true);
    asio::awaitable<PocketTtsSynthesizer::SynthesisResult> synthesizeDetailed(
        std::string text, std::optional<std::string> voice = std::nullopt,
        float temperature = PocketTtsConstants::defaultTemperature,
        int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk, bool postProcess = true);
    // The WAV goes to a temporary file beside `file` and is renamed over it: a failed call leaves an
    // existing file as it was.
    asio::awaitable<void> synthesizeToFile(std::string text, std::filesystem::path file,
                                           std::optional<std::string> voice = std::nullopt,
                                           float temperature = PocketTtsConstants::defaultTemperature,
                                           int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                                           bool postProcess = true);
    // Frames while they are generated; set-up failures fail the call, generation failures end the stream.
    asio::awaitable<PocketTtsSynthesizer::FrameStream> synthesizeStreaming(
        std::string text, std::optional<std::string> voice = std::nullopt,
        float temperature = PocketTtsConstants::defaultTemperature,
        int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    asio::awaitable<PocketTtsSynthesizer::FrameStream> synthesizeStreamingWithVoiceData(
        std::string text, PocketTtsVoiceData voiceData, float temperature = PocketTtsConstants::defaultTemperature,
        int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);

    // A started session: feed it texts, read its frames.
    asio::awaitable<std::shared_ptr<PocketTtsSession>> makeSession(std::optional<std::string> voice = std::nullopt,
                                                                  std::optional<uint64_t> seed = std::nullopt,
                                                                  float temperature = PocketTtsConstants::defaultTemperature);
    asio::awaitable<std::shared_ptr<PocketTtsSession>> makeSessionWithVoiceData(
        PocketTtsVoiceData voiceData, std::optional<uint64_t> seed = std::nullopt,
        float temperature = PocketTtsConstants::defaultTemperature);

    // Voices: need no initialize.
    asio::awaitable<bool> isMimiEncoderDownloaded();
    asio::awaitable<PocketTtsVoiceData> cloneVoice(std::filesystem::path audioFile);
    asio::awaitable<PocketTtsVoiceData> cloneVoiceFromSamples(std::vector<float> samples);
    asio::awaitable<PocketTtsVoiceData> cloneAndSaveVoice(std::filesystem::path audioFile, std::filesystem::path destination);
    static void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
    static PocketTtsVoiceData loadVoice(const std::filesystem::path& file);

    asio::awaitable<void> setDefaultVoice(std::string voice);
    asio::awaitable<void> cleanup();

    PocketTtsModelStore& modelStore() { return *store_; }

private:
    struct Start {
        std::string voice;
    };
    asio::awaitable<Start> commonStart(std::optional<std::string> voice);

    AppLogger logger_;
    std::unique_ptr<PocketTtsModelStore> store_;
    std::string defaultVoice_;
    bool isInitialized_ = false;
    const PocketTtsLanguage language_;
};

}  // namespace brooksound
