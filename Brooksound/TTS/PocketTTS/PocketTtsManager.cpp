#include "Brooksound/TTS/PocketTTS/PocketTtsManager.hpp"

#include "Brooksound/TTS/Shared/TtsFiles.hpp"

namespace brooksound {

namespace fs = std::filesystem;
namespace S = PocketTtsSynthesizer;

PocketTtsManager::PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language, std::optional<fs::path> directory,
                                   PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                   PocketTtsComputeUnits computeUnits)
    : logger_("PocketTtsManager"),
      store_(std::make_unique<PocketTtsModelStore>(language, std::move(directory), precision, placement, computeUnits)),
      defaultVoice_(std::move(defaultVoice)),
      language_(language) {}

asio::awaitable<bool> PocketTtsManager::isReady() {
    co_return co_await isolated([this] { return isInitialized_; });
}

asio::awaitable<void> PocketTtsManager::initialize() {
    // The store is waited for outside the manager, so other calls are served meanwhile.
    co_await store_->loadIfNeeded();
    co_await isolated([this] {
        isInitialized_ = true;
        logger_.notice("PocketTtsManager initialized");
    });
}

asio::awaitable<PocketTtsManager::Start> PocketTtsManager::commonStart(std::optional<std::string> voice) {
    auto body = [this, voice] {
        if (!isInitialized_) throw PocketTTSError::modelNotFound("PocketTTS model not initialized");
        return Start{voice ? *voice : defaultVoice_};
    };
    co_return co_await isolated(body);
}

asio::awaitable<std::vector<uint8_t>> PocketTtsManager::synthesize(std::string text, std::optional<std::string> voice,
                                                                   float temperature, int64_t maxTokensPerChunk,
                                                                   bool postProcess) {
    auto result = co_await synthesizeDetailed(std::move(text), std::move(voice), temperature, maxTokensPerChunk, postProcess);
    co_return std::move(result.audio);
}

asio::awaitable<std::vector<uint8_t>> PocketTtsManager::synthesizeWithVoiceData(std::string text, PocketTtsVoiceData voiceData,
                                                                                float temperature, int64_t maxTokensPerChunk,
                                                                                bool postProcess) {
    co_await commonStart(std::nullopt);
    auto result = co_await S::synthesize(S::ModelStoreContext{store_.get()}, std::move(text), std::move(voiceData),
                                         temperature, std::nullopt, postProcess, maxTokensPerChunk, language_);
    co_return std::move(result.audio);
}

asio::awaitable<S::SynthesisResult> PocketTtsManager::synthesizeDetailed(std::string text, std::optional<std::string> voice,
                                                                        float temperature, int64_t maxTokensPerChunk,
                                                                        bool postProcess) {
    Start start = co_await commonStart(std::move(voice));
    co_return co_await S::synthesize(S::ModelStoreContext{store_.get()}, std::move(text), start.voice, temperature,
                                     std::nullopt, postProcess, maxTokensPerChunk, language_);
}

asio::awaitable<void> PocketTtsManager::synthesizeToFile(std::string text, fs::path file, std::optional<std::string> voice,
                                                         float temperature, int64_t maxTokensPerChunk, bool postProcess) {
    auto bytes = co_await synthesize(std::move(text), std::move(voice), temperature, maxTokensPerChunk, postProcess);
    writeFileAtomically(bytes.data(), bytes.size(), file);
    logger_.notice("Saved synthesized audio to: " + file.filename().string());
}

asio::awaitable<S::FrameStream> PocketTtsManager::synthesizeStreaming(std::string text, std::optional<std::string> voice,
                                                                      float temperature, int64_t maxTokensPerChunk) {
    Start start = co_await commonStart(std::move(voice));
    co_return co_await S::synthesizeStreaming(S::ModelStoreContext{store_.get()}, std::move(text), start.voice, temperature,
                                              std::nullopt, maxTokensPerChunk, language_);
}

asio::awaitable<S::FrameStream> PocketTtsManager::synthesizeStreamingWithVoiceData(std::string text, PocketTtsVoiceData voiceData,
                                                                                   float temperature, int64_t maxTokensPerChunk) {
    co_await commonStart(std::nullopt);
    co_return co_await S::synthesizeStreaming(S::ModelStoreContext{store_.get()}, std::move(text), std::move(voiceData),
                                              temperature, std::nullopt, maxTokensPerChunk, language_);
}

asio::awaitable<std::shared_ptr<PocketTtsSession>> PocketTtsManager::makeSession(std::optional<std::string> voice,
                                                                                std::optional<uint64_t> seed, float temperature) {
    Start start = co_await commonStart(std::move(voice));
    PocketTtsVoiceData data = co_await store_->voiceData(start.voice);
    co_return co_await S::makeSession(S::ModelStoreContext{store_.get()}, std::move(data), seed, language_, temperature);
}

asio::awaitable<std::shared_ptr<PocketTtsSession>> PocketTtsManager::makeSessionWithVoiceData(PocketTtsVoiceData voiceData,
                                                                                             std::optional<uint64_t> seed,
                                                                                             float temperature) {
    co_await commonStart(std::nullopt);
    co_return co_await S::makeSession(S::ModelStoreContext{store_.get()}, std::move(voiceData), seed, language_, temperature);
}

asio::awaitable<bool> PocketTtsManager::isMimiEncoderDownloaded() { co_return co_await store_->isMimiEncoderDownloaded(); }

asio::awaitable<PocketTtsVoiceData> PocketTtsManager::cloneVoice(fs::path audioFile) {
    co_await store_->loadMimiEncoderIfNeeded();
    co_return co_await store_->cloneVoiceFromFile(std::move(audioFile));
}

asio::awaitable<PocketTtsVoiceData> PocketTtsManager::cloneVoiceFromSamples(std::vector<float> samples) {
    co_await store_->loadMimiEncoderIfNeeded();
    co_return co_await store_->cloneVoiceFromSamples(std::move(samples));
}

asio::awaitable<PocketTtsVoiceData> PocketTtsManager::cloneAndSaveVoice(fs::path audioFile, fs::path destination) {
    PocketTtsVoiceData voice = co_await cloneVoice(std::move(audioFile));
    auto body = [&voice, &destination] { PocketTtsVoiceCloner::saveVoice(voice, destination); };
    co_await isolated(body);
    co_return voice;
}

void PocketTtsManager::saveVoice(const PocketTtsVoiceData& voice, const fs::path& file) { PocketTtsVoiceCloner::saveVoice(voice, file); }

PocketTtsVoiceData PocketTtsManager::loadVoice(const fs::path& file) { return PocketTtsVoiceCloner::loadVoice(file); }

asio::awaitable<void> PocketTtsManager::setDefaultVoice(std::string voice) {
    auto body = [this, voice] { defaultVoice_ = voice; };
    co_await isolated(body);
}

asio::awaitable<void> PocketTtsManager::cleanup() {
    co_await isolated([this] { isInitialized_ = false; });
}

}  // namespace brooksound
