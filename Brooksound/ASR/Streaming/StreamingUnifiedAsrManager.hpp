#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brooksound/ASR/Streaming/StreamingTypes.hpp"
#include "Brooksound/ASR/Streaming/UnifiedModelLoading.hpp"
#include "Brooksound/ASR/Streaming/UnifiedRnntDecoder.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Vocabulary/VocabularyBoostingSession.hpp"

namespace brooksound {

// Low-latency recognition with a limited-context unified encoder: a window ends wherever a chunk plus its
// look-ahead has arrived, only frames not decoded before are decoded (the look-ahead waits for the next
// window), and one decoder state runs through the stream. With a vocabulary session, tokens wait and are
// rescored in segments of about 15 s. A window is atomic: when it fails, the windower and the token
// lists are restored and the next call reruns it.
class StreamingUnifiedAsrManager final : public StreamingAsrManager {
public:
    explicit StreamingUnifiedAsrManager(std::optional<quill::ml::MLModelConfiguration> configuration = std::nullopt,
                                        UnifiedConfig config = UnifiedConfig::streaming(70, 7, 1),
                                        UnifiedEncoderPrecision precision = UnifiedEncoderPrecision::int8);

    std::string displayName() const override;
    const UnifiedConfig& config() const { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const { return precision_; }
    NameSet requiredFiles() const;

    asio::awaitable<void> loadModels() override;
    asio::awaitable<void> loadModels(std::filesystem::path directory);
    asio::awaitable<void> loadModels(std::optional<std::filesystem::path> modelsRoot,
                                     std::optional<quill::ml::MLModelConfiguration> configuration,
                                     ProgressHandler progress, std::optional<HubSession> session = std::nullopt);
    asio::awaitable<void> configureVocabularyBoosting(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                                      std::optional<VocabularyRescorer::Config> config = std::nullopt);
    // Installs a session made elsewhere (the same steps after creation).
    asio::awaitable<void> configureVocabularyBoosting(std::shared_ptr<const VocabularyBoostingSession> session);

    asio::awaitable<void> appendAudio(const quill::audio::AudioBuffer& buffer) override;
    asio::awaitable<void> appendSamples(std::vector<float> samples);
    asio::awaitable<void> processBufferedAudio() override;
    asio::awaitable<std::string> finish() override;
    asio::awaitable<void> reset() override;
    asio::awaitable<void> cleanup() override;
    asio::awaitable<void> setPartialCallback(TranscriptCallback callback) override;
    asio::awaitable<std::string> currentTranscript() override;
    asio::awaitable<std::vector<TokenTiming>> drainPendingTokenTimings();
    asio::awaitable<std::vector<WordTiming>> drainPendingWordTimings();

    asio::awaitable<quill::ml::MLModelConfiguration> mlConfiguration();
    asio::awaitable<void> setMlConfiguration(quill::ml::MLModelConfiguration configuration);
    void setModelWrapper(StreamingModelWrapper wrapper) { wrapper_ = std::move(wrapper); }

    // Inspection: windows run, samples retained.
    asio::awaitable<int> processedChunks();
    asio::awaitable<size_t> retainedSampleCount();

private:
    UnifiedLoadedModels loadFolder(const std::filesystem::path& directory) const;
    void install(UnifiedLoadedModels models);
    void windowLoop(bool isFinal);
    void runWindow(const UnifiedStreamingWindow& window);
    void trimSamples();
    void rescoreVocabularySegment(bool force);
    void trimVocabAudio(int64_t count);
    void installSession(std::shared_ptr<const VocabularyBoostingSession> session, size_t termCount);
    void resetOnActor();
    std::string transcriptOnActor() const;

    AppLogger logger_{"UnifiedStreaming"};
    StreamingModelPtr encoder_, decoder_, jointDecision_;
    std::optional<UnifiedMelExtractor> swiftMel_;
    AudioConverter audioConverter_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    UnifiedConfig config_;
    UnifiedEncoderPrecision precision_;
    std::vector<float> samples_;
    int64_t samplesGlobalStart_ = 0;
    UnifiedStreamingWindower windower_;
    std::unique_ptr<UnifiedRnntDecoder> rnntDecoder_;
    std::vector<int> accumulatedTokenIds_;
    std::string transcriptCache_;
    std::vector<TokenTiming> pendingTokenTimings_;
    TranscriptCallback partialCallback_;
    int processedChunks_ = 0;
    std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;
    std::string rescoredTranscript_;
    std::vector<TokenTiming> vocabTimings_;
    std::vector<float> vocabAudio_;
    int64_t vocabAudioGlobalStart_ = 0;
    double vocabSegmentSeconds_ = 15;
    double vocabPreRollSeconds_ = 1;
    quill::ml::MLModelConfiguration mlConfiguration_;
    StreamingModelWrapper wrapper_;
};

// The default configuration of the unified recognizers: CPU and Neural Engine.
quill::ml::MLModelConfiguration defaultUnifiedConfiguration();

}  // namespace brooksound
