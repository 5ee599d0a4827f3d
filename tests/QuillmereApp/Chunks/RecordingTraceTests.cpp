#include <gtest/gtest.h>

#include "Brooksound/Shared/StringUtils.hpp"
#include "ChunkTestSupport.hpp"
#include "QuillmereApp/Services/Audio/RecordingPlan.hpp"
#include "QuillmereApp/Services/Audio/RecordingTailTrim.hpp"
#include "QuillmereApp/Services/Audio/RecordingTrace.hpp"

namespace quillmere {
namespace {

RecordingTrace::Chunk entry(double start, double end) {
    RecordingTrace::Chunk c;
    c.startSeconds = start;
    c.endSeconds = end;
    c.closeReason = "speechEnd";
    c.boundaryMode = "silero";
    c.vadCoverage = "complete";
    return c;
}

TEST(RecordingTrace, ChunkEntryFromAChunk) {
    auto chunk = testing::chunkOf(1.0, 16000);
    chunk.metadata.closeReason = RealtimeChunkCloseReason::hardMax;
    chunk.metadata.boundaryMode = RealtimeChunkBoundaryMode::levelOnly;
    chunk.metadata.vadEvidence.coverage = VadCoverageStatus::partial;
    chunk.metadata.vadExitThreshold = 0.6f;
    chunk.metadata.continuationOverlapSampleCount = 2560;
    chunk.vadWindows = {{{16000, 20096}, 0, 0.9f, true}, {{20096, 24192}, 0, 0.31234f, false}};
    auto c = RecordingTrace::Chunk::make(chunk, -0.5);
    EXPECT_EQ(c.index, 0);
    EXPECT_EQ(c.startSeconds, 1.0);
    EXPECT_EQ(c.endSeconds, 2.0);
    EXPECT_EQ(c.closeReason, "hardMax");
    EXPECT_EQ(c.boundaryMode, "levelOnly");
    EXPECT_EQ(c.vadCoverage, "partial");
    EXPECT_EQ(c.overlapSeconds, 0.16);
    EXPECT_EQ(c.receivedAtSeconds, 0.0);
    EXPECT_EQ(c.vadWindowCount, 2);
    EXPECT_EQ(c.lowVADWindowCount, 1);
    EXPECT_EQ(c.minimumVADProbability, 0.312);
    EXPECT_EQ(c.outcome, "pending");
    EXPECT_EQ(c.wordCount, std::nullopt);

    auto odd = testing::chunkOf(1.0, 16001);
    auto oddEntry = RecordingTrace::Chunk::make(odd, std::nullopt);
    EXPECT_EQ(oddEntry.startSeconds, 1.0);
    EXPECT_EQ(oddEntry.receivedAtSeconds, std::nullopt);
    EXPECT_EQ(oddEntry.vadWindowCount, 0);
    EXPECT_EQ(oddEntry.lowVADWindowCount, 0);
    EXPECT_FALSE(RecordingTrace::Chunk::make(odd, std::nullopt).minimumVADProbability);
}

TEST(RecordingTrace, BuiltTraceGoldenDocument) {
    RecordingCaptureStopResult stop;
    stop.fullSessionDurationSeconds = 3.00049;
    stop.fastChunkDroppedSpans = {{0.0, 1.0, 0.1234}, {2.0, 3.0, 0.2}};
    VadSessionStats stats;
    stats.windowCount = 12;
    stats.analyzedSampleCount = 40000;
    stats.provisionalSampleCount = 1000;
    stats.unknownSampleCount = 16;
    stats.failureCount = 1;
    stats.maximumPendingSampleCount = 8192;
    stats.health = VadDetectorHealth::degraded("backlog \"over\" 2.0 s");
    stop.recordingVADStats = stats;
    auto trace = RecordingTrace::make({entry(2.0, 3.0), entry(1.0, 2.0), entry(1.0, 1.5)},
                                      RecordingTrace::SpeechSettings{"balanced", 0.75, 420, 0.08}, stop, 16000);

    const auto golden = nlohmann::json::parse(R"({
      "version": 1,
      "recordingSeconds": 3.0,
      "speechSettings": {"preset": "balanced", "speechConfidenceThreshold": 0.75,
                         "requiredSilenceMilliseconds": 420, "silenceThreshold": 0.08},
      "chunks": [
        {"index": 0, "startSeconds": 1.0, "endSeconds": 1.5, "closeReason": "speechEnd", "boundaryMode": "silero",
         "vadCoverage": "complete", "overlapSeconds": 0.0, "outcome": "pending"},
        {"index": 1, "startSeconds": 1.0, "endSeconds": 2.0, "closeReason": "speechEnd", "boundaryMode": "silero",
         "vadCoverage": "complete", "overlapSeconds": 0.0, "outcome": "pending"},
        {"index": 2, "startSeconds": 2.0, "endSeconds": 3.0, "closeReason": "speechEnd", "boundaryMode": "silero",
         "vadCoverage": "complete", "overlapSeconds": 0.0, "outcome": "pending"}
      ],
      "droppedSpanCount": 2,
      "droppedPossibleSpeechSeconds": 0.323,
      "vad": {"analyzedSeconds": 2.5, "provisionalSeconds": 0.063, "unknownSeconds": 0.001, "windowCount": 12,
              "failureCount": 1, "timeoutCount": 0, "maximumPendingSeconds": 0.512, "isHealthy": false,
              "degradedReason": "backlog \"over\" 2.0 s"}
    })");
    EXPECT_EQ(trace.toJSON(), golden);
    EXPECT_EQ(RecordingTrace::fromJSONText(trace.encodedText()), trace);
    EXPECT_EQ(trace.chunkCount("pending"), 3);
    EXPECT_EQ(trace.chunkCount("silence"), 0);

