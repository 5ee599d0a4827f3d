#include <gtest/gtest.h>

#include "Platform/Concurrency.hpp"
#include "Platform/Log/UnifiedLog.hpp"
#include "QuillmereApp/Session/SessionRuntime.hpp"

namespace quillmere {
namespace {

SessionRuntime standardRuntime() {
    SessionRuntime r;
    r.capture.value = CaptureRuntime::Standard{"/tmp/quillmere-x.wav"};
    return r;
}

SessionRuntime managedRuntime(bool fastChunk, std::optional<PreviewRuntime> preview) {
    SessionRuntime r;
    CaptureRuntime::Managed managed;
    if (fastChunk) managed.finalization.value = FastChunkRuntime{};
    managed.preview = std::move(preview);
    r.capture.value = std::move(managed);
    return r;
}

PendingRealtimeChunk pendingAt(double start) {
    RealtimeAudioChunk chunk;
    chunk.startTimeSeconds = start;
    chunk.samples = {0.1f};
    return PendingRealtimeChunk::from(chunk);
}

TEST(SessionRuntime, MissingSubRecordsAnswerMissingAndChangeNothing) {
    struct Row {
        const char* name;
        SessionRuntime runtime;
        bool hasChunked, hasStreaming, hasFast;
    };
    std::vector<Row> rows;
    rows.push_back({"standard", standardRuntime(), false, false, false});
    rows.push_back({"managed, streaming preview", managedRuntime(false, StreamingPreviewRuntime{}), false, true, false});
    rows.push_back({"managed, no preview", managedRuntime(false, std::nullopt), false, false, false});
    rows.push_back({"managed, fast chunks, chunked preview", managedRuntime(true, ChunkedPreviewRuntime{}), true, false, true});
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto& r = row.runtime;
        const auto before = r.capture.modeDescription();
        EXPECT_EQ(r.incrementDroppedPreviewChunkCount().has_value(), row.hasChunked);
        EXPECT_EQ(r.incrementEmptyTranscriptChunkCount(), !row.hasChunked);
        EXPECT_EQ(r.incrementTooShortPreparedChunkCount(), !row.hasChunked);
        EXPECT_EQ(r.clearPreviewChunkProcessorTask(), !row.hasChunked);
        EXPECT_EQ(r.dequeuePendingPreviewChunk().has_value(), row.hasChunked);
        EXPECT_EQ(r.mutateChunkedPreviewRuntime([](ChunkedPreviewRuntime& p) { return p.droppedChunkCount; }).has_value(),
                  row.hasChunked);
        EXPECT_EQ(r.setLatestStreamingPreviewText("hi"), !row.hasStreaming);
        EXPECT_EQ(r.storeStreamingPreviewText("hi there").has_value(), row.hasStreaming);
        EXPECT_EQ(r.clearStreamingPreviewStartupTask(), !row.hasStreaming);
        EXPECT_EQ(r.clearFastChunkProcessorTask(), !row.hasFast);
        EXPECT_EQ(r.dequeuePendingFastChunk().has_value(), row.hasFast);
        EXPECT_EQ(r.mutateFastChunkRuntime([](FastChunkRuntime& f) { return f.seenChunkIDs.size(); }).has_value(),
                  row.hasFast);
        EXPECT_EQ(r.capture.modeDescription(), before);
        if (row.hasStreaming) EXPECT_EQ(r.streamingPreview()->latestPreviewText, "hi there");
    }
    auto standard = standardRuntime();
    standard.fallBackToChunkedPreview("m", std::nullopt, {}, nullptr);
    EXPECT_EQ(standard.capture.modeDescription(), "standard");
    auto streaming = managedRuntime(false, StreamingPreviewRuntime{});
    streaming.fallBackToChunkedPreview("m", "en", {}, nullptr);
    ASSERT_TRUE(streaming.chunkedPreview());
    EXPECT_EQ(streaming.chunkedPreview()->modelID, "m");
}

TEST(SessionRuntime, QueuesAndCounters) {
    auto r = managedRuntime(true, ChunkedPreviewRuntime{});
    r.fastChunk()->pendingChunks = {pendingAt(0), pendingAt(1), pendingAt(2)};
    auto first = r.dequeuePendingFastChunk();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->first.chunk.startTimeSeconds, 0);
    EXPECT_EQ((*first)->second, 2u);

    r.chunkedPreview()->chunkProcessorTask = quill::spawn([]() -> asio::awaitable<void> { co_return; });
    auto empty = r.dequeuePendingPreviewChunk();
    ASSERT_TRUE(empty);
    EXPECT_FALSE(*empty);
    EXPECT_FALSE(r.chunkedPreview()->chunkProcessorTask);
    EXPECT_FALSE(r.clearPreviewChunkProcessorTask());

