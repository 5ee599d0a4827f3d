#include "ChunkQueueFixture.hpp"
#include "QuillmereApp/Services/Audio/FastChunkHeuristics.hpp"

namespace quillmere::testing {
namespace {

// Loud for the first `speechSeconds`, silent after.
RealtimeAudioChunk speechThenSilence(double seconds, double speechSeconds) {
    auto chunk = makeChunk(0, seconds, 0.0f);
    std::fill(chunk.samples.begin(), chunk.samples.begin() + std::ptrdiff_t(speechSeconds * 16000), 0.3f);
    return chunk;
}

const FastChunkRuntime& fastOf(SessionRuntime& runtime) { return *runtime.fastChunk(); }

TEST(ChunkTranscription, TooShortPreviewChunkIsDropped) {
    Queues q;
    q.insertChunkedPreview();
    q.preview(makeChunk(0, 0.119));
    q.waitPreview();
    EXPECT_TRUE(q.transcribedIDs().empty());
    EXPECT_EQ(q.linesContaining("dropped chunk session=" + q.session() + " count=1 reason=prepared audio too short").size(),
              1u);
    EXPECT_EQ(q.current().chunkedPreview()->tooShortPreparedChunkCount, 1);
}

TEST(ChunkTranscription, FastChunksThatAreSilence) {
    struct Row {
        const char* name;
        RealtimeAudioChunk chunk;
        std::string note;
    };
    auto silentFlush = makeChunk(0, 2, 0.0f);
    silentFlush.metadata.closeReason = RealtimeChunkCloseReason::stopFlush;
    const std::vector<Row> rows{{"0.1 s", makeChunk(0, 0.1), "prepared chunk is shorter than 0.120s"},
                                {"silent stop flush", silentFlush, "stop flush has no speech energy"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Queues q;
        q.insertFastChunk();
        q.fast(row.chunk);
        q.waitFast();
        EXPECT_TRUE(q.transcribedIDs().empty());
        auto runtime = q.current();
        const auto& fast = fastOf(runtime);
        EXPECT_TRUE(fast.chunkOutcomes.at(row.chunk.id).isConfirmedSilence());
        EXPECT_EQ(fast.chunkTraces.at(row.chunk.id).outcome, "silence");
        EXPECT_EQ(fast.chunkTraces.at(row.chunk.id).note, row.note);
        EXPECT_FALSE(fast.hadChunkTranscriptionFailure);
        EXPECT_EQ(q.linesContaining("fast chunk silence session=" + q.session() + " id=" + row.chunk.id.uuidString() +
                                    " reason=" + row.note)
                      .size(),
                  1u);
    }
}

TEST(ChunkTranscription, StopFlushIsTrimmedAfterItsLastSpeech) {
    struct Row {
        const char* name;
        double speechSeconds;
        std::size_t transcribedSamples;
        bool trimmed;
    };
    const std::vector<Row> rows{{"speech ends at 1.0 s", 1.0, 20'800, true}, {"speech to the end", 3.0, 48'000, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Queues q;
        q.insertFastChunk();
        auto chunk = speechThenSilence(3.0, row.speechSeconds);
        chunk.metadata.closeReason = RealtimeChunkCloseReason::stopFlush;
        chunk.metadata.vadEvidence.lastPositiveSampleEnd =
            chunk.startSamplePosition + std::int64_t(row.speechSeconds * 16000);
        q.fast(chunk);
        q.waitFast();
        std::lock_guard lock(q.t->mutex);
        ASSERT_EQ(q.t->requests.size(), 1u);
        EXPECT_EQ(q.t->requests[0].samples.size(), row.transcribedSamples);
        EXPECT_EQ(q.linesContaining("trimmed stop flush session=" + q.session() + " from=3.000s to=1.300s").size(),
                  row.trimmed ? 1u : 0u);
        EXPECT_TRUE(q.linesContaining("trimmed stop flush").empty() != row.trimmed);
    }
}

TEST(ChunkTranscription, EmptyFastChunkTranscripts) {
    const auto retrying = *emptyChunkRetryModelIDs().begin();
    struct Row {
        const char* name;
        double seconds;
        double speechSeconds;
        std::string modelID;
        bool silence;
    };
    const std::vector<Row> rows{{"1.0 s", 1.0, 1.0, "other-model", true},
                                {"3.0 s with 2.0 s of energy", 3.0, 2.0, "other-model", false},
                                {"2.5 s with 0.5 s from a retrying model", 2.5, 0.5, retrying, true},
                                {"2.5 s with 0.5 s from another model", 2.5, 0.5, "other-model", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Queues q;
        q.insertFastChunk(row.modelID);
        q.t->answer = [](const SampleTranscriptionRequest&) { return Transcript{"", std::nullopt, {}}; };
        auto chunk = speechThenSilence(row.seconds, row.speechSeconds);
        q.fast(chunk);
        q.waitFast();
        auto runtime = q.current();
        const auto& fast = fastOf(runtime);
        EXPECT_EQ(fast.chunkOutcomes.at(chunk.id).isConfirmedSilence(), row.silence);
        EXPECT_EQ(fast.hadChunkTranscriptionFailure, !row.silence);
        const auto& note = fast.chunkTraces.at(chunk.id).note;
        ASSERT_TRUE(note.has_value());
        EXPECT_EQ(note->rfind("chunk returned an empty transcript (duration=", 0), 0u) << *note;
        EXPECT_NE(note->find(std::string("retried=") + (row.modelID == retrying ? "true" : "false")), std::string::npos);
        EXPECT_TRUE(fast.chunkTraces.at(chunk.id).transcriptionMilliseconds.has_value());
    }
}

TEST(ChunkTranscription, EmptyTranscriptErrorIsClassifiedNotAFailure) {
    Queues q;
    q.insertFastChunk();
    q.t->answer = [](const SampleTranscriptionRequest&) -> Transcript {
        throw AppError::emptyTranscript("No speech");
    };
    auto chunk = makeChunk(0, 1.0);
    q.fast(chunk);
    q.waitFast();
    auto runtime = q.current();
    EXPECT_TRUE(fastOf(runtime).chunkOutcomes.at(chunk.id).isConfirmedSilence());
}

TEST(ChunkTranscription, LongTextsAreCutInLogsAndNotes) {
    Queues q;
    q.insertFastChunk();
    std::string text;
    for (int i = 0; i < 12; ++i) text += std::string("segment") + char('a' + i) + "x ";
    text.pop_back();
    text += "y"; // 120 characters, twelve different words
    q.t->answer = [text](const SampleTranscriptionRequest&) { return Transcript{text, std::nullopt, {}}; };
    auto spoken = makeChunk(0, 1);
    q.fast(spoken);
    q.waitFast();
    auto logged = q.linesContaining("fast chunk transcribed session=" + q.session());
    ASSERT_EQ(logged.size(), 1u);
    const auto opening = logged[0].find("duration=1.000s text=\"");
    ASSERT_NE(opening, std::string::npos) << logged[0];
    const auto shown = logged[0].substr(opening + 22);
    EXPECT_EQ(shown.size(), 84u) << shown; // 80 characters, "..." and the closing quote
    EXPECT_EQ(shown.substr(80), "...\"");

    const std::string longMessage(250, 'e');
    q.t->answer = [longMessage](const SampleTranscriptionRequest&) -> Transcript {
        throw std::runtime_error(longMessage);
    };
    auto failing = makeChunk(1, 1);
    q.fast(failing);
    q.waitFast();
    auto runtime = q.current();
    const auto& fast = fastOf(runtime);
    EXPECT_TRUE(fast.hadChunkTranscriptionFailure);
    const auto note = *fast.chunkTraces.at(failing.id).note;
    EXPECT_EQ(note, ("chunk transcription failed (" + longMessage).substr(0, 199) + "…");
    EXPECT_EQ(fast.chunkTraces.at(failing.id).outcome, "failed");
    const auto& outcome = fast.chunkOutcomes.at(failing.id);
    ASSERT_TRUE(outcome.isUncertain());
    EXPECT_EQ(std::get<FastChunkTranscriptionOutcome::Uncertain>(outcome.value).reason,
              "chunk transcription failed (" + longMessage + ")");
    // The transcribed chunk keeps its record and trace.
    EXPECT_EQ(fast.chunkTraces.at(spoken.id).outcome, "transcribed");
    EXPECT_EQ(fast.chunkTraces.at(spoken.id).wordCount, 12);
    EXPECT_EQ(fast.chunkTraces.at(spoken.id).transcribedAudioSeconds, 1.0);
    ASSERT_EQ(fast.chunkTranscriptRecords.size(), 1u);
    EXPECT_EQ(fast.chunkTranscriptRecords[0].languageCode, "en");
}

TEST(ChunkTranscription, PreviewTranscriptionFailureDropsTheChunk) {
    Queues q;
    q.insertChunkedPreview();
    q.t->answer = [](const SampleTranscriptionRequest&) -> Transcript { throw std::runtime_error("engine down"); };
    q.preview(makeChunk(0, 1));
    q.waitPreview();
    EXPECT_EQ(q.linesContaining("count=1 reason=transcription failed (engine down)").size(), 1u);
    std::lock_guard lock(q.t->mutex);
    EXPECT_TRUE(q.t->previews.empty());
}

} // namespace
} // namespace quillmere::testing
