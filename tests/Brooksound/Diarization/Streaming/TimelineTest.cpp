#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "Brooksound/Diarization/DiarizerTimeline.hpp"

using namespace brooksound;

namespace {

DiarizerTimelineConfig oneSlot() { return DiarizerTimelineConfig(1, 0.08f); }

struct Frames {
    int64_t start, end;
};

std::vector<Frames> framesOf(const std::vector<DiarizerSegment>& segments) {
    std::vector<Frames> out;
    for (const auto& s : segments) out.push_back({s.startFrame, s.endFrame});
    return out;
}

void expectFrames(const std::vector<DiarizerSegment>& segments, std::vector<Frames> expected) {
    auto got = framesOf(segments);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].start, expected[i].start) << "segment " << i;
        EXPECT_EQ(got[i].end, expected[i].end) << "segment " << i;
    }
}

std::vector<float> probs(std::initializer_list<float> values) { return values; }

} // namespace

TEST(DiarizerTimelineConfigTest, DefaultsConstructorsAndSecondsRounding) {
    EXPECT_EQ(DiarizerTimelineConfig::defaults().numSpeakers, 4);
    auto full = DiarizerTimelineConfig::make(std::nullopt, std::nullopt, 0.5f, 0.5f, 0, 0, 0, 0, std::nullopt,
                                             DiarizerActivityType::sigmoids, true);
    EXPECT_EQ(full.numSpeakers, 1);
    EXPECT_FLOAT_EQ(full.frameDurationSeconds, 0.08f);

    struct Case {
        float seconds;
        int64_t frames;
    };
    for (auto c : {Case{0.12f, 2}, Case{0.2f, 3}, Case{0.0f, 0}, Case{0.08f, 1}}) {
        DiarizerTimelineConfig config(4, 0.08f);
        config.setOnsetPadSeconds(c.seconds);
        EXPECT_EQ(config.onsetPadFrames, c.frames) << c.seconds;
    }
    auto seconds = DiarizerTimelineConfig::fromSeconds(2, 0.08f, 0.5f, 0.5f, 0.12f, 0.2f, 0.16f, 0.0f, 10,
                                                       DiarizerActivityType::logits, false);
    EXPECT_EQ(seconds.onsetPadFrames, 2);
    EXPECT_EQ(seconds.offsetPadFrames, 3);
    EXPECT_EQ(seconds.minFramesOn, 2);
    EXPECT_FLOAT_EQ(seconds.offsetPadSeconds(), 3 * 0.08f);
}

TEST(DiarizerTimelineConfigTest, OutOfRangeValuesAreRefused) {
    using E = DiarizerTimelineError::Code;
    auto refused = [](auto make) {
        try {
            make();
        } catch (const DiarizerTimelineError& e) {
            return e.code() == E::invalidConfiguration;
        }
        return false;
    };
    EXPECT_TRUE(refused([] { DiarizerTimelineConfig(0, 0.08f); }));
    EXPECT_TRUE(refused([] { DiarizerTimelineConfig(2, 0.0f); }));
    EXPECT_TRUE(refused([] { DiarizerTimelineConfig(2, std::numeric_limits<float>::quiet_NaN()); }));
    EXPECT_TRUE(refused([] {
        DiarizerTimelineConfig::make(2, 0.08f, 0.5f, 0.5f, -1, 0, 0, 0, std::nullopt, DiarizerActivityType::sigmoids, true);
    }));
    EXPECT_TRUE(refused([] {
        DiarizerTimelineConfig::make(2, 0.08f, 0.5f, 0.5f, 0, 0, 0, -3, std::nullopt, DiarizerActivityType::sigmoids, true);
    }));
    EXPECT_TRUE(refused([] { DiarizerTimelineConfig(2, 0.08f).setMinDurationOnSeconds(-0.5f); }));
    EXPECT_TRUE(refused([] { DiarizerTimelineConfig(2, 0.08f).setOffsetPadSeconds(std::numeric_limits<float>::infinity()); }));
    EXPECT_TRUE(refused([] { DiarizerTimelineConfig(2, 0.08f).setOnsetPadSeconds(1e30f); }));
    // A value assigned field by field is checked when a timeline takes it (no division by zero slots).
    EXPECT_TRUE(refused([] {
        DiarizerTimelineConfig config;
        config.numSpeakers = 0;
        DiarizerTimeline timeline(config);
    }));
}

