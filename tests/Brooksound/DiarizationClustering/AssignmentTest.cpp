#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "Brooksound/Diarization/OptimalAssignment.hpp"
#include "../Models/FakeHub.hpp"

using brooksound::OptimalAssignment;
using Scores = std::vector<std::vector<double>>;

TEST(OptimalAssignmentTest, SolvesTheWorkedCostMatrices) {
    EXPECT_EQ(OptimalAssignment::solve(std::vector<int64_t>{4, 1, 3, 2, 0, 5, 3, 2, 2}, 3), (std::vector<int64_t>{1, 0, 2}));
    EXPECT_EQ(OptimalAssignment::solve(std::vector<int64_t>{0, 0, 0, 0}, 2), (std::vector<int64_t>{0, 1}));
    EXPECT_TRUE(OptimalAssignment::solve({}, 0).empty());
}

TEST(OptimalAssignmentTest, MaximizesScores) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        Scores scores;
        std::vector<int64_t> expected;
    };
    const std::vector<Case> cases{
        {{{0.9, 0.1}, {0.8, 0.7}}, {0, 1}},
        {{{0.5}, {0.9}}, {-1, 0}},
        {{{0.2, 0.9, 0.4}}, {1}},
        // Non-finite scores are worse than every finite one, even a negative one.
        {{{nan, -5.0}, {-4.0, -6.0}}, {1, 0}},
        {{{inf, 0.1}, {0.2, 0.3}}, {1, 0}},
        {{{-inf, 0.1}, {0.2, 0.3}}, {1, 0}},
        {{}, {}},
        {{{}, {}}, {-1, -1}},
    };
    for (const auto& c : cases) EXPECT_EQ(OptimalAssignment::maximizeScores(c.scores), c.expected);
}

TEST(OptimalAssignmentTest, ReachesTheBruteForceOptimumOnRandomMatrices) {
    std::mt19937 rng(62);
    std::uniform_int_distribution<int64_t> value(-50, 100);
    for (int trial = 0; trial < 300; ++trial) {
        const int n = 1 + trial % 7;
        std::vector<int64_t> costs(size_t(n * n));
        for (auto& c : costs) c = trial % 3 == 0 ? value(rng) % 4 : value(rng);  // small values plant ties
        auto total = [&](const std::vector<int64_t>& columns) {
            int64_t sum = 0;
            for (int i = 0; i < n; ++i) sum += costs[size_t(i * n + columns[size_t(i)])];
            return sum;
        };
        std::vector<int64_t> permutation(static_cast<size_t>(n));
        std::iota(permutation.begin(), permutation.end(), 0);
        int64_t best = std::numeric_limits<int64_t>::max();
        do best = std::min(best, total(permutation));
        while (std::next_permutation(permutation.begin(), permutation.end()));

        auto solved = OptimalAssignment::solve(costs, n);
        ASSERT_EQ(solved.size(), size_t(n));
        auto sorted = solved;
        std::sort(sorted.begin(), sorted.end());
        std::iota(permutation.begin(), permutation.end(), 0);
        EXPECT_EQ(sorted, permutation) << "not a permutation, trial " << trial;
        EXPECT_EQ(total(solved), best) << "trial " << trial;
    }
}

TEST(OptimalAssignmentTest, RefusesInputOutsideTheContract) {
    quill::testing::LogCapture logs;
    // Ragged score rows: nothing beyond a row is read, every row unassigned.
    EXPECT_EQ(OptimalAssignment::maximizeScores({{0.1, 0.2}, {0.3}}), (std::vector<int64_t>{-1, -1}));
    // Scores so far apart that integer costs would overflow the potentials.
    EXPECT_EQ(OptimalAssignment::maximizeScores({{1e300, -1e300}, {0.0, 1.0}}), (std::vector<int64_t>{-1, -1}));
    // Costs beyond the safe magnitude, and a cost list of the wrong size.
    const int64_t huge = OptimalAssignment::largestSafeCost(2) + 1;
    EXPECT_EQ(OptimalAssignment::solve(std::vector<int64_t>{huge, 0, 0, 0}, 2), (std::vector<int64_t>{-1, -1}));
    EXPECT_EQ(OptimalAssignment::solve(std::vector<int64_t>{1, 2, 3}, 2), (std::vector<int64_t>{-1, -1}));
    EXPECT_EQ(logs.lines("OptimalAssignment").size(), 4u);
    // The largest safe cost itself still solves exactly.
    const int64_t safe = OptimalAssignment::largestSafeCost(2);
    EXPECT_EQ(OptimalAssignment::solve(std::vector<int64_t>{safe, 0, 0, safe}, 2), (std::vector<int64_t>{1, 0}));
    EXPECT_EQ(OptimalAssignment::solve(std::vector<int64_t>{-safe, 0, 0, -safe}, 2), (std::vector<int64_t>{0, 1}));
}
