#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

// Long texts are spoken as a chain of spans, each conditioned on the previous span's audio: how long a span
// may be, where to cut, how many pauses the text allows, how many a span's audio holds, and how spans join.
namespace brooksound::LuxTtsContinuation {

using TokenIds = std::vector<std::int64_t>;
using IdSet = std::unordered_set<std::int64_t>;

struct SpeechRuns {
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;  // [first window, window after the last)
    std::int64_t windowSize = 1;                              // samples per window

    static SpeechRuns measure(const std::vector<float>& samples, std::int64_t sampleRate);
    std::int64_t pauseCount(std::int64_t sampleRate) const;
};

std::int64_t maxSpanTokens(std::int64_t promptFrames, std::int64_t promptTokens, double speed);
std::vector<TokenIds> balancedSpans(const TokenIds& tokens, std::int64_t maxLen, const IdSet& breakIds);
std::int64_t internalPauseCount(const TokenIds& span, const IdSet& pauseIds, const IdSet& breakIds);
std::vector<double> textPausePositions(std::string_view text);
std::vector<std::int64_t> distributePauses(const std::vector<std::int64_t>& spanLengths,
                                           const std::vector<double>& positions);
// Cuts or zero-pads to frames × 256 samples.
void fitPrompt(std::vector<float>& samples, std::int64_t frames);
bool endsWithPause(const TokenIds& span, const IdSet& pauseIds, const IdSet& breakIds);
void appendCrossfaded(std::vector<float>& output, std::span<const float> piece, std::int64_t maxOverlap);

} // namespace brooksound::LuxTtsContinuation