    EXPECT_EQ(r.incrementDroppedPreviewChunkCount(), 1);
    EXPECT_EQ(r.incrementDroppedPreviewChunkCount(), 2);
}

TEST(SessionRuntime, CancelAllTasksCancelsInOrderAndTearsDownOnce) {
    auto clock = std::make_shared<quill::VirtualClock>();
    auto sleeper = [clock]() {
        return quill::spawn([clock]() -> asio::awaitable<void> { co_await clock->sleepSeconds(3600); });
    };
    auto r = managedRuntime(true, StreamingPreviewRuntime{});
    r.tasks.recordingMeter = sleeper();
    r.tasks.level = sleeper();
    r.tasks.previewChunks = sleeper();
    r.tasks.fastChunks = sleeper();
    r.streamingPreview()->startupTask = sleeper();
    r.fastChunk()->chunkProcessorTask = sleeper();
    r.recordingSoundSessionTask =
        quill::spawn([]() -> asio::awaitable<std::optional<RecordingSoundSessionState>> { co_return std::nullopt; });
    const std::vector<quill::Task<void>> all = {*r.tasks.recordingMeter, *r.tasks.level, *r.tasks.previewChunks,
                                                *r.tasks.fastChunks, *r.streamingPreview()->startupTask,
                                                *r.fastChunk()->chunkProcessorTask};
    int teardowns = 0;
    bool meterCancelledFirst = false, levelStillRunning = false;
    const auto meter = all[0], level = all[1];
    r.tasks.eventTeardown = [&, meter, level] {
        ++teardowns;
        meterCancelledFirst = meter.isCancelled();
        levelStillRunning = !level.isCancelled();
    };

    r.cancelAllTasks();
    r.cancelAllTasks();
    EXPECT_EQ(teardowns, 1);
    EXPECT_TRUE(meterCancelledFirst);
    EXPECT_TRUE(levelStillRunning);
    for (const auto& task : all) EXPECT_THROW(task.get(), quill::CancellationError);
    EXPECT_FALSE(r.tasks.recordingMeter || r.tasks.level || r.tasks.previewChunks || r.tasks.fastChunks);
    EXPECT_FALSE(r.streamingPreview()->startupTask);
    EXPECT_FALSE(r.fastChunk()->chunkProcessorTask);
    EXPECT_TRUE(r.recordingSoundSessionTask);
}

TEST(SessionRuntime, ModeDescriptions) {
    StreamingPreviewRuntime nemotron;
    nemotron.previewStrategy = RealtimePreviewStrategy::nemotronMultilingualRealtimePreview;
    StreamingPreviewRuntime parakeet;
    parakeet.previewStrategy = RealtimePreviewStrategy::parakeetUnifiedEnglishPreview;
    EXPECT_EQ(standardRuntime().capture.modeDescription(), "standard");
    EXPECT_EQ(managedRuntime(false, std::nullopt).capture.modeDescription(), "managed:finalOnly:none");
    EXPECT_EQ(managedRuntime(true, ChunkedPreviewRuntime{}).capture.modeDescription(), "managed:fastChunk:chunkedModelPreview");
    EXPECT_EQ(managedRuntime(false, nemotron).capture.modeDescription(), "managed:finalOnly:nemotronMultilingualRealtimePreview");
    EXPECT_EQ(managedRuntime(true, parakeet).capture.modeDescription(), "managed:fastChunk:parakeetUnifiedEnglishPreview");
}

TEST(SessionRuntime, DebugLogBuildsNothingWhenOff) {
    const auto saved = quill::UnifiedLog::minimumEnabledType();
    std::vector<quill::LogRecord> entries;
    quill::UnifiedLog::setSinkForTesting([&](const quill::LogRecord& r) { entries.push_back(r); });
    int built = 0;
    auto message = [&] {
        ++built;
        return std::string("stop requested session=1 mode=standard");
    };
    quill::UnifiedLog::setMinimumEnabledType(quill::LogType::info);
    sessionDebugLog(message);
    EXPECT_EQ(built, 0);
    quill::UnifiedLog::setMinimumEnabledType(quill::LogType::debug);
    sessionDebugLog(message);
    EXPECT_EQ(built, 1);
    quill::UnifiedLog::setSinkForTesting({});
    quill::UnifiedLog::setMinimumEnabledType(saved);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].category, "session");
    EXPECT_TRUE(entries[0].isPrivate);
}

} // namespace
} // namespace quillmere
