#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "Brooksound/Diarization/KMeansClustering.hpp"
#include "../Models/FakeHub.hpp"

using brooksound::KMeansClustering;
using brooksound::SeededGenerator;
using brooksound::SpeakerCountConstraints;
using Points = std::vector<std::vector<double>>;
using Labels = std::vector<int64_t>;

namespace {

Points randomUnitPoints(size_t n, size_t d, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss;
    Points points(n, std::vector<double>(d));
    for (auto& p : points)
        for (auto& v : p) v = gauss(rng);
    return points;
}

} // namespace

TEST(SpeakerCountConstraintsTest, ResolvesTheTable) {
    using O = std::optional<int64_t>;
    struct Case {
        int64_t n;
        O num, min, max;
        SpeakerCountConstraints expected;
    };
    const std::vector<Case> cases{
        {10, {}, 2, {}, {std::nullopt, 2, 10}},
        {10, {}, {}, 4, {std::nullopt, 1, 4}},
        {10, 15, {}, {}, {10, 10, 10}},
        {10, 0, {}, {}, {1, 1, 1}},
        {10, {}, 5, 3, {3, 3, 3}},
        {1, {}, {}, {}, {1, 1, 1}},
        {10, {}, 2, 4, {std::nullopt, 2, 4}},
    };
    for (const auto& c : cases) EXPECT_EQ(SpeakerCountConstraints::resolve(c.n, c.num, c.min, c.max), c.expected);

    quill::testing::LogCapture logs;
    SpeakerCountConstraints::resolve(10, {}, 5, 3);
    SpeakerCountConstraints::resolve(10, {}, 2, {});
    EXPECT_EQ(logs.lines("SpeakerCountConstraints"),
              (std::vector<std::string>{"minSpeakers (5) > maxSpeakers (3); clamping minSpeakers to 3",
                                        "Resolved constraints: numSpeakers=3, min=3, max=3",
                                        "Resolved constraints: numSpeakers=nil, min=2, max=10"}));
}

TEST(KMeansTest, GeneratorDrawsFollowTheFormulas) {
    for (uint64_t seed : {0ULL, 1ULL}) {
        SeededGenerator generator(seed);
        uint64_t state = seed;
        for (int i = 0; i < 3; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;  // modulo 2^64
            EXPECT_EQ(generator.next(), state);
        }
    }
    EXPECT_EQ(SeededGenerator(0).next(), 1442695040888963407ULL);
    EXPECT_EQ(SeededGenerator(1).next(), 6364136223846793005ULL + 1442695040888963407ULL);
    // uniform(m): the high half of r × m, r the first draw (rejection is rare for small m).
    for (uint64_t m : {2ULL, 7ULL, 1000ULL}) {
        const uint64_t r = SeededGenerator(1).next();
        const auto product = (unsigned __int128)r * m;
        ASSERT_GE(uint64_t(product), (0 - m) % m);
        EXPECT_EQ(SeededGenerator(1).uniform(m), uint64_t(product >> 64));
    }
}

TEST(KMeansTest, SameSeedSameResult) {
    const auto points = randomUnitPoints(60, 5, 3);
    const auto a = KMeansClustering::cluster(points, 3, 100, 10, 0);
    const auto b = KMeansClustering::cluster(points, 3, 100, 10, 0);
    EXPECT_EQ(a.labels, b.labels);
    EXPECT_EQ(a.centroids, b.centroids);
    EXPECT_EQ(a.labels.size(), 60u);
    EXPECT_EQ(a.centroids.size(), 3u);
    const auto single = KMeansClustering::runSingle(points, 3, 100, 4);
    EXPECT_EQ(single.labels, KMeansClustering::runSingle(points, 3, 100, 4).labels);
    // The kept restart is at least as good as any single run.
    auto inertia = [&](const brooksound::KMeansResult& r) {
        double total = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            double norm = 0;
            for (double v : points[i]) norm += v * v;
            for (size_t k = 0; k < 5; ++k)
                total += std::pow(points[i][k] / std::sqrt(norm) - r.centroids[size_t(r.labels[i])][k], 2);
        }
        return total;
    };
    for (int64_t seed = 0; seed < 10; ++seed)
        EXPECT_LE(inertia(a), inertia(KMeansClustering::runSingle(points, 3, 100, seed)) + 1e-12);
}

