#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <asio/awaitable.hpp>
#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/AsrModels.hpp"
#include "Brooksound/Audio/AudioSampleSource.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Shared/Language.hpp"

namespace brooksound {

class AsrManager;

// The unit of long-audio decoding; timestamp and duration are encoder frames of the whole audio.
struct TokenTuple {
    int token = 0;
    int timestamp = 0;
    float confidence = 0;
    int duration = 0;
    bool operator==(const TokenTuple&) const = default;
};

// Cuts long audio into overlapping windows, decodes them on a pool of recognizers and merges the tokens.
class ChunkProcessor {
public:
    struct ChunkStartDecision {
        int64_t start = 0;
        bool useWarmupPrefix = false;
        bool operator==(const ChunkStartDecision&) const = default;
    };
    struct ChunkPlan {
        int64_t chunkSamples = 0, strideSamples = 0, planMelContextSamples = 0, warmupPrefixSamples = 0;
    };
    struct ChunkJob {
        int index = 0;
        int64_t readStart = 0, readEnd = 0;  // the sample range read for the chunk
        int64_t contextSamples = 0;
        int64_t startSample = 0;
        bool isLastChunk = false;
        std::optional<int> keepFromFrame;
        int64_t windowEnd = 0;
    };
    struct IndexedToken {
        int index = 0;
        TokenTuple token;
        double start = 0, end = 0;
    };
    struct TaskResult {
        int index = 0;
        std::vector<TokenTuple> tokens;
        int workerIndex = 0;
    };
    // Awaited with each fraction; never throws.
    using ProgressHandler = std::function<asio::awaitable<void>(double)>;
    using Clock = std::chrono::steady_clock;

    ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, int64_t totalSamples, double overlapSeconds,
                   int64_t melContextSamples, int64_t noMelWarmupPrefixFrames);

    // ---- planning ----
    int64_t overlapSamples(int64_t chunkSamples) const;
    ChunkPlan chunkPlan(bool usesMelContext, std::optional<AsrModelVersion> version) const;
    int64_t trimmedEndSample() const;
    std::vector<ChunkStartDecision> fixedGridChunkStarts(int64_t strideSamples) const;
    std::vector<ChunkStartDecision> quietPointChunkStarts(int64_t chunkSamples, int64_t strideSamples,
                                                        bool allowWarmupPrefix) const;
    bool hasSpeechSoon(int64_t position) const;
    float meanSquareAround(int64_t center, int64_t halfWidth) const;
    // Every chunk job of the audio, in order.
    std::vector<ChunkJob> planJobs(bool usesMelContext, std::optional<AsrModelVersion> version) const;

    // ---- decoding ----
    // Runs on the manager's actor; chunks are decoded on a pool of recognizers, each on its own actor.
    // Cancelling the caller cancels every chunk and ends the call with quill::CancellationError.
    asio::awaitable<ASRResult> process(AsrManager& manager, Clock::time_point startTime, ProgressHandler progress,
                                       std::optional<Language> language) const;
    static std::vector<std::shared_ptr<AsrManager>> makeWorkerPool(int count, AsrManager& manager);
    TaskResult decodeChunk(const ChunkJob& job, std::vector<float> samples, AsrManager& worker, int workerIndex,
                           int decoderLayers, std::optional<Language> language) const;

    // ---- arbitrated window loop (dual-decode probe) ----
    asio::awaitable<ASRResult> processWithDualDecodeProbe(AsrManager& manager, std::vector<AsrManager*> workers,
                                                          int decoderLayers, int64_t paddedLength,
                                                          Clock::time_point startedAt, ProgressHandler progress,
                                                          std::optional<Language> language) const;
    std::vector<TokenTuple> decodeWindow(int64_t start, int64_t prefix, int64_t modelWindow, int64_t speechEnd,
                                         AsrManager& decoder, int decoderLayers, int64_t paddedLength,
                                         std::optional<Language> language) const;
    struct ProbeOutcome {
        char variant = 'A';
        std::vector<std::vector<TokenTuple>> lists;
        std::string logLine;
    };
    // Chooses among the three plans from the decodes of windows 1 ... P.
    static ProbeOutcome arbitrate(const std::vector<std::vector<TokenTuple>>& a, const std::vector<std::vector<TokenTuple>>& b,
                                  const std::vector<std::vector<TokenTuple>>& c, double overlapSeconds);
    static std::set<int> wordStartTokenIds(const Vocabulary& vocabulary);

    // ---- merging ----
    static std::optional<std::set<int>> boundaryTokenIds(const Vocabulary& vocabulary);
    static std::optional<std::map<int, int>> caseFoldCanonicalIds(const Vocabulary& vocabulary);
    std::vector<TokenTuple> mergeSeam(const std::vector<TokenTuple>& left, const std::vector<TokenTuple>& right,
                                             const std::optional<std::set<int>>& boundaryIds,
                                             const std::optional<std::map<int, int>>& canonicalIds) const;
    static std::vector<TokenTuple> stitchAlignedTokens(const std::vector<std::pair<int, int>>& pairs,
                                                       const std::vector<TokenTuple>& left,
                                                       const std::vector<TokenTuple>& right,
                                                       const std::optional<std::set<int>>& boundaryIds);
    static std::vector<TokenTuple> enforceMonotonicTimestamps(std::vector<TokenTuple> tokens);
    std::vector<TokenTuple> removeRepeatedWords(const std::vector<TokenTuple>& tokens, const Vocabulary& vocabulary) const;
    static std::vector<std::pair<int, int>> lcsAlignTokens(const std::vector<IndexedToken>& left,
                                                           const std::vector<IndexedToken>& right,
                                                           const std::function<bool(const IndexedToken&, const IndexedToken&)>& match);

    // ---- seam-gap repair ----
    float seamGapSpeechThreshold() const;
    double speechSeconds(int64_t from, int64_t to, float threshold) const;
    std::vector<TokenTuple> repairSeamGaps(std::vector<TokenTuple> tokens, AsrManager& worker, int decoderLayers,
                                           int64_t modelWindow, const std::optional<std::set<int>>& boundaryIds,
                                           const Vocabulary& vocabulary, std::optional<Language> language,
                                           double minGapSeconds, float threshold) const;

    std::shared_ptr<const AudioSampleSource> sampleSource;
    int64_t totalSamples = 0;
    double overlapSeconds = 2.0;
    int64_t melContextSamples = 1280;
    int64_t noMelWarmupPrefixFrames = 0;

private:
    std::vector<float> read(int64_t start, int64_t end) const;
    // The result of the merged tokens: text, confidence, timings, durations.
    ASRResult makeResult(const AsrManager& manager, const std::vector<TokenTuple>& tokens,
                         Clock::time_point startTime) const;
    // One window decode with the empty-decode recovery, as token tuples.
    std::vector<TokenTuple> decodeWindowTokens(AsrManager& worker, std::vector<float> samples, int64_t ownCount,
                                               int contextFrames, bool isLast, int globalFrameOffset,
                                               std::optional<Language> language, std::optional<int> tokenFloor,
                                               std::optional<int> startFrame, int decoderLayers) const;
    AppLogger logger_;
};

} // namespace brooksound
