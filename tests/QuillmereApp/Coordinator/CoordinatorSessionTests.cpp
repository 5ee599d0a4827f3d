#include <chrono>
#include <thread>

#include "CoordinatorFixture.hpp"
#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Concurrency/Executors.hpp"
#include "Support/TempDir.hpp"

namespace quillmere::testing {
namespace {

using Coordinator = TranscriptionSessionCoordinator;

std::string failureText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CategorizedTranscriptionError& categorized) {
        return categorized.message();
    } catch (const AppError& app) {
        return app.errorDescription();
    } catch (const std::exception& other) {
        return other.what();
    }
}

std::optional<TranscriptionFailureCategory> categoryOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CategorizedTranscriptionError& categorized) {
        return categorized.category();
    } catch (...) {
        return std::nullopt;
    }
}

struct Harness {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<quill::VirtualClock> clock = std::make_shared<quill::VirtualClock>();
    std::shared_ptr<Coordinator> coordinator;
    explicit Harness(std::function<void(TranscriptionSessionCoordinatorDependencies&)> adjust = {}) {
        auto deps = scriptedDependencies(script);
        if (adjust) adjust(deps);
        coordinator = std::make_shared<Coordinator>(deps, RealtimeChunkStreamLimits{}, clock);
    }

    // Runs a command through the event-handler entry point; stages go to `stages`.
    std::optional<SessionOutcomeCollector::Outcome> send(SessionCommand command,
                                                         std::vector<TranscriptionStage>* stages = nullptr) {
        auto collector = std::make_shared<SessionOutcomeCollector>();
        Coordinator::StageCallback onStage = [stages](TranscriptionStage stage) -> asio::awaitable<void> {
            if (stages) stages->push_back(stage);
            co_return;
        };
        run([&]() { return coordinator->handleCommandWithEventHandler(command, onStage, collector); });
        return run([&]() { return collector->outcome(); });
    }

};

// A receiver on the main loop that keeps the events it was handed.
struct Store final {
    std::vector<SessionEvent> events;
    std::thread::id thread;
    void handleSessionEvent(const SessionEvent& event) {
        thread = std::this_thread::get_id();
        events.push_back(event);
    }
};

// Runs a command through the sink entry point while the test thread drives the main loop.
void sendToStore(quill::ScopedManualMainLoop& loop, const std::shared_ptr<Coordinator>& coordinator,
                 SessionCommand command, const std::shared_ptr<Store>& store) {
    auto sink = eventSinkFor<Store>(store);
    bool finished = false;  // set on the main loop, so the loop sees the end
    bool* flag = &finished;
    auto task = quill::spawn([coordinator, command, sink, flag]() -> asio::awaitable<void> {
        co_await coordinator->handleCommandWithEventSink(command, sink);
        co_await quill::onMain([flag] { *flag = true; });
    });
    ASSERT_TRUE(loop->runUntil([&] { return finished; }));
    task.get();
}