TEST(KMeansTest, ShortcutCases) {
    const Points points{{3, 4}, {0, 2}, {1, 0}};
    // k ≥ n: identity labels and the points themselves, not normalised.
    const auto identity = KMeansClustering::runSingle(points, 5, 100);
    EXPECT_EQ(identity.labels, (Labels{0, 1, 2}));
    EXPECT_EQ(identity.centroids, points);
    EXPECT_TRUE(KMeansClustering::runSingle({}, 2, 100).labels.empty());
    EXPECT_EQ(KMeansClustering::runSingle({{}, {}}, 1, 100).labels, (Labels{0, 0}));
    EXPECT_EQ(KMeansClustering::runSingle(points, 0, 100).labels, (Labels{0, 0, 0}));

    // maxIterations 0: zeros and k distinct initial centroids, each a normalised input point.
    const auto start = KMeansClustering::runSingle(points, 2, 0);
    EXPECT_EQ(start.labels, (Labels{0, 0, 0}));
    ASSERT_EQ(start.centroids.size(), 2u);
    const std::set<std::vector<double>> unit{{0.6, 0.8}, {0, 1}, {1, 0}};
    for (const auto& c : start.centroids) EXPECT_TRUE(unit.count(c)) << c[0] << ", " << c[1];
    EXPECT_NE(start.centroids[0], start.centroids[1]);
}

TEST(KMeansTest, ARunThatSettlesAtOnce) {
    quill::testing::LogCapture logs;
    // Every point sits on the first initial centroid: the first labels match the zeros.
    const Points same{{2, 0}, {1, 0}, {5, 0}};
    const auto run = KMeansClustering::runSingle(same, 2, 100);
    EXPECT_EQ(run.labels, (Labels{0, 0, 0}));
    EXPECT_EQ(run.centroids, (Points{{1, 0}, {1, 0}}));
    EXPECT_TRUE(logs.lines("KMeansClustering").empty());
}

TEST(KMeansTest, ARunThatNeverSettlesLogsIterations82To100) {
    // A chain whose boundary moves one point per iteration: points so small that they are not
    // normalised (norm ≤ 1e-10), a heavy anchor at P and chain points whose deviations d from P sit
    // between successive midpoints, so the left cluster grows by exactly one point per round.
    std::vector<double> d{1.0, 0.6};
    auto midpointDeviation = [&](size_t u) {
        double sum = 0;
        for (size_t j = 0; j <= u; ++j) sum += d[j];
        return sum / double(u + 1) / 2;
    };
    while (d.size() < 110) {
        const size_t j = d.size() + 1;
        d.push_back((midpointDeviation(j - 3) + midpointDeviation(j - 2)) / 2);
    }
    const double scale = std::ldexp(1.0, -40);
    const size_t anchors = 20000, n = d.size() + anchors;
    // The first two shuffled indices become the initial centroids: the chain's far end and an anchor.
    SeededGenerator generator(0);
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    for (size_t i = 0; i + 1 < n; ++i) std::swap(order[i], order[i + size_t(generator.uniform(n - i))]);
    Points points(n, {scale});  // anchors at P = 1 (scaled)
    points[order[0]] = {(1.0 - d[0]) * scale};
    size_t next = 1;
    for (size_t i = 0; i < n && next < d.size(); ++i)
        if (i != order[0] && i != order[1]) points[i] = {(1.0 - d[next++]) * scale};

    quill::testing::LogCapture logs;
    const auto run = KMeansClustering::runSingle(points, 2, 100, 0);
    std::vector<std::string> expected;
    for (int i = 82; i <= 100; ++i) expected.push_back("K-Means slow convergence at iteration " + std::to_string(i));
    EXPECT_EQ(logs.lines("KMeansClustering"), expected);
    // After 100 rounds the left cluster holds the far end and 100 more chain points.
    EXPECT_EQ(std::count(run.labels.begin(), run.labels.end(), 0), 101);
}

TEST(KMeansTest, RefusesBadArguments) {
    quill::testing::LogCapture logs;
    const Points ragged{{1, 0, 0}, {0, 1}, {1, 1, 0}};
    EXPECT_EQ(KMeansClustering::cluster(ragged, 2, 100, 10, 0).labels, (Labels{0, 0, 0}));
    EXPECT_EQ(KMeansClustering::runSingle(ragged, 2, 100).labels, (Labels{0, 0, 0}));
    const Points fine{{1, 0}, {0, 1}, {1, 0.1}};
    EXPECT_EQ(KMeansClustering::cluster(fine, 2, -1, 10, 0).labels, (Labels{0, 0, 0}));
    EXPECT_EQ(KMeansClustering::cluster(fine, 2, 100, 10, INT64_MAX - 3).labels, (Labels{0, 0, 0}));
    EXPECT_TRUE(KMeansClustering::cluster(fine, 2, 100, 10, INT64_MAX - 3).centroids.empty());
    EXPECT_EQ(logs.lines("KMeansClustering").size(), 5u);
    // Longer points are read up to the first point's length.
    const auto longer = KMeansClustering::cluster({{1, 0}, {0, 1, 9}, {1, 0.1, 9}}, 2, 100, 10, 0);
    EXPECT_EQ(longer.labels[0], longer.labels[2]);
    EXPECT_NE(longer.labels[0], longer.labels[1]);
}
