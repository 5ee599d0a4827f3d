#include <gtest/gtest.h>

#include "Brooksound/Diarization/OfflineSortformer.hpp"
#include "Support/TempDir.hpp"
#include "TinySortformer.hpp"

using namespace brooksound;
using namespace diartest;
namespace fs = std::filesystem;
using Precision = ModelNames::Sortformer::ModelPrecision;

TEST(OfflineSortformerConfigTest, FixedShapeStoredValuesAndCopies) {
    const auto& d = OfflineSortformerConfig::defaults();
    EXPECT_EQ(d, OfflineSortformerConfig(Precision::fp16, 100));
    EXPECT_EQ(d.windowOutputFrames, 384);
    EXPECT_EQ(d.numSpeakers, 4);
    EXPECT_EQ(d.melFeatures, 128);
    EXPECT_EQ(d.windowMelFrames(), 3072);
    EXPECT_EQ(d.frameDurationSeconds(), 0.08f);
    for (auto overlap : {int64_t(0), int64_t(-5), int64_t(384), int64_t(1000)}) {
        OfflineSortformerConfig c(Precision::palettized, overlap);
        EXPECT_EQ(c.overlapOutputFrames, overlap);
        EXPECT_EQ(c.precision, Precision::palettized);
        EXPECT_EQ(c.windowMelFrames(), 3072);
        EXPECT_EQ(c.frameDurationSeconds(), 0.08f);
    }
    auto copy = OfflineSortformerConfig::defaults();
    copy.overlapOutputFrames = 50;
    EXPECT_EQ(copy.overlapOutputFrames, 50);
    EXPECT_EQ(OfflineSortformerConfig::defaults().overlapOutputFrames, 100);
}