TEST(DiarizerActivityTest, LogitTransformClampsAsymmetricallyIn32Bits) {
    EXPECT_NEAR(activityTransform(DiarizerActivityType::logits, 1.0f), 13.8023f, 1e-3);
    EXPECT_NEAR(activityTransform(DiarizerActivityType::logits, 0.0f), -13.8155f, 1e-3);
    EXPECT_EQ(activityTransform(DiarizerActivityType::logits, 0.5f), 0.0f);
    EXPECT_EQ(activityTransform(DiarizerActivityType::sigmoids, 0.7f), 0.7f);
    EXPECT_TRUE(std::isnan(activityTransform(DiarizerActivityType::logits, std::nanf(""))));
}

TEST(DiarizerSegmentTest, OverlapMergeEqualityAndOrder) {
    DiarizerSegment a(0, 10, 20, true, 0.08f, 0.8f), b(0, 20, 30, true, 0.08f, 0.4f);
    EXPECT_TRUE(a.overlaps(b));
    EXPECT_FALSE(a.overlaps(DiarizerSegment(0, 21, 30, true, 0.08f, 0)));
    DiarizerSegment longer(0, 20, 50, true, 0.08f, 0.4f);
    auto merged = a;
    merged.merge(longer);
    EXPECT_FLOAT_EQ(merged.activity, 0.5f);
    EXPECT_EQ(merged.startFrame, 10);
    EXPECT_EQ(merged.endFrame, 50);
    EXPECT_EQ(merged.id, a.id);

    DiarizerSegment same(0, 10, 20, false, 0.08f, 0.1f);
    EXPECT_EQ(a, same);
    EXPECT_NE(a.id, same.id);
    std::vector<DiarizerSegment> list{DiarizerSegment(1, 5, 9, true, 0.08f, 0), DiarizerSegment(0, 5, 12, true, 0.08f, 0),
                                      DiarizerSegment(0, 5, 9, true, 0.08f, 0)};
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list[0], DiarizerSegment(0, 5, 9, true, 0.08f, 0));
    EXPECT_EQ(list[1], DiarizerSegment(1, 5, 9, true, 0.08f, 0));
    EXPECT_EQ(list[2], DiarizerSegment(0, 5, 12, true, 0.08f, 0));

    auto timed = DiarizerSegment::fromTimes(2, 0.12f, 0.2f, true, 0.08f, 0.5f);
    EXPECT_EQ(timed.startFrame, 2);
    EXPECT_EQ(timed.endFrame, 3);
    EXPECT_EQ(timed.speakerLabel(), "Speaker 2");
    EXPECT_FLOAT_EQ(timed.duration(), 0.08f);
}

TEST(DiarizerSpeakerTest, LastSegmentPoppingAndNames) {
    DiarizerSpeaker speaker(quill::UUID(), 2);
    EXPECT_EQ(speaker.displayName(), "Speaker 2");
    speaker.appendSegment(DiarizerSegment(2, 10, 20, true, 0.08f, 0.5f));
    speaker.appendSegment(DiarizerSegment(2, 99, 120, true, 0.08f, 0.5f));
    ASSERT_TRUE(speaker.lastSegment());
    EXPECT_EQ(speaker.lastSegment()->startFrame, 99);
    EXPECT_FALSE(speaker.popLastSegment(int64_t(100)));
    EXPECT_EQ(speaker.finalizedSegmentCount(), 2);
    speaker.appendTentativeSegment(DiarizerSegment(2, 130, 140, false, 0.08f, 0.5f));
    EXPECT_EQ(speaker.lastSegment()->startFrame, 130);
    EXPECT_EQ(speaker.speechFrameCount(), 10 + 21 + 10);
    auto popped = speaker.popLastSegment(int64_t(100));
    ASSERT_TRUE(popped);
    EXPECT_EQ(popped->startFrame, 130);
    speaker.appendTentativeSegment(DiarizerSegment(2, 150, 160, false, 0.08f, 0.5f));
    speaker.finalizeSegments();
    auto finals = speaker.finalizedSegments();
    ASSERT_EQ(finals.size(), 3u);
    EXPECT_TRUE(finals.back().isFinalized);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 0);
    speaker.rename("Ada");
    EXPECT_EQ(speaker.displayName(), "Ada");
}

