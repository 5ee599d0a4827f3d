#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Brooksound/VAD/VadManager.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Support/TempDir.hpp"
#include "VadTestModels.hpp"

using namespace brooksound;
using Pairs = std::vector<std::pair<int64_t, int64_t>>;

namespace {

constexpr int64_t C = 4096;

template <class F>
auto run(F f) {
    return quill::spawn(std::move(f)).get();
}

// Probabilities from a pattern: 'S' 0.9 (speech), '.' 0.1 (silence), 'm' 0.75 (between the thresholds),
// 'd' 0.2 (deep dip), 'h' 0.5 (shallow dip).
std::vector<float> probs(const std::string& pattern) {
    std::vector<float> out;
    for (char c : pattern) out.push_back(c == 'S' ? 0.9f : c == 'm' ? 0.75f : c == 'd' ? 0.2f : c == 'h' ? 0.5f : 0.1f);
    return out;
}

VadSegmentationConfig noPadding() {
    VadSegmentationConfig c;
    c.speechPadding = 0;
    return c;
}

} // namespace

TEST(VadSegmentationConfigTest, ThresholdsAndSampleCounts) {
    VadSegmentationConfig d;
    EXPECT_FLOAT_EQ(d.speechThreshold(0.85f), 0.85f);
    EXPECT_NEAR(d.effectiveNegativeThreshold(0.85f), 0.70f, 1e-6);
    EXPECT_FLOAT_EQ(d.effectiveNegativeThreshold(0.1f), 0.01f); // floored
    EXPECT_EQ(d.minSpeechSamples(), 2400);
    EXPECT_EQ(d.minSilenceSamples(), 12000);
    EXPECT_EQ(d.paddingSamples(), 1600);
    EXPECT_EQ(d.splitSilenceSamples(), 1568);
    EXPECT_EQ(d.maxSpeechSamples(), 216704);

    VadSegmentationConfig n;
    n.negativeThreshold = 0.4f;
    EXPECT_NEAR(n.speechThreshold(0.85f), 0.55f, 1e-6);
    EXPECT_NEAR(n.speechThreshold(0.2f), 0.55f, 1e-6);
    EXPECT_FLOAT_EQ(n.effectiveNegativeThreshold(0.55f), 0.4f);
    n.negativeThreshold = 0.95f;
    EXPECT_FLOAT_EQ(n.speechThreshold(0.5f), 1.0f); // capped

    VadSegmentationConfig unlimited;
    unlimited.maxSpeechDuration = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(unlimited.maxSpeechSamples());
    VadSegmentationConfig tiny;
    tiny.maxSpeechDuration = 0.1;
    EXPECT_EQ(tiny.maxSpeechSamples(), 0);
}

TEST(VadSegmentationConfigTest, ValuesOutsideTheirRangesAreRefused) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        void (*change)(VadSegmentationConfig&, double);
        double value;
    };
    std::vector<Case> cases = {
        {"minSpeechDuration", [](VadSegmentationConfig& c, double v) { c.minSpeechDuration = v; }, -0.1},
        {"minSilenceDuration", [](VadSegmentationConfig& c, double v) { c.minSilenceDuration = v; }, -1},
        {"maxSpeechDuration", [](VadSegmentationConfig& c, double v) { c.maxSpeechDuration = v; }, 0},
        {"maxSpeechDuration", [](VadSegmentationConfig& c, double v) { c.maxSpeechDuration = v; }, -INFINITY},
        {"speechPadding", [](VadSegmentationConfig& c, double v) { c.speechPadding = v; }, nan},
        {"speechPadding", [](VadSegmentationConfig& c, double v) { c.speechPadding = v; }, 1e300},
        {"silenceThresholdForSplit", [](VadSegmentationConfig& c, double v) { c.silenceThresholdForSplit = float(v); }, 1.5},
        {"negativeThreshold", [](VadSegmentationConfig& c, double v) { c.negativeThreshold = float(v); }, -0.2},
        {"negativeThresholdOffset", [](VadSegmentationConfig& c, double v) { c.negativeThresholdOffset = float(v); }, -0.01},
        {"minSilenceAtMaxSpeech", [](VadSegmentationConfig& c, double v) { c.minSilenceAtMaxSpeech = v; }, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VadSegmentationConfig config;
        c.change(config, c.value);
        try {
            config.validate();
            FAIL();
        } catch (const VadConfigurationError& e) {
            EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
        }
        // The operations refuse it too.
        EXPECT_THROW(VadManager::speechSegments(probs("SSS"), 3 * C, config, 0.85f), VadConfigurationError);
    }
    EXPECT_THROW(VadSegmentationConfig::init(0.15, 0.75, 14, 0.1, 0.3f, 2.0f, 0.15f, 0.098, true), VadConfigurationError);
    auto ok = VadSegmentationConfig::init(0, 0, INFINITY, 0, 0, 0.0f, 0, 0, false);
    EXPECT_NO_THROW(VadManager::speechSegments(probs("SSS"), 3 * C, ok, 0.85f));
}

