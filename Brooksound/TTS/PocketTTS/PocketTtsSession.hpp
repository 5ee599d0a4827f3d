#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "Brooksound/TTS/PocketTTS/PocketTtsStateEngine.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsSynthesizer.hpp"

namespace brooksound {

// A long-lived streaming synthesizer for one voice: texts go in one after another, one continuous
// stream of frames comes out. Every chunk starts from the voice-only cache; the Mimi state and the
// random generator run on across chunks and texts.
class PocketTtsSession : public std::enable_shared_from_this<PocketTtsSession> {
public:
    struct Setup {
        PocketTtsConstantsBundle constants;
        quill::ml::MLModelPtr condModel, condPrefillModel, stepModel, flowModel, mimiModel;
        bool useCondPrefill = false;
        std::optional<PocketTtsLayerKeys> condLayerKeys, condPrefillLayerKeys, flowlmLayerKeys;
        PocketTtsMimiKeys mimiKeys;
        std::optional<PocketTtsSynthesizer::KVCacheState> voiceKVSnapshot;
        quill::ml::MLMultiArrayPtr bosEmb;
        float temperature = PocketTtsConstants::defaultTemperature;
        PocketTtsLanguage language = PocketTtsLanguage::english;
        int64_t maxTokensPerChunk = 0;
        int64_t voiceCachePosition = 0;
        PocketTtsSynthesizer::MimiState mimiState;
        uint64_t seed = 0;
        std::optional<PocketTtsStateModels> stateModels;  // the MLState path
        std::optional<PocketTtsVoiceData> stateVoiceData;
    };

    // Builds the session and starts its generation task.
    static std::shared_ptr<PocketTtsSession> start(Setup setup);

    // The output; ends after finish() and the queued texts, on cancellation, or with a chunk's error.
    const quill::Channel<PocketTtsSynthesizer::AudioFrame>& frames() const { return frames_; }
    void enqueue(std::string text);
    void finish();
    // Stops generation and waits until the loop has ended.
    asio::awaitable<void> cancel();
    // The generation task (ends when the loop has ended).
    const quill::Task<void>& generationTask() const { return task_; }

private:
    explicit PocketTtsSession(Setup setup);
    asio::awaitable<void> runGenerationLoop();
    void generateChunk(const PocketTtsSynthesizer::TextChunk& chunk, int64_t index, int64_t count, int64_t utterance);
    void generateChunkWithState(const PocketTtsSynthesizer::TextChunk& chunk, int64_t index, int64_t count, int64_t utterance);
    PocketTtsStateEngine& stateEngine();
    const PocketTtsStateEngine::Fp16Snapshot& stateVoiceSnapshot(PocketTtsStateEngine& engine);

    Setup s_;
    SeededRNG rng_;
    quill::Channel<PocketTtsSynthesizer::AudioFrame> frames_;
    quill::Channel<std::string> texts_;
    quill::Task<void> task_;
    std::atomic<bool> cancelled_{false};
    std::unique_ptr<PocketTtsStateEngine> engine_;
    std::optional<PocketTtsStateEngine::Fp16Snapshot> voiceSnapshot_;
};

namespace PocketTtsSynthesizer {
// A started session for the bound store (regular placements: the voice is prefilled here).
asio::awaitable<std::shared_ptr<PocketTtsSession>> makeSession(ModelStoreContext context, PocketTtsVoiceData voice,
                                                              std::optional<uint64_t> seed, PocketTtsLanguage language,
                                                              float temperature);
// A started session on the MLState path; its first chunk prefills the voice into the engine.
asio::awaitable<std::shared_ptr<PocketTtsSession>> makeStateSession(ModelStoreContext context, PocketTtsVoiceData voice,
                                                                   std::optional<uint64_t> seed, PocketTtsLanguage language,
                                                                   int64_t requestedBudget, float temperature);
}  // namespace PocketTtsSynthesizer

}  // namespace brooksound
