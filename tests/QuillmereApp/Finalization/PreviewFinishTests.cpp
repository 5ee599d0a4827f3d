#include "ChunkQueueFixture.hpp"

namespace quillmere::testing {
namespace {

// A managed start with a streaming preview whose startup, partial texts and flush are scripted.
struct StreamingPreview {
    Queues q;
    std::mutex mutex;
    TranscriptionSessionCoordinatorDependencies::PreviewTextCallback onText;
    std::vector<std::string> calls;
    bool failStart = false;
    std::exception_ptr flushError;
    std::string flushText;
    std::shared_ptr<quill::OneShot> startGate;

    StreamingPreview() {
        auto d = scriptedDependencies(q.script);
        d.startManagedCapture = [](RecordingCaptureSessionConfiguration,
                                   TranscriptionSessionCoordinatorDependencies::LevelCallback,
                                   TranscriptionSessionCoordinatorDependencies::ChunkCallback,
                                   TranscriptionSessionCoordinatorDependencies::ChunkCallback) -> asio::awaitable<void> {
            co_return;
        };
        d.stopManagedCapture = []() -> asio::awaitable<RecordingCaptureStopResult> {
            co_return RecordingCaptureStopResult{};
        };
        d.startRealtimePreviewSession = [this](RealtimePreviewStrategy, std::optional<std::string>,
                                               TranscriptionSessionCoordinatorDependencies::PreviewTextCallback text)
            -> asio::awaitable<void> {
            if (startGate) co_await startGate->waitIgnoringCancellation();
            note("start");
            if (failStart) throw std::runtime_error("preview model missing");
            std::lock_guard lock(mutex);
            onText = text;
        };
        d.finishRealtimePreviewSession = [this]() -> asio::awaitable<std::string> {
            note("flush");
            if (flushError) std::rethrow_exception(flushError);
            co_return flushText;
        };
        d.setStreamingPreviewForwardingEnabled = [this](bool on) -> asio::awaitable<void> {
            note(on ? "forwarding on" : "forwarding off");
            co_return;
        };
        d.resetRealtimePreviewSession = [this]() -> asio::awaitable<void> {
            note("reset");
            co_return;
        };
        q.coordinator = std::make_shared<TranscriptionSessionCoordinator>(d);
    }
    void note(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    void start() {
        SessionStartRequest request;
        request.sessionID = q.sessionID;
        RealtimePreviewOptions preview;
        preview.modelID = "preview-model";
        preview.previewStrategy = RealtimePreviewStrategy::brookStreamingEnglishPreview;
        request.recordingPlan.previewOptions = preview;
        startWith(request);
    }
    void startWith(SessionStartRequest request) {
        auto receiver = std::make_shared<Receiver>();
        receiver->previews = q.t;
        receivers.push_back(receiver);
        run([&]() {
            return q.coordinator->handleCommandWithEventSink(SessionCommand{SessionCommand::StartRecording{request}},
                                                             eventSinkFor(std::weak_ptr<Receiver>(receiver)));
        });
    }
    void partial(std::string text) {
        auto callback = onText;
        run([&]() { return callback(text); });
    }
    void finalize() {
        run([&]() {
            return q.coordinator->mutateRuntime(q.sessionID, [](SessionRuntime& r) { r.phase = RuntimePhase::finalizing; });
        });
    }
    void finish() {
        run([&]() { return q.coordinator->finishRealtimePreview(q.sessionID, {}); });
    }
    std::vector<RealtimePreviewUpdate> previews() {
        std::lock_guard lock(q.t->mutex);
        return q.t->previews;
    }

    struct Receiver final {
        std::shared_ptr<Queues::Transcription> previews;
        void handleSessionEvent(const SessionEvent& event) {
            if (const auto* update = std::get_if<SessionEvent::RealtimePreviewChanged>(&event.value)) {
                std::lock_guard lock(previews->mutex);
                previews->previews.push_back(update->update);
            }
        }
    };
    std::vector<std::shared_ptr<Receiver>> receivers;
};

TEST(PreviewFinish, FailedStartupFallsBackToAnEmptyChunkedPreview) {
    StreamingPreview p;
    p.failStart = true;
    p.start();
    waitUntil([&] { return !p.q.linesContaining("streaming preview startup failed").empty(); });
    auto lines = p.q.linesContaining("streaming preview startup failed; continuing full-session capture session=" +
                                     p.q.session() + " error=");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("preview model missing"), std::string::npos);
    auto updates = p.previews();
    ASSERT_EQ(updates.size(), 2u); // the initial listening update, then the fallback
    EXPECT_EQ(updates[1].phase, RealtimePreviewPhase::legacyFallback);
    EXPECT_EQ(updates[1].strategy, RealtimePreviewStrategy::chunkedModelPreview);
    EXPECT_TRUE(updates[1].text.empty());
    EXPECT_NE(p.q.current().chunkedPreview(), nullptr);