TEST(VadSpeechSegmentsTest, FirstPassAndPaddingCases) {
    VadSegmentationConfig d;
    VadSegmentationConfig shortest = noPadding();
    shortest.minSpeechDuration = 0.3; // 4800 samples: one chunk is too short
    VadSegmentationConfig split = noPadding();
    split.maxSpeechDuration = 3.0; // 48000 - 4096 = 43904 samples: the chunk at 11 x 4096 exceeds it
    struct Case {
        const char* name;
        std::string pattern;
        int64_t length;
        VadSegmentationConfig config;
        Pairs want;
    };
    std::vector<Case> cases = {
        {"one speech chunk", "S", C, d, {{0, 4096}}},
        {"below the threshold", ".", C, d, {}},
        {"empty", "", 0, d, {}},
        {"between the thresholds keeps speech going", "SSmmmmmmS", 9 * C, noPadding(), {{0, 9 * C}}},
        // Silence closes at the fourth silent chunk (3 x 4096 >= 12000); the end is the first silent chunk.
        {"silence ends a segment", "SS....SS", 8 * C, noPadding(), {{0, 2 * C}, {6 * C, 8 * C}}},
        {"three silent chunks do not", "SS...SS", 7 * C, noPadding(), {{0, 7 * C}}},
        {"too short to keep", "S....", 5 * C, shortest, {}},
        {"kept by its uncapped length, stored capped", "S....", 2000, noPadding(), {{0, 2000}}},
        {"end capped at the clip", "SS", 6000, noPadding(), {{0, 6000}}},
        // Padding: 1600 on both sides, clamped into the clip.
        {"padded", "..SS....", 8 * C, d, {{2 * C - 1600, 4 * C + 1600}}},
        // No silence candidates: cut at the chunk that exceeds the maximum; that chunk starts nothing.
        {"cut at the maximum", "SSSSSSSSSSSSSSS", 15 * C, split, {{0, 11 * C}, {12 * C, 15 * C}}},
        // Deep dip (one chunk at 0.2) preferred over a longer shallow dip (two chunks at 0.5).
        {"split at the deep silence", "SSdSShhSSSSSSS", 14 * C, split, {{0, 2 * C}, {3 * C, 14 * C}}},
    };
    VadSegmentationConfig longest = split;
    longest.silenceThresholdForSplit = 0.1f; // no preferred candidate
    cases.push_back({"longest silence without a preferred one", "SSdSShhSSSSSSS", 14 * C, longest, {{0, 5 * C}, {7 * C, 14 * C}}});
    VadSegmentationConfig last = longest;
    last.useMaxPossibleSilenceAtMaxSpeech = false;
    cases.push_back({"last silence when asked", "SShhSSdSSSSSSS", 14 * C, last, {{0, 6 * C}, {7 * C, 14 * C}}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VadManager::speechSegments(probs(c.pattern), c.length, c.config, 0.85f), c.want);
    }
}

