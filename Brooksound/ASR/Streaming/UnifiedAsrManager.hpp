#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brooksound/ASR/ChunkProcessor.hpp"
#include "Brooksound/ASR/Streaming/UnifiedRecognizerBase.hpp"

namespace brooksound {

// Whole recordings with the unified model's full-context encoder: 15 s windows overlapping by 2 s, each
// decoded from a fresh state, merged into one token stream; optionally rescored against a vocabulary.
// As a streaming recognizer it buffers everything and transcribes at finish.
class UnifiedAsrManager final : public UnifiedRecognizerBase {
public:
    struct TranscriptionWithTimings {
        std::string text;
        std::vector<TokenTiming> tokenTimings;
    };

    explicit UnifiedAsrManager(std::optional<quill::ml::MLModelConfiguration> configuration = std::nullopt,
                               UnifiedConfig config = UnifiedConfig{},
                               UnifiedEncoderPrecision precision = UnifiedEncoderPrecision::int8);

    std::string displayName() const override { return "Parakeet Unified 0.6B (offline 15s batch)"; }

    asio::awaitable<std::string> transcribe(std::vector<float> samples);
    asio::awaitable<TranscriptionWithTimings> transcribeWithTimings(std::vector<float> samples);
    asio::awaitable<std::string> transcribe(const quill::audio::AudioBuffer& buffer);

    asio::awaitable<void> appendAudio(const quill::audio::AudioBuffer& buffer) override;
    asio::awaitable<void> appendSamples(std::vector<float> samples);
    asio::awaitable<void> processBufferedAudio() override { co_return; }
    asio::awaitable<std::string> finish() override;
    asio::awaitable<void> reset() override;
    asio::awaitable<void> cleanup() override;
    asio::awaitable<std::string> currentTranscript() override;

private:
    std::string encoderFile() const override;
    std::optional<std::string> downloadVariant() const override;
    std::string loadingLine(const std::filesystem::path& directory) const override;
    std::string loadedLine() const override;
    std::vector<TokenTuple> transcribeChunked(const std::vector<float>& samples) const;
    std::vector<TokenTuple> runEncoderWindow(const std::vector<float>& samples, int64_t start, int64_t end) const;
    std::vector<TokenTiming> timingsOf(const std::vector<TokenTuple>& records, size_t sampleCount) const;
    std::string transcribeOnActor(const std::vector<float>& samples) const;
    TranscriptionWithTimings transcribeWithTimingsOnActor(const std::vector<float>& samples) const;
    std::string applyVocabularyBoosting(const std::string& text, const std::vector<TokenTuple>& records,
                                        const std::vector<float>& samples) const;
    void resetOnActor();

    UnifiedBatchLayout layout_;
    std::vector<float> bufferedSamples_;
    std::string lastTranscript_;
};

}  // namespace brooksound
