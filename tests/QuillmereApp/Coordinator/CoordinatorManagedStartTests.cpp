#include <chrono>
#include <thread>

#include "CoordinatorFixture.hpp"

namespace quillmere::testing {
namespace {

using Coordinator = TranscriptionSessionCoordinator;

// A scripted managed capture: keeps the configuration, can be held while starting, reports when active.
struct ManagedCapture {
    std::mutex mutex;
    std::optional<RecordingCaptureSessionConfiguration> configuration;
    std::shared_ptr<quill::OneShot> startGate;
    std::shared_ptr<quill::OneShot> startEntered = quill::OneShot::make();
    std::shared_ptr<quill::OneShot> previewStartGate;
    std::atomic<bool> active{false};
    std::atomic<bool> startingPreview{false};
    std::vector<std::string> calls;
    void note(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
};

struct Managed {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<ManagedCapture> capture = std::make_shared<ManagedCapture>();
    std::shared_ptr<Coordinator> coordinator;
    std::vector<SessionEvent> events;

    Managed() {
        auto d = scriptedDependencies(script);
        auto c = capture;
        d.startManagedCapture = [c](RecordingCaptureSessionConfiguration configuration,
                                    TranscriptionSessionCoordinatorDependencies::LevelCallback,
                                    TranscriptionSessionCoordinatorDependencies::ChunkCallback,
                                    TranscriptionSessionCoordinatorDependencies::ChunkCallback) -> asio::awaitable<void> {
            {
                std::lock_guard lock(c->mutex);
                c->configuration = configuration;
            }
            c->startEntered->wake();
            if (c->startGate) co_await c->startGate->waitIgnoringCancellation();
            c->active = true;
        };
        d.stopManagedCapture = [c]() -> asio::awaitable<RecordingCaptureStopResult> {
            // A capture that is still starting refuses to stop.
            if (!c->active) throw std::runtime_error("Realtime recorder is still starting");
            c->active = false;
            c->note("stopManagedCapture");
            co_return RecordingCaptureStopResult{};
        };
        d.startRealtimePreviewSession = [c](RealtimePreviewStrategy, std::optional<std::string>,
                                            TranscriptionSessionCoordinatorDependencies::PreviewTextCallback)
            -> asio::awaitable<void> {
            c->startingPreview = true;
            if (c->previewStartGate) co_await c->previewStartGate->waitIgnoringCancellation();
            c->note("startPreview");
        };
        d.setStreamingPreviewForwardingEnabled = [c](bool on) -> asio::awaitable<void> {
            c->note(on ? "forwarding on" : "forwarding off");
            co_return;
        };
        d.resetRealtimePreviewSession = [c]() -> asio::awaitable<void> {
            c->note(c->active ? "resetPreview while capturing" : "resetPreview");
            co_return;
        };
        coordinator = std::make_shared<Coordinator>(d);
    }

    void start(const SessionStartRequest& request) {
        auto receiver = std::make_shared<Recorder>();
        run([&]() { return coordinator->handleCommandWithEventSink(SessionCommand{SessionCommand::StartRecording{request}},
                                                                   eventSinkFor<Recorder>(receiver)); });
        events = receiver->events;
    }

    struct Recorder final {
        std::vector<SessionEvent> events;
        void handleSessionEvent(const SessionEvent& event) { events.push_back(event); }
    };

