#include <gtest/gtest.h>

#include <cmath>

#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Transcription/RealtimeChunkOrdering.hpp"

namespace quillmere {
namespace {

PendingRealtimeChunk pending(double start, double end, const char* id = nullptr) {
    RealtimeAudioChunk chunk;
    if (id) chunk.id = *quill::UUID::fromString(id);
    chunk.startTimeSeconds = start;
    chunk.endTimeSeconds = end;
    chunk.startSamplePosition = std::isfinite(start) ? std::int64_t(start * 16000) : 0;
    chunk.endSamplePosition = std::isfinite(end) ? std::int64_t(end * 16000) : 0;
    chunk.samples.assign(std::size_t(std::max<std::int64_t>(chunk.endSamplePosition - chunk.startSamplePosition, 0)), 0.0f);
    return PendingRealtimeChunk::from(chunk);
}

std::vector<double> starts(const std::vector<PendingRealtimeChunk>& list) {
    std::vector<double> out;
    for (const auto& p : list) out.push_back(p.chunk.startTimeSeconds);
    return out;
}

TEST(RealtimeChunkValidation, RateThenSamples) {
    struct Row {
        double rate;
        std::size_t samples;
        const char* error;
    };
    const std::vector<Row> rows = {
        {0, 0, "Recording failed: Realtime chunk has invalid sample rate."},
        {std::nan(""), 10, "Recording failed: Realtime chunk has invalid sample rate."},
        {-16000, 10, "Recording failed: Realtime chunk has invalid sample rate."},
        {16000, 0, "Recording failed: Realtime chunk is empty."},
        {16000, 1, nullptr},
    };
    for (const auto& row : rows) {
        RealtimeAudioChunk chunk;
        chunk.sampleRate = row.rate;
        chunk.samples.assign(row.samples, 0.1f);
        if (!row.error) {
            EXPECT_NO_THROW(validateRealtimeChunk(chunk));
            continue;
        }
        try {
            validateRealtimeChunk(chunk);
            ADD_FAILURE() << "accepted rate " << row.rate;
        } catch (const AppError& error) {
            EXPECT_EQ(error.errorDescription(), row.error);
        }
    }
}

TEST(RealtimeChunkOrdering, InsertsInChunkOrder) {
    std::vector<PendingRealtimeChunk> list;
    insertPendingChunkInOrder(pending(0, 1), list);
    insertPendingChunkInOrder(pending(1, 2), list);
    insertPendingChunkInOrder(pending(3, 4), list);
    EXPECT_EQ(starts(list), (std::vector<double>{0, 1, 3}));
    insertPendingChunkInOrder(pending(0.5, 1), list);
    EXPECT_EQ(starts(list), (std::vector<double>{0, 0.5, 1, 3}));
    insertPendingChunkInOrder(pending(1, 1.5), list); // same start, earlier end: before (1, 2)
    EXPECT_EQ(starts(list), (std::vector<double>{0, 0.5, 1, 1, 3}));
    EXPECT_EQ(list[2].chunk.endTimeSeconds, 1.5);
    insertPendingChunkInOrder(pending(std::nan(""), 0.2), list);
    EXPECT_TRUE(std::isnan(list.back().chunk.startTimeSeconds));
    // Nothing sorts before a NaN start either: a later chunk is appended after it (plain IEEE order).
    insertPendingChunkInOrder(pending(0.1, 0.2), list);
    EXPECT_EQ(list.back().chunk.startTimeSeconds, 0.1);
    EXPECT_EQ(list.size(), 7u);

    std::vector<RealtimeChunkTranscriptRecord> records;
    const char* high = "FFFFFFFF-0000-4000-8000-000000000000";
    const char* low = "0000000A-0000-4000-8000-000000000000";
    insertChunkTranscriptRecordInOrder({pending(2, 3, high).chunk, "b"}, records);
    insertChunkTranscriptRecordInOrder({pending(2, 3, low).chunk, "a"}, records);
    insertChunkTranscriptRecordInOrder({pending(2, 3, high).chunk, "c"}, records); // equal key: appended
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].text, "a");
    EXPECT_EQ(records[1].text, "b");
    EXPECT_EQ(records[2].text, "c");
}

TEST(RealtimeChunkOrdering, DropsOldestBeyondTheBudget) {
    std::vector<PendingRealtimeChunk> single = {pending(0, 90)};
    EXPECT_EQ(dropOldestPendingChunks(single, 60), 0);
    EXPECT_EQ(single.size(), 1u);

    std::vector<PendingRealtimeChunk> three = {pending(0, 30), pending(30, 60), pending(60, 90)};
    EXPECT_EQ(dropOldestPendingChunks(three, 60), 1);
    EXPECT_EQ(starts(three), (std::vector<double>{30, 60}));

    std::vector<PendingRealtimeChunk> many = {pending(0, 30), pending(30, 60), pending(60, 150)};
    EXPECT_EQ(dropOldestPendingChunks(many, 60), 2);
    EXPECT_EQ(starts(many), (std::vector<double>{60}));
}

TEST(RealtimeChunkOrdering, PreparedEvidence) {
    auto withWindows = pending(1, 2);
    withWindows.vadWindows = {{{16000, 20096}, 0, 0.9f, true}};
    withWindows.chunk.metadata.vadExitThreshold = 0.6f;
    auto negative = preparedChunkVadEvidence(withWindows, -5);
    EXPECT_EQ(negative.coverage, VadCoverageStatus::unavailable);
    EXPECT_EQ(negative.unknownSampleCount, 0);
    auto prepared = preparedChunkVadEvidence(withWindows, 8000);
    EXPECT_EQ(prepared.coverage, VadCoverageStatus::partial);
    EXPECT_EQ(prepared.analyzedSampleCount, 4096);
    EXPECT_EQ(prepared.unknownSampleCount, 8000 - 4096);

    auto plain = pending(1, 2);
    plain.chunk.metadata.vadEvidence.coverage = VadCoverageStatus::complete;
    plain.chunk.metadata.vadEvidence.analyzedSampleCount = 16000;
    EXPECT_EQ(preparedChunkVadEvidence(plain, 16000), plain.chunk.metadata.vadEvidence);
    EXPECT_EQ(preparedChunkVadEvidence(plain, 8000), ChunkVadEvidence{});
    plain.chunk.endSamplePosition += 1; // the span no longer matches the samples
    EXPECT_EQ(preparedChunkVadEvidence(plain, 16000), ChunkVadEvidence{});
}

} // namespace
} // namespace quillmere
