#include "Brooksound/Vocabulary/CtcKeywordSpotter.hpp"

#include <algorithm>
#include <cmath>

#include "Brooksound/Vocabulary/VocabularyText.hpp"

namespace brooksound {

CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models_, int64_t blankId_)
    : models(std::move(models_)), blankId(blankId_) {}

asio::awaitable<SpotKeywordsResult> CtcKeywordSpotter::spotKeywords(std::vector<float> audioSamples,
                                                                    CustomVocabularyContext customVocabulary,
                                                                    std::optional<float> minScore) const {
    co_return spotKeywordsBlocking(audioSamples, customVocabulary, minScore);
}

SpotKeywordsResult CtcKeywordSpotter::spotKeywordsBlocking(const std::vector<float>& audio,
                                                           const CustomVocabularyContext& vocabulary,
                                                           std::optional<float> minScore) const {
    if (audio.empty()) return {};
    CtcLogProbResult matrix = int64_t(audio.size()) > maxModelSamples ? computeLogProbsChunked(audio)
                                                                      : computeLogProbs(audio);
    if (matrix.logProbs.empty()) return {};
    SpotKeywordsResult result;
    result.detections = searchTerms(matrix.logProbs, matrix.frameDuration, vocabulary, minScore);
    result.totalFrames = int64_t(matrix.logProbs.size());
    result.frameDuration = matrix.frameDuration;
    result.logProbs = std::move(matrix.logProbs);
    return result;
}

SpotKeywordsResult CtcKeywordSpotter::spotKeywordsFromLogProbs(const CtcLogProbs& logProbs, double frameDuration,
                                                               const CustomVocabularyContext& vocabulary,
                                                               std::optional<float> minScore) const {
    if (logProbs.empty()) return {};
    return {searchTerms(logProbs, frameDuration, vocabulary, minScore), logProbs, frameDuration,
            int64_t(logProbs.size())};
}

std::vector<KeywordDetection> CtcKeywordSpotter::searchTerms(const CtcLogProbs& logProbs, double frameDuration,
                                                             const CustomVocabularyContext& vocabulary,
                                                             std::optional<float> minScore) const {
    std::vector<KeywordDetection> detections;
    const int64_t frames = int64_t(logProbs.size());
    for (const auto& term : vocabulary.terms) {
        const int64_t length = VocabularyText::characterCount(term.text);
        if (length < vocabulary.minTermLength) {
            if (debugMode)
                logger.debug("  Skipping '" + term.text + "': too short (" + std::to_string(length) + " < " +
                             std::to_string(vocabulary.minTermLength) + " chars)");
            continue;
        }
        const auto& ids = term.searchTokens();
        if (!ids || ids->empty()) continue;
        const int64_t n = int64_t(ids->size());
        const float threshold = minScore ? *minScore - float(std::max<int64_t>(n, 3) - 3)
                                         : ContextBiasingConstants::defaultSpotterThreshold;
        for (const auto& o : CtcDPAlgorithm::findKeywordOccurrences(logProbs, *ids, true, blankId, threshold)) {
            detections.push_back({term, o.score, frames, o.startFrame, o.endFrame, double(o.startFrame) * frameDuration,
                                  double(o.endFrame) * frameDuration});
        }
    }
    return detections;
}

WindowScore CtcKeywordSpotter::scoreKeywordInWindow(const CtcLogProbs& logProbs, const std::vector<int64_t>& keyword,
                                                    int64_t startFrame, int64_t endFrame) const {
    const int64_t lo = std::max<int64_t>(0, startFrame);
    const int64_t hi = std::min<int64_t>(int64_t(logProbs.size()), endFrame);
    const float negativeInfinity = -std::numeric_limits<float>::infinity();
    if (keyword.empty() || lo >= hi || hi - lo < int64_t(keyword.size())) return {negativeInfinity, lo, lo};
    const auto tables = CtcDPAlgorithm::fillDPTable(logProbs, keyword, blankId, lo, hi);
    const size_t n = keyword.size();
    float best = CtcDPAlgorithm::logZero;
    size_t bestRow = 0;
    for (size_t row = n; row <= size_t(hi - lo); ++row) {
        if (tables.scores[row][n] > best) {
            best = tables.scores[row][n];
            bestRow = row;
        }
    }
    if (bestRow == 0) best = tables.scores[0][n];
    const int64_t count = CtcDPAlgorithm::scoringTokenCount(keyword);
    if (count > 0) best /= float(count);
    return {best, lo + tables.startFrames[bestRow][n], lo + tables.endFrames[bestRow][n]};
}

