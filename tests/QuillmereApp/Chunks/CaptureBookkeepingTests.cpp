#include <gtest/gtest.h>

#include <numeric>

#include "QuillmereApp/Services/Audio/CaptureBookkeeping.hpp"

namespace quillmere {
namespace {

std::vector<float> ramp(std::int64_t n, float from = 0) {
    std::vector<float> v(static_cast<std::size_t>(n));
    std::iota(v.begin(), v.end(), from);
    return v;
}

TEST(RealtimeLevelUpdateGate, EmitsOnFirstStateChangeOrLargeChangeAfterInterval) {
    struct Step {
        bool speech;
        double level;
        double elapsed;
        bool emits;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Row> rows = {
        {"first update always", {{false, 0.2, 0, true}}},
        {"state change within the interval", {{false, 0.2, 0, true}, {true, 0.2, 0.01, true}}},
        {"0.009 after 0.05 s", {{false, 0.2, 0, true}, {false, 0.209, 0.05, false}}},
        {"0.01 after 0.05 s", {{false, 0.25, 0, true}, {false, 0.26, 0.05, true}}},
        {"large change within interval", {{false, 0.2, 0, true}, {false, 0.9, 0.04, false}}},
        {"elapsed accumulates", {{false, 0.2, 0, true}, {false, 0.2, 0.03, false}, {false, 0.5, 0.03, true}}},
        {"NaN level counts as 0", {{false, std::nan(""), 0, true}, {false, 0.005, 1.0, false}}},
        {"negative elapsed adds nothing", {{false, 0.2, 0, true}, {false, 0.8, -5, false}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RealtimeLevelUpdateGate gate;
        for (size_t i = 0; i < row.steps.size(); ++i) {
            const auto& s = row.steps[i];
            EXPECT_EQ(gate.shouldEmit(s.speech, s.level, s.elapsed), s.emits) << "step " << i;
            EXPECT_LE(gate.elapsedSinceEmission, 0.05);
        }
    }
    RealtimeLevelUpdateGate saturating;
    saturating.shouldEmit(false, 0.2, 0);
    saturating.shouldEmit(false, 0.2, 10);
    EXPECT_DOUBLE_EQ(saturating.elapsedSinceEmission, 0.05);
    saturating.reset();
    EXPECT_EQ(saturating.lastEmittedLevel, std::nullopt);
    EXPECT_TRUE(saturating.shouldEmit(false, 0.2, 0));
}

TEST(RealtimeDiagnosticsUpdateGate, ThrottlesUnforcedUpdates) {
    RealtimeDiagnosticsUpdateGate gate;
    EXPECT_TRUE(gate.shouldEmit(10.0, false));
    EXPECT_FALSE(gate.shouldEmit(10.05, false));
    EXPECT_TRUE(gate.shouldEmit(10.06, true));
    EXPECT_FALSE(gate.shouldEmit(10.1, false)); // the forced update restarted the interval
    EXPECT_TRUE(gate.shouldEmit(10.2, false));
    EXPECT_TRUE(gate.shouldEmit(3.0, false)); // the clock went back
}

TEST(AudioSampleFIFO, PopsAndCompactsInLargeSteps) {
    AudioSampleFIFO small;
    small.append(ramp(5000));
    auto first = small.pop(4096);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->front(), 0);
    EXPECT_EQ(first->back(), 4095);
    EXPECT_EQ(small.readIndex, 0);
    EXPECT_EQ(small.storage.size(), 904u);
    EXPECT_EQ(small.storage.front(), 4096);

    AudioSampleFIFO large;
    large.append(ramp(10000));
    ASSERT_TRUE(large.pop(4096));
    EXPECT_EQ(large.readIndex, 4096);
    EXPECT_EQ(large.storage.size(), 10000u);
    EXPECT_EQ(large.pop(6000), std::nullopt);
    EXPECT_EQ(large.readIndex, 4096);
    auto second = large.pop(1000);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->front(), 4096);
    EXPECT_EQ(large.readIndex, 0); // 5096 >= 10000 / 2
    EXPECT_EQ(large.storage.size(), 4904u);
    EXPECT_EQ(large.pop(0), std::nullopt);
    ASSERT_TRUE(large.pop(4904));
    EXPECT_TRUE(large.storage.empty());
    EXPECT_EQ(large.count(), 0);
}

TEST(PositionedSampleHistory, KeepsTheNewestSamplesWithPositions) {
    PositionedSampleHistory history(44032);
    for (std::int64_t start = 0; start < 50000; start += 1000) history.append(ramp(1000, float(start)), start);
    EXPECT_EQ(history.startSample, 5968);
    EXPECT_EQ(history.endSample(), 50000);
    EXPECT_EQ(history.retainedCount(), 44032);
    auto tail = history.samples(49990, 60000);
    ASSERT_EQ(tail.size(), 10u);
    EXPECT_EQ(tail.front(), 49990);
    auto clipped = history.samples(0, 5970);
    ASSERT_EQ(clipped.size(), 2u);
    EXPECT_EQ(clipped.front(), 5968);
    EXPECT_TRUE(history.samples(0, 5968).empty());
    EXPECT_TRUE(history.samples(50000, 50100).empty());

    history.append(ramp(100, 900000), 900000);
    EXPECT_EQ(history.startSample, 900000);
    EXPECT_EQ(history.retainedCount(), 100);
    EXPECT_EQ(history.samples(900050, 900051), std::vector<float>{900050});

    history.clear();
    EXPECT_EQ(history.startSample, 0);
    EXPECT_EQ(history.retainedCount(), 0);
}

TEST(SuffixSamples, TakesTheTrailingSeconds) {
    const auto samples = ramp(5000);
    EXPECT_EQ(suffixSamples(samples, 16000, 0.16).size(), 2560u);
    EXPECT_EQ(suffixSamples(samples, 16000, 0.16).front(), 2440);
    EXPECT_EQ(suffixSamples(samples, 16000, 1.0).size(), 5000u);
    EXPECT_EQ(suffixSamples(samples, 16000, 0.0), std::vector<float>{4999});
    EXPECT_TRUE(suffixSamples(samples, 0, 1.0).empty());
    EXPECT_TRUE(suffixSamples({}, 16000, 1.0).empty());
}

} // namespace
} // namespace quillmere
