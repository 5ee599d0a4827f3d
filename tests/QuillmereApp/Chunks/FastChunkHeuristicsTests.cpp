#include <gtest/gtest.h>

#include <cmath>

#include "QuillmereApp/Services/Audio/FastChunkHeuristics.hpp"

namespace quillmere {
namespace {

TEST(FastChunkBoundary, LevelOnlyCloseReason) {
    using R = RealtimeChunkCloseReason;
    struct Row {
        const char* name;
        double duration, target, required, silence;
        bool speechEnd, confirmed;
        std::optional<R> expected;
    };
    const std::vector<Row> rows = {
        {"7.9 s with a speech end", 7.9, 8, 0.1, 5, true, true, std::nullopt},
        {"8.0 s with a speech end", 8.0, 8, 0.1, 0, true, false, R::speechEnd},
        {"below the 0.16 s floor", 8.0, 8, 0.1, 0.15, false, true, std::nullopt},
        {"at the floor", 8.0, 8, 0.1, 0.16, false, true, R::degradedLevelOnly},
        {"required silence above the floor", 8.0, 8, 0.4, 0.3, false, true, std::nullopt},
        {"unconfirmed 95 s with 0.12 s", 95, 8, 0.4, 0.12, false, false, R::degradedLevelOnly},
        {"unconfirmed 60 s with 0.25 s", 60, 8, 0.4, 0.25, false, false, R::degradedLevelOnly},
        {"unconfirmed 59 s with 0.49 s", 59, 8, 0.4, 0.49, false, false, std::nullopt},
        {"unconfirmed 59 s with 0.5 s", 59, 8, 0.4, 0.5, false, false, R::degradedLevelOnly},
        {"unconfirmed 24 s with 0.6 s", 24, 8, 0.4, 0.6, false, false, std::nullopt},
        {"NaN duration", std::nan(""), 8, 0.4, 5, true, true, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FastChunkBoundary boundary;
        boundary.hadSpeechEndEvent = row.speechEnd;
        boundary.isSpeechConfirmed = row.confirmed;
        boundary.levelSilenceDuration = row.silence;
        EXPECT_EQ(boundary.levelOnlyCloseReason(row.duration, row.target, row.required), row.expected);
    }
}

TEST(FastChunkHeuristics, FrameLevelsAndVoicedDuration) {
    const auto levels = rmsFrameLevels(std::vector<float>(1000, 0.5f), 16000, 0.025);
    ASSERT_EQ(levels.size(), 3u);
    for (float level : levels) EXPECT_NEAR(level, 0.5f, 1e-6);
    EXPECT_EQ(rmsFrameLength(16000, 0.025), 400);
    EXPECT_EQ(rmsFrameLength(16000, 0.00001), 1);
    EXPECT_EQ(rmsFrameLength(0, 0.025), 0);
    EXPECT_TRUE(rmsFrameLevels({1, 2}, 16000, 0).empty());

    // A short last frame carries its own level.
    auto mixed = std::vector<float>(800, 0.0f);
    mixed.insert(mixed.end(), 200, 0.2f);
    EXPECT_NEAR(rmsFrameLevels(mixed, 16000, 0.025).back(), 0.2f, 1e-6);

    std::vector<float> clip(16000, 0.0f);
    for (int i = 0; i < 8000; ++i) clip.push_back(0.1f * float(std::sin(2 * M_PI * 440 * i / 16000.0)));
    EXPECT_DOUBLE_EQ(voicedDurationSeconds(clip, 16000, 0.025), 0.5);
    EXPECT_DOUBLE_EQ(voicedDurationSeconds(clip, 0, 0.025), 0.0);
    EXPECT_DOUBLE_EQ(voicedDurationSeconds(mixed, 16000, 0.025), 200.0 / 16000);
}

TEST(FastChunkHeuristics, AdaptiveSpeechLevelThreshold) {
    EXPECT_FLOAT_EQ(adaptiveSpeechLevelThreshold({0, 0, 0}), 0.008f);
    EXPECT_FLOAT_EQ(adaptiveSpeechLevelThreshold({}), 0.008f);
    EXPECT_FLOAT_EQ(adaptiveSpeechLevelThreshold({0.01f}), 0.003f);
    EXPECT_FLOAT_EQ(adaptiveSpeechLevelThreshold({1.0f}), 0.008f);
    EXPECT_FLOAT_EQ(adaptiveSpeechLevelThreshold({0.0001f}), 0.0005f);
    // Five positive levels: index floor(4 * 0.75) = 3 of the sorted list, NaN and zero dropped.
    EXPECT_FLOAT_EQ(adaptiveSpeechLevelThreshold({0.02f, std::nanf(""), 0.01f, 0, 0.005f, 0.015f, 0.001f}),
                    0.015f * 0.3f);
}

TEST(FastChunkHeuristics, EmptyChunkTranscriptOutcome) {
    struct Row {
        double duration, voiced;
        bool retried, uncertain;
    };
    const std::vector<Row> rows = {
        {0.1, 0.1, false, false}, {1.4, 1.0, false, false}, {3.0, 0.1, false, false}, {3.0, 0.5, false, true},
        {3.0, 0.5, true, false},  {3.0, 1.2, true, true},   {1.9, 0.5, true, true},
    };
    for (const auto& row : rows) {
        auto outcome = emptyChunkTranscriptOutcome(row.duration, row.voiced, row.retried);
        EXPECT_EQ(outcome.isUncertain(), row.uncertain) << row.duration << " " << row.voiced << " " << row.retried;
        EXPECT_EQ(outcome.isConfirmedSilence(), !row.uncertain);
        if (row.uncertain)
            EXPECT_EQ(std::get<FastChunkTranscriptionOutcome::Uncertain>(outcome.value).reason,
                      "chunk returned an empty transcript");
    }
}

TEST(FastChunkHeuristics, ModelSets) {
    EXPECT_EQ(multilingualStreamingModelIDs().size(), 2u);
    EXPECT_TRUE(multilingualStreamingModelIDs().count("Brookworks/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML-560ms"));
    EXPECT_EQ(emptyChunkRetryModelIDs().size(), 3u);
    EXPECT_TRUE(emptyChunkRetryModelIDs().count("Brookworks/parakeet-tdt-0.6b-v3-coreml"));
    EXPECT_FALSE(emptyChunkRetryModelIDs().count("brookworks/parakeet-tdt-0.6b-v3-coreml"));

    FastChunkDroppedSpan nan{0, 1, std::nan("")};
    EXPECT_FALSE(nan == nan);
}

} // namespace
} // namespace quillmere
