#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Vocabulary/ContextBiasingConstants.hpp"
#include "Brooksound/Vocabulary/CtcDPAlgorithm.hpp"
#include "Brooksound/Vocabulary/CtcModels.hpp"
#include "Brooksound/Vocabulary/CustomVocabulary.hpp"

namespace brooksound {

using CtcLogProbs = std::vector<std::vector<float>>;

struct KeywordDetection {
    CustomVocabularyTerm term;
    float score = 0;
    int64_t totalFrames = 0;
    int64_t startFrame = 0;
    int64_t endFrame = 0; // exclusive
    double startTime = 0;
    double endTime = 0;
};

struct SpotKeywordsResult {
    std::vector<KeywordDetection> detections;
    CtcLogProbs logProbs;
    double frameDuration = 0;
    int64_t totalFrames = 0;
};

struct CtcLogProbResult {
    CtcLogProbs logProbs;
    double frameDuration = 0;
    int64_t totalFrames = 0;
    int64_t audioSamplesUsed = 0;
};

struct WindowScore {
    float score = 0;
    int64_t startFrame = 0;
    int64_t endFrame = 0;
};

// Finds vocabulary terms in an utterance: CTC log-probabilities from the CTC models, then a keyword
// alignment of every term's token ids.
struct CtcKeywordSpotter {
    AppLogger logger{"CtcKeywordSpotter"};
    CtcModels models;
    int64_t blankId = 0;
    int64_t sampleRate = 16000;
    int64_t maxModelSamples = 240000;
    int64_t chunkOverlapSamples = 32000;
    bool debugMode = false;
    float temperature = ContextBiasingConstants::defaultTemperature;
    float blankBias = ContextBiasingConstants::defaultBlankBias;

    CtcKeywordSpotter() = default; // no models: log-probability matrices only
    CtcKeywordSpotter(CtcModels models, int64_t blankId);

    asio::awaitable<SpotKeywordsResult> spotKeywords(std::vector<float> audioSamples,
                                                     CustomVocabularyContext customVocabulary,
                                                     std::optional<float> minScore = std::nullopt) const;
    SpotKeywordsResult spotKeywordsBlocking(const std::vector<float>& audioSamples,
                                            const CustomVocabularyContext& customVocabulary,
                                            std::optional<float> minScore = std::nullopt) const;
    SpotKeywordsResult spotKeywordsFromLogProbs(const CtcLogProbs& logProbs, double frameDuration,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore = std::nullopt) const;
    WindowScore scoreKeywordInWindow(const CtcLogProbs& logProbs, const std::vector<int64_t>& keyword,
                                     int64_t startFrame, int64_t endFrame) const;

    // One model window (at most maxModelSamples are used) / audio of any length in overlapping chunks.
    CtcLogProbResult computeLogProbs(const std::vector<float>& audioSamples) const;
    CtcLogProbResult computeLogProbsChunked(const std::vector<float>& audioSamples) const;

    // [start, end) sample ranges of the chunks of long audio.
    std::vector<std::pair<int64_t, int64_t>> chunkPlan(int64_t sampleCount) const;
    static std::vector<float> logSoftmax(const std::vector<float>& row, float temperature);
    // The log of the mean of two probability rows.
    static std::vector<float> averageLogProbRows(const std::vector<float>& a, const std::vector<float>& b);

private:
    std::vector<KeywordDetection> searchTerms(const CtcLogProbs& logProbs, double frameDuration,
                                              const CustomVocabularyContext& vocabulary,
                                              std::optional<float> minScore) const;
    std::shared_ptr<std::atomic<bool>> widthWarned_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace brooksound