TEST(CoordinatorSessions, StandardDictationThroughTheStore) {
    quill::ScopedManualMainLoop loop;
    Harness h;
    auto store = std::make_shared<Store>();
    SessionStartRequest request;
    request.storeAudioHistoryEnabled = true;
    sendToStore(loop, h.coordinator, SessionCommand{SessionCommand::StartRecording{request}}, store);
    ASSERT_FALSE(store->events.empty());
    const auto started = std::get<SessionEvent::Started>(store->events[0].value);
    ASSERT_TRUE(started.recordingURL);
    EXPECT_TRUE(std::filesystem::exists(*started.recordingURL));
    EXPECT_EQ(store->thread, std::this_thread::get_id());

    // The meter reports on the virtual clock while recording.
    ASSERT_TRUE(loop->runUntil([&] { return store->events.size() >= 2; }));
    ASSERT_TRUE(h.clock->waitForSleepers(1));
    h.clock->advanceBy(std::chrono::milliseconds(50));
    ASSERT_TRUE(loop->runUntil([&] { return store->events.size() >= 3; }));
    for (std::size_t i = 1; i < store->events.size(); ++i)
        EXPECT_TRUE(std::holds_alternative<SessionEvent::RecordingLevelChanged>(store->events[i].value));

    store->events.clear();
    sendToStore(loop, h.coordinator, SessionCommand{SessionCommand::StopRecording{request.sessionID, std::nullopt}},
                store);
    std::vector<TranscriptionStage> stages;
    std::optional<TranscriptionSessionResult> result;
    for (const auto& event : store->events) {
        if (auto* stage = std::get_if<SessionEvent::StageChanged>(&event.value)) stages.push_back(stage->stage);
        if (auto* completed = std::get_if<SessionEvent::Completed>(&event.value)) result = completed->result;
    }
    EXPECT_EQ(stages, (std::vector<TranscriptionStage>{TranscriptionStage::preparingAudio,
                                                       TranscriptionStage::transcribing,
                                                       TranscriptionStage::postProcessing,
                                                       TranscriptionStage::delivering}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rawTranscript, "hello world");
    EXPECT_EQ(result->processedTranscript, "hello world.");
    EXPECT_EQ(result->deliveryStatus, "Inserted");
    EXPECT_EQ(result->backendID, "scripted");
    ASSERT_TRUE(result->audioFile);
    EXPECT_NEAR(*result->audioFile->durationSeconds, 1.0, 0.01);
    EXPECT_EQ(result->stageDurations.size(), 4u);
    EXPECT_EQ(result->inputType, InputType::recording);
    EXPECT_FALSE(std::filesystem::exists(*started.recordingURL));
    EXPECT_FALSE(h.script->recorderActive);
    EXPECT_EQ(h.script->count("endSound"), 1);
    EXPECT_FALSE(run([&]() { return h.coordinator->activeCaptureSessionID(); }));
    EXPECT_FALSE(run([&]() { return h.coordinator->runtime(request.sessionID); }));

    // A second stop of the finished session.
    store->events.clear();
    sendToStore(loop, h.coordinator, SessionCommand{SessionCommand::StopRecording{request.sessionID, std::nullopt}},
                store);
    ASSERT_EQ(store->events.size(), 1u);
    const auto& failed = std::get<SessionEvent::Failed>(store->events[0].value);
    EXPECT_EQ(failed.origin, SessionFailureOrigin::finish);
    EXPECT_EQ(failureText(failed.error), "Recording failed: The recording session is no longer active");
}

TEST(CoordinatorSessions, StartRoutesToManagedCaptureForEveryNonPlainRequest) {
    quill::ScopedManualMainLoop loop;
    SessionStartRequest systemAudio;
    systemAudio.soundSettings.inputSource = SoundInputSource::systemAudio;
    SessionStartRequest device;
    device.soundSettings.preferredInputDeviceUID = "usb-mic";
    SessionStartRequest preview;
    preview.recordingPlan.previewOptions = RealtimePreviewOptions{};
    SessionStartRequest fast;
    fast.recordingPlan.fastChunkOptions = FastChunkRecordingOptions{};
    for (auto request : {systemAudio, device, preview, fast}) {
        Harness h;
        auto store = std::make_shared<Store>();
        sendToStore(loop, h.coordinator, SessionCommand{SessionCommand::StartRecording{request}}, store);
        EXPECT_EQ(h.script->count("startRecording"), 0);
        ASSERT_FALSE(store->events.empty());
        const auto& started = std::get<SessionEvent::Started>(store->events.back().value);
        EXPECT_FALSE(started.recordingURL);
        EXPECT_EQ(run([&]() { return h.coordinator->activeCaptureSessionID(); }), request.sessionID);
        auto runtime = run([&]() { return h.coordinator->runtime(request.sessionID); });
        ASSERT_TRUE(runtime);
        EXPECT_TRUE(std::holds_alternative<CaptureRuntime::Managed>(runtime->capture.value));
    }
}

TEST(CoordinatorSessions, ReleasedStoreDropsEventsAndTheCommandCompletes) {
    quill::ScopedManualMainLoop loop;
    Harness h;
    auto store = std::make_shared<Store>();
    auto sink = eventSinkFor<Store>(store);
    store.reset();
    SessionStartRequest request;
    bool finished = false;
    bool* flag = &finished;
    auto task = quill::spawn([c = h.coordinator, request, sink, flag]() -> asio::awaitable<void> {
        SessionCommand command{SessionCommand::StartRecording{request}};
        co_await c->handleCommandWithEventSink(command, sink);
        co_await quill::onMain([flag] { *flag = true; });
    });
    ASSERT_TRUE(loop->runUntil([&] { return finished; }));
    task.get();
    EXPECT_EQ(run([&]() { return h.coordinator->activeCaptureSessionID(); }), request.sessionID);
    run([&]() { return h.coordinator->handleCommand(SessionCommand{SessionCommand::Cancel{std::nullopt}}); });
}

TEST(CoordinatorSessions, StartLineAndStopOfAnUnknownSession) {
    LogCapture capture;
    Harness h;
    SessionStartRequest request;
    RemoteTranscriptionTarget remote;
    request.target = ResolvedTranscriptionTarget::remote(remote);
    auto outcome = h.send(SessionCommand{SessionCommand::StartRecording{request}});
    EXPECT_FALSE(outcome);  // started is not an outcome
    const auto lines = capture.snapshot();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "start session=" + request.sessionID.uuidString() + " model=remote:" +
                            remote.configurationID.uuidString() +
                            " language=auto requestedPreview=false requestedFastChunks=false");
    std::vector<TranscriptionStage> stages;
    auto stop = h.send(SessionCommand{SessionCommand::StopRecording{quill::UUID(), std::nullopt}}, &stages);
    ASSERT_TRUE(stop);
    EXPECT_EQ(failureText(std::get<std::exception_ptr>(*stop)),
              "Recording failed: The recording session is no longer active");
    EXPECT_TRUE(stages.empty());
}