TEST(DiarizerChunkResultTest, ProbabilitiesOutsideTheBlockAreZero) {
    DiarizerChunkResult chunk(7, {0.1f, 0.2f, 0.3f, 0.4f}, 2, {0.9f, 0.8f}, 1);
    EXPECT_EQ(chunk.nextStartFrame(), 9);
    EXPECT_FLOAT_EQ(chunk.finalizedProbability(1, 1, 2), 0.4f);
    EXPECT_EQ(chunk.finalizedProbability(0, 2, 2), 0.0f);
    EXPECT_EQ(chunk.finalizedProbability(2, 0, 2), 0.0f);
    EXPECT_EQ(chunk.finalizedProbability(-1, 0, 2), 0.0f);
    EXPECT_FLOAT_EQ(chunk.tentativeProbability(1, 0, 2), 0.8f);
    EXPECT_EQ(chunk.tentativeProbability(0, 1, 2), 0.0f);
}

TEST(DiarizerTimelineTest, MisalignedBlocksThrowTheirTextAndChangeNothing) {
    DiarizerTimeline timeline(DiarizerTimelineConfig(4, 0.08f));
    timeline.update(std::vector<float>(8, 0.9f), std::vector<float>(4, 0.9f));
    const auto before = timeline.snapshot();
    try {
        timeline.update(std::vector<float>(4, 0.1f), std::vector<float>(10, 0.1f));
        FAIL() << "no error";
    } catch (const DiarizerTimelineError& e) {
        EXPECT_EQ(e.code(), DiarizerTimelineError::Code::misalignedTentativePredictions);
        EXPECT_EQ(e.count(), 10);
        EXPECT_EQ(e.speakerCount(), 4);
        EXPECT_STREQ(e.what(), "The number of tentative predictions (10) isn't a multiple of the speaker count (4).");
    }
    try {
        timeline.update(std::vector<float>(6, 0.1f), {});
        FAIL() << "no error";
    } catch (const DiarizerTimelineError& e) {
        EXPECT_STREQ(e.what(), "The number of finalized predictions (6) isn't a multiple of the speaker count (4).");
    }
    EXPECT_EQ(timeline.numFinalizedFrames(), before.numFinalizedFrames);
    EXPECT_EQ(timeline.finalizedPredictions(), before.finalizedPredictions);
    EXPECT_EQ(timeline.tentativePredictions(), before.tentativePredictions);
    EXPECT_EQ(timeline.speakers().at(0)->tentativeSegmentCount(), int64_t(before.speakers.at(0).tentativeSegments.size()));
}