    const auto pretty = trace.encodedText(true);
    EXPECT_EQ(pretty.substr(0, 4), "{\n  ");
    EXPECT_LT(pretty.find("\"chunks\""), pretty.find("\"droppedPossibleSpeechSeconds\""));
    EXPECT_LT(pretty.find("\"speechSettings\""), pretty.find("\"version\""));
}

TEST(RecordingTrace, BareTraceLeavesOptionalKeysOut) {
    RecordingCaptureStopResult stop;
    auto trace = RecordingTrace::make({}, std::nullopt, stop, 16000);
    const auto json = trace.toJSON();
    EXPECT_EQ(json, nlohmann::json::parse(
                        R"({"version":1,"chunks":[],"droppedSpanCount":0,"droppedPossibleSpeechSeconds":0.0})"));
    EXPECT_EQ(RecordingTrace::fromJSON(json), trace);
    EXPECT_EQ(std::hash<RecordingTrace>{}(RecordingTrace::fromJSON(json)), std::hash<RecordingTrace>{}(trace));

    // Finalization's fields survive a round trip too; null counts as absent.
    auto completed = RecordingTrace::make({entry(0, 1)}, std::nullopt, stop, 16000);
    completed.finalPath = "mergedChunks";
    completed.chunks[0].outcome = "transcribed";
    completed.chunks[0].transcribedAudioSeconds = 1.0;
    completed.chunks[0].transcriptionMilliseconds = 120;
    completed.chunks[0].wordCount = 4;
    completed.chunks[0].note = "retried \u2014 once";
    EXPECT_EQ(RecordingTrace::fromJSONText(completed.encodedText()), completed);
    auto withNull = completed.toJSON();
    withNull["vad"] = nullptr;
    withNull["chunks"][0]["note"] = nullptr;
    auto decoded = RecordingTrace::fromJSON(withNull);
    EXPECT_EQ(decoded.chunks[0].note, std::nullopt);
    EXPECT_EQ(decoded.vad, std::nullopt);
}

TEST(RecordingTrace, DegradedReasonIsCutAtCharacters) {
    struct Row {
        const char* name;
        std::string unit;
        std::size_t count;
        bool cut;
    };
    const std::vector<Row> rows = {
        {"ascii 200 kept", "a", 200, false},
        {"ascii 250", "a", 250, true},
        {"two-byte letters", "\u00e9", 250, true},
        {"emoji with modifier", "\U0001F44D\U0001F3FD", 201, true},
        {"combining sequence", "e\u0301", 250, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string reason;
        for (std::size_t i = 0; i < row.count; ++i) reason += row.unit;
        VadSessionStats stats;
        stats.health = VadDetectorHealth::degraded(reason);
        auto vad = RecordingTrace::VAD::make(stats, 16000);
        ASSERT_TRUE(vad.degradedReason);
        const auto characters = brooksound::StringUtils::characters(*vad.degradedReason);
        if (row.cut) {
            ASSERT_EQ(characters.size(), 200u);
            EXPECT_EQ(characters.back(), "\u2026");
        } else {
            EXPECT_EQ(*vad.degradedReason, reason);
        }
        RecordingTrace trace;
        trace.vad = vad;
        EXPECT_NO_THROW(trace.toJSON().dump());
        EXPECT_EQ(RecordingTrace::fromJSONText(trace.encodedText()), trace);
    }
}

TEST(RecordingTrace, UndecodableDocumentsFailAsAWhole) {
    const std::string valid = R"({"version":1,"chunks":[],"droppedSpanCount":0,"droppedPossibleSpeechSeconds":0})";
    ASSERT_NO_THROW(RecordingTrace::fromJSONText(valid));
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "[";
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"no chunks", R"({"version":1,"droppedSpanCount":0,"droppedPossibleSpeechSeconds":0})"},
        {"chunks not an array", R"({"version":1,"chunks":{},"droppedSpanCount":0,"droppedPossibleSpeechSeconds":0})"},
        {"version a string", R"({"version":"1","chunks":[],"droppedSpanCount":0,"droppedPossibleSpeechSeconds":0})"},
        {"chunk without outcome",
         R"({"version":1,"chunks":[{"index":0,"startSeconds":0,"endSeconds":1,"closeReason":"speechEnd",
             "boundaryMode":"silero","vadCoverage":"complete","overlapSeconds":0}],
             "droppedSpanCount":0,"droppedPossibleSpeechSeconds":0})"},
        {"vad without isHealthy",
         R"({"version":1,"chunks":[],"droppedSpanCount":0,"droppedPossibleSpeechSeconds":0,
             "vad":{"analyzedSeconds":0,"provisionalSeconds":0,"unknownSeconds":0,"windowCount":0,
                    "failureCount":0,"timeoutCount":0,"maximumPendingSeconds":0}})"},
        {"fractional count", R"({"version":1,"chunks":[],"droppedSpanCount":0.5,"droppedPossibleSpeechSeconds":0})"},
        {"settings of the wrong type",
         R"({"version":1,"speechSettings":"balanced","chunks":[],"droppedSpanCount":0,"droppedPossibleSpeechSeconds":0})"},
        {"invalid UTF-8", "{\"version\":1,\"finalPath\":\"\xC3\",\"chunks\":[],\"droppedSpanCount\":0,"
                          "\"droppedPossibleSpeechSeconds\":0}"},
        {"not JSON", "{\"version\":"},
        {"a bare array", "[]"},
        {"absurd nesting", deep},
    };
    for (const auto& [name, text] : rows) {
        SCOPED_TRACE(name);
        EXPECT_THROW(RecordingTrace::fromJSONText(text), RecordingTraceDecodingError);
    }
}

