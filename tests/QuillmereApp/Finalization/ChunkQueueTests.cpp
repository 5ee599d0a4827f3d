#include "ChunkQueueFixture.hpp"

namespace quillmere::testing {
namespace {

TEST(ChunkQueues, RepeatedPreviewChunkIsQueuedOnce) {
    Queues q;
    q.insertChunkedPreview();
    auto chunk = makeChunk(0, 1);
    q.preview(chunk);
    q.preview(chunk);
    q.waitPreview();
    EXPECT_EQ(q.transcribedIDs(), std::vector<quill::UUID>{chunk.id});
    EXPECT_EQ(q.linesContaining("deduped repeated chunk session=" + q.session() + " id=" + chunk.id.uuidString()).size(),
              1u);
}

TEST(ChunkQueues, PreviewBacklogKeepsALongSingleChunkAndDropsTheOldestBeyondSixtySeconds) {
    Queues q;
    q.insertChunkedPreview();
    auto gate = q.occupyProcessor(false);
    q.preview(makeChunk(10, 61));
    EXPECT_EQ(q.current().chunkedPreview()->pendingChunks.size(), 1u);
    EXPECT_EQ(q.current().chunkedPreview()->droppedChunkCount, 0);

    Queues r;
    r.insertChunkedPreview();
    auto gate2 = r.occupyProcessor(false);
    auto first = makeChunk(10, 25), second = makeChunk(35, 25), third = makeChunk(60, 25);
    r.preview(first);
    r.preview(second);
    EXPECT_EQ(r.current().chunkedPreview()->droppedChunkCount, 0);
    r.preview(third);
    auto preview = *r.current().chunkedPreview();
    EXPECT_EQ(preview.droppedChunkCount, 1);
    ASSERT_EQ(preview.pendingChunks.size(), 2u);
    EXPECT_EQ(preview.pendingChunks[0].chunk.id, second.id);
    EXPECT_EQ(r.linesContaining("dropped chunk session=" + r.session() +
                                " count=1 reason=preview backlog exceeded 60.000s").size(),
              1u);
    gate->wake();
    gate2->wake();
    q.waitPreview();
    r.waitPreview();
}

TEST(ChunkQueues, OutOfOrderChunksAreTranscribedInChunkOrder) {
    Queues q;
    q.insertChunkedPreview();
    auto gate = q.occupyProcessor(false);
    auto late = makeChunk(20, 1), early = makeChunk(10, 2), earlyShorter = makeChunk(10, 1);
    q.preview(late);
    q.preview(early);
    q.preview(earlyShorter);
    gate->wake();
    q.waitPreview();
    auto ids = q.transcribedIDs();
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(std::vector<quill::UUID>(ids.begin() + 1, ids.end()),
              (std::vector<quill::UUID>{earlyShorter.id, early.id, late.id}));
    // The records follow the chunk order too, and the last update shows them merged.
    auto preview = *q.current().chunkedPreview();
    ASSERT_EQ(preview.chunkTranscriptRecords.size(), 4u);
    EXPECT_EQ(preview.chunkTranscriptRecords[1].chunk.id, earlyShorter.id);
    std::lock_guard lock(q.t->mutex);
    ASSERT_FALSE(q.t->previews.empty());
    EXPECT_EQ(q.t->previews.back().phase, RealtimePreviewPhase::previewing);
    EXPECT_EQ(q.t->previews.back().strategy, RealtimePreviewStrategy::chunkedModelPreview);
    EXPECT_FALSE(q.t->previews.back().text.empty());
}

TEST(ChunkQueues, EmptyPreviewChunkIsDroppedAndItsIdStaysSeen) {
    Queues q;
    q.insertChunkedPreview();
    auto empty = makeChunk(0, 0);
    q.preview(empty);
    EXPECT_EQ(q.linesContaining("dropped chunk session=" + q.session() +
                                " count=1 reason=chunk spooling failed (Recording failed: Realtime chunk is empty.)")
                  .size(),
              1u);
    auto again = makeChunk(0, 1);
    again.id = empty.id;
    q.preview(again);
    q.waitPreview();
    EXPECT_TRUE(q.transcribedIDs().empty());
    EXPECT_EQ(q.current().chunkedPreview()->droppedChunkCount, 1);
}

TEST(ChunkQueues, ADrainedQueueStartsANewProcessorAndAnIdleWaitIsSilent) {
    Queues q;
    q.insertChunkedPreview();
    q.waitPreview();
    EXPECT_TRUE(q.linesContaining("waiting for chunk processing").empty());
    q.preview(makeChunk(0, 1));
    q.waitPreview();
    EXPECT_FALSE(q.current().chunkedPreview()->chunkProcessorTask.has_value());
    q.preview(makeChunk(1, 1));
    q.waitPreview();
    EXPECT_EQ(q.linesContaining("started chunk processor session=" + q.session()).size(), 2u);
    EXPECT_EQ(q.linesContaining("chunk queue drained session=" + q.session()).size(), 2u);
    EXPECT_EQ(q.transcribedIDs().size(), 2u);
}

TEST(ChunkQueues, StreamDropReports) {
    struct Row {
        const char* name;
        std::int64_t count;
        bool fast;
        bool streaming;
        std::vector<std::string> expectedLines;
    };
    const std::vector<Row> rows{
        {"zero preview drops", 0, false, false, {}},
        {"three preview drops",
         3,
         false,
         false,
         {"count=1 reason=preview chunk stream overflowed", "count=2 reason=preview chunk stream overflowed",
          "count=3 reason=preview chunk stream overflowed"}},
        {"streaming preview", 2, false, true, {}},
        {"one fast drop", 1, true, false, {"reason=fast chunk stream exceeded the bounded audio backlog (1 chunk(s) dropped)"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Queues q;
        if (row.fast) {
            q.insertFastChunk();
        } else if (row.streaming) {
            q.insert(CaptureRuntime{CaptureRuntime::Managed{{}, PreviewRuntime(StreamingPreviewRuntime{})}});
        } else {
            q.insertChunkedPreview();
        }
        run([&]() { return q.coordinator->reportDroppedStreamChunks(row.count, row.fast, q.sessionID); });
        std::vector<std::string> reported;
        for (auto& line : q.lines())
            if (line.rfind("dropped chunk", 0) == 0 || line.rfind("fast chunk failure", 0) == 0) reported.push_back(line);
        ASSERT_EQ(reported.size(), row.expectedLines.size());
        for (std::size_t i = 0; i < reported.size(); ++i)
            EXPECT_NE(reported[i].find(q.session() + " " + row.expectedLines[i]), std::string::npos) << reported[i];
        auto runtime = q.current();
        if (row.fast) {
            EXPECT_TRUE(runtime.fastChunk()->hadChunkTranscriptionFailure);
        } else if (!row.streaming) {
            EXPECT_EQ(runtime.chunkedPreview()->droppedChunkCount, row.count);
        }
    }
}

TEST(ChunkQueues, FastBacklogAcceptsExactlyTwoHundredFortySeconds) {
    Queues q;
    q.insertFastChunk();
    auto gate = q.occupyProcessor(true);
    q.fast(makeChunk(1, 200));
    q.fast(makeChunk(201, 40));
    auto over = makeChunk(241, 0.5);
    q.fast(over);
    auto fast = *q.current().fastChunk();
    EXPECT_EQ(fast.pendingChunks.size(), 2u);
    EXPECT_TRUE(fast.hadChunkTranscriptionFailure);
    const auto& outcome = fast.chunkOutcomes.at(over.id);
    ASSERT_TRUE(outcome.isUncertain());
    EXPECT_EQ(std::get<FastChunkTranscriptionOutcome::Uncertain>(outcome.value).reason,
              "fast chunk workload exceeded the bounded audio backlog");
    EXPECT_EQ(fast.chunkTraces.at(over.id).outcome, "failed");
    EXPECT_EQ(q.linesContaining("fast chunk failure session=" + q.session() +
                                " reason=fast chunk workload exceeded the bounded audio backlog")
                  .size(),
              1u);
    gate->wake();
    q.waitFast();
    EXPECT_EQ(q.linesContaining("fast chunk wait finished session=" + q.session()).size(), 1u);
    EXPECT_EQ(q.transcribedIDs().size(), 3u);
}

TEST(ChunkQueues, FastChunkFailuresReachOnlyFastChunkCaptures) {
    struct Row {
        const char* name;
        std::optional<CaptureRuntime> capture;
    };
    std::vector<Row> rows{{"standard", CaptureRuntime{CaptureRuntime::Standard{"/tmp/x.wav"}}},
                          {"final only", CaptureRuntime{CaptureRuntime::Managed{}}},
                          {"no runtime", std::nullopt}};
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        Queues q;
        if (row.capture) q.insert(*row.capture);
        run([&]() { return q.coordinator->reportDroppedStreamChunks(2, true, q.sessionID); });
        auto chunk = makeChunk(0, 1);
        q.fast(chunk);
        q.waitFast();
        EXPECT_TRUE(q.linesContaining("fast chunk failure").empty());
        EXPECT_TRUE(q.transcribedIDs().empty());
        EXPECT_EQ(q.linesContaining("ignored fast chunk for stale session id=" + q.session()).size(), 1u);
        if (row.capture) EXPECT_EQ(q.current().fastChunk(), nullptr);
    }
}

// A managed session started with a fast-chunk plan and a chunked preview; the test keeps capture's callbacks.
struct CapturedCallbacks {
    Queues q;
    std::mutex mutex;
    TranscriptionSessionCoordinatorDependencies::ChunkCallback previewChunk;
    TranscriptionSessionCoordinatorDependencies::ChunkCallback fastChunk;

    CapturedCallbacks() {
        auto d = scriptedDependencies(q.script);
        d.transcribeSamples = [t = q.t](SampleTranscriptionRequest request) -> asio::awaitable<TranscriptionResult> {
            {
                std::lock_guard lock(t->mutex);
                t->requests.push_back(request);
            }
            co_return TranscriptionResult{"scripted", Transcript{"hello there", std::nullopt, {}}};
        };
        d.startManagedCapture = [this](RecordingCaptureSessionConfiguration,
                                       TranscriptionSessionCoordinatorDependencies::LevelCallback,
                                       TranscriptionSessionCoordinatorDependencies::ChunkCallback preview,
                                       TranscriptionSessionCoordinatorDependencies::ChunkCallback fast)
            -> asio::awaitable<void> {
            std::lock_guard lock(mutex);
            previewChunk = preview;
            fastChunk = fast;
            co_return;
        };
        d.stopManagedCapture = []() -> asio::awaitable<RecordingCaptureStopResult> {
            co_return RecordingCaptureStopResult{};
        };
        q.coordinator = std::make_shared<Coordinator>(d);
        SessionStartRequest request;
        RealtimePreviewOptions preview;
        preview.modelID = "preview-model";
        preview.previewStrategy = RealtimePreviewStrategy::chunkedModelPreview;
        request.recordingPlan.previewOptions = preview;
        request.recordingPlan.fastChunkOptions = FastChunkRecordingOptions{};
        request.sessionID = q.sessionID;
        // Events do not matter here: a sink that takes them and goes on.
        SessionEventSink ignore = [](SessionEvent) -> asio::awaitable<void> { co_return; };
        run([&]() {
            return q.coordinator->handleCommandWithEventSink(SessionCommand{SessionCommand::StartRecording{request}},
                                                             ignore);
        });
    }
    // Calls the callbacks from a thread of their own, as capture does.
    void fromCapture(std::function<void()> calls) { std::thread(std::move(calls)).join(); }
    void cancel() {
        run([&]() { return q.coordinator->handleCommand(SessionCommand{SessionCommand::Cancel{q.sessionID}}); });
    }
};

TEST(ChunkQueues, CaptureCallbacksFeedBothQueues) {
    CapturedCallbacks c;
    ASSERT_TRUE(c.previewChunk && c.fastChunk);
    auto previewChunk = makeChunk(0, 1), fastChunk = makeChunk(0, 2);
    c.fromCapture([&] {
        c.previewChunk(previewChunk);
        c.fastChunk(fastChunk);
    });
    waitUntil([&] { return c.q.transcribedIDs().size() == 2; });
    c.q.waitPreview();
    c.q.waitFast();
    auto runtime = c.q.current();
    ASSERT_NE(runtime.fastChunk(), nullptr);
    EXPECT_TRUE(runtime.fastChunk()->chunkOutcomes.at(fastChunk.id).isTranscribed());
    EXPECT_EQ(runtime.fastChunk()->chunkTraces.at(fastChunk.id).outcome, "transcribed");
    ASSERT_NE(runtime.chunkedPreview(), nullptr);
    EXPECT_EQ(runtime.chunkedPreview()->chunkTranscriptRecords.size(), 1u);
    c.cancel();
}

TEST(ChunkQueues, AFastChunkBeyondTheHopBoundIsReportedBeforeTheNextChunk) {
    auto atRateZero = makeChunk(0, 241.0 / 16000.0);
    atRateZero.sampleRate = 0; // 241 samples count as 241 seconds
    const std::vector<std::pair<const char*, RealtimeAudioChunk>> rows{{"240.5 s", makeChunk(0, 240.5)},
                                                                       {"rate 0", atRateZero}};
    for (const auto& [name, tooLong] : rows) {
        SCOPED_TRACE(name);
        CapturedCallbacks c;
        auto next = makeChunk(240.5, 1);
        c.fromCapture([&] {
            c.fastChunk(tooLong);
            c.fastChunk(next);
        });
        waitUntil([&] { return !c.q.linesContaining("queued fast chunk session=" + c.q.session()).empty(); });
        std::vector<std::string> order;
        for (auto& line : c.q.lines())
            if (line.rfind("fast chunk failure", 0) == 0 || line.rfind("queued fast chunk", 0) == 0)
                order.push_back(line);
        ASSERT_EQ(order.size(), 2u);
        EXPECT_EQ(order[0], "fast chunk failure session=" + c.q.session() +
                                " reason=fast chunk stream exceeded the bounded audio backlog (1 chunk(s) dropped)");
        EXPECT_NE(order[1].find("id=" + next.id.uuidString()), std::string::npos);
        c.q.waitFast();
        auto runtime = c.q.current();
        EXPECT_TRUE(runtime.fastChunk()->hadChunkTranscriptionFailure);
        EXPECT_EQ(runtime.fastChunk()->chunkOutcomes.count(tooLong.id), 0u);
        c.cancel();
    }
}

TEST(ChunkQueues, DropsPendingWhenTheFastStreamEndsAreReportedOnce) {
    CapturedCallbacks c;
    c.fromCapture([&] { c.fastChunk(makeChunk(0, 241)); });
    run([&]() {
        return c.q.coordinator->mutateRuntime(c.q.sessionID, [](SessionRuntime& r) {
            if (auto teardown = std::exchange(r.tasks.eventTeardown, nullptr)) teardown();
        });
    });
    waitUntil([&] { return !c.q.linesContaining("fast chunk failure").empty(); });
    auto fastTask = c.q.current().tasks.fastChunks;
    ASSERT_TRUE(fastTask.has_value());
    run([&]() { return fastTask->completion(); });
    EXPECT_EQ(c.q.linesContaining("fast chunk failure session=" + c.q.session() +
                                  " reason=fast chunk stream exceeded the bounded audio backlog (1 chunk(s) dropped)")
                  .size(),
              1u);
    EXPECT_TRUE(c.q.current().fastChunk()->hadChunkTranscriptionFailure);
    c.cancel();
}

} // namespace
} // namespace quillmere::testing
