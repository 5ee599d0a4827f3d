#include <gtest/gtest.h>

#include "Brooksound/ASR/AsrManager.hpp"
#include "Brooksound/ASR/TinyAsrFamily.hpp"
#include "QuillmereApp/Transcription/ChunkTranscriptMerge.hpp"
#include "QuillmereApp/Transcription/FinalTranscriptSelection.hpp"
#include "QuillmereApp/Transcription/RealtimeChunkOrdering.hpp"
#include "QuillmereApp/Transcription/TranscriptWords.hpp"
#include "Support/TempDir.hpp"

namespace quillmere {
namespace {

using namespace brooksound;

TEST(ChunkMergeEndToEnd, ChunksSharingAudioMergeIntoTheWholeClip) {
    quill::testing::TempDir dir{"merge-e2e-"};
    const auto options = asrtest::cycleOptions(AsrModelVersion::v2);
    asrtest::writeTinyFamily(dir / "family", options);
    AsrManager manager(ASRConfig::defaultConfig(), asrtest::loadTinyFamily(dir / "family", options));

    const auto clip = asrtest::cycle(8).samples; // eight seconds, one tone a second
    auto transcribe = [&](std::int64_t lo, std::int64_t hi) {
        TdtDecoderState state(2);
        std::vector<float> samples(clip.begin() + lo, clip.begin() + hi);
        return asrtest::await(manager.transcribeSamples(std::move(samples), state)).text;
    };
    const std::string whole = transcribe(0, std::int64_t(clip.size()));
    ASSERT_EQ(whole, "hello world w3 w4 w5 w6 w7");

    // Two chunks sharing 1.5 s of audio (3.0 s ... 4.5 s), recorded out of order.
    struct Cut {
        std::int64_t lo, hi;
        RealtimeChunkCloseReason reason;
        bool continuation;
    };
    const std::vector<Cut> cuts = {{48000, 128000, RealtimeChunkCloseReason::speechEnd, true},
                                   {0, 72000, RealtimeChunkCloseReason::hardMax, false}};
    std::vector<RealtimeChunkTranscriptRecord> records;
    for (const auto& cut : cuts) {
        RealtimeAudioChunk chunk;
        chunk.samples.assign(clip.begin() + cut.lo, clip.begin() + cut.hi);
        chunk.startSamplePosition = cut.lo;
        chunk.endSamplePosition = cut.hi;
        chunk.startTimeSeconds = double(cut.lo) / 16000;
        chunk.endTimeSeconds = double(cut.hi) / 16000;
        chunk.metadata.closeReason = cut.reason;
        chunk.metadata.usedContinuationTail = cut.continuation;
        chunk.metadata.continuationOverlapSampleCount = cut.continuation ? 24000 : 0;
        ASSERT_NO_THROW(validateRealtimeChunk(chunk));
        RealtimeChunkTranscriptRecord record;
        record.chunk = RealtimeChunkDescriptor(chunk);
        record.text = transcribe(cut.lo, cut.hi);
        record.wordCount = transcriptWordCount(record.text);
        record.adjacentDuplicateWordCount = adjacentDuplicateWordCount(record.text);
        insertChunkTranscriptRecordInOrder(record, records);
    }
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, "hello world w3 w4");
    EXPECT_EQ(records[1].text, "w3 w4 w5 w6 w7");

    const auto merged = mergeRealtimeChunkTranscripts(records);
    EXPECT_EQ(merged.text, whole);
    EXPECT_EQ(merged.adjacentDuplicateWordCount, 0);
    EXPECT_EQ(merged.usedRecords.size(), 2u);
    EXPECT_TRUE(merged.hasStableSpeechEndChunk);

    FastChunkRuntime runtime;
    runtime.target = ResolvedTranscriptionTarget::local("tiny-cycle");
    const auto mergedCandidate = makeMergedChunksCandidate(merged, runtime, "brook");
    RealtimeFinalTranscriptCandidate full;
    full.source = RealtimeTranscriptSource::fullSession;
    full.backendID = "brook";
    full.modelID = "tiny-cycle";
    full.text = whole;
    full.wordCount = transcriptWordCount(whole);
    full.adjacentDuplicateWordCount = adjacentDuplicateWordCount(whole);
    EXPECT_EQ(mergedCandidate.wordCount, full.wordCount);
    EXPECT_DOUBLE_EQ(transcriptWordSimilarity(mergedCandidate.text, full.text), 1.0);
    // Same words, no language on either side: nothing favours the full pass, which scores the maximum.
    EXPECT_EQ(fullSessionQualityScore(full, mergedCandidate, "en"), 74);
    EXPECT_FALSE(languageMatchFavors(full, mergedCandidate, "en"));
    EXPECT_FALSE(languageMatchFavors(mergedCandidate, full, "en"));
}

} // namespace
} // namespace quillmere
