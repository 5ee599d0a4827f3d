#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brooksound/ASR/Streaming/UnifiedRecognizerBase.hpp"

namespace brooksound {

// Low-latency recognition with a limited-context unified encoder: a window ends wherever a chunk plus its
// look-ahead has arrived, only frames not decoded before are decoded (the look-ahead waits for the next
// window), and one decoder state runs through the stream. With a vocabulary session, tokens wait and are
// rescored in segments of about 15 s. A window is atomic: when it fails, the windower and the token
// lists are restored and the next call reruns it.
class StreamingUnifiedAsrManager final : public UnifiedRecognizerBase {
public:
    explicit StreamingUnifiedAsrManager(std::optional<quill::ml::MLModelConfiguration> configuration = std::nullopt,
                                        UnifiedConfig config = UnifiedConfig::streaming(70, 7, 1),
                                        UnifiedEncoderPrecision precision = UnifiedEncoderPrecision::int8);

    std::string displayName() const override;

    asio::awaitable<void> appendAudio(const quill::audio::AudioBuffer& buffer) override;
    asio::awaitable<void> appendSamples(std::vector<float> samples);
    asio::awaitable<void> processBufferedAudio() override;
    asio::awaitable<std::string> finish() override;
    asio::awaitable<void> reset() override;
    asio::awaitable<void> cleanup() override;
    asio::awaitable<std::string> currentTranscript() override;
    asio::awaitable<std::vector<TokenTiming>> drainPendingTokenTimings();
    asio::awaitable<std::vector<WordTiming>> drainPendingWordTimings();

    // Inspection: windows run, samples retained.
    asio::awaitable<int> processedChunks();
    asio::awaitable<size_t> retainedSampleCount();

private:
    std::string encoderFile() const override;
    std::optional<std::string> downloadVariant() const override;
    std::string loadingLine(const std::filesystem::path& directory) const override;
    std::string loadedLine() const override;
    void installSession(std::shared_ptr<const VocabularyBoostingSession> session, size_t termCount) override;
    void windowLoop(bool isFinal);
    void runWindow(const UnifiedStreamingWindow& window);
    void trimSamples();
    void rescoreVocabularySegment(bool force);
    void trimVocabAudio(int64_t count);
    void resetOnActor();
    std::string transcriptOnActor() const;

    std::vector<float> samples_;
    int64_t samplesGlobalStart_ = 0;
    UnifiedStreamingWindower windower_;
    std::vector<int> accumulatedTokenIds_;
    std::string transcriptCache_;
    std::vector<TokenTiming> pendingTokenTimings_;
    int processedChunks_ = 0;
    std::string rescoredTranscript_;
    std::vector<TokenTiming> vocabTimings_;
    std::vector<float> vocabAudio_;
    int64_t vocabAudioGlobalStart_ = 0;
    double vocabSegmentSeconds_ = 15;
    double vocabPreRollSeconds_ = 1;
};

}  // namespace brooksound