// Single-slot segment forming: one row per rule of the segment passes.
TEST(DiarizerTimelineTest, SingleSlotSegmentRules) {
    struct Step {
        std::vector<float> finalized, tentative;
        std::vector<Frames> finalizedSegments, tentativeSegments;
    };
    struct Case {
        const char* name;
        int64_t onsetPad = 0, offsetPad = 0, minOn = 0, minOff = 0;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"one region", 0, 0, 0, 0, {{probs({0.2f, 0.7f, 0.9f, 0.4f, 0.1f}), {}, {{1, 3}}, {}}}},
        {"min off keeps the region pending, then merges",
         0, 0, 0, 2,
         {{probs({0.2f, 0.7f, 0.9f, 0.4f, 0.1f}), {}, {}, {{1, 3}}},
          {probs({0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}), {}, {{1, 6}}, {}}}},
        {"min off finalizes when the next onset is too far",
         0, 0, 0, 2,
         {{probs({0.2f, 0.7f, 0.9f, 0.4f, 0.1f}), {}, {}, {{1, 3}}},
          {probs({0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f}), {}, {{1, 3}, {6, 7}}, {}}}},
        {"onset threshold is strict, offset threshold inclusive",
         0, 0, 0, 0, {{probs({0.5f, 0.6f, 0.5f, 0.5f, 0.49f, 0.1f}), {}, {{1, 4}}, {}}}},
        {"min on drops a short region", 0, 0, 3, 0, {{probs({0.1f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f}), {}, {}, {}}}},
        {"min on keeps a pending segment a short region merged into",
         0, 0, 3, 5,
         {{probs({0.9f, 0.9f, 0.9f, 0.9f, 0.1f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}), {},
           {{0, 4}}, {}}}},
        {"pads", 1, 1, 0, 0,
         {{probs({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.9f, 0.9f, 0.9f, 0.1f, 0, 0, 0, 0}), {}, {{9, 14}}, {}}}},
        {"onset pad before the session start", 2, 0, 0, 0, {{probs({0.9f, 0.1f, 0.1f, 0.1f}), {}, {{-2, 1}}, {}}}},
        {"the open region of a finalized block becomes a tentative tail",
         0, 1, 0, 0, {{probs({0.1f, 0.9f, 0.9f}), {}, {}, {{1, 4}}}, {probs({0.9f, 0.1f, 0.1f, 0.1f}), {}, {{1, 5}}, {}}}},
        {"tentative frames continue the open region", 0, 0, 0, 0,
         {{probs({0.1f, 0.9f}), probs({0.9f, 0.1f}), {}, {{1, 3}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = DiarizerTimelineConfig::make(1, 0.08f, 0.5f, 0.5f, c.onsetPad, c.offsetPad, c.minOn, c.minOff,
                                                   std::nullopt, DiarizerActivityType::sigmoids, true);
        DiarizerTimeline timeline(config);
        std::vector<DiarizerSegment> allFinalized;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            auto update = timeline.update(c.steps[i].finalized, c.steps[i].tentative);
            allFinalized.insert(allFinalized.end(), update.finalizedSegments.begin(), update.finalizedSegments.end());
            expectFrames(update.tentativeSegments, c.steps[i].tentativeSegments);
            for (const auto& s : update.finalizedSegments) EXPECT_TRUE(s.isFinalized);
            for (const auto& s : update.tentativeSegments) EXPECT_FALSE(s.isFinalized);
        }
        expectFrames(allFinalized, c.steps.back().finalizedSegments);
        // What the speaker holds agrees with what the updates returned.
        if (!allFinalized.empty()) expectFrames(timeline.speakers().at(0)->finalizedSegments(), c.steps.back().finalizedSegments);
    }
}

TEST(DiarizerTimelineTest, ActivityIsTheMeanOfActiveFramesInBothTransforms) {
    DiarizerTimeline sig(oneSlot());
    auto update = sig.update(probs({0.2f, 0.7f, 0.9f, 0.4f, 0.1f}), {});
    ASSERT_EQ(update.finalizedSegments.size(), 1u);
    EXPECT_FLOAT_EQ(update.finalizedSegments[0].activity, 0.8f);

    auto config = DiarizerTimelineConfig::make(1, 0.08f, 0.5f, 0.5f, 0, 0, 0, 0, std::nullopt, DiarizerActivityType::logits, true);
    DiarizerTimeline logit(config);
    update = logit.update(probs({0.2f, 0.7f, 0.9f, 0.4f, 0.1f}), {});
    ASSERT_EQ(update.finalizedSegments.size(), 1u);
    EXPECT_NEAR(update.finalizedSegments[0].activity, 1.5223f, 1e-3);
}

TEST(DiarizerTimelineTest, StoredPredictionsAreBoundedAndQueriedByAbsoluteFrame) {
    auto config = DiarizerTimelineConfig::make(2, 0.08f, 0.5f, 0.5f, 0, 0, 0, 0, 2, DiarizerActivityType::sigmoids, true);
    DiarizerTimeline timeline(config);
    timeline.update(probs({0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f}), {});
    timeline.update(probs({0.6f, 0.7f, 0.8f, 0.9f}), probs({0.11f, 0.12f}));
    EXPECT_EQ(timeline.numFinalizedFrames(), 5);
    EXPECT_EQ(timeline.finalizedPredictions(), probs({0.6f, 0.7f, 0.8f, 0.9f}));
    EXPECT_TRUE(std::isnan(timeline.finalizedProbability(0, 2)));
    EXPECT_FLOAT_EQ(timeline.finalizedProbability(1, 4), 0.9f);
    EXPECT_TRUE(std::isnan(timeline.finalizedProbability(2, 4)));
    EXPECT_FLOAT_EQ(timeline.tentativeProbability(1, 5), 0.12f);
    EXPECT_TRUE(std::isnan(timeline.tentativeProbability(0, 6)));

    auto none = DiarizerTimelineConfig::make(1, 0.08f, 0.5f, 0.5f, 0, 0, 0, 0, 0, DiarizerActivityType::sigmoids, true);
    DiarizerTimeline keepsNothing(none);
    auto update = keepsNothing.update(probs({0.2f, 0.7f, 0.9f, 0.4f, 0.1f}), {});
    EXPECT_TRUE(keepsNothing.finalizedPredictions().empty());
    EXPECT_EQ(keepsNothing.numFinalizedFrames(), 5);
    expectFrames(update.finalizedSegments, {{1, 3}});
}

TEST(DiarizerTimelineTest, FinalizeMovesTentativeFramesAndSegments) {
    DiarizerTimeline timeline(oneSlot());
    timeline.update(probs({0.1f, 0.9f}), probs({0.9f, 0.9f, 0.1f}));
    EXPECT_EQ(timeline.speakers().at(0)->tentativeSegmentCount(), 1);
    timeline.finalize();
    EXPECT_EQ(timeline.numFinalizedFrames(), 5);
    EXPECT_EQ(timeline.numTentativeFrames(), 0);
    auto speaker = timeline.speakers().at(0);
    EXPECT_EQ(speaker->tentativeSegmentCount(), 0);
    auto finals = speaker->finalizedSegments();
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_TRUE(finals[0].isFinalized);
    EXPECT_EQ(finals[0].startFrame, 1);
    EXPECT_EQ(finals[0].endFrame, 4);
    EXPECT_NEAR(timeline.duration(), 0.4f, 1e-6);
}

TEST(DiarizerTimelineTest, SpeakerNamingPlacingAndRemoval) {
    DiarizerTimeline timeline(DiarizerTimelineConfig(4, 0.08f));
    timeline.nameSpeaker("A", 0);
    timeline.nameSpeaker("C", 2);
    auto named = timeline.nameSpeaker("B", std::nullopt);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->index(), 1);
    EXPECT_FALSE(timeline.nameSpeaker("X", 4));
    EXPECT_FALSE(timeline.nameSpeaker("X", -1));
    timeline.nameSpeaker("D", std::nullopt);
    EXPECT_FALSE(timeline.nameSpeaker("E", std::nullopt)); // every slot taken
    EXPECT_EQ(timeline.nameSpeaker(std::nullopt, 2)->displayName(), "Speaker 2");

    // A placed speaker takes over the open region of the slot it replaces.
    DiarizerTimeline live(DiarizerTimelineConfig(1, 0.08f));
    live.update(probs({0.1f, 0.9f}), probs({0.9f}));
    auto newcomer = std::make_shared<DiarizerSpeaker>(quill::UUID(), 7, "Grace");
    auto old = live.speakers().at(0);
    EXPECT_EQ(live.placeSpeaker(newcomer, 0, true), newcomer);
    EXPECT_EQ(newcomer->index(), 0);
    EXPECT_EQ(newcomer->tentativeSegmentCount(), 1);
    EXPECT_EQ(old->tentativeSegmentCount(), 0);
    EXPECT_EQ(live.removeSpeaker(0, true), newcomer);
    EXPECT_FALSE(live.removeSpeaker(0, true));
    EXPECT_FALSE(live.removeSpeaker(5, true));
}

TEST(DiarizerTimelineTest, RestoreKeepsOrDropsCurrentSpeakersAndRefusesOtherSlotCounts) {
    DiarizerTimeline timeline(DiarizerTimelineConfig(4, 0.08f));
    timeline.nameSpeaker("Ada", 0);
    const auto snapshot = timeline.snapshot();
    timeline.nameSpeaker("Late", 3);
    timeline.speakers().at(0)->rename("Renamed");

    timeline.restore(snapshot, true);
    EXPECT_TRUE(timeline.speakers().count(3));
    EXPECT_EQ(timeline.speakers().at(0)->name(), "Renamed");
    timeline.restore(snapshot, false);
    EXPECT_FALSE(timeline.speakers().count(3));
    EXPECT_EQ(timeline.speakers().at(0)->name(), "Ada");

    DiarizerTimeline other(DiarizerTimelineConfig(2, 0.08f));
    other.update(probs({0.9f, 0.1f}), {});
    const auto before = other.snapshot();
    try {
        other.restore(snapshot, false);
        FAIL() << "no error";
    } catch (const DiarizerTimelineError& e) {
        EXPECT_EQ(e.code(), DiarizerTimelineError::Code::incompatibleSnapshot);
    }
    EXPECT_EQ(other.numFinalizedFrames(), before.numFinalizedFrames);
    EXPECT_EQ(other.finalizedPredictions(), before.finalizedPredictions);
    EXPECT_THROW(DiarizerTimeline(snapshot, DiarizerTimelineConfig(2, 0.08f)), DiarizerTimelineError);
}

TEST(DiarizerTimelineTest, WithoutStoringSegmentsNoSpeakerAppears) {
    auto config = DiarizerTimelineConfig::make(1, 0.08f, 0.5f, 0.5f, 0, 0, 0, 0, std::nullopt, DiarizerActivityType::sigmoids, false);
    DiarizerTimeline timeline(config);
    auto update = timeline.update(probs({0.2f, 0.7f, 0.9f, 0.4f, 0.1f}), probs({0.9f}));
    EXPECT_EQ(update.finalizedSegments.size(), 1u);
    EXPECT_EQ(update.tentativeSegments.size(), 1u);
    EXPECT_TRUE(timeline.speakers().empty());
    EXPECT_FALSE(timeline.hasSegments());
}

TEST(DiarizerTimelineTest, ResetKeepsTheChosenSpeakers) {
    DiarizerTimeline timeline(DiarizerTimelineConfig(3, 0.08f));
    timeline.update(probs({0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f}), {});
    timeline.nameSpeaker("Named", 2);
    timeline.reset(DiarizerTimeline::KeptOnReset::namedSpeakers);
    EXPECT_EQ(timeline.speakers().size(), 1u);
    EXPECT_EQ(timeline.numFinalizedFrames(), 0);
    EXPECT_FALSE(timeline.hasSegments());
    timeline.update(probs({0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}), {});
    timeline.reset(true);
    EXPECT_EQ(timeline.speakers().size(), 2u);
    EXPECT_FALSE(timeline.hasSegments());
    timeline.reset(false);
    EXPECT_TRUE(timeline.speakers().empty());
}

TEST(DiarizerTimelineTest, SnapshotRestoreAndContinueEqualsAnUninterruptedRun) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> u(0, 1);
    const int64_t S = 3;
    std::vector<std::vector<float>> steps;
    for (int i = 0; i < 12; ++i) {
        std::vector<float> block(size_t(S * 5));
        for (auto& v : block) v = u(random) > 0.45f ? 0.8f : 0.2f;
        steps.push_back(block);
    }
    auto config = DiarizerTimelineConfig::make(S, 0.08f, 0.5f, 0.5f, 1, 1, 2, 2, std::nullopt, DiarizerActivityType::sigmoids, true);
    DiarizerTimeline whole(config), first(config);
    std::vector<DiarizerSegment> wholeFinal, splitFinal;
    for (size_t i = 0; i < steps.size(); ++i) {
        auto u1 = whole.update(steps[i], probs({0.9f, 0.1f, 0.9f}));
        wholeFinal.insert(wholeFinal.end(), u1.finalizedSegments.begin(), u1.finalizedSegments.end());
        if (i < 6) {
            auto u2 = first.update(steps[i], probs({0.9f, 0.1f, 0.9f}));
            splitFinal.insert(splitFinal.end(), u2.finalizedSegments.begin(), u2.finalizedSegments.end());
        }
    }
    DiarizerTimeline second(first.snapshot(), config);
    for (size_t i = 6; i < steps.size(); ++i) {
        auto u2 = second.update(steps[i], probs({0.9f, 0.1f, 0.9f}));
        splitFinal.insert(splitFinal.end(), u2.finalizedSegments.begin(), u2.finalizedSegments.end());
    }
    ASSERT_FALSE(wholeFinal.empty());
    EXPECT_EQ(framesOf(splitFinal).size(), framesOf(wholeFinal).size());
    EXPECT_EQ(splitFinal, wholeFinal);
    EXPECT_EQ(second.finalizedPredictions(), whole.finalizedPredictions());
    const auto a = second.snapshot(), b = whole.snapshot();
    EXPECT_EQ(a.scratches, b.scratches);
    for (int64_t s = 0; s < S; ++s) {
        if (!b.speakers.count(s)) continue;
        EXPECT_EQ(a.speakers.at(s).finalizedSegments, b.speakers.at(s).finalizedSegments);
        EXPECT_EQ(a.speakers.at(s).tentativeSegments, b.speakers.at(s).tentativeSegments);
    }
    // Segments of one slot never overlap beyond touching.
    for (const auto& [slot, speaker] : b.speakers)
        for (size_t i = 1; i < speaker.finalizedSegments.size(); ++i)
            EXPECT_LE(speaker.finalizedSegments[i - 1].endFrame, speaker.finalizedSegments[i].startFrame);
}