    p.finalize();
    p.finish();
    updates = p.previews();
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_EQ(updates[2].phase, RealtimePreviewPhase::finalizing);
    EXPECT_TRUE(updates[2].committedText.empty());
    EXPECT_TRUE(updates[2].chunkTexts.empty());
    run([&]() { return p.q.coordinator->handleCommand(SessionCommand{SessionCommand::Cancel{p.q.sessionID}}); });
}

TEST(PreviewFinish, PartialTextsAndTheFinalText) {
    struct Row {
        const char* name;
        bool flushFails;
        std::string flushText;
        std::string expected;
    };
    const std::vector<Row> rows{{"flush fails", true, "", "second words"},
                                {"final text empty", false, "  ", "second words"},
                                {"final text", false, " all the words ", "all the words"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StreamingPreview p;
        if (row.flushFails) p.flushError = std::make_exception_ptr(std::runtime_error("recognizer gone"));
        p.flushText = row.flushText;
        p.start();
        waitUntil([&] { return !p.q.linesContaining("streaming preview ready").empty(); });
        p.partial("  ");
        auto updates = p.previews();
        ASSERT_FALSE(updates.empty());
        EXPECT_EQ(updates.back().phase, RealtimePreviewPhase::listening);
        EXPECT_TRUE(updates.back().text.empty());
        EXPECT_EQ(p.q.current().streamingPreview()->latestPreviewText, "");
        p.partial("first");
        p.partial(" second words ");
        EXPECT_EQ(p.previews().back().phase, RealtimePreviewPhase::previewing);
        p.finalize();
        p.finish();
        updates = p.previews();
        EXPECT_EQ(updates.back().phase, RealtimePreviewPhase::finalizing);
        EXPECT_EQ(updates.back().committedText, row.expected);
        EXPECT_EQ(updates.back().strategy, RealtimePreviewStrategy::brookStreamingEnglishPreview);
        EXPECT_EQ(p.q.linesContaining("streaming preview flush failed session=" + p.q.session() +
                                      " error=recognizer gone")
                      .size(),
                  row.flushFails ? 1u : 0u);
        EXPECT_FALSE(run([&]() { return p.q.coordinator->activeStreamingPreviewSessionID(); }).has_value());
        run([&]() { return p.q.coordinator->handleCommand(SessionCommand{SessionCommand::Cancel{p.q.sessionID}}); });
    }
}

TEST(PreviewFinish, AStopWhileTheStartupWaitsForTheSlotWaitsForTheStartup) {
    StreamingPreview p;
    const quill::UUID other;
    run([&]() { return p.q.coordinator->acquireStreamingPreview(other); });
    p.start();
    auto finish = quill::spawn([&]() { return p.q.coordinator->finishRealtimePreview(p.q.sessionID, {}); });
    run([&]() { return p.q.coordinator->releaseStreamingPreview(other); });
    run([&]() { return finish.join(); });
    std::vector<std::string> calls;
    {
        std::lock_guard lock(p.mutex);
        calls = p.calls;
    }
    const auto started = std::find(calls.begin(), calls.end(), "start");
    const auto flushed = std::find(calls.begin(), calls.end(), "flush");
    ASSERT_NE(started, calls.end());
    ASSERT_NE(flushed, calls.end());
    EXPECT_LT(started, flushed);
    EXPECT_FALSE(run([&]() { return p.q.coordinator->activeStreamingPreviewSessionID(); }).has_value());
    run([&]() { return p.q.coordinator->handleCommand(SessionCommand{SessionCommand::Cancel{p.q.sessionID}}); });
}

TEST(PreviewFinish, BackgroundFinishAfterTheRuntimeIsGoneSendsNothingAndFreesTheSlot) {
    StreamingPreview p;
    p.flushText = "late words";
    p.start();
    waitUntil([&] { return !p.q.linesContaining("streaming preview ready").empty(); });
    auto copy = *p.q.current().streamingPreview();
    copy.startupTask.reset();
    const auto before = p.previews().size();
    run([&]() { return p.q.coordinator->discardRuntime(p.q.sessionID); });
    run([&]() { return p.q.coordinator->finishStreamingPreview(p.q.sessionID, copy); });
    EXPECT_EQ(p.previews().size(), before);
    EXPECT_FALSE(run([&]() { return p.q.coordinator->activeStreamingPreviewSessionID(); }).has_value());
}

} // namespace
} // namespace quillmere::testing
