#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <set>

#include "Brooksound/Diarization/DiarizationDER.hpp"

using brooksound::DERResult;
using brooksound::DERSpeakerSegment;
using brooksound::DiarizationDER;
using brooksound::DiarizationDERError;
using Segments = std::vector<DERSpeakerSegment>;
using Mapping = std::map<std::string, std::string>;

namespace {

void expectResult(const DERResult& r, double miss, double falseAlarm, double confusion, double total, double der,
                  const Mapping& mapping) {
    EXPECT_NEAR(r.miss, miss, 1e-12);
    EXPECT_NEAR(r.falseAlarm, falseAlarm, 1e-12);
    EXPECT_NEAR(r.confusion, confusion, 1e-12);
    EXPECT_NEAR(r.totalRefSpeech, total, 1e-12);
    EXPECT_NEAR(r.der, der, 1e-12);
    EXPECT_EQ(r.mapping, mapping);
}

} // namespace

TEST(DiarizationDERTest, HandComputedTables) {
    struct Case {
        std::string name;
        Segments reference, hypothesis;
        double collar;
        double miss, falseAlarm, confusion, total, der;
        Mapping mapping;
    };
    const Segments ab{{"A", 0, 2}, {"B", 2, 4}};
    const std::vector<Case> cases{
        {"late turn", ab, {{"s1", 0, 2.5}, {"s2", 2.5, 4}}, 0, 0, 0, 0.5, 4.0, 0.125, {{"s1", "A"}, {"s2", "B"}}},
        {"late turn, collar", ab, {{"s1", 0, 2.5}, {"s2", 2.5, 4}}, 0.5, 0, 0, 0.25, 3.0, 0.25 / 3, {{"s1", "A"}, {"s2", "B"}}},
        {"empty hypothesis", ab, {}, 0, 4.0, 0, 0, 4.0, 1.0, {}},
        {"empty reference", {}, {{"x", 0, 1}}, 0, 0, 1.0, 0, 0, 0, {}},
        {"two voices on one", {{"A", 0, 1}}, {{"x", 0, 1}, {"y", 0, 1}}, 0, 0, 1.0, 0, 1.0, 1.0, {{"x", "A"}}},
        {"one voice on two", {{"A", 0, 1}, {"B", 0, 1}}, {{"x", 0, 1}}, 0, 1.0, 0, 0, 2.0, 0.5, {{"x", "A"}}},
        {"rounded to frames", {{"A", 0.1, 0.9}}, {{"x", 0.1, 0.9}}, 0, 0, 0, 0, 1.0, 0, {{"x", "A"}}},
        {"both empty", {}, {}, 0, 0, 0, 0, 0, 0, {}},
        // Worked by hand: B overlaps A for 1 s; one hypothesis speaker at a time misses the overlap.
        {"overlap", {{"A", 0, 3}, {"B", 2, 4}}, {{"x", 0, 2}, {"y", 2, 4}}, 0, 1.0, 0, 0, 5.0, 0.2, {{"x", "A"}, {"y", "B"}}},
        // A segment with end ≤ start adds its label and grid length but no activity.
        {"empty segment", {{"A", 0, 1}, {"C", 3, 2}}, {{"x", 0, 1}}, 0, 0, 0, 0, 1.0, 0, {{"x", "A"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectResult(DiarizationDER::compute(c.reference, c.hypothesis, 0.25, c.collar), c.miss, c.falseAlarm, c.confusion,
                     c.total, c.der, c.mapping);
    }
}

TEST(DiarizationDERTest, CollarMaskCoversHalfTheCollarEachSide) {
    const auto mask = DiarizationDER::scoredFrameMask({{"A", 0, 2}, {"B", 2, 4}}, 17, 0.25, 0.5);
    std::vector<bool> expected(17, true);
    for (int f : {0, 7, 8, 15, 16}) expected[size_t(f)] = false;
    EXPECT_EQ(mask, expected);
    EXPECT_EQ(DiarizationDER::scoredFrameMask({{"A", 0, 2}}, 9, 0.25, 0.0), std::vector<bool>(9, true));
}

TEST(DiarizationDERTest, RefusesBadArguments) {
    const Segments ref{{"A", 0, 1}};
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        Segments reference, hypothesis;
        double step, collar;
        std::string message;
    };
    const std::vector<Case> cases{
        {ref, ref, 0.0, 0, "DER frame step must be a positive finite number of seconds, got 0.0"},
        {ref, ref, -0.1, 0, "DER frame step must be a positive finite number of seconds, got -0.1"},
        {ref, ref, nan, 0, "DER frame step must be a positive finite number of seconds, got nan"},
        {ref, ref, 0.25, -0.5, "DER collar must be 0 or more seconds, got -0.5"},
        {ref, ref, 0.25, nan, "DER collar must be 0 or more seconds, got nan"},
        {ref, {{"x", 0, inf}}, 0.25, 0, "DER segment of speaker \"x\" has a non-finite time (0.0 to inf)"},
        {{{"A", nan, 1}}, ref, 0.25, 0, "DER segment of speaker \"A\" has a non-finite time (nan to 1.0)"},
        {ref, {{"x", 0, 1e9}}, 0.25, 0, "DER grid of 4000000001.0 frames exceeds 2^31 (last time 1e+09 s at a step of 0.25 s)"},
    };
    for (const auto& c : cases) {
        try {
            DiarizationDER::compute(c.reference, c.hypothesis, c.step, c.collar);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const DiarizationDERError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(DiarizationDERTest, MappingAgreesWithBruteForceOnRandomInputs) {
    std::mt19937 rng(17);
    for (int trial = 0; trial < 200; ++trial) {
        const int refSpeakers = 1 + int(rng() % 4), hypSpeakers = 1 + int(rng() % 4);
        auto randomSegments = [&](const std::string& prefix, int speakers) {
            Segments out;
            for (int i = 0; i < 2 + int(rng() % 6); ++i) {
                const double start = double(rng() % 40) * 0.25, length = double(1 + rng() % 12) * 0.25;
                out.push_back({prefix + std::to_string(rng() % unsigned(speakers)), start, start + length});
            }
            return out;
        };
        const auto reference = randomSegments("r", refSpeakers), hypothesis = randomSegments("h", hypSpeakers);
        const auto result = DiarizationDER::compute(reference, hypothesis, 0.25, 0.0);

        // Brute force: frame activity per label, then every injective map of hypothesis to reference labels.
        std::vector<std::string> refLabels, hypLabels;
        for (const auto& s : reference)
            if (std::find(refLabels.begin(), refLabels.end(), s.speaker) == refLabels.end()) refLabels.push_back(s.speaker);
        for (const auto& s : hypothesis)
            if (std::find(hypLabels.begin(), hypLabels.end(), s.speaker) == hypLabels.end()) hypLabels.push_back(s.speaker);
        auto active = [](const Segments& segs, const std::string& label, int frame) {
            for (const auto& s : segs)
                if (s.speaker == label && frame >= std::lround(s.start / 0.25) && frame < std::lround(s.end / 0.25)) return true;
            return false;
        };
        auto overlap = [&](const std::string& h, const std::string& r) {
            int count = 0;
            for (int f = 0; f < 100; ++f) count += active(hypothesis, h, f) && active(reference, r, f);
            return count;
        };
        const size_t n = std::max(refLabels.size(), hypLabels.size());
        std::vector<int> columns(n);
        std::iota(columns.begin(), columns.end(), 0);
        int best = -1;
        do {
            int total = 0;
            for (size_t h = 0; h < hypLabels.size(); ++h)
                if (size_t(columns[h]) < refLabels.size()) total += overlap(hypLabels[h], refLabels[size_t(columns[h])]);
            best = std::max(best, total);
        } while (std::next_permutation(columns.begin(), columns.end()));
        int mapped = 0;
        std::set<std::string> usedReference;
        for (const auto& [h, r] : result.mapping) {
            EXPECT_TRUE(usedReference.insert(r).second) << "reference label mapped twice";
            EXPECT_GT(overlap(h, r), 0);
            mapped += overlap(h, r);
        }
        EXPECT_EQ(mapped, best) << "trial " << trial;
    }
}