TEST(DiarizerTimelineTest, ReadersSeeConsistentStateDuringUpdates) {
    auto timeline = std::make_shared<DiarizerTimeline>(DiarizerTimelineConfig(4, 0.08f));
    std::atomic<bool> done{false};
    std::atomic<int64_t> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            const auto frames = timeline->numFinalizedFrames();
            const auto predictions = timeline->finalizedPredictions();
            EXPECT_EQ(predictions.size() % 4, 0u);
            EXPECT_GE(frames, 0);
            for (const auto& [slot, speaker] : timeline->speakers()) {
                for (const auto& s : speaker->finalizedSegments()) EXPECT_LE(s.startFrame, s.endFrame);
                (void)speaker->displayName();
            }
            (void)timeline->hasSegments();
            reads.fetch_add(1);
        }
    });
    for (int i = 0; i < 400; ++i) {
        std::vector<float> block(16);
        for (size_t j = 0; j < block.size(); ++j) block[j] = ((i + int(j)) % 5 < 2) ? 0.9f : 0.1f;
        timeline->update(block, std::vector<float>(8, 0.7f));
        if (i % 100 == 99) timeline->nameSpeaker("n" + std::to_string(i), std::nullopt);
    }
    // Let the reader make at least one pass over the final state.
    const auto seen = reads.load();
    while (reads.load() < seen + 2) std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_EQ(timeline->numFinalizedFrames(), 400 * 4);
}

TEST(DiarizerTimelineTest, FromPredictionsRebuildsAWholeRecording) {
    auto timeline = DiarizerTimeline::fromPredictions(probs({0.9f, 0.1f, 0.9f, 0.1f, 0.1f, 0.9f}), probs({0.1f, 0.9f}),
                                                      DiarizerTimelineConfig(2, 0.08f), true);
    EXPECT_EQ(timeline->numFinalizedFrames(), 4);
    auto speakers = timeline->speakers();
    ASSERT_EQ(speakers.size(), 2u);
    expectFrames(speakers.at(0)->finalizedSegments(), {{0, 2}});
    expectFrames(speakers.at(1)->finalizedSegments(), {{2, 4}});
    EXPECT_THROW(DiarizerTimeline::fromPredictions(probs({0.9f}), DiarizerTimelineConfig(2, 0.08f), true), DiarizerTimelineError);
}
