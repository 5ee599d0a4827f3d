#include <gtest/gtest.h>

#include <cmath>

#include "ChunkTestSupport.hpp"
#include "QuillmereApp/Services/Audio/RealtimeChunk.hpp"

namespace quillmere {
namespace {

TEST(RealtimePreviewUpdate, JoinsTrimmedTexts) {
    struct Row {
        const char* name;
        std::string committed, unstable;
        std::vector<std::string> chunks;
        std::string text, committedOut, unstableOut;
        std::vector<std::string> chunksOut;
    };
    const std::vector<Row> rows = {
        {"padded committed word", "  hello  ", "", {}, "hello", "hello", "", {}},
        {"unstable word with newline", "", "there\n", {}, "there", "", "there", {}},
        {"latin words get one space", "Hello", "world", {}, "Hello world", "Hello", "world", {}},
        {"CJK joined directly", "\u4f60\u597d", "\u4e16\u754c", {}, "\u4f60\u597d\u4e16\u754c", "\u4f60\u597d",
         "\u4e16\u754c", {}},
        {"Hangul after leading spaces", "   \ud55c", "\uad6d", {}, "\ud55c\uad6d", "\ud55c", "\uad6d", {}},
        {"both empty", " ", "\n", {}, "", "", "", {}},
        {"chunk texts trimmed, empties dropped", "", "", {"a ", "  ", "", "b"}, "", "", "", {"a", "b"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto update = RealtimePreviewUpdate::make(row.committed, row.unstable, row.chunks,
                                                  RealtimePreviewPhase::previewing,
                                                  RealtimePreviewStrategy::chunkedModelPreview);
        EXPECT_EQ(update.text, row.text);
        EXPECT_EQ(update.committedText, row.committedOut);
        EXPECT_EQ(update.unstableText, row.unstableOut);
        EXPECT_EQ(update.chunkTexts, row.chunksOut);
        EXPECT_EQ(update.phase, RealtimePreviewPhase::previewing);
    }
}

TEST(RealtimeAudioChunk, DurationFloorsTheRateAtOne) {
    auto chunk = testing::chunkOf(3.0);
    EXPECT_DOUBLE_EQ(chunk.duration(), 3.0);
    chunk.sampleRate = 0.5;
    EXPECT_DOUBLE_EQ(chunk.duration(), 48000.0);
    chunk.sampleRate = -7;
    EXPECT_DOUBLE_EQ(chunk.duration(), 48000.0);

    RealtimeChunkDescriptor descriptor(testing::chunkOf(1.5, 16000));
    EXPECT_DOUBLE_EQ(descriptor.duration, 1.5);
    EXPECT_EQ(descriptor.startSamplePosition, 16000);
    EXPECT_EQ(descriptor.endSamplePosition, 40000);
    EXPECT_DOUBLE_EQ(descriptor.endTimeSeconds, 2.5);
}

TEST(RealtimeAudioChunk, EqualityIsMemberwiseAndNaNNeverEqual) {
    auto chunk = testing::chunkOf(0.5);
    auto copy = chunk;
    EXPECT_EQ(chunk, copy);
    copy.metadata.vadEvidence.speechActiveAtEnd = false;
    EXPECT_NE(chunk, copy);

    chunk.metadata.vadExitThreshold = std::nanf("");
    const auto sameNaN = chunk;
    EXPECT_FALSE(chunk == sameNaN);
}

TEST(RealtimeChunkLabels, RawValuesAreCaseSensitive) {
    EXPECT_EQ(enumFromName<RealtimeChunkCloseReason>("degradedLevelOnly"), RealtimeChunkCloseReason::degradedLevelOnly);
    EXPECT_EQ(enumFromName<RealtimeChunkCloseReason>("SpeechEnd"), std::nullopt);
    EXPECT_EQ(enumFromName<RealtimePreviewStrategy>("nemotronMultilingualRealtimePreview"),
              RealtimePreviewStrategy::nemotronMultilingualRealtimePreview);

    Json json = RealtimeChunkCloseReason::hardMax;
    EXPECT_EQ(json, "hardMax");
    EXPECT_EQ(Json("levelOnly").get<RealtimeChunkBoundaryMode>(), RealtimeChunkBoundaryMode::levelOnly);
    EXPECT_ANY_THROW(Json("stopflush").get<RealtimeChunkCloseReason>());
    EXPECT_ANY_THROW(Json(3).get<RealtimePreviewPhase>());
    EXPECT_EQ(Json("legacyFallback").get<RealtimePreviewPhase>(), RealtimePreviewPhase::legacyFallback);
}

TEST(RealtimeSileroBoundary, ClearingAndMarkingSpeech) {
    RealtimeSileroBoundary hardMax;
    hardMax.pendingCloseReason = RealtimeChunkCloseReason::hardMax;
    hardMax.speechEndSample = 4000;
    hardMax.clearPendingSpeechEnd();
    EXPECT_EQ(hardMax.pendingCloseReason, RealtimeChunkCloseReason::hardMax);
    EXPECT_EQ(hardMax.speechEndSample, std::nullopt);

    RealtimeSileroBoundary speechEnd;
    speechEnd.pendingCloseReason = RealtimeChunkCloseReason::speechEnd;
    speechEnd.speechEndSample = 4000;
    speechEnd.markSpeechStart();
    EXPECT_TRUE(speechEnd.hadSpeechStartEvent);
    EXPECT_TRUE(speechEnd.isSpeechConfirmed);
    EXPECT_EQ(speechEnd.pendingCloseReason, std::nullopt);
    EXPECT_EQ(speechEnd.speechEndSample, std::nullopt);
}

TEST(FastChunkTranscriptionOutcome, CarriesTheUncertainReason) {
    auto outcome = FastChunkTranscriptionOutcome::uncertain("chunk returned an empty transcript");
    ASSERT_TRUE(outcome.isUncertain());
    EXPECT_EQ(std::get<FastChunkTranscriptionOutcome::Uncertain>(outcome.value).reason,
              "chunk returned an empty transcript");
    EXPECT_TRUE(FastChunkTranscriptionOutcome::confirmedSilence().isConfirmedSilence());
}

} // namespace
} // namespace quillmere