TEST(OfflineSortformerPlanTest, WindowPlans) {
    struct Case {
        const char* name;
        int64_t overlap, melFrames;
        std::vector<OfflineWindowPlan::Window> windows;
        int64_t total, clampedOverlap;
    };
    const Case cases[] = {
        {"shorter than a window", 100, 1000, {{0, 1000, 0, 125}}, 125, 100},
        {"exactly a window, no overlap", 0, 3072, {{0, 3072, 0, 384}}, 384, 0},
        {"exactly a window with overlap", 100, 3072, {{0, 3072, 0, 384}, {2272, 800, 284, 100}}, 384, 100},
        {"overlap beyond the window", 500, 3072, {{0, 3072, 0, 384}, {8, 3064, 1, 383}}, 384, 383},
        {"last window shorter, rounded up", 0, 3072 + 13, {{0, 3072, 0, 384}, {3072, 13, 384, 2}}, 386, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = planOfflineWindows(OfflineSortformerConfig(Precision::fp16, c.overlap), c.melFrames);
        EXPECT_EQ(plan.totalFrames, c.total);
        EXPECT_EQ(plan.overlapFrames, c.clampedOverlap);
        ASSERT_EQ(plan.windows.size(), c.windows.size());
        for (size_t i = 0; i < c.windows.size(); ++i) {
            EXPECT_EQ(plan.windows[i].startMel, c.windows[i].startMel);
            EXPECT_EQ(plan.windows[i].lengthMel, c.windows[i].lengthMel);
            EXPECT_EQ(plan.windows[i].outStart, c.windows[i].outStart);
            EXPECT_EQ(plan.windows[i].validOut, c.windows[i].validOut);
        }
    }
}

TEST(OfflineSortformerPlanTest, OverlapMatchingAndAveraging) {
    // Two slots; window 1 starts at row 3 and repeats rows 3..5 with its speakers swapped.
    OfflinePredictionMerger merger(9, 2, 3);
    const std::vector<float> w0 = {0.9f, 0.1f, 0.8f, 0.2f, 0.7f, 0.1f, 0.9f, 0.0f, 0.1f, 0.8f, 0.2f, 0.6f};
    merger.add(0, 0, 6, w0);
    const std::vector<float> w1 = {0.0f, 0.9f, 0.8f, 0.1f, 0.6f, 0.2f, 0.3f, 0.5f, 0.4f, 0.6f, 0.2f, 0.1f};
    merger.add(1, 3, 6, w1);
    const auto& m = merger.matrix();
    EXPECT_FLOAT_EQ(m[3 * 2 + 0], (0.9f + 0.9f) * 0.5f);
    EXPECT_FLOAT_EQ(m[3 * 2 + 1], 0.0f);
    EXPECT_FLOAT_EQ(m[4 * 2 + 1], (0.8f + 0.8f) * 0.5f);
    EXPECT_FLOAT_EQ(m[5 * 2 + 0], (0.2f + 0.2f) * 0.5f);
    EXPECT_FLOAT_EQ(m[5 * 2 + 1], (0.6f + 0.6f) * 0.5f);
    EXPECT_FLOAT_EQ(m[6 * 2 + 0], 0.5f); // not covered before: written as the swapped window gives it
    EXPECT_FLOAT_EQ(m[6 * 2 + 1], 0.3f);
    EXPECT_FLOAT_EQ(m[0], 0.9f);

    // A third window averages in with weight one half.
    OfflinePredictionMerger three(1, 1, 0);
    three.add(0, 0, 1, std::vector<float>{0.2f});
    three.add(1, 0, 1, std::vector<float>{0.6f});
    three.add(2, 0, 1, std::vector<float>{1.0f});
    EXPECT_FLOAT_EQ(three.matrix()[0], ((0.2f + 0.6f) / 2 + 1.0f) / 2);

    // Equal similarities (a silent overlap) keep the identity.
    EXPECT_EQ(bestSpeakerPermutation(std::vector<float>(8, 0.0f), std::vector<float>(8, 0.5f), 2, 4),
              (std::vector<int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(bestSpeakerPermutation({}, {}, 0, 3), (std::vector<int64_t>{0, 1, 2}));
    // Four slots, a rotation is undone.
    std::vector<float> prev(4 * 4, 0.0f), cur(4 * 4, 0.0f);
    for (int f = 0; f < 4; ++f) {
        prev[size_t(f * 4 + f)] = 1.0f;
        cur[size_t(f * 4 + (f + 1) % 4)] = 1.0f;
    }
    EXPECT_EQ(bestSpeakerPermutation(prev, cur, 4, 4), (std::vector<int64_t>{3, 0, 1, 2}));
}

TEST(OfflineSortformerDiarizerTest, WholeRecordingInOverlappingWindows) {
    quill::testing::TempDir dir{"wt-diar-offline-"};
    writeTinyOfflineSortformer(dir.path() / "offline.mlmodelc");
    OfflineSortformerDiarizer diarizer;
    EXPECT_EQ(diarizer.timelineConfig().frameDurationSeconds, 0.08f);
    EXPECT_EQ(diarizer.timelineConfig().numSpeakers, 4);
    EXPECT_THROW(diarizer.process(Clip().tone(kToneA, 1.0).samples), SortformerError);
    diarizer.initialize(dir.path() / "offline.mlmodelc", quill::ml::MLComputeUnits::cpuOnly);
    ASSERT_TRUE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.process(std::vector<float>{})->numFrames(), 0);

    // 20 s of A, then 16 s of B: two windows, the second starting at 22.72 s.
    auto timeline = diarizer.process(Clip().tone(kToneA, 20.0).tone(kToneB, 16.0).samples);
    EXPECT_EQ(timeline->numFinalizedFrames(), (((36 * 16000 + 112) / 160 + 1) + 7) / 8);
    auto speakers = timeline->speakers();
    ASSERT_TRUE(speakers.count(0) && speakers.count(1));
    const auto a = speakers.at(0)->finalizedSegments(), b = speakers.at(1)->finalizedSegments();
    // The zero-filled end of the last window may light the very last frame (a tiny model reads no length).
    ASSERT_GE(a.size(), 1u);
    if (a.size() > 1) {
        EXPECT_GE(a[1].startFrame, timeline->numFinalizedFrames() - 1);
    }
    ASSERT_EQ(b.size(), 1u);
    EXPECT_NEAR(a[0].startTime(), 0.0, 0.1);
    EXPECT_NEAR(a[0].endTime(), 20.0, 0.2);
    EXPECT_NEAR(b[0].startTime(), 20.0, 0.2);
    EXPECT_NEAR(b[0].endTime(), 36.0, 0.2);
    EXPECT_FALSE(speakers.count(2));

    // The last window's missing frames are zeros in the model input.
    OfflineSortformerModels models = OfflineSortformerModels::load(OfflineSortformerConfig(), dir.path() / "offline.mlmodelc",
                                                                   quill::ml::MLComputeUnits::cpuOnly);
    std::vector<float> mel(20 * 128, 3.0f);
    const auto probs = models.predict(mel, 20);
    EXPECT_EQ(probs.size(), size_t(384 * 4));
    const auto input = models.melArray->toFloats();
    EXPECT_EQ(std::count(input.begin(), input.end(), 3.0f), 20 * 128);
    EXPECT_EQ(models.melLengthArray->value(0), 20);
}
