#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>
#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/AsrModels.hpp"
#include "Brooksound/ASR/TdtDecoder.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Shared/Language.hpp"
#include "Brooksound/Shared/ProgressEmitter.hpp"
#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/Concurrency/Actor.hpp"

namespace brooksound {

// One window of at most 240000 samples handed to the models.
struct WindowRequest {
    std::vector<float> samples;
    std::optional<int64_t> validLength;
    std::optional<int> encoderFrameCount;
    int contextFrames = 0;
    bool isLastChunk = true;
    int globalFrameOffset = 0;
    std::optional<Language> language;
    std::optional<int> tokenFloor;
    std::optional<int> startFrame;
};

struct WindowResult {
    TdtHypothesis hypothesis;
    int encoderLength = 0;
};

struct SlidingWindowSeamResult {
    std::vector<int> tokens;
    std::vector<int> timestamps;  // relative to the window's first frame
    std::vector<float> confidences;
    int encoderSequenceLength = 0;
    int droppedPreviousTokenCount = 0;
};

// The batch recognizer: an actor holding one loaded model set; its operations run one at a time on
// its own executor. Cancelling a caller stops a transcription at its next window, chunk or decoder
// step and ends it with quill::CancellationError.
class AsrManager : public quill::Actor {
public:
    explicit AsrManager(ASRConfig config = ASRConfig::defaultConfig(), std::optional<AsrModels> models = std::nullopt);

    asio::awaitable<void> initialize(AsrModels models);
    asio::awaitable<void> cleanup();
    // Empties the shared array cache in the background.
    void resetState();
    asio::awaitable<bool> isAvailable();

    // Progress of long runs: 0.0, fractions, then 1.0 or the run's error.
    asio::awaitable<ProgressEmitter::Stream> progressStream();

    // `state` is read and left updated by the single-window path; keep it alive until the call ends.
    asio::awaitable<ASRResult> transcribeSamples(std::vector<float> samples, TdtDecoderState& state,
                                                 std::optional<Language> language = std::nullopt);
    asio::awaitable<ASRResult> transcribeBuffer(const quill::audio::AudioBuffer& buffer, TdtDecoderState& state,
                                                std::optional<Language> language = std::nullopt);
    asio::awaitable<ASRResult> transcribeURL(std::filesystem::path url, TdtDecoderState& state,
                                             std::optional<Language> language = std::nullopt);
    asio::awaitable<ASRResult> transcribeSource(std::filesystem::path url,
                                                std::optional<Language> language = std::nullopt);

    // One window of a sliding-window recognition: restarts the decoder before the previous last word,
    // decodes, and merges with the tokens so far.
    asio::awaitable<SlidingWindowSeamResult> transcribeSlidingWindow(std::vector<float> samples, TdtDecoderState& state,
                                                                     std::vector<int> previousTokens,
                                                                     std::optional<std::vector<int>> previousFrames,
                                                                     int globalFrameOffset, bool isLastChunk,
                                                                     std::optional<Language> language = std::nullopt);

    // The settings never change after creation.
    const ASRConfig& config() const { return config_; }

    // State read on the actor (by the chunk processor and the sliding-window recognizer while they run
    // on it), or while no initialize() or cleanup() is in flight.
    int decoderLayerCount() const;
    bool usesMelChunkContext() const;
    std::optional<AsrModels> asrModels() const;
    const Vocabulary& vocabulary() const { return vocabulary_; }
    const std::set<int>& punctuationTokenIds() const { return punctuationTokenIds_; }
    std::string tokensToText(const std::vector<int>& ids) const;
    std::vector<TokenTiming> createTokenTimings(const std::vector<int>& ids, const std::vector<int>& frames,
                                                const std::vector<float>& confidences,
                                                const std::vector<int>& durations) const;
    float averageTokenConfidence(size_t tokenCount, bool textIsEmpty, const std::vector<float>& confidences) const;

    static bool hasSpeechEnergy(const std::vector<float>& samples, int64_t validLength);
    static bool isAcceptableRecovery(const TdtHypothesis& hypothesis);
    // The flags present, "encoderFull", "preprocessorFull", "trimmedTail" joined by "+"; "actual" for none.
    static std::string lengthPolicyDescription(LengthPolicy policy);
    static std::pair<std::vector<float>, int64_t> padToEncoderFrames(std::vector<float> samples, bool pad);