TEST(VadSpeechSegmentsTest, CloseNeighboursShareTheGap) {
    // Speech [0, 8192) and [20480, 28672): minimum silence 0 closes at once; the gap of 12288 is below
    // two paddings of 8000, so each side moves by 6144 and they touch.
    VadSegmentationConfig c;
    c.minSilenceDuration = 0;
    c.speechPadding = 0.5;
    c.minSpeechDuration = 0;
    auto got = VadManager::speechSegments(probs("SS...SS"), 7 * C, c, 0.85f);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, 0);
    EXPECT_EQ(got[0].second, got[1].first);
    EXPECT_EQ(got[1].second, 7 * C);
    // One chunk apart with padding 3200: each side moves 2048.
    c.speechPadding = 0.2;
    auto pad = VadManager::speechSegments(probs("S.S"), 3 * C, c, 0.85f);
    EXPECT_EQ(pad, (Pairs{{0, C + 2048}, {C + 2048, 3 * C}}));
}

class VadOnClipTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager = VadManager::initWithModel(quill::ml::MLModel::load(vadtest::writeSileroModel(dir / "m.mlmodelc")), {});
    }
    quill::testing::TempDir dir;
    std::shared_ptr<VadManager> manager;
};

TEST_F(VadOnClipTest, SegmentsOfASyntheticClip) {
    // Tone in chunks 2-4 and 10-11 of a 17-chunk clip.
    auto clip = vadtest::syntheticClip(17 * C, {{2 * C, 5 * C}, {10 * C, 12 * C}});
    auto config = VadSegmentationConfig::defaultConfig();
    auto segments = run([&]() -> asio::awaitable<std::vector<VadSegment>> { co_return co_await manager->segmentSpeech(clip, config); });
    std::vector<VadSegment> want = {{double(2 * C - 1600) / 16000, double(5 * C + 1600) / 16000},
                                    {double(10 * C - 1600) / 16000, double(12 * C + 1600) / 16000}};
    EXPECT_EQ(segments, want);

    auto pieces = run([&]() -> asio::awaitable<std::vector<std::vector<float>>> {
        co_return co_await manager->segmentSpeechAudio(clip, config);
    });
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], std::vector<float>(clip.begin() + (2 * C - 1600), clip.begin() + (5 * C + 1600)));
    EXPECT_EQ(pieces[1].size(), size_t(2 * C + 3200));

    std::vector<float> empty;
    auto none = run([&]() -> asio::awaitable<std::vector<VadSegment>> { co_return co_await manager->segmentSpeech(empty, config); });
    EXPECT_TRUE(none.empty());
    // One chunk of tone: one segment from 0 to 0.256 s.
    auto oneChunk = vadtest::syntheticClip(C, {{0, C}});
    auto one = run([&]() -> asio::awaitable<std::vector<VadSegment>> {
        co_return co_await manager->segmentSpeech(oneChunk, config);
    });
    EXPECT_EQ(one, (std::vector<VadSegment>{{0.0, 0.256}}));
}

TEST_F(VadOnClipTest, StreamingEventsAtTheirSamplePositions) {
    struct Step {
        size_t length;
        bool tone;
        std::optional<VadStreamEvent::Kind> event;
        int64_t sample;
    };
    // Padding 1600, minimum silence 12000.
    std::vector<Step> steps = {
        {4096, false, std::nullopt, 0},
        {4096, false, std::nullopt, 0},
        {4096, true, VadStreamEvent::Kind::speechStart, 8192 - 1600}, // c = 12288: 12288 - 1600 - 4096
        {4096, true, std::nullopt, 0},
        {4096, false, std::nullopt, 0}, // temporary end 20480
        {4096, false, std::nullopt, 0},
        {4096, false, std::nullopt, 0},
        {4096, false, VadStreamEvent::Kind::speechEnd, 20480 + 1600 - 4096}, // c = 32768: 12288 >= 12000
        {1000, false, std::nullopt, 0},
    };
    auto config = VadSegmentationConfig::defaultConfig();
    VadStreamState state = VadManager::makeStreamState();
    int64_t processed = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        auto chunk = vadtest::syntheticClip(steps[i].length, steps[i].tone ? std::vector<vadtest::Burst>{{0, steps[i].length}}
                                                                           : std::vector<vadtest::Burst>{});
        auto r = run([&]() -> asio::awaitable<VadStreamResult> {
            co_return co_await manager->processStreamingChunk(chunk, state, config, true, 1);
        });
        processed += int64_t(steps[i].length);
        EXPECT_EQ(r.state.processedSamples, processed);
        ASSERT_EQ(r.event.has_value(), steps[i].event.has_value());
        if (r.event) {
            EXPECT_EQ(r.event->kind, *steps[i].event);
            EXPECT_EQ(r.event->sampleIndex, steps[i].sample);
            EXPECT_EQ(r.event->time, std::round(double(steps[i].sample) / 16000 * 10) / 10);
        }
        state = r.state;
    }
    EXPECT_FALSE(state.triggered);
}

