#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "Brooksound/Diarization/AHCLinkage.hpp"

using brooksound::ahcLinkage;

namespace {

// Plain O(n³) centroid linkage: the closest pair of active clusters merges (the pair with the smaller
// larger id, then the smaller smaller id, among equals), its centroid the size-weighted mean.
std::vector<double> referenceLinkage(const std::vector<double>& data, size_t n, size_t d) {
    std::vector<std::vector<double>> centroid;
    for (size_t i = 0; i < n; ++i) centroid.emplace_back(data.begin() + ptrdiff_t(i * d), data.begin() + ptrdiff_t((i + 1) * d));
    std::vector<double> size(n, 1.0);
    std::vector<size_t> active(n);
    for (size_t i = 0; i < n; ++i) active[i] = i;
    auto dist = [&](size_t a, size_t b) {
        double acc = 0;
        for (size_t k = 0; k < d; ++k) {
            const double diff = centroid[a][k] - centroid[b][k];
            acc = std::fma(diff, diff, acc);
        }
        return acc;
    };
    std::vector<double> rows;
    for (size_t step = 0; step + 1 < n; ++step) {
        double best = std::numeric_limits<double>::infinity();
        size_t ba = 0, bb = 0;
        for (size_t j = 0; j < active.size(); ++j)
            for (size_t i = 0; i < j; ++i) {
                const double v = dist(active[i], active[j]);
                if (v < best) {
                    best = v;
                    ba = active[i];
                    bb = active[j];
                }
            }
        std::vector<double> merged(d);
        for (size_t k = 0; k < d; ++k)
            merged[k] = std::fma(centroid[bb][k], size[bb], centroid[ba][k] * size[ba]) / (size[ba] + size[bb]);
        centroid.push_back(merged);
        size.push_back(size[ba] + size[bb]);
        rows.insert(rows.end(), {double(ba), double(bb), std::sqrt(best), size.back()});
        std::erase(active, ba);
        std::erase(active, bb);
        active.push_back(n + step);
    }
    return rows;
}

} // namespace

TEST(AHCLinkageTest, MatchesBruteForceCentroidLinkageWithPlantedTies) {
    std::mt19937 rng(2024);
    for (int trial = 0; trial < 120; ++trial) {
        const size_t n = 2 + size_t(rng() % 39);
        const size_t d = 1 + size_t(rng() % 8);
        std::uniform_real_distribution<double> coord(0.0, 1.0);
        std::vector<double> data(n * d);
        for (auto& v : data) v = coord(rng);
        if (n >= 4) {
            // Point p at the exact midpoint of q1 and q2 (dyadic values keep the distances exact), closer
            // to both than any other pair: the tie goes to the smaller index.
            const size_t q1 = rng() % (n - 2), q2 = q1 + 1 + rng() % (n - q1 - 2), p = n - 1;
            for (size_t k = 0; k < d; ++k) {
                const double centre = double(rng() % 256) / 256.0, offset = double(1 + rng() % 4) / 2048.0;
                data[q1 * d + k] = centre - offset;
                data[q2 * d + k] = centre + offset;
                data[p * d + k] = centre;
            }
        }
        std::vector<double> rows(4 * (n - 1), -7.0);
        ASSERT_EQ(ahcLinkage(data.data(), n, d, rows.data(), rows.size()), 0);
        const auto expected = referenceLinkage(data, n, d);
        for (size_t i = 0; i + 1 < n; ++i) {
            SCOPED_TRACE("trial " + std::to_string(trial) + " row " + std::to_string(i));
            EXPECT_EQ(rows[4 * i], expected[4 * i]);
            EXPECT_EQ(rows[4 * i + 1], expected[4 * i + 1]);
            EXPECT_NEAR(rows[4 * i + 2], expected[4 * i + 2], 1e-12);
            EXPECT_EQ(rows[4 * i + 3], expected[4 * i + 3]);
        }
    }
}

TEST(AHCLinkageTest, SmallCases) {
    // Two points: one row with their distance.
    const std::vector<double> two{0, 0, 3, 4};
    std::vector<double> row(4);
    ASSERT_EQ(ahcLinkage(two.data(), 2, 2, row.data(), row.size()), 0);
    EXPECT_EQ(row, (std::vector<double>{0, 1, 5, 2}));
    // Point 2 is equidistant from 0 and 1: the smaller index is its neighbour.
    const std::vector<double> three{0, 0, 2, 0, 1, 0};
    std::vector<double> rows(8);
    ASSERT_EQ(ahcLinkage(three.data(), 3, 2, rows.data(), rows.size()), 0);
    EXPECT_EQ(rows, (std::vector<double>{0, 2, 1, 2, 1, 3, 1.5, 3}));
}

TEST(AHCLinkageTest, UnitVectorsMergeWithinTwo) {
    std::mt19937 rng(5);
    std::normal_distribution<double> gauss;
    const size_t n = 30, d = 6;
    std::vector<double> data(n * d);
    for (size_t i = 0; i < n; ++i) {
        double norm = 0;
        for (size_t k = 0; k < d; ++k) norm += std::pow(data[i * d + k] = gauss(rng), 2);
        for (size_t k = 0; k < d; ++k) data[i * d + k] /= std::sqrt(norm);
    }
    std::vector<double> rows(4 * (n - 1));
    ASSERT_EQ(ahcLinkage(data.data(), n, d, rows.data(), rows.size()), 0);
    for (size_t i = 0; i + 1 < n; ++i) EXPECT_LE(rows[4 * i + 2], 2.0);
    EXPECT_EQ(rows[4 * (n - 2) + 3], double(n));
}

TEST(AHCLinkageTest, Statuses) {
    const std::vector<double> data{0, 0, 1, 0, 0, 1, 1, 1};
    const std::vector<double> untouched(12, -3.0);
    auto buffer = untouched;
    // Capacity of exactly 4n − 4 passes; one less is status 3 and the buffer is left alone.
    EXPECT_EQ(ahcLinkage(data.data(), 4, 2, buffer.data(), 11), 3);
    EXPECT_EQ(buffer, untouched);
    EXPECT_EQ(ahcLinkage(data.data(), 4, 2, buffer.data(), 12), 0);

    buffer = untouched;
    EXPECT_EQ(ahcLinkage(nullptr, 4, 2, buffer.data(), 12), 1);
    EXPECT_EQ(ahcLinkage(data.data(), 4, 2, nullptr, 12), 1);
    EXPECT_EQ(ahcLinkage(data.data(), 4, 0, buffer.data(), 12), 1);
    // Sizes of 2^31 or more are refused before anything is read.
    EXPECT_EQ(ahcLinkage(data.data(), uint64_t(1) << 31, 2, buffer.data(), 12), 2);
    EXPECT_EQ(ahcLinkage(data.data(), 4, uint64_t(1) << 31, buffer.data(), 12), 2);
    EXPECT_EQ(ahcLinkage(data.data(), 0, 2, buffer.data(), 0), 0);
    EXPECT_EQ(ahcLinkage(data.data(), 1, 2, buffer.data(), 0), 0);
    EXPECT_EQ(buffer, untouched);

    auto withNaN = data;
    withNaN[5] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(ahcLinkage(withNaN.data(), 4, 2, buffer.data(), 12), 5);
    EXPECT_EQ(buffer, untouched);
}
