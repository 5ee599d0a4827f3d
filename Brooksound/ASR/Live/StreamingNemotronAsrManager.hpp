#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/MultilingualStreaming/NemotronMelExtractor.hpp"
#include "Brooksound/ASR/MultilingualStreaming/NemotronStreamingConfig.hpp"
#include "Brooksound/ASR/NemotronChunkSize.hpp"
#include "Brooksound/ASR/Streaming/StreamingModel.hpp"
#include "Brooksound/ASR/Streaming/StreamingTypes.hpp"
#include "Brooksound/ASR/Streaming/Tokenizer.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Brooksound/Shared/AppLogger.hpp"

namespace brooksound {

// English cache-aware streaming transducer: fixed chunks of `chunkMelFrames` x 160 samples, encoder
// caches and a mel context carried from chunk to chunk, greedy decoding with an LSTM prediction network
// and a joint network (or one fused model), at most 10 tokens per encoder frame.
//
// A chunk commits as a whole: caches, mel context, tokens, timings, decoder state and counters change
// only when every prediction of the chunk succeeded, so a retry after a failure equals a first try.
// Predictions run on the actor, so no other call sees a chunk half done. Loading is all-or-nothing too.
class StreamingNemotronAsrManager final : public StreamingAsrManager {
public:
    explicit StreamingNemotronAsrManager(std::optional<quill::ml::MLModelConfiguration> configuration = std::nullopt,
                                         std::optional<NemotronChunkSize> chunkSize = std::nullopt);

    std::string displayName() const override;

    // Test seam: what each loaded model is called through ("encoder", "decoder", "joint", "decoder_joint").
    void setModelWrapper(StreamingModelWrapper wrapper) { wrapper_ = std::move(wrapper); }

    asio::awaitable<NemotronStreamingConfig> config();
    asio::awaitable<void> setConfig(NemotronStreamingConfig config);
    asio::awaitable<quill::ml::MLModelConfiguration> mlConfiguration();
    asio::awaitable<void> setMlConfiguration(quill::ml::MLModelConfiguration configuration);
    std::optional<NemotronChunkSize> requestedChunkSize() const { return requestedChunkSize_; }

    // The repository of the requested chunk size (2240 ms when none was given).
    Repo repository() const;

    asio::awaitable<void> loadModels() override;
    asio::awaitable<void> loadModels(std::optional<std::filesystem::path> modelsRoot,
                                     std::optional<quill::ml::MLModelConfiguration> configuration,
                                     ProgressHandler progress = {}, std::optional<HubSession> session = std::nullopt);
    asio::awaitable<void> loadModelsFrom(std::filesystem::path folder);

    asio::awaitable<void> setPartialCallback(TranscriptCallback callback) override;
    asio::awaitable<void> appendAudio(const quill::audio::AudioBuffer& buffer) override;
    asio::awaitable<void> appendSamples(std::vector<float> samples);
    // Appends, then runs every complete chunk; always "" (text arrives through the callback).
    asio::awaitable<std::string> processAudioBuffer(const quill::audio::AudioBuffer& buffer);
    asio::awaitable<void> processBufferedAudio() override;
    asio::awaitable<std::string> finish() override;
    asio::awaitable<std::pair<std::string, std::vector<TokenTiming>>> finishWithTokenTimings();
    asio::awaitable<std::string> currentTranscript() override;
    asio::awaitable<std::vector<TokenTiming>> currentTokenTimings();
    asio::awaitable<void> reset() override;
    asio::awaitable<void> cleanup() override;
    asio::awaitable<void> resetDecoderState();

    struct Snapshot {
        bool encoder = false, decoder = false, joint = false, decoderJoint = false, tokenizer = false, melCache = false;
        std::optional<int32_t> cacheLen;
        int32_t lastToken = 0;
        int64_t absoluteFrameBase = 0, processedChunks = 0, encoderCalls = 0;
        size_t bufferedSamples = 0;
        std::vector<int> accumulatedTokenIds;
        std::vector<float> hState;
    };
    asio::awaitable<Snapshot> snapshot();

    static const std::string kProbeFailureMessage;

private:
    struct Models {
        StreamingModelPtr encoder, decoder, joint, decoderJoint;
        std::shared_ptr<const Tokenizer> tokenizer;
        std::shared_ptr<NemotronMelExtractor> melExtractor;
        NemotronStreamingConfig config;
    };
    struct DecoderState {
        quill::ml::MLMultiArrayPtr cacheChannel, cacheTime, cacheLen, h, c;
        int32_t lastToken = 0;
    };

    void requireReady(bool needTokenizer) const;
    void runChunks();
    void processChunk(const std::vector<float>& chunk);
    void finishOnActor();
    void resetOnActor();
    void resetDecoderStateOnActor();
    static DecoderState freshDecoderState(const NemotronStreamingConfig& config);
    static bool probeEncoder(const StreamingModel& encoder, const NemotronStreamingConfig& config);
    Models loadFolder(const std::filesystem::path& folder) const;
    int64_t chunkSamples() const { return config_.chunkMelFrames * 160; }

    AppLogger logger_{"NemotronStreaming"};
    AudioConverter audioConverter_;
    quill::ml::MLModelConfiguration mlConfiguration_;
    std::optional<NemotronChunkSize> requestedChunkSize_;
    StreamingModelWrapper wrapper_;
    std::atomic<int64_t> displayedChunkMs_;

    // On the actor.
    NemotronStreamingConfig config_;
    std::shared_ptr<NemotronMelExtractor> melExtractor_;
    StreamingModelPtr encoder_, decoder_, joint_, decoderJoint_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::vector<float> audioBuffer_;
    std::vector<int> accumulatedTokenIds_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    int64_t absoluteFrameBase_ = 0;
    std::optional<DecoderState> state_;
    quill::ml::MLMultiArrayPtr melCache_;
    TranscriptCallback partialCallback_;
    int64_t processedChunks_ = 0;
    int64_t encoderCalls_ = 0;
};

}  // namespace brooksound
