#include <gtest/gtest.h>

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Pipeline/FindReplacePipelineStep.hpp"
#include "QuillmereApp/Services/Audio/WakeWordAutoStop.hpp"
#include "QuillmereApp/Services/Audio/WakeWordConfig.hpp"

namespace quillmere {
namespace {

using Clock = std::chrono::system_clock;

Clock::time_point at(double seconds) {
    return Clock::time_point{} + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The first time (in tenths of a second) the tracker answers true, or -1.
int firstStop(double silence, const std::function<double(int)>& levelAt, int tenths) {
    WakeWordAutoStopTracker t(silence, at(0));
    for (int i = 0; i <= tenths; ++i)
        if (t.shouldStop(at(i / 10.0), levelAt(i))) return i;
    return -1;
}

TEST(WakeWordAutoStopTest, StopsAfterSilenceThatFollowsSpeech) {
    auto levels = [](int i) { return i == 0 ? 0.05 : i == 1 ? 0.3 : 0.04; };
    EXPECT_EQ(firstStop(1.5, levels, 100), 16);
    WakeWordAutoStopTracker t(1.5, at(0));
    t.shouldStop(at(0), 0.05);
    EXPECT_FALSE(t.shouldStop(at(0.1), 0.3));
    EXPECT_EQ(t.lastSpeechAt, at(0.1));
    EXPECT_EQ(t.noiseFloor, 0.05);
}

TEST(WakeWordAutoStopTest, WithoutSpeechStopsAtEightSeconds) {
    for (double silence : {0.0, 1.5, 5.0}) EXPECT_EQ(firstStop(silence, [](int) { return 0.11; }, 200), 80) << silence;
}

TEST(WakeWordAutoStopTest, ZerosNeverSetTheFloorAndTheFirstLevelIsNeverSpeech) {
    WakeWordAutoStopTracker t(1.5, at(0));
    t.shouldStop(at(0), 0.0);
    EXPECT_FALSE(t.noiseFloor.has_value());
    t.shouldStop(at(0.1), 0.5);  // first positive level: the floor, not speech
    EXPECT_EQ(t.noiseFloor, 0.5);
    EXPECT_FALSE(t.lastSpeechAt.has_value());
    t.shouldStop(at(0.2), 0.0);
    EXPECT_EQ(t.noiseFloor, 0.5);
    t.shouldStop(at(0.3), 1.0);  // below 2.5 × 0.5
    EXPECT_FALSE(t.lastSpeechAt.has_value());
}

TEST(WakeWordAutoStopTest, ZeroSilenceStopsAtTheFirstQuietLevelAfterSpeech) {
    auto levels = [](int i) { return i < 2 ? 0.05 : i < 5 ? 0.4 : 0.05; };
    EXPECT_EQ(firstStop(0.0, levels, 50), 5);
}

std::string strip(const std::string& text) {
    PipelineProfile profile;
    profile.findReplaceRules.push_back(wakePhraseStripRule());
    FindReplacePipelineStep step;
    return quill::runBlocking([&] { return step.apply(text, profile, PipelineContext{}); });
}

TEST(WakePhraseStripRuleTest, RemovesATrailingPhraseOnly) {
    EXPECT_EQ(wakePhraseStripRule().find.size(), 86u);
    EXPECT_EQ(wakePhraseStripRule().id.uuidString(), "6C0F6C1E-8E55-4C67-9F2B-5A0E1D8A7C11");
    EXPECT_EQ(strip("Send the report, hey voice."), "Send the report");
    EXPECT_EQ(strip("ok. Hey, Voices!"), "ok.");
    EXPECT_EQ(strip("Note this - hay boys"), "Note this");
    EXPECT_EQ(strip("hey voice, send the report"), "hey voice, send the report");
    EXPECT_EQ(strip("they voiced it"), "they voiced it");
}

TEST(WakePhraseStripRuleTest, IsAppendedOnlyWhenBothFlagsHold) {
    PipelineProfile profile;
    FindReplaceRule own{quill::UUID(), "a", "b", false};
    profile.findReplaceRules = {own, wakePhraseStripRule()};
    auto with = pipelineProfileWithWakePhraseStripRule(profile, true, true);
    ASSERT_EQ(with.findReplaceRules.size(), 3u);
    EXPECT_EQ(with.findReplaceRules[0], own);
    EXPECT_EQ(with.findReplaceRules[2], wakePhraseStripRule());
    EXPECT_EQ(with.dictionaryRules, profile.dictionaryRules);
    EXPECT_EQ(pipelineProfileWithWakePhraseStripRule(profile, true, false), profile);
    EXPECT_EQ(pipelineProfileWithWakePhraseStripRule(profile, false, true), profile);
}

TEST(WakeWordListenRequestTest, EqualityCoversEveryField) {
    WakeWordListenRequest a{std::nullopt, 0.4f, 4, false};
    EXPECT_EQ(a, (WakeWordListenRequest{std::nullopt, 0.4f, 4, false}));
    EXPECT_NE(a, (WakeWordListenRequest{std::string("mic"), 0.4f, 4, false}));
    EXPECT_EQ((WakeWordListenRequest{std::string("mic"), 0.4f, 4, false}), (WakeWordListenRequest{std::string("mic"), 0.4f, 4, false}));
    EXPECT_NE((WakeWordListenRequest{std::string("mic"), 0.4f, 4, false}), (WakeWordListenRequest{std::string("other"), 0.4f, 4, false}));
    EXPECT_NE(a, (WakeWordListenRequest{std::nullopt, 0.45f, 4, false}));
    EXPECT_NE(a, (WakeWordListenRequest{std::nullopt, 0.4f, 5, false}));
    EXPECT_NE(a, (WakeWordListenRequest{std::nullopt, 0.4f, 4, true}));
}

} // namespace
} // namespace quillmere
