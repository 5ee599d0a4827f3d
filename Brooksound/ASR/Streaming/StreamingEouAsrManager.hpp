#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brooksound/ASR/Streaming/EncoderCacheManager.hpp"
#include "Brooksound/ASR/Streaming/RnntDecoder.hpp"
#include "Brooksound/ASR/Streaming/StreamingModel.hpp"
#include "Brooksound/ASR/Streaming/StreamingTypes.hpp"
#include "Brooksound/ASR/Streaming/Tokenizer.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Audio/AudioMelSpectrogram.hpp"
#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/Shared/AppLogger.hpp"

namespace brooksound {

// Side interfaces only the end-of-utterance recognizer offers.
class StreamingAsrTokenTimestampProvider {
public:
    virtual ~StreamingAsrTokenTimestampProvider() = default;
    virtual asio::awaitable<std::vector<int>> tokenTimestampsMs() = 0;
};
class StreamingAsrRawTokenProvider {
public:
    virtual ~StreamingAsrRawTokenProvider() = default;
    virtual asio::awaitable<std::vector<std::string>> rawTokenStrings() = 0;
};
class StreamingAsrEouProvider {
public:
    virtual ~StreamingAsrEouProvider() = default;
    virtual asio::awaitable<std::vector<int>> eouTimestampsMs() = 0;
};

// Streaming recognizer over a small cache-aware transducer whose vocabulary has an end-of-utterance
// token: fixed overlapping windows, encoder caches carried between windows, greedy decoding of a fixed
// number of frames per window, partial transcripts and a debounced end of utterance via callbacks.
// A window is atomic: when its encoder or decoder fails, caches and decoder state are restored and
// the audio stays buffered, so the next call reruns it from the same state.
class StreamingEouAsrManager final : public StreamingAsrManager,
                                     public StreamingAsrTokenTimestampProvider,
                                     public StreamingAsrRawTokenProvider,
                                     public StreamingAsrEouProvider {
public:
    static const EncoderCacheManager::CacheConfig& cacheConfig();
    static const NameSet& requiredFileNames();
    static constexpr const char* fusedModelName = "decoder_joint_decision_fused";

    explicit StreamingEouAsrManager(quill::ml::MLModelConfiguration configuration = {},
                                    StreamingChunkSize chunkSize = StreamingChunkSize::ms320, int eouDebounceMs = 1280,
                                    bool debugFeatures = false);

    std::string displayName() const override;
    StreamingChunkSize chunkSize() const { return chunkSize_; }
    bool debugFeatures() const { return debugFeatures_; }

    // The download form with every argument absent.
    asio::awaitable<void> loadModels() override;
    // Downloads the chunk size's repository into `directory` (default: <models>/parakeet-eou-streaming)
    // when needed, then loads `<directory>/<repository folder>`.
    asio::awaitable<void> loadModels(std::optional<std::filesystem::path> directory,
                                     std::optional<quill::ml::MLModelConfiguration> configuration,
                                     ProgressHandler progress, std::optional<HubSession> session = std::nullopt);
    asio::awaitable<void> loadModels(std::filesystem::path directory);
    asio::awaitable<void> resetEncoderCaches();

    asio::awaitable<void> appendAudio(const quill::audio::AudioBuffer& buffer) override;
    // Negative or non-finite durations append nothing.
    asio::awaitable<void> appendSilence(double seconds);
    asio::awaitable<void> appendSamples(std::vector<float> samples);
    // Appends and runs the window loop; always "" (text arrives through callbacks).
    asio::awaitable<std::string> process(const quill::audio::AudioBuffer& buffer);
    asio::awaitable<void> processBufferedAudio() override;
    asio::awaitable<std::string> finish() override;
    asio::awaitable<void> reset() override;
    asio::awaitable<void> cleanup() override;
    asio::awaitable<void> setPartialCallback(TranscriptCallback callback) override;
    asio::awaitable<void> setEouCallback(TranscriptCallback callback);
    asio::awaitable<std::string> currentTranscript() override;

    asio::awaitable<std::vector<int>> tokenTimestampsMs() override;
    asio::awaitable<std::vector<std::string>> rawTokenStrings() override;
    asio::awaitable<std::vector<int>> eouTimestampsMs() override;

    asio::awaitable<bool> eouDetected();
    asio::awaitable<void> setEouDetected(bool detected);
    asio::awaitable<int> eouDebounceMs();
    asio::awaitable<void> setEouDebounceMs(int milliseconds);
    asio::awaitable<quill::ml::MLModelConfiguration> configuration();
    asio::awaitable<void> setConfiguration(quill::ml::MLModelConfiguration configuration);
    asio::awaitable<size_t> bufferedSampleCount();

    // Writes {"mel_features": [...], "count": n} pretty-printed.
    asio::awaitable<void> dumpDebugFeatures(std::filesystem::path url);

    // What the recognizer calls for each loaded model (tests make a chosen call fail). Set before loading.
    void setModelWrapper(StreamingModelWrapper wrapper) { wrapper_ = std::move(wrapper); }

    // The four encoder caches as they stand (copies), for inspection.
    struct CacheSnapshot {
        quill::ml::MLMultiArrayPtr preCache, channel, time, length;
    };
    asio::awaitable<CacheSnapshot> encoderCaches();

    // The models of one folder, loaded off the actor.
    struct LoadedModels {
        StreamingModelPtr encoder, decoder, joint, fused;
        std::shared_ptr<const Tokenizer> tokenizer;
    };

private:
    LoadedModels loadFolder(const std::filesystem::path& directory, const quill::ml::MLModelConfiguration& configuration,
                            const StreamingModelWrapper& wrapper) const;
    void warmUpEncoder(quill::ml::MLModel& encoder) const;
    void install(LoadedModels models);
    void resetCachesOnActor();
    void windowLoop();
    void runEncoderChunk(const std::vector<float>& window);
    void windowResult(const quill::ml::MLMultiArray& encoderOutput);
    void endOfUtteranceStep(size_t emitted, bool windowHitEou);
    std::string finishOnActor();
    void resetOnActor();
    std::string transcriptOnActor() const;

    AppLogger logger_{"StreamingEOU"};
    StreamingChunkSize chunkSize_;
    const StreamingChunkGeometry& geometry_;
    AudioConverter audioConverter_;
    AudioMelSpectrogram melProcessor_;
    StreamingModelWrapper wrapper_;

    int processedChunks_ = 0;
    StreamingModelPtr streamingEncoder_, decoder_, joint_;
    std::unique_ptr<RnntDecoder> rnntDecoder_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::vector<float> audioBuffer_;
    std::vector<int> accumulatedTokenIds_;
    std::vector<int> accumulatedTokenTimestampsMs_;
    std::vector<std::string> accumulatedRawTokenStrings_;
    std::vector<int> accumulatedEouTimestampsMs_;
    bool eouDetected_ = false;
    TranscriptCallback eouCallback_, partialCallback_;
    int eouDebounceMs_ = 1280;
    std::optional<int64_t> eouFirstDetectedAt_;
    int64_t totalSamplesProcessed_ = 0;
    quill::ml::MLModelConfiguration configuration_;
    bool debugFeatures_;
    std::vector<float> debugFeatureBuffer_;
    quill::ml::MLMultiArrayPtr preCache_, cacheLastChannel_, cacheLastTime_, cacheLastChannelLen_;
};

}  // namespace brooksound