    std::vector<std::string> calls() {
        std::lock_guard lock(capture->mutex);
        return capture->calls;
    }
};

SessionStartRequest withPreview(RealtimePreviewStrategy strategy) {
    SessionStartRequest request;
    request.languageCode = "fr";
    RealtimePreviewOptions preview;
    preview.modelID = "preview-model";
    preview.languageCode = "de";
    preview.previewStrategy = strategy;
    request.recordingPlan.previewOptions = preview;
    return request;
}

TEST(CoordinatorManagedStart, StreamingPreviewUsesTheSessionModelAndStartsAfterCapture) {
    Managed m;
    m.capture->previewStartGate = quill::OneShot::make();
    auto request = withPreview(RealtimePreviewStrategy::brookStreamingEnglishPreview);
    RemoteTranscriptionTarget remote;
    request.target = ResolvedTranscriptionTarget::remote(remote);
    m.start(request);
    ASSERT_TRUE(m.capture->configuration);
    EXPECT_FALSE(m.capture->configuration->shouldForwardStreamingPreviewImmediately);
    EXPECT_EQ(m.capture->configuration->fullSessionAudioURL, defaultSessionAudioURL(request.sessionID));
    auto runtime = run([&]() { return m.coordinator->runtime(request.sessionID); });
    ASSERT_TRUE(runtime && runtime->streamingPreview());
    EXPECT_EQ(runtime->streamingPreview()->modelID, "remote:" + remote.configurationID.uuidString());
    EXPECT_EQ(runtime->streamingPreview()->languageCode, "fr");
    EXPECT_TRUE(runtime->streamingPreview()->startupTask);
    // The initial update comes before capture; forwarding is turned on only once the preview runs.
    ASSERT_EQ(m.events.size(), 2u);
    const auto& initial = std::get<SessionEvent::RealtimePreviewChanged>(m.events[0].value).update;
    EXPECT_EQ(initial.phase, RealtimePreviewPhase::listening);
    EXPECT_EQ(initial.strategy, RealtimePreviewStrategy::brookStreamingEnglishPreview);
    EXPECT_TRUE(std::holds_alternative<SessionEvent::Started>(m.events[1].value));
    EXPECT_TRUE(m.calls().empty());
    m.capture->previewStartGate->wake();
    auto task = *runtime->streamingPreview()->startupTask;
    run([&]() { return task.completion(); });
    EXPECT_EQ(m.calls(), (std::vector<std::string>{"startPreview", "forwarding on"}));
    EXPECT_EQ(run([&]() { return m.coordinator->activeStreamingPreviewSessionID(); }), request.sessionID);

    // Cancel stops capture, then resets the preview and frees both slots.
    run([&]() { return m.coordinator->handleCommand(SessionCommand{SessionCommand::Cancel{std::nullopt}}); });
    EXPECT_EQ(m.calls(), (std::vector<std::string>{"startPreview", "forwarding on", "stopManagedCapture", "resetPreview"}));
    EXPECT_FALSE(run([&]() { return m.coordinator->activeStreamingPreviewSessionID(); }));
    EXPECT_FALSE(run([&]() { return m.coordinator->activeCaptureSessionID(); }));
    EXPECT_FALSE(run([&]() { return m.coordinator->runtime(request.sessionID); }));
}

TEST(CoordinatorManagedStart, ChunkedPreviewUsesThePreviewOptions) {
    Managed m;
    auto request = withPreview(RealtimePreviewStrategy::chunkedModelPreview);
    m.start(request);
    EXPECT_TRUE(m.capture->configuration->shouldForwardStreamingPreviewImmediately);
    auto runtime = run([&]() { return m.coordinator->runtime(request.sessionID); });
    ASSERT_TRUE(runtime && runtime->chunkedPreview());
    EXPECT_EQ(runtime->chunkedPreview()->modelID, "preview-model");
    EXPECT_EQ(runtime->chunkedPreview()->languageCode, "de");
    EXPECT_FALSE(runtime->streamingPreview());
    EXPECT_FALSE(m.capture->startingPreview);
    run([&]() { return m.coordinator->handleCommand(SessionCommand{SessionCommand::Cancel{std::nullopt}}); });
}

TEST(CoordinatorManagedStart, NoPreviewSendsNoInitialUpdateAndLogsNone) {
    LogCapture capture;
    Managed m;
    SessionStartRequest request;
    request.soundSettings.inputSource = SoundInputSource::systemAudio;
    m.start(request);
    ASSERT_EQ(m.events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<SessionEvent::Started>(m.events[0].value));
    const auto lines = capture.snapshot();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "managed capture started session=" + request.sessionID.uuidString() +
                            " finalization=finalOnly preview=none"),
              lines.end());
    run([&]() { return m.coordinator->handleCommand(SessionCommand{SessionCommand::Cancel{std::nullopt}}); });
}

TEST(CoordinatorManagedStart, FastChunkRuntimeLanguageAndSpeechPreset) {
    struct Case {
        const char* name;
        std::optional<std::string> requestLanguage;
        std::optional<std::string> fastLanguage;
        double silenceOffset;
        std::optional<std::string> expectedLanguage;
        std::string expectedPreset;
    };
    const FastChunkRecordingOptions defaults;
    const Case cases[] = {
        {"request language", "es", std::nullopt, 0.0, "es", "balanced"},
        {"own language", "es", "it", 0.0, "it", "balanced"},
        {"no language anywhere", std::nullopt, std::nullopt, 0.0, std::nullopt, "balanced"},
        {"off every preset", std::nullopt, std::nullopt, 0.005, std::nullopt, "custom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Managed m;
        SessionStartRequest request;
        request.languageCode = c.requestLanguage;
        FastChunkRecordingOptions fast;
        fast.languageCode = c.fastLanguage;
        fast.silenceThreshold = defaults.silenceThreshold + c.silenceOffset;
        request.recordingPlan.fastChunkOptions = fast;
        m.start(request);
        auto runtime = run([&]() { return m.coordinator->runtime(request.sessionID); });
        ASSERT_TRUE(runtime && runtime->fastChunk());
        EXPECT_EQ(runtime->fastChunk()->languageCode, c.expectedLanguage);
        ASSERT_TRUE(runtime->fastChunk()->speechSettings);
        EXPECT_EQ(runtime->fastChunk()->speechSettings->preset, c.expectedPreset);
        EXPECT_EQ(runtime->fastChunk()->speechSettings->silenceThreshold, fast.silenceThreshold);
        run([&]() { return m.coordinator->handleCommand(SessionCommand{SessionCommand::Cancel{std::nullopt}}); });
    }
}

TEST(CoordinatorManagedStart, CancelWhileCaptureIsStillStartingStopsItOnceStarted) {
    Managed m;
    m.capture->startGate = quill::OneShot::make();
    SessionStartRequest request;
    request.soundSettings.inputSource = SoundInputSource::systemAudio;
    auto recorder = std::make_shared<Managed::Recorder>();
    auto start = quill::spawn([c = m.coordinator, request, recorder]() -> asio::awaitable<void> {
        SessionCommand command{SessionCommand::StartRecording{request}};
        auto sink = eventSinkFor<Managed::Recorder>(recorder);
        co_await c->handleCommandWithEventSink(command, sink);
    });
    waitUntil([&] { return m.capture->startEntered->isWoken(); });
    run([&]() { return m.coordinator->handleCommand(SessionCommand{SessionCommand::Cancel{request.sessionID}}); });
    m.capture->startGate->wake();
    start.get();
    ASSERT_EQ(recorder->events.size(), 1u);
    const auto& failed = std::get<SessionEvent::Failed>(recorder->events[0].value);
    EXPECT_EQ(failed.origin, SessionFailureOrigin::start);
    try {
        std::rethrow_exception(failed.error);
    } catch (const CategorizedTranscriptionError& error) {
        EXPECT_EQ(error.category(), TranscriptionFailureCategory::recording);
        EXPECT_EQ(error.message(), "Recording failed: Recording was cancelled before capture started");
    }
    EXPECT_FALSE(m.capture->active);
    EXPECT_FALSE(run([&]() { return m.coordinator->activeCaptureSessionID(); }));
    EXPECT_FALSE(run([&]() { return m.coordinator->runtime(request.sessionID); }));
}

} // namespace
} // namespace quillmere::testing