TEST(RecordingTailTrim, TrimsChunkTails) {
    const auto two = std::vector<RealtimeAudioChunk>{testing::chunkOf(1.0, 0), testing::chunkOf(1.0, 16000)};
    EXPECT_EQ(trimChunkTails(two, 0), two);
    EXPECT_EQ(trimChunkTails(two, -1), two);

    auto trimmed = trimChunkTails(two, 1.5);
    ASSERT_EQ(trimmed.size(), 1u);
    EXPECT_EQ(trimmed[0].samples.size(), 8000u);
    EXPECT_EQ(trimmed[0].endSamplePosition, 8000);
    EXPECT_DOUBLE_EQ(trimmed[0].endTimeSeconds, 0.5);
    EXPECT_EQ(trimmed[0].id, two[0].id);

    auto exact = trimChunkTails(two, 1.0);
    ASSERT_EQ(exact.size(), 1u);
    EXPECT_EQ(exact[0], two[0]);
    EXPECT_TRUE(trimChunkTails(two, 5).empty());

    RecordingTailTrim trim{quill::Clock::WallTime(std::chrono::seconds(100)), 0.8};
    EXPECT_DOUBLE_EQ(trim.secondsToTrim(quill::Clock::WallTime(std::chrono::milliseconds(100500))), 1.3);
    EXPECT_DOUBLE_EQ(trim.secondsToTrim(quill::Clock::WallTime(std::chrono::seconds(99))), 0.8);
}

TEST(RecordingTailTrim, TrailingSpeechCutSample) {
    // Speech for 2 s, then 1 s of silence: the last loud frame ends at 32000.
    std::vector<float> clip(48000, 0.0f);
    for (int i = 0; i < 32000; ++i) clip[std::size_t(i)] = (i % 2 ? 0.2f : -0.2f);
    EXPECT_EQ(trailingSpeechCutSample(clip, 16000, 0.025), 32000 + 4800);

    EXPECT_EQ(trailingSpeechCutSample(std::vector<float>(48000, 0.0f), 16000, 0.025), std::nullopt);
    EXPECT_EQ(trailingSpeechCutSample({}, 16000, 0.025), std::nullopt);
    EXPECT_EQ(trailingSpeechCutSample(clip, 0, 0.025), std::nullopt);

    // Loud up to 0.3 s before the end: the cut lands within the last frame, nothing is trimmed.
    std::vector<float> late(48000, 0.0f);
    for (int i = 0; i < 48000 - 4800 - 200; ++i) late[std::size_t(i)] = (i % 2 ? 0.2f : -0.2f);
    EXPECT_EQ(trailingSpeechCutSample(late, 16000, 0.025), std::nullopt);
}

} // namespace
} // namespace quillmere
