#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace brooksound {

// One-to-one pairing of rows with columns at the smallest total cost (Hungarian method on integer
// costs, so results are exact and reproducible).
struct OptimalAssignment {
    static constexpr int64_t infinity = (int64_t(1) << 61) - 1;

    // costs: n × n, row-major. Returns the column of each row (every column used once); an empty list
    // for n = 0. A cost list of the wrong size, or costs large enough to overflow the potentials, are
    // refused with an error line and every row left at -1.
    static std::vector<int64_t> solve(std::span<const int64_t> costs, int64_t size);

    // Largest total score; entry i is the column given to row i, or -1. NaN and infinite scores count
    // as worse than every finite one. Ragged rows, or scores too far apart for integer costs, are
    // refused with an error line and every row left at -1.
    static std::vector<int64_t> maximizeScores(const std::vector<std::vector<double>>& scores);

    // Magnitude a cost may have for an n × n problem: the potentials stay below the sentinel.
    static int64_t largestSafeCost(int64_t size);
};

} // namespace brooksound