std::vector<float> CtcKeywordSpotter::logSoftmax(const std::vector<float>& row, float temperature) {
    if (row.empty()) return {};
    std::vector<float> out = row;
    if (temperature != 1.0f)
        for (auto& x : out) x /= temperature;
    const float m = *std::max_element(out.begin(), out.end());
    double sum = 0;
    for (float x : out) sum += std::exp(double(x) - double(m));
    const float logSum = float(std::log(sum));
    for (auto& x : out) x = x - m - logSum;
    return out;
}

std::vector<float> CtcKeywordSpotter::averageLogProbRows(const std::vector<float>& a, const std::vector<float>& b) {
    const size_t n = std::min(a.size(), b.size());
    std::vector<float> out(n);
    const float ln2 = 0.6931472f;
    for (size_t i = 0; i < n; ++i) {
        const float m = std::max(a[i], b[i]);
        if (std::isinf(m) && m < 0) {
            out[i] = -std::numeric_limits<float>::infinity();
            continue;
        }
        out[i] = m + std::log(std::exp(a[i] - m) + std::exp(b[i] - m)) - ln2;
    }
    return out;
}

std::vector<std::pair<int64_t, int64_t>> CtcKeywordSpotter::chunkPlan(int64_t sampleCount) const {
    std::vector<std::pair<int64_t, int64_t>> chunks;
    const int64_t stride = maxModelSamples - chunkOverlapSamples;
    if (sampleCount <= 0 || stride <= 0) return chunks;
    for (int64_t start = 0;; start += stride) {
        const int64_t end = std::min(start + maxModelSamples, sampleCount);
        chunks.emplace_back(start, end);
        if (end >= sampleCount || start + stride >= sampleCount) break;
    }
    return chunks;
}

CtcLogProbResult CtcKeywordSpotter::computeLogProbsChunked(const std::vector<float>& audio) const {
    const auto plan = chunkPlan(int64_t(audio.size()));
    if (debugMode) {
        logger.debug("=== Chunked CTC Processing ===");
        logger.debug("Total samples: " + std::to_string(audio.size()) + " (" +
                     VocabularyText::formatFixed(double(audio.size()) / double(sampleRate), 2) + " seconds)s");
        logger.debug("Chunk size: " + std::to_string(maxModelSamples) + ", overlap: " +
                     std::to_string(chunkOverlapSamples) + ", stride: " +
                     std::to_string(maxModelSamples - chunkOverlapSamples));
        logger.debug("Number of chunks: " + std::to_string(plan.size()));
    }
    std::vector<CtcLogProbResult> results;
    for (size_t i = 0; i < plan.size(); ++i) {
        const auto [start, end] = plan[i];
        if (debugMode)
            logger.debug("  Chunk " + std::to_string(i + 1) + "/" + std::to_string(plan.size()) + ": samples [" +
                         std::to_string(start) + "-" + std::to_string(end) + "] = [" +
                         VocabularyText::formatFixed(double(start) / double(sampleRate), 2) + "-" +
                         VocabularyText::formatFixed(double(end) / double(sampleRate), 2) + "s]");
        std::vector<float> chunk(audio.begin() + start, audio.begin() + end);
        results.push_back(computeLogProbs(chunk));
        if (debugMode)
            logger.debug("    -> " + std::to_string(results.back().totalFrames) + " frames, frameDuration=" +
                         VocabularyText::formatFixed(results.back().frameDuration, 4) + "s");
    }
    if (results.empty() || !(results[0].frameDuration > 0)) return {};
    const double frameDuration = results[0].frameDuration;
    const int64_t overlapFrames =
        int64_t(std::floor(double(chunkOverlapSamples) / double(sampleRate) / frameDuration));
    CtcLogProbs joined;
    for (auto& r : results) {
        if (r.logProbs.empty()) continue;
        if (joined.empty()) {
            joined = std::move(r.logProbs);
            continue;
        }
        const int64_t c = std::min({int64_t(r.logProbs.size()), int64_t(joined.size()), overlapFrames});
        for (int64_t i = 0; i < c; ++i) {
            auto& target = joined[size_t(int64_t(joined.size()) - c + i)];
            auto averaged = averageLogProbRows(target, r.logProbs[size_t(i)]);
            if (!averaged.empty()) target = std::move(averaged);
        }
        for (size_t i = size_t(std::max<int64_t>(c, 0)); i < r.logProbs.size(); ++i)
            joined.push_back(std::move(r.logProbs[i]));
    }
    if (debugMode) {
        logger.debug("Concatenated: " + std::to_string(joined.size()) + " total frames");
        logger.debug("Overlap frames averaged: " + std::to_string(overlapFrames) + " per boundary");
        logger.debug("==============================");
    }
    const int64_t total = int64_t(joined.size());
    return {std::move(joined), frameDuration, total, int64_t(audio.size())};
}

} // namespace brooksound
