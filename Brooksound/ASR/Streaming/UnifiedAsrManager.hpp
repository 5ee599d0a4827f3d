#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brooksound/ASR/ChunkProcessor.hpp"
#include "Brooksound/ASR/Streaming/StreamingTypes.hpp"
#include "Brooksound/ASR/Streaming/UnifiedModelLoading.hpp"
#include "Brooksound/ASR/Streaming/UnifiedRnntDecoder.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Vocabulary/VocabularyBoostingSession.hpp"

namespace brooksound {

// Whole recordings with the unified model's full-context encoder: 15 s windows overlapping by 2 s, each
// decoded from a fresh state, merged into one token stream; optionally rescored against a vocabulary.
// As a streaming recognizer it buffers everything and transcribes at finish.
class UnifiedAsrManager final : public StreamingAsrManager {
public:
    struct TranscriptionWithTimings {
        std::string text;
        std::vector<TokenTiming> tokenTimings;
    };

    explicit UnifiedAsrManager(std::optional<quill::ml::MLModelConfiguration> configuration = std::nullopt,
                               UnifiedConfig config = UnifiedConfig{},
                               UnifiedEncoderPrecision precision = UnifiedEncoderPrecision::int8);

    std::string displayName() const override { return "Parakeet Unified 0.6B (offline 15s batch)"; }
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
    asio::awaitable<void> configureVocabularyBoosting(std::shared_ptr<const VocabularyBoostingSession> session);

    asio::awaitable<std::string> transcribe(std::vector<float> samples);
    asio::awaitable<TranscriptionWithTimings> transcribeWithTimings(std::vector<float> samples);
    asio::awaitable<std::string> transcribe(const quill::audio::AudioBuffer& buffer);

    asio::awaitable<void> appendAudio(const quill::audio::AudioBuffer& buffer) override;
    asio::awaitable<void> appendSamples(std::vector<float> samples);
    asio::awaitable<void> processBufferedAudio() override { co_return; }
    asio::awaitable<std::string> finish() override;
    asio::awaitable<void> reset() override;
    asio::awaitable<void> cleanup() override;
    asio::awaitable<void> setPartialCallback(TranscriptCallback callback) override;
    asio::awaitable<std::string> currentTranscript() override;

    asio::awaitable<quill::ml::MLModelConfiguration> mlConfiguration();
    asio::awaitable<void> setMlConfiguration(quill::ml::MLModelConfiguration configuration);
    void setModelWrapper(StreamingModelWrapper wrapper) { wrapper_ = std::move(wrapper); }

private:
    UnifiedLoadedModels loadFolder(const std::filesystem::path& directory) const;
    void install(UnifiedLoadedModels models);
    void installSession(std::shared_ptr<const VocabularyBoostingSession> session, size_t termCount);
    std::vector<TokenTuple> transcribeChunked(const std::vector<float>& samples) const;
    std::vector<TokenTuple> runEncoderWindow(const std::vector<float>& samples, int64_t start, int64_t end) const;
    std::vector<TokenTiming> timingsOf(const std::vector<TokenTuple>& records, size_t sampleCount) const;
    std::string transcribeOnActor(const std::vector<float>& samples) const;
    TranscriptionWithTimings transcribeWithTimingsOnActor(const std::vector<float>& samples) const;
    std::string applyVocabularyBoosting(const std::string& text, const std::vector<TokenTuple>& records,
                                        const std::vector<float>& samples) const;
    void resetOnActor();

    AppLogger logger_{"UnifiedOffline"};
    StreamingModelPtr encoder_, decoder_, jointDecision_;
    std::unique_ptr<UnifiedRnntDecoder> rnntDecoder_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::optional<UnifiedMelExtractor> swiftMel_;
    AudioConverter audioConverter_;
    UnifiedConfig config_;
    UnifiedEncoderPrecision precision_;
    UnifiedBatchLayout layout_;
    std::vector<float> bufferedSamples_;
    std::string lastTranscript_;
    TranscriptCallback partialCallback_;
    std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;
    quill::ml::MLModelConfiguration mlConfiguration_;
    StreamingModelWrapper wrapper_;
};

}  // namespace brooksound