// A recording road with the given script, stopped at once; returns the outcome and the stages.
struct RoadOutcome {
    std::optional<SessionOutcomeCollector::Outcome> outcome;
    std::vector<TranscriptionStage> stages;
    quill::UUID sessionID;
    std::filesystem::path recording;
};

RoadOutcome recordAndStop(Harness& h, SessionStartRequest request = {},
                          std::optional<RecordingTailTrim> tailTrim = std::nullopt) {
    RoadOutcome road;
    road.sessionID = request.sessionID;
    EXPECT_FALSE(h.send(SessionCommand{SessionCommand::StartRecording{request}}));
    auto runtime = run([&]() { return h.coordinator->runtime(request.sessionID); });
    if (runtime) road.recording = std::get<CaptureRuntime::Standard>(runtime->capture.value).url;
    road.outcome = h.send(SessionCommand{SessionCommand::StopRecording{request.sessionID, tailTrim}}, &road.stages);
    EXPECT_FALSE(run([&]() { return h.coordinator->runtime(request.sessionID); }));
    EXPECT_FALSE(run([&]() { return h.coordinator->activeCaptureSessionID(); }));
    return road;
}

TEST(CoordinatorRecordingRoad, LengthLimitAtTwelveHundredths) {
    struct Case {
        double seconds;
        bool transcribed;
    };
    for (auto c : {Case{0.1, false}, Case{0.12, true}}) {
        Harness h;
        h.script->recordedSeconds = c.seconds;
        auto road = recordAndStop(h);
        ASSERT_TRUE(road.outcome);
        if (c.transcribed) {
            EXPECT_TRUE(std::holds_alternative<TranscriptionSessionResult>(*road.outcome)) << c.seconds;
            continue;
        }
        const auto error = std::get<std::exception_ptr>(*road.outcome);
        EXPECT_EQ(categoryOf(error), TranscriptionFailureCategory::preparingAudio);
        EXPECT_EQ(failureText(error),
                  "Transcription failed: The prepared audio is too short to transcribe. Try speaking a bit longer.");
        EXPECT_EQ(road.stages, std::vector<TranscriptionStage>{TranscriptionStage::preparingAudio});
        EXPECT_EQ(h.script->count("transcribe"), 0);
        EXPECT_FALSE(std::filesystem::exists(road.recording));
    }
}

TEST(CoordinatorRecordingRoad, FailingStopEndsEverythingAndLeavesNoFile) {
    Harness h;
    h.script->failStopRecording = true;
    auto road = recordAndStop(h);
    ASSERT_TRUE(road.outcome);
    const auto error = std::get<std::exception_ptr>(*road.outcome);
    EXPECT_EQ(categoryOf(error), TranscriptionFailureCategory::recording);
    EXPECT_TRUE(road.stages.empty());
    EXPECT_EQ(h.script->count("endSound"), 1);
    EXPECT_FALSE(std::filesystem::exists(road.recording));
}