TEST_F(VadOnClipTest, StreamingEdgeCases) {
    auto config = VadSegmentationConfig::defaultConfig();
    auto tone = vadtest::syntheticClip(C, {{0, size_t(C)}});
    auto step = [&](std::vector<float> chunk, VadStreamState s, bool seconds = false, int resolution = 1) {
        return run([&]() -> asio::awaitable<VadStreamResult> {
            co_return co_await manager->processStreamingChunk(chunk, s, config, seconds, resolution);
        });
    };
    // Start in the very first chunk: never negative.
    auto first = step(tone, VadManager::makeStreamState());
    ASSERT_TRUE(first.event);
    EXPECT_EQ(first.event->sampleIndex, 0);
    EXPECT_FALSE(first.event->time);

    // 8192 samples already processed: start at 8192 - 1600 = 6592, 0.412 s, 0.4 at one decimal.
    VadStreamState s = VadManager::makeStreamState();
    s.processedSamples = 8192;
    auto at = step(tone, s, true, 1);
    EXPECT_EQ(at.event->sampleIndex, 6592);
    EXPECT_EQ(at.event->time, 0.4);
    EXPECT_EQ(step(tone, s, true, 2).event->time, 0.41);

    // A short chunk counts its own length; a long one counts all of it and sees all of it.
    auto shortStep = step(std::vector<float>(1000, 0.0f), VadManager::makeStreamState());
    EXPECT_EQ(shortStep.state.processedSamples, 1000);
    std::vector<float> longChunk(3 * C, 0.0f);
    auto lateTone = vadtest::syntheticClip(C, {{0, size_t(C)}});
    std::copy(lateTone.begin(), lateTone.end(), longChunk.begin() + 2 * C);
    auto longStep = step(longChunk, VadManager::makeStreamState());
    EXPECT_EQ(longStep.state.processedSamples, 3 * C);
    ASSERT_TRUE(longStep.event);
    EXPECT_EQ(longStep.event->kind, VadStreamEvent::Kind::speechStart);

    // Between the thresholds (a constant 0.064 gives about 0.73) nothing changes, in speech or not.
    std::vector<float> middling(C, 0.064f);
    VadStreamState triggered = first.state;
    triggered.tempEndSample = 100;
    auto mid = step(middling, triggered);
    EXPECT_GT(mid.probability, 0.70f);
    EXPECT_LT(mid.probability, 0.85f);
    EXPECT_FALSE(mid.event);
    EXPECT_TRUE(mid.state.triggered);
    EXPECT_EQ(mid.state.tempEndSample, 100);
    auto idle = step(middling, VadManager::makeStreamState());
    EXPECT_FALSE(idle.event);
    EXPECT_FALSE(idle.state.triggered);
    // Silence in speech waits for the minimum silence.
    auto waiting = step(vadtest::syntheticClip(C, {}), triggered);
    EXPECT_FALSE(waiting.event);
    EXPECT_TRUE(waiting.state.triggered);

    // A detector error leaves the caller's state as it was and reaches the caller.
    VadManager empty;
    EXPECT_THROW(run([&]() -> asio::awaitable<VadStreamResult> {
                     co_return co_await empty.processStreamingChunk(tone, VadManager::makeStreamState(), config);
                 }),
                 VadError);
}
