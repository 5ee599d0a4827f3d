#include <gtest/gtest.h>

#include "QuillmereApp/Transcription/FinalTranscriptSelection.hpp"
#include "QuillmereApp/Transcription/TranscriptWords.hpp"

namespace quillmere {
namespace {

TEST(TranscriptWords, DuplicateCountsAndSimilarity) {
    struct Dup {
        const char* text;
        std::int64_t count;
    };
    for (const auto& row : std::vector<Dup>{{"the the cat cat cat.", 3}, {"The, the", 1}, {"!! !!", 1}, {"", 0},
                                            {"word", 0}, {"Caf\u00e9 cafe\u0301", 1}}) {
        EXPECT_EQ(adjacentDuplicateWordCount(row.text), row.count) << row.text;
    }
    struct Sim {
        const char* a;
        const char* b;
        double similarity;
    };
    for (const auto& row : std::vector<Sim>{{"a b c", "a b d", 0.5}, {"a a b", "a b", 2.0 / 3.0},
                                            {"Hello, world", "hello world", 1.0}, {"", "anything", 0.0}}) {
        EXPECT_DOUBLE_EQ(transcriptWordSimilarity(row.a, row.b), row.similarity) << row.a << " / " << row.b;
    }
    EXPECT_EQ(comparisonWordForm("\u00abHELLO!\u00bb"), "hello");
    EXPECT_EQ(comparisonWordForm("..."), "...");
    EXPECT_EQ(transcriptWordCount(" a  b\nc "), 3);
}

RealtimeFinalTranscriptCandidate candidate(std::optional<std::string> language, std::int64_t words = 10,
                                           std::int64_t duplicates = 0) {
    RealtimeFinalTranscriptCandidate c;
    c.languageCode = std::move(language);
    c.wordCount = words;
    c.adjacentDuplicateWordCount = duplicates;
    return c;
}

TEST(FinalTranscriptSelection, LanguageMatchAndScores) {
    EXPECT_FALSE(languageMatchFavors(candidate("en"), candidate(std::nullopt), std::nullopt));
    EXPECT_TRUE(languageMatchFavors(candidate("en"), candidate(std::nullopt), "en-US"));
    EXPECT_TRUE(languageMatchFavors(candidate("en"), candidate("EN_gb"), "en"));
    EXPECT_FALSE(languageMatchFavors(candidate("en"), candidate("en"), "en"));

    struct Row {
        const char* name;
        RealtimeFinalTranscriptCandidate full, merged;
        std::optional<std::string> requested;
        bool stable, degraded;
        std::int64_t score;
    };
    const std::vector<Row> rows = {
        {"clean", candidate("en"), candidate("en"), "en", false, false, 74},
        {"five duplicate pairs", candidate("en", 10, 5), candidate("en"), "en", false, false, 62},
        {"two duplicate pairs", candidate("en", 10, 2), candidate("en"), "en", false, false, 66},
        {"different known language", candidate("de"), candidate("en"), "en", false, false, 64},
        {"unknown requested language", candidate("de"), candidate("en"), std::nullopt, false, false, 74},
        {"unknown full language", candidate(std::nullopt), candidate("en"), "en", false, false, 74},
        {"long full pass, stable merge", candidate("en", 18), candidate("en", 10), "en", true, false, 66},
        {"long full pass, degraded merge", candidate("en", 18), candidate("en", 10), "en", true, true, 74},
        {"long full pass, unstable merge", candidate("en", 18), candidate("en", 10), "en", false, false, 74},
        {"ratio exactly 1.7", candidate("en", 17), candidate("en", 10), "en", true, false, 74},
        {"everything", candidate("fr", 40, 9), candidate("en", 10), "en", true, false, 44},
    };
    for (auto row : rows) {
        row.merged.hasStableSpeechEndChunk = row.stable;
        row.merged.containsDegradedBoundaryChunk = row.degraded;
        EXPECT_EQ(fullSessionQualityScore(row.full, row.merged, row.requested), row.score) << row.name;
    }
}

TEST(FinalTranscriptSelection, ShortFullPassAndStopFlush) {
    const auto local = ResolvedTranscriptionTarget::local("Brookworks/parakeet-tdt-0.6b-v3-coreml");
    EXPECT_TRUE(qualifiesForShortFullPass(local, 14.9, true));
    EXPECT_FALSE(qualifiesForShortFullPass(local, 14.91, true));
    EXPECT_FALSE(qualifiesForShortFullPass(local, 0.0, true));
    EXPECT_FALSE(qualifiesForShortFullPass(local, std::nullopt, true));
    EXPECT_FALSE(qualifiesForShortFullPass(local, 5.0, false));
    EXPECT_FALSE(qualifiesForShortFullPass(
        ResolvedTranscriptionTarget::local("Brookworks/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML"), 5.0, true));
    RemoteTranscriptionTarget remote;
    EXPECT_FALSE(qualifiesForShortFullPass(ResolvedTranscriptionTarget::remote(remote), 5.0, true));

    FastChunkRuntime runtime;
    RecordingCaptureStopResult stop;
    stop.fullSessionAudioURL = "/tmp/session.wav";
    RealtimeAudioChunk flushed;
    flushed.metadata.closeReason = RealtimeChunkCloseReason::stopFlush;
    stop.fastChunkFlushedChunks = {flushed};
    EXPECT_TRUE(isStopFlushOnlyCapture(runtime, stop));
    auto speechEnd = stop;
    speechEnd.fastChunkFlushedChunks[0].metadata.closeReason = RealtimeChunkCloseReason::speechEnd;
    EXPECT_FALSE(isStopFlushOnlyCapture(runtime, speechEnd));
    auto two = stop;
    two.fastChunkFlushedChunks.push_back(flushed);
    EXPECT_FALSE(isStopFlushOnlyCapture(runtime, two));
    auto noFile = stop;
    noFile.fullSessionAudioURL.reset();
    EXPECT_FALSE(isStopFlushOnlyCapture(runtime, noFile));
    auto seen = runtime;
    seen.seenChunkIDs.insert(quill::UUID());
    EXPECT_FALSE(isStopFlushOnlyCapture(seen, stop));
}

TEST(FinalTranscriptSelection, FallbackAndMergedCandidate) {
    FastChunkRuntime runtime;
    EXPECT_FALSE(fastChunksNeedFullSessionFallback(runtime, "text"));
    EXPECT_TRUE(fastChunksNeedFullSessionFallback(runtime, ""));
    auto failed = runtime;
    failed.hadChunkTranscriptionFailure = true;
    EXPECT_TRUE(fastChunksNeedFullSessionFallback(failed, "text"));
    auto uncertain = runtime;
    uncertain.chunkOutcomes.emplace(quill::UUID(), FastChunkTranscriptionOutcome::transcribed());
    EXPECT_FALSE(fastChunksNeedFullSessionFallback(uncertain, "text"));
    uncertain.chunkOutcomes.emplace(quill::UUID(), FastChunkTranscriptionOutcome::uncertain("chunk returned an empty transcript"));
    EXPECT_TRUE(fastChunksNeedFullSessionFallback(uncertain, "text"));

    RealtimeMergedTranscriptSummary summary;
    summary.text = "one two three";
    summary.adjacentDuplicateWordCount = 0;
    summary.hasStableSpeechEndChunk = true;
    RealtimeChunkTranscriptRecord record;
    record.chunk.metadata.boundaryMode = RealtimeChunkBoundaryMode::levelOnly;
    summary.usedRecords = {record};
    RemoteTranscriptionTarget remote;
    runtime.target = ResolvedTranscriptionTarget::remote(remote);
    runtime.languageCode = "en";
    auto c = makeMergedChunksCandidate(summary, runtime, "remote-backend");
    EXPECT_EQ(c.source, RealtimeTranscriptSource::mergedChunks);
    EXPECT_EQ(c.backendID, "remote-backend");
    EXPECT_EQ(c.modelID, "remote:" + remote.configurationID.uuidString());
    EXPECT_EQ(c.modelID.size(), 7u + 36u);
    EXPECT_EQ(c.modelID, runtime.target.modelKey());
    EXPECT_EQ(c.languageCode, "en");
    EXPECT_EQ(c.wordCount, 3);
    EXPECT_TRUE(c.containsDegradedBoundaryChunk);
    runtime.detectedLanguageCode = "de";
    EXPECT_EQ(makeMergedChunksCandidate(summary, runtime, "b").languageCode, "de");
    EXPECT_EQ(ResolvedTranscriptionTarget::local("m").modelKey(), "m");
}

TEST(FinalTranscriptPath, RawValues) {
    const std::vector<std::string> names = {"finalOnly", "stopOnly", "merged", "verifyMerged",
                                            "verifyFullSession", "fallback", "shortFullPass", "repair"};
    const auto cases = allEnumCases<FinalTranscriptPath>();
    ASSERT_EQ(cases.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(enumName(cases[i]), names[i]);
        EXPECT_EQ(Json(names[i]).get<FinalTranscriptPath>(), cases[i]);
        EXPECT_EQ(Json(cases[i]), names[i]);
    }
    EXPECT_ANY_THROW(Json("Merged").get<FinalTranscriptPath>());
    EXPECT_ANY_THROW(Json("").get<FinalTranscriptPath>());
}

} // namespace
} // namespace quillmere