TEST(CoordinatorRecordingRoad, TailTrimCutsThePhraseAndTheTimeSinceItsDetection) {
    struct Case {
        double detectedSecondsAgo;
        double expectedSeconds;
    };
    for (auto c : {Case{0.5, 2.0 - 1.5}, Case{-3.0, 2.0 - 1.0}}) {
        Harness h;
        h.script->recordedSeconds = 2.0;
        const auto detected = h.clock->wallNow() - std::chrono::duration_cast<quill::Clock::Duration>(
                                                       std::chrono::duration<double>(c.detectedSecondsAgo));
        SessionStartRequest request;
        auto road = recordAndStop(h, request, RecordingTailTrim{detected, 1.0});
        ASSERT_TRUE(road.outcome);
        const auto& result = std::get<TranscriptionSessionResult>(*road.outcome);
        ASSERT_TRUE(result.audioFile);
        EXPECT_NEAR(*result.audioFile->durationSeconds, c.expectedSeconds, 0.01) << c.detectedSecondsAgo;
    }
}

TEST(CoordinatorRecordingRoad, CategorizedPipelineErrorKeepsItsCategory) {
    Harness h;
    h.script->pipelineError =
        std::make_exception_ptr(CategorizedTranscriptionError(TranscriptionFailureCategory::transcribing, "odd"));
    auto road = recordAndStop(h);
    const auto error = std::get<std::exception_ptr>(*road.outcome);
    EXPECT_EQ(categoryOf(error), TranscriptionFailureCategory::transcribing);
    EXPECT_EQ(failureText(error), "odd");
    EXPECT_EQ(h.script->count("deleteSessionAudio"), 1);
    EXPECT_EQ(h.script->count("deliver"), 0);
}

TEST(CoordinatorRecordingRoad, AudioHistoryOffKeepsNothing) {
    Harness h;
    SessionStartRequest request;
    request.storeAudioHistoryEnabled = false;
    auto road = recordAndStop(h, request);
    const auto& result = std::get<TranscriptionSessionResult>(*road.outcome);
    EXPECT_FALSE(result.audioFile);
    EXPECT_EQ(h.script->count("persist"), 0);
    EXPECT_EQ(h.script->count("deleteSessionAudio"), 1);
    EXPECT_FALSE(std::filesystem::exists(road.recording));
}

TEST(CoordinatorRecordingRoad, FailingPersistCompletesWithoutAudio) {
    LogCapture capture;
    Harness h;
    h.script->failPersist = true;
    SessionStartRequest request;
    auto road = recordAndStop(h, request);
    const auto& result = std::get<TranscriptionSessionResult>(*road.outcome);
    EXPECT_EQ(result.processedTranscript, "hello world.");
    EXPECT_FALSE(result.audioFile);
    EXPECT_FALSE(std::filesystem::exists(road.recording));
    const auto lines = capture.snapshot();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "session audio persist failed session=" + request.sessionID.uuidString() +
                            " error=disk full"),
              lines.end());
}

TEST(CoordinatorRecordingRoad, SlotIsFreeBeforeTranscription) {
    auto transcribeGate = quill::OneShot::make();
    Harness h([&](TranscriptionSessionCoordinatorDependencies& d) {
        auto inner = d.transcribe;
        d.transcribe = [inner, transcribeGate](FileTranscriptionRequest request) -> asio::awaitable<TranscriptionResult> {
            co_await transcribeGate->waitIgnoringCancellation();
            co_return co_await inner(std::move(request));
        };
    });
    SessionStartRequest first;
    h.send(SessionCommand{SessionCommand::StartRecording{first}});
    auto collector = std::make_shared<SessionOutcomeCollector>();
    Coordinator::StageCallback none = [](TranscriptionStage) -> asio::awaitable<void> { co_return; };
    auto stop = quill::spawn([c = h.coordinator, id = first.sessionID, none, collector]() {
        return c->handleCommandWithEventHandler(SessionCommand{SessionCommand::StopRecording{id, std::nullopt}}, none,
                                                collector);
    });
    // The second session starts while the first one's transcription waits.
    SessionStartRequest second;
    auto secondStart = quill::spawn([c = h.coordinator, second]() {
        return c->handleCommand(SessionCommand{SessionCommand::StartRecording{second}});
    });
    secondStart.get();
    EXPECT_FALSE(stop.isDone());
    EXPECT_EQ(run([&]() { return h.coordinator->activeCaptureSessionID(); }), second.sessionID);
    transcribeGate->wake();
    stop.get();
    EXPECT_TRUE(run([&]() { return collector->outcome(); }));
    run([&]() { return h.coordinator->handleCommand(SessionCommand{SessionCommand::Cancel{std::nullopt}}); });
}

