#include <gtest/gtest.h>

#include <cmath>

#include "Brooksound/TTS/LuxTTS/LuxTtsContinuation.hpp"

using namespace brooksound;
namespace C = brooksound::LuxTtsContinuation;

namespace {

constexpr std::int64_t kSpace = 1, kComma = 2, kStop = 3;
const C::IdSet kPauseIds = {kComma, kStop};
const C::IdSet kBreakIds = {kComma, kStop, kSpace};

// Tones of 200 ms at 48 kHz on 10 ms window boundaries, separated by the given silences.
std::vector<float> tones(const std::vector<int>& gapsMs, int toneMs = 200) {
    std::vector<float> out(480 * 5, 0.0f);
    auto tone = [&](int ms) {
        for (int i = 0; i < 48 * ms; ++i) out.push_back(0.5f * std::sin(2.0f * float(M_PI) * 440.0f * float(i) / 48000.0f));
    };
    tone(toneMs);
    for (int gap : gapsMs) {
        out.insert(out.end(), std::size_t(48 * gap), 0.0f);
        tone(toneMs);
    }
    out.insert(out.end(), 480 * 5, 0.0f);
    return out;
}

TEST(LuxTtsContinuation, SpanLengthFollowsThePromptRate) {
    EXPECT_EQ(C::maxSpanTokens(469, 40, 1.0), 39);
    EXPECT_EQ(C::maxSpanTokens(469, 254, 1.0), 1);
    EXPECT_EQ(C::maxSpanTokens(0, 40, 1.0), 102);
    EXPECT_EQ(C::maxSpanTokens(469, 40, 2.0), 79);
}

TEST(LuxTtsContinuation, BalancedSpansCutAfterBreaks) {
    EXPECT_TRUE(C::balancedSpans({}, 100, kBreakIds).empty());
    C::TokenIds hundred(100, 9);
    EXPECT_EQ(C::balancedSpans(hundred, 100, kBreakIds).size(), 1u);

    // 250 tokens, spaces at 70 and 160: targets near 83 and 167 move to just after them.
    C::TokenIds tokens(250, 9);
    tokens[70] = kSpace;
    tokens[160] = kComma;
    auto spans = C::balancedSpans(tokens, 100, kBreakIds);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].size(), 71u);
    EXPECT_EQ(spans[0].back(), kSpace);
    EXPECT_EQ(spans[1].size(), 90u);
    EXPECT_EQ(spans[1].back(), kComma);
    EXPECT_EQ(spans[2].size(), 89u);

    // No breaks: the even split.
    auto even = C::balancedSpans(C::TokenIds(250, 9), 100, kBreakIds);
    ASSERT_EQ(even.size(), 3u);
    EXPECT_EQ(even[0].size(), 83u);
    EXPECT_EQ(even[1].size(), 84u);
    EXPECT_EQ(even[2].size(), 83u);

    // A break too far from the target (more than maxLen / 4) is not taken.
    C::TokenIds far(250, 9);
    far[40] = kSpace;
    EXPECT_EQ(C::balancedSpans(far, 100, kBreakIds)[0].size(), 83u);
    for (const auto& s : C::balancedSpans(C::TokenIds(1000, 9), 7, kBreakIds)) EXPECT_LE(s.size(), 7u);
}

