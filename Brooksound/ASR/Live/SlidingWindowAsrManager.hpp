#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brooksound/ASR/AsrManager.hpp"
#include "Brooksound/ASR/Live/SlidingWindowAsrTypes.hpp"
#include "Brooksound/ASR/Live/SlidingWindowTranscript.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Vocabulary/VocabularyBoostingSession.hpp"
#include "Platform/Concurrency.hpp"

namespace brooksound {

// Live recognition with the batch recognizer: the stream is cut into overlapping windows of left context
// + chunk + right context, each decoded with the decoder state and token history carried over from the
// previous one. Text is promoted from a volatile tail to the confirmed transcript once enough audio and
// confidence are there. One recognition task reads the input stream; windows run strictly in order.
//
// While a window awaits the batch recognizer or the vocabulary rescoring, other calls (reset, cleanup,
// cancel, the transcript readers) run on this actor; the window reads the recognizer and the boosting
// session again after each of those awaits. Owned through std::shared_ptr: the recognition task holds
// the manager until its input ends (finish or cancel).
class SlidingWindowAsrManager : public quill::Actor, public std::enable_shared_from_this<SlidingWindowAsrManager> {
public:
    explicit SlidingWindowAsrManager(SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig());
    ~SlidingWindowAsrManager() override;

    const SlidingWindowAsrConfig& config() const { return config_; }

    asio::awaitable<void> configureVocabularyBoosting(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                                      std::optional<VocabularyRescorer::Config> rescorerConfig);
    asio::awaitable<void> downloadAndLoadModels(std::optional<std::filesystem::path> directory = std::nullopt,
                                                ProgressHandler progress = {});
    asio::awaitable<void> loadModels(AsrModels models);
    asio::awaitable<void> start(AudioSource source);
    // Queues the buffer and returns at once (any thread); dropped after the input was finished.
    void streamAudio(const quill::audio::AudioBuffer& buffer);
    // A new update stream; only the latest one receives updates.
    asio::awaitable<quill::Channel<SlidingWindowTranscriptionUpdate>> transcriptionUpdates();
    asio::awaitable<std::string> finish();
    asio::awaitable<void> reset();
    asio::awaitable<void> cleanup();
    asio::awaitable<void> cancel();

    asio::awaitable<std::string> volatileTranscript();
    asio::awaitable<std::string> confirmedTranscript();
    asio::awaitable<AudioSource> audioSource();

    // A window handed to decoding: absolute first sample, length, end-of-stream flag.
    struct WindowRecord {
        int64_t start = 0, count = 0;
        bool isLast = false;
        bool operator==(const WindowRecord&) const = default;
    };
    // A snapshot for diagnostics and tests.
    struct Counters {
        std::vector<WindowRecord> recentWindows;  // the last 64
        int segmentIndex = 0, processedChunks = 0, failedWindowCount = 0;
        int64_t bufferStartIndex = 0, bufferedSamples = 0, nextWindowCenterStart = 0, lastProcessedFrame = 0;
        std::vector<int> accumulatedTokens, accumulatedTokenTimestamps;
        bool hasLastWindowError = false, hasRecognizer = false, recognitionRunning = false;
        std::optional<std::string> lastWindowRenderedLastWord;
    };
    asio::awaitable<Counters> counters();

private:
    asio::awaitable<void> runRecognition();
    asio::awaitable<void> appendSamples(std::vector<float> samples);
    asio::awaitable<void> flushRemainingAudio();
    asio::awaitable<void> processWindow(std::vector<float> samples, int64_t windowStartSample, bool isLastChunk);
    std::vector<float> bufferedSlice(int64_t start, int64_t end) const;
    void trimBuffer();
    void attemptErrorRecovery(const std::exception_ptr& error);
    void resetDecoderState();
    TdtDecoderState newDecoderState() const;
    int64_t totalSamples() const { return bufferStartIndex_ + int64_t(sampleBuffer_.size()); }
    std::vector<float> samplesOf(const quill::audio::AudioBuffer& buffer) const;

    AppLogger logger_{"SlidingWindowASR"};
    AudioConverter audioConverter_;
    const SlidingWindowAsrConfig config_;
    quill::Channel<quill::audio::AudioBuffer> input_;
    std::optional<quill::Channel<SlidingWindowTranscriptionUpdate>> updates_;
    uint64_t updatesGeneration_ = 0;
    std::shared_ptr<AsrManager> asrManager_;
    std::optional<quill::Task<void>> recognizerTask_;
    AudioSource audioSource_ = AudioSource::microphone;
    std::optional<TdtDecoderState> decoderState_;
    int segmentIndex_ = 0;
    SlidingWindowTranscript transcript_;
    std::vector<float> sampleBuffer_;
    int64_t bufferStartIndex_ = 0;
    int64_t nextWindowCenterStart_ = 0;
    uint64_t resetGeneration_ = 0;
    std::optional<std::chrono::system_clock::time_point> startTime_;
    int processedChunks_ = 0;
    int failedWindowCount_ = 0;
    std::optional<SlidingWindowAsrError> lastWindowError_;
    // A buffer that failed conversion, kept for finish() when no window ever decoded.
    std::optional<SlidingWindowAsrError> lastConversionError_;
    std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;
    std::vector<WindowRecord> recentWindows_;
};

}  // namespace brooksound