TEST(CoordinatorFileSessions, FileSessionsTable) {
    const auto temporary = quill::processTemporaryDirectory();
    struct Case {
        const char* name;
        double seconds;
        bool deliver;
        std::optional<std::string> transcriptLanguage;
        bool remote;
        bool pipelineFails;
    };
    const Case cases[] = {
        {"exact minimum, review", 0.12, false, std::nullopt, false, false},
        {"too short", 0.1, false, std::nullopt, false, false},
        {"deliver with detected language", 1.0, true, "de", false, false},
        {"remote target", 1.0, true, std::nullopt, true, false},
        {"pipeline failure", 1.0, true, std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.script->transcriptLanguage = c.transcriptLanguage;
        if (c.pipelineFails) h.script->pipelineError = std::make_exception_ptr(std::runtime_error("cleanup broke"));
        const auto file = writeClip(temporary / ("file-" + quill::UUID().uuidString() + ".wav"), c.seconds);
        SessionFileRequest request;
        request.audioURL = file;
        request.languageCode = "en";
        RemoteTranscriptionTarget remote;
        remote.modelID = "whisper-large";
        if (c.remote) request.target = ResolvedTranscriptionTarget::remote(remote);
        if (c.deliver) request.output = SessionFileRequest::Deliver{};
        std::vector<TranscriptionStage> stages;
        auto outcome = h.send(SessionCommand{SessionCommand::TranscribeFile{request}}, &stages);
        ASSERT_TRUE(outcome);
        // A tracked temporary file of the session is cleaned up; a too-short one was never tracked.
        EXPECT_EQ(std::filesystem::exists(file), c.seconds < 0.12);
        if (c.seconds < 0.12) {
            EXPECT_EQ(stages, std::vector<TranscriptionStage>{TranscriptionStage::preparingAudio});
            EXPECT_EQ(categoryOf(std::get<std::exception_ptr>(*outcome)), TranscriptionFailureCategory::preparingAudio);
            EXPECT_EQ(h.script->count("track"), 0);
            std::filesystem::remove(file);
            continue;
        }
        if (c.pipelineFails) {
            EXPECT_EQ(stages.back(), TranscriptionStage::postProcessing);
            const auto error = std::get<std::exception_ptr>(*outcome);
            EXPECT_EQ(categoryOf(error), TranscriptionFailureCategory::postProcessing);
            EXPECT_EQ(failureText(error), "cleanup broke");
            EXPECT_EQ(h.script->snapshot().back(), "cleanup");
            continue;
        }
        const auto& result = std::get<TranscriptionSessionResult>(*outcome);
        EXPECT_EQ(result.inputType, InputType::file);
        EXPECT_FALSE(result.audioFile);
        EXPECT_FALSE(result.failureCategory);
        EXPECT_FALSE(result.finalPath);
        EXPECT_FALSE(result.recordingTrace);
        EXPECT_EQ(result.languageCode, c.transcriptLanguage.value_or("en"));
        EXPECT_EQ(result.stageDurations.size(), 4u);
        if (!c.deliver) {
            EXPECT_EQ(result.deliveryStatus, "Ready to review");
            EXPECT_EQ(h.script->deliverCount, 0);
            EXPECT_EQ(stages.size(), 3u);
            EXPECT_EQ(result.stageDurations.at(TranscriptionStageID::delivering), 0.0);
        } else {
            EXPECT_EQ(stages.size(), 4u);
            ASSERT_EQ(h.script->deliveredLanguages.size(), 1u);
            EXPECT_EQ(h.script->deliveredLanguages[0], c.transcriptLanguage.value_or("en"));
        }
        if (c.remote) {
            EXPECT_EQ(result.modelID, "remote:" + remote.configurationID.uuidString());
            EXPECT_EQ(result.providerModelID, "whisper-large");
        } else {
            EXPECT_EQ(result.modelID, kDefaultLocalModelID);
            EXPECT_FALSE(result.providerModelID);
        }
    }
}

TEST(CoordinatorFileSessions, AUsersFileSurvives) {
    quill::testing::TempDir userFolder("quill-user-");
    Harness h;
    const auto file = writeClip(userFolder / "memo.wav", 1.0);
    SessionFileRequest request;
    request.audioURL = file;
    auto outcome = h.send(SessionCommand{SessionCommand::TranscribeFile{request}});
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(std::holds_alternative<TranscriptionSessionResult>(*outcome));
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(CoordinatorCancel, CancelWithoutHolderDoesNothingAndFinalizingSessionFinishes) {
    Harness h;
    run([&]() { return h.coordinator->handleCommand(SessionCommand{SessionCommand::Cancel{std::nullopt}}); });
    EXPECT_TRUE(h.script->snapshot().empty());

    auto transcribeGate = quill::OneShot::make();
    Harness g([&](TranscriptionSessionCoordinatorDependencies& d) {
        auto inner = d.transcribe;
        d.transcribe = [inner, transcribeGate](FileTranscriptionRequest request) -> asio::awaitable<TranscriptionResult> {
            co_await transcribeGate->waitIgnoringCancellation();
            co_return co_await inner(std::move(request));
        };
    });
    SessionStartRequest request;
    g.send(SessionCommand{SessionCommand::StartRecording{request}});
    auto collector = std::make_shared<SessionOutcomeCollector>();
    Coordinator::StageCallback none = [](TranscriptionStage) -> asio::awaitable<void> { co_return; };
    auto stop = quill::spawn([c = g.coordinator, id = request.sessionID, none, collector]() {
        return c->handleCommandWithEventHandler(SessionCommand{SessionCommand::StopRecording{id, std::nullopt}}, none,
                                                collector);
    });
    waitUntil([&] { return g.script->count("track") == 2; });
    run([&]() { return g.coordinator->handleCommand(SessionCommand{SessionCommand::Cancel{request.sessionID}}); });
    transcribeGate->wake();
    stop.get();
    auto outcome = run([&]() { return collector->outcome(); });
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(std::holds_alternative<TranscriptionSessionResult>(*outcome));
}

TEST(CoordinatorCancel, StandardCancelWithFailingStopStillEndsEverything) {
    Harness h;
    h.script->failStopRecording = true;
    SessionStartRequest request;
    h.send(SessionCommand{SessionCommand::StartRecording{request}});
    auto runtime = run([&]() { return h.coordinator->runtime(request.sessionID); });
    ASSERT_TRUE(runtime);
    const auto url = std::get<CaptureRuntime::Standard>(runtime->capture.value).url;
    run([&]() { return h.coordinator->handleCommand(SessionCommand{SessionCommand::Cancel{std::nullopt}}); });
    EXPECT_EQ(h.script->count("endSound"), 1);
    EXPECT_EQ(h.script->count("deleteSessionAudio"), 1);
    EXPECT_FALSE(std::filesystem::exists(url));
    EXPECT_FALSE(run([&]() { return h.coordinator->activeCaptureSessionID(); }));
    EXPECT_FALSE(run([&]() { return h.coordinator->runtime(request.sessionID); }));
}

TEST(CoordinatorCancel, PrewarmLines) {
    LogCapture capture;
    Harness h([](TranscriptionSessionCoordinatorDependencies& d) {
        d.prewarmModel = [](std::string) -> asio::awaitable<void> {
            throw std::runtime_error("model missing");
            co_return;
        };
    });
    auto outcome = h.send(SessionCommand{SessionCommand::Prewarm{"tiny"}});
    EXPECT_FALSE(outcome);
    run([&]() { return h.coordinator->prewarmRealtimePreview(RealtimePreviewStrategy::parakeetUnifiedEnglishPreview,
                                                             std::nullopt); });
    EXPECT_EQ(capture.snapshot(),
              (std::vector<std::string>{
                  "prewarm model requested model=tiny", "prewarm model failed model=tiny error=model missing",
                  "prewarm realtime-preview requested strategy=parakeetUnifiedEnglishPreview language=auto",
                  "prewarm realtime-preview completed strategy=parakeetUnifiedEnglishPreview"}));
}

TEST(CoordinatorRaces, TwoStopsFinishOnce) {
    auto transcribeGate = quill::OneShot::make();
    Harness h([&](TranscriptionSessionCoordinatorDependencies& d) {
        auto inner = d.stopRecording;
        d.stopRecording = [inner, transcribeGate]() -> asio::awaitable<void> {
            co_await transcribeGate->waitIgnoringCancellation();
            co_await inner();
        };
    });
    SessionStartRequest request;
    h.send(SessionCommand{SessionCommand::StartRecording{request}});
    auto first = std::make_shared<SessionOutcomeCollector>();
    Coordinator::StageCallback none = [](TranscriptionStage) -> asio::awaitable<void> { co_return; };
    auto stop = quill::spawn([c = h.coordinator, id = request.sessionID, none, first]() {
        return c->handleCommandWithEventHandler(SessionCommand{SessionCommand::StopRecording{id, std::nullopt}}, none,
                                                first);
    });
    waitUntil([&] {
        auto runtime = run([&]() { return h.coordinator->runtime(request.sessionID); });
        return runtime && runtime->phase == RuntimePhase::finalizing;
    });
    auto second = h.send(SessionCommand{SessionCommand::StopRecording{request.sessionID, std::nullopt}});
    ASSERT_TRUE(second);
    EXPECT_EQ(failureText(std::get<std::exception_ptr>(*second)),
              "Recording failed: The recording session is no longer active");
    transcribeGate->wake();
    stop.get();
    EXPECT_TRUE(std::holds_alternative<TranscriptionSessionResult>(*run([&]() { return first->outcome(); })));
    EXPECT_EQ(h.script->deliverCount, 1);
    EXPECT_EQ(h.script->count("transcribe"), 1);
}

TEST(CoordinatorRaces, CancelWhileWaitingOrStartingLeavesNothingRunning) {
    for (bool duringStart : {false, true}) {
        SCOPED_TRACE(duringStart ? "during startRecording" : "waiting for the slot");
        Harness h;
        quill::UUID holder;
        if (duringStart) {
            h.script->startRecordingGate = quill::OneShot::make();
        } else {
            run([&]() { return h.coordinator->reserveCapture(holder); });
        }
        SessionStartRequest request;
        auto events = std::make_shared<std::vector<SessionEvent>>();
        auto start = quill::spawn([c = h.coordinator, request, events]() -> asio::awaitable<void> {
            Coordinator::StageCallback none = [](TranscriptionStage) -> asio::awaitable<void> { co_return; };
            auto collector = std::make_shared<SessionOutcomeCollector>();
            SessionCommand command{SessionCommand::StartRecording{request}};
            co_await c->handleCommandWithEventHandler(command, none, collector);
            auto outcome = co_await collector->outcome();
            if (outcome) {
                SessionEvent failed{SessionEvent::Failed{request.sessionID, SessionFailureOrigin::start,
                                                         std::get<std::exception_ptr>(*outcome)}};
                events->push_back(std::move(failed));
            }
        });
        if (duringStart) {
            waitUntil([&] { return h.script->startRecordingEntered->isWoken(); });
        } else {
            waitUntil([&] { return run([&]() { return h.coordinator->captureWaiterCount(); }) == 1; });
        }
        run([&]() { return h.coordinator->handleCommand(SessionCommand{SessionCommand::Cancel{request.sessionID}}); });
        if (duringStart) h.script->startRecordingGate->wake();
        start.get();
        ASSERT_EQ(events->size(), 1u);
        const auto& failed = std::get<SessionEvent::Failed>((*events)[0].value);
        EXPECT_EQ(categoryOf(failed.error), TranscriptionFailureCategory::recording);
        EXPECT_EQ(failureText(failed.error), "Recording failed: Recording was cancelled before capture started");
        EXPECT_FALSE(h.script->recorderActive);
        EXPECT_FALSE(run([&]() { return h.coordinator->runtime(request.sessionID); }));
        const auto active = run([&]() { return h.coordinator->activeCaptureSessionID(); });
        if (duringStart) {
            EXPECT_FALSE(active);
        } else {
            EXPECT_EQ(active, holder);
        }
    }
}

} // namespace
} // namespace quillmere::testing