    // Window seam merge pieces.
    struct TimedToken {
        int64_t id = 0;
        int64_t timestamp = -1;
    };
    static std::vector<TimedToken> pairTokensWithFrames(const std::vector<int>& ids,
                                                        const std::optional<std::vector<int>>& frames);
    static bool isPunctuationOnlyPiece(const std::string& piece);
    static bool isWordStartPiece(const std::vector<std::string>& pieces, size_t index);
    static size_t wordEndIndex(const std::vector<std::string>& pieces, size_t start);
    static std::string normalizedWordKey(const std::vector<std::string>& pieces);
    static std::vector<std::pair<std::string, int64_t>> wordsWithStartFrames(const std::vector<std::string>& pieces,
                                                                            const std::vector<int64_t>& frames,
                                                                            size_t limit);
    static std::vector<std::string> firstWordPieces(const std::vector<std::string>& pieces);
    static std::optional<size_t> lastWordStartIndex(const std::vector<std::string>& pieces);
    static std::optional<std::pair<size_t, size_t>> findSuffixPrefixOverlap(const std::vector<TimedToken>& previous,
                                                                            const std::vector<TimedToken>& current,
                                                                            size_t maximum, int64_t tolerance);
    static std::optional<std::tuple<size_t, size_t, size_t>> findDuplicateSequence(
        const std::vector<TimedToken>& previous, const std::vector<TimedToken>& current, size_t maximumLength,
        int boundarySearch, int64_t tolerance);
    static std::pair<size_t, size_t> reconcileWindowSeam(
        const std::vector<int>& previousIds, const std::vector<int64_t>& previousFrames, size_t anchorIndex,
        const std::vector<int>& currentIds, const std::vector<int64_t>& currentFrames,
        const std::vector<std::string>& currentPieces, const std::vector<std::string>& previousPieces,
        const std::vector<std::string>& suppressedPieces, const std::vector<int64_t>& suppressedFrames,
        int64_t margin = 5, int64_t tolerance = 10);

    // Seconds of emission delay read from the environment (frames).
    static int64_t emissionDelayFrames();

private:
    friend class ChunkProcessor;

    // Plain work on this actor; cancelling the caller shows inside it as a cancellation request.
    template <typename F>
    auto runOnActor(F& work) {
        return isolated(work);
    }

    // ---- on the actor ----
    bool availableOnActor() const;
    void install(const AsrModels& models);
    asio::awaitable<ASRResult> transcribeSamplesOnActor(std::shared_ptr<std::vector<float>> samples,
                                                        TdtDecoderState& state, std::optional<Language> language);
    asio::awaitable<ASRResult> transcribeCore(std::shared_ptr<std::vector<float>> samples, TdtDecoderState& state,
                                              std::optional<Language> language);
    asio::awaitable<ASRResult> transcribeURLOnActor(std::filesystem::path url, TdtDecoderState& state,
                                                    std::optional<Language> language);
    asio::awaitable<ASRResult> transcribeSourceOnActor(std::filesystem::path url, std::optional<Language> language);
    // Forwards a long run's fractions, clamped, to the progress stream while this manager lives.
    std::function<asio::awaitable<void>(double)> progressForwarder() const;

    // One model pass over a window.
    WindowResult decodeWindowSamples(const WindowRequest& request, LengthPolicy policy, TdtDecoderState& state);
    // The pass with the empty-decode recovery.
    WindowResult transcribeWindow(const WindowRequest& request, TdtDecoderState& state);
    SlidingWindowSeamResult slidingWindowOnActor(std::vector<float> samples, TdtDecoderState& state,
                                                 const std::vector<int>& previousTokens,
                                                 const std::optional<std::vector<int>>& previousFrames,
                                                 int globalFrameOffset, bool isLastChunk,
                                                 std::optional<Language> language);

    quill::ml::MLDictionaryFeatureProvider preparePreprocessorInput(const std::vector<float>& samples, int64_t length,
                                                                    bool wholeWindow,
                                                                    quill::ml::MLMultiArrayPtr& signal) const;
    std::shared_ptr<quill::ml::MLFeatureProvider> buildEncoderInput(
        const quill::ml::MLModel& encoder, const quill::ml::MLFeatureProvider& preprocessorOutput,
        const quill::ml::MLDictionaryFeatureProvider& preprocessorInput) const;
    static std::shared_ptr<quill::ml::MLFeatureProvider> withFullMelLength(
        std::shared_ptr<quill::ml::MLFeatureProvider> input);

    AppLogger logger_;
    ASRConfig config_;
    std::optional<AsrModels> asrModels_;
    quill::ml::MLModelPtr preprocessorModel_, encoderModel_, decoderModel_, jointModel_;
    std::shared_ptr<ProgressEmitter> progressEmitter_;
    Vocabulary vocabulary_;
    std::set<int> punctuationTokenIds_{7883, 7956, 8020};
};

} // namespace brooksound
