#pragma once
#include <cstdint>
#include <vector>

namespace brooksound {

// Best-path CTC alignment of a keyword's token ids against frame-wise log-probabilities. The keyword may
// start at any frame; id -1 is a wildcard that absorbs frames at no cost.
namespace CtcDPAlgorithm {

using LogProbs = std::vector<std::vector<float>>;

inline constexpr float logZero = -3.4028235e38f;
inline constexpr float unreachable = -1.7014117e38f;

struct ExpandedSymbol {
    enum class Kind { token, blank, wildcard };
    Kind kind = Kind::blank;
    int64_t tokenId = 0;
    bool operator==(const ExpandedSymbol&) const = default;
};

struct Tables {
    std::vector<std::vector<float>> scores;        // (T + 1) x (n + 1)
    std::vector<std::vector<int64_t>> startFrames;
    std::vector<std::vector<int64_t>> endFrames;   // exclusive
};

struct Occurrence {
    float score = 0;
    int64_t startFrame = 0;
    int64_t endFrame = 0;
    bool operator==(const Occurrence&) const = default;
};

std::vector<ExpandedSymbol> expandWithBlanks(const std::vector<int64_t>& keyword);
int64_t scoringTokenCount(const std::vector<int64_t>& keyword);
// Rows [rowBegin, rowEnd) of the matrix are the frames (the whole matrix by default).
Tables fillDPTable(const LogProbs& logProbs, const std::vector<int64_t>& keyword, int64_t blankId,
                   int64_t rowBegin = 0, int64_t rowEnd = -1);
std::vector<Occurrence> findKeywordOccurrences(const LogProbs& logProbs, const std::vector<int64_t>& keyword,
                                               bool mergeOverlapping, int64_t blankId, float threshold);

} // namespace CtcDPAlgorithm

} // namespace brooksound