TEST(LuxTtsContinuation, PauseCountsFromTokensAndText) {
    EXPECT_EQ(C::internalPauseCount({9, kComma, 9, kStop, kSpace, kSpace}, kPauseIds, kBreakIds), 1);
    EXPECT_EQ(C::internalPauseCount({9, kComma, 9, kStop}, kPauseIds, {}), 2);
    EXPECT_TRUE(C::endsWithPause({9, kStop, kSpace, kSpace}, kPauseIds, kBreakIds));
    EXPECT_FALSE(C::endsWithPause({9, kStop, 9}, kPauseIds, kBreakIds));
    EXPECT_FALSE(C::endsWithPause({kSpace, kSpace}, kPauseIds, kBreakIds));
    EXPECT_FALSE(C::endsWithPause({}, kPauseIds, kBreakIds));

    EXPECT_EQ(C::textPausePositions("abcd...e(fgh)"), (std::vector<double>{4.0 / 13, 8.0 / 13, 12.0 / 13}));
    EXPECT_TRUE(C::textPausePositions("so.. on. ok").empty());
    EXPECT_EQ(C::textPausePositions("e\u0301\u2026\"").size(), 2u);  // characters, not scalars
    EXPECT_EQ(C::textPausePositions("e\u0301\u2026\"")[0], 1.0 / 3);

    EXPECT_EQ(C::distributePauses({40, 60}, {0.5}), (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(C::distributePauses({40, 60}, {0.1, 0.39, 0.4, 0.99}), (std::vector<std::int64_t>{2, 2}));
    EXPECT_EQ(C::distributePauses({0, 0}, {0.5}), (std::vector<std::int64_t>{0, 0}));
    EXPECT_TRUE(C::distributePauses({}, {0.5}).empty());
}

TEST(LuxTtsContinuation, SpeechRunsAndPauses) {
    const std::pair<int, std::int64_t> gaps[] = {{70, 0}, {80, 1}, {300, 1}};
    for (const auto& [gap, pauses] : gaps) {
        auto runs = C::SpeechRuns::measure(tones({gap}), 48000);
        EXPECT_EQ(runs.windowSize, 480);
        ASSERT_EQ(runs.runs.size(), 2u) << gap;
        EXPECT_EQ(runs.runs[0], (std::pair<std::int64_t, std::int64_t>{5, 25}));
        EXPECT_EQ(runs.pauseCount(48000), pauses) << gap;
    }
    EXPECT_TRUE(C::SpeechRuns::measure(tones({}, 40), 48000).runs.empty());  // shorter than 50 ms
    EXPECT_EQ(C::SpeechRuns::measure(tones({}, 50), 48000).runs.size(), 1u);
    EXPECT_TRUE(C::SpeechRuns::measure(std::vector<float>(48000, 0.0f), 48000).runs.empty());
    EXPECT_TRUE(C::SpeechRuns::measure(std::vector<float>(100, 0.5f), 48000).runs.empty());
    EXPECT_TRUE(C::SpeechRuns::measure({}, 48000).runs.empty());
    EXPECT_EQ(C::SpeechRuns::measure(tones({80, 80}), 48000).pauseCount(48000), 2);
}

TEST(LuxTtsContinuation, JoinsAndPromptFitting) {
    std::vector<float> out(500, 1.0f);
    std::vector<float> piece(1000, 0.0f);
    C::appendCrossfaded(out, piece, 1440);
    ASSERT_EQ(out.size(), 1000u);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[499], 0.0f);
    EXPECT_NEAR(out[250], 1.0f - 250.0f / 499.0f, 1e-6f);

    std::vector<float> one{2.0f};
    C::appendCrossfaded(one, std::vector<float>{4.0f, 5.0f}, 1440);
    EXPECT_EQ(one, (std::vector<float>{3.0f, 5.0f}));
    std::vector<float> empty;
    C::appendCrossfaded(empty, std::vector<float>{1.0f, 2.0f}, 1440);
    EXPECT_EQ(empty, (std::vector<float>{1.0f, 2.0f}));
    C::appendCrossfaded(empty, std::vector<float>{}, 1440);
    EXPECT_EQ(empty.size(), 2u);

    std::vector<float> prompt(10000, 0.5f);
    C::fitPrompt(prompt, 30);
    EXPECT_EQ(prompt.size(), 7680u);
    C::fitPrompt(prompt, 50);
    EXPECT_EQ(prompt.size(), 12800u);
    EXPECT_EQ(prompt[7679], 0.5f);
    EXPECT_EQ(prompt[7680], 0.0f);
}

} // namespace
