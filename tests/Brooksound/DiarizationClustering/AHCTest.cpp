#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Brooksound/Diarization/AHCClustering.hpp"
#include "../Models/FakeHub.hpp"

using brooksound::AHCClustering;
using Rows = std::vector<std::vector<double>>;
using Labels = std::vector<int64_t>;

TEST(AHCClusteringTest, CutsAtTheThreshold) {
    AHCClustering ahc;
    const Rows orthogonal{{1, 0}, {0, 3}};  // distance √2 once scaled to unit length
    EXPECT_EQ(ahc.cluster(orthogonal, 1.4), (Labels{0, 1}));
    EXPECT_EQ(ahc.cluster(orthogonal, 1.5), (Labels{0, 0}));
    EXPECT_EQ(ahc.cluster({{0.3, 0.4}, {0.6, 0.8}}, 0.0), (Labels{0, 0}));
    // A and C close, B far: labels in order of first appearance.
    EXPECT_EQ(ahc.cluster({{1, 0}, {0, 1}, {0.99, 0.1}}, 0.5), (Labels{0, 1, 0}));
    EXPECT_EQ(ahc.cluster({{0, 1}, {1, 0}, {1, 0.05}, {0.05, 1}}, 0.5), (Labels{0, 1, 1, 0}));
}

TEST(AHCClusteringTest, DegenerateInputs) {
    quill::testing::LogCapture logs;
    AHCClustering ahc;
    EXPECT_TRUE(ahc.cluster({}, 0.6).empty());
    EXPECT_EQ(ahc.cluster({{1, 2}}, 0.6), (Labels{0}));
    EXPECT_EQ(ahc.cluster({{}, {}, {}}, 0.6), (Labels{0, 0, 0}));
    // A zero vector stays zero: it lies at distance 1 from every unit vector.
    EXPECT_EQ(ahc.cluster({{0, 0}, {1, 0}}, 1.0), (Labels{0, 0}));
    EXPECT_TRUE(logs.lines("OfflineAHC").empty());
}

TEST(AHCClusteringTest, ClampsTheThresholdWithAWarning) {
    const Rows points{{1, 0}, {0, 1}, {-1, 0}};
    struct Case {
        double threshold;
        Labels expected;
        std::string warning;
    };
    const std::vector<Case> cases{
        {5.0, {0, 0, 0}, "Clustering threshold 5.0 outside [0, 2]; clamping"},
        {-1.0, {0, 1, 2}, "Clustering threshold -1.0 outside [0, 2]; clamping"},
        {std::numeric_limits<double>::infinity(), {0, 0, 0}, "Clustering threshold inf outside [0, 2]; clamping"},
        {std::numeric_limits<double>::quiet_NaN(), {0, 1, 2}, "Clustering threshold is NaN; disabling AHC merging"},
    };
    for (const auto& c : cases) {
        quill::testing::LogCapture logs;
        EXPECT_EQ(AHCClustering().cluster(points, c.threshold), c.expected) << c.warning;
        EXPECT_EQ(logs.lines("OfflineAHC"), std::vector<std::string>{c.warning});
    }
}

TEST(AHCClusteringTest, BadRowsGiveOneClusterPerEmbedding) {
    quill::testing::LogCapture logs;
    AHCClustering ahc;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(ahc.cluster({{1, 0}, {nan, 1}, {1, 0}}, 2.0), (Labels{0, 1, 2}));
    EXPECT_EQ(logs.lines("OfflineAHC"), std::vector<std::string>{"fastcluster failed with status 5"});
    // A row shorter than the first is refused before anything beyond it is read.
    EXPECT_EQ(ahc.cluster({{1, 0, 0}, {1, 0}, {1, 0, 0}}, 2.0), (Labels{0, 1, 2}));
    EXPECT_EQ(logs.lines("OfflineAHC").size(), 2u);
}

TEST(AHCClusteringTest, TheHighestNodeDecidesInANonMonotoneTree) {
    // Row 1 (the root) lies below its child, row 0.
    const std::vector<double> tree{0, 1, 1.0, 2, 2, 3, 0.8, 3};
    EXPECT_EQ(AHCClustering::cutTree(tree, 3, 0.9), (Labels{0, 0, 0}));
    EXPECT_EQ(AHCClustering::cutTree(tree, 3, 0.8), (Labels{0, 0, 0}));
    EXPECT_EQ(AHCClustering::cutTree(tree, 3, 0.7), (Labels{0, 1, 2}));
    EXPECT_EQ(AHCClustering::cutTree(tree, 3, 1.0), (Labels{0, 0, 0}));
}

TEST(AHCClusteringTest, ConstrainedAssignmentPairsEachChunkOneToOne) {
    // Both local speakers of chunk 7 score highest on cluster 0; the larger total wins.
    EXPECT_EQ(AHCClustering::constrainedAssignment({{0.9, 0.8}, {0.95, 0.1}}, {7, 7}), (Labels{1, 0}));
    // Three local speakers and two clusters leave one row out; chunks are independent.
    const Rows scores{{0.9, 0.1}, {0.2, 0.3}, {0.8, 0.7}, {0.1, 0.9}, {0.6, 0.5}};
    EXPECT_EQ(AHCClustering::constrainedAssignment(scores, {0, 0, 0, 1, 1}), (Labels{0, -2, 1, 1, 0}));
    quill::testing::LogCapture logs;
    EXPECT_EQ(AHCClustering::constrainedAssignment(scores, {0, 0}), (Labels(5, -2)));
    EXPECT_EQ(logs.lines("OfflineAHC").size(), 1u);
}
