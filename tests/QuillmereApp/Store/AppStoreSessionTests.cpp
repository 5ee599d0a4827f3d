#include <gtest/gtest.h>

#include "ObserverLog.hpp"
#include "StoreTestSupport.hpp"

namespace quillmere {
namespace {

using testing::StoreHarness;

SessionEvent stage(const quill::UUID& id, TranscriptionStage s) { return {SessionEvent::StageChanged{id, s}}; }
SessionEvent delivery(const quill::UUID& id, std::string status) { return {SessionEvent::DeliveryStatusChanged{id, std::move(status)}}; }
SessionEvent level(const quill::UUID& id, double value) { return {SessionEvent::RecordingLevelChanged{id, value}}; }

TranscriptionSessionResult resultFor(const quill::UUID& id, std::string status) {
    TranscriptionSessionResult r;
    r.sessionID = id;
    r.modelID = kDefaultLocalModelID;
    r.rawTranscript = "hello world from quillmere";
    r.processedTranscript = "Hello world from Quillmere.";
    r.deliveryStatus = std::move(status);
    return r;
}
SessionEvent completed(TranscriptionSessionResult r) { return {SessionEvent::Completed{std::move(r)}}; }
SessionEvent failed(const quill::UUID& id, SessionFailureOrigin origin, std::exception_ptr error) {
    return {SessionEvent::Failed{id, origin, std::move(error)}};
}

// A harness whose store has loaded a two-profile configuration.
struct Loaded : StoreHarness {
    Loaded() {
        store->applyBootstrapSnapshot(testing::twoProfileConfig(), std::nullopt);
        store->setHasLoadedInitialData(true);
    }
    // Starts a recording from the trigger and returns the new session's id once capture began.
    quill::UUID start(RecordingStartTrigger trigger = RecordingStartTrigger::generalHotkey) {
        store->requestRecordingStart(trigger, false);
        settle();
        auto requests = coordinator->startRequests();
        EXPECT_FALSE(requests.empty());
        return requests.empty() ? quill::UUID() : requests.back().sessionID;
    }
    // A first session stopped and finishing while a second one records.
    std::pair<quill::UUID, quill::UUID> twoSessions() {
        auto first = start();
        store->stopRecording();
        settle();
        auto second = start();
        EXPECT_NE(first, second);
        return {first, second};
    }
    const SessionRuntimeState& runtime(const quill::UUID& id) { return store->state().inFlightSessions.at(id); }
};

// MARK: bookkeeping

TEST(SessionBookkeepingTest, UnknownSessionChangesNothing) {
    Loaded h;
    auto id = h.start();
    testing::ObserverLog log(*h.store);
    quill::UUID unknown;
    h.store->updateSessionPhase(unknown, true, SessionRuntimePhase::transcribing, "Transcribing...");
    h.store->updateSessionDeliveryStatus(unknown, true, "Sent");
    h.store->markSessionFailed(unknown, true, "Broken", "recording");
    EXPECT_EQ(log.total(), 0);
    EXPECT_EQ(h.runtime(id).phase, SessionRuntimePhase::recording);
}

TEST(SessionBookkeepingTest, FailureOfTheDisplayedSessionReachesTheApplicationStatus) {
    Loaded h;
    auto id = h.start();
    EXPECT_TRUE(h.runtime(id).recordingURL);
    h.store->markSessionFailed(id, true, "Recording failed: no input", "recording");
    const auto& r = h.runtime(id);
    EXPECT_EQ(r.phase, SessionRuntimePhase::failed);
    EXPECT_EQ(r.statusMessage, "Recording failed: no input");
    EXPECT_EQ(r.lastError, "Recording failed: no input");
    EXPECT_FALSE(r.recordingURL);
    EXPECT_EQ(h.store->state().statusMessage, "Recording failed: no input");
    EXPECT_EQ(h.store->state().lastFailureCategory, "recording");

    h.store->updateSessionDeliveryStatus(id, true, "Copied to clipboard");
    EXPECT_EQ(h.runtime(id).lastDeliveryStatus, "Copied to clipboard");
    EXPECT_EQ(h.runtime(id).statusMessage, "Copied to clipboard");
}

TEST(SessionBookkeepingTest, ChangeOfAnotherSessionLeavesTheDisplayedStatus) {
    Loaded h;
    auto [first, second] = h.twoSessions();
    h.store->markSessionFailed(first, true, "Transcription failed: x", std::nullopt);
    EXPECT_EQ(h.store->state().statusMessage, "Recording...");
    EXPECT_FALSE(h.store->state().lastError);
}

// MARK: start

TEST(RecordingStartTest, RuntimeEntryAndRequestFields) {
    Loaded h;
    h.store->mutateConfig([](AppConfig& c) {
        auto& p = c.profiles.front();
        p.smartPunctuationEnabled = false;
        p.preferredLanguage = " German ";
        p.customVocabulary = {CustomVocabularyEntry{"Quillmere", {"quill mere"}}};
        p.outputMode = OutputMode::insertAtCursorPreferred;
        p.insertTargetPreference = InsertTargetPreference::originalField;
        c.sound.systemAudioReductionPercent = 40;
    });
    auto id = h.start();
    auto request = h.coordinator->startRequests().at(0);
    const auto& profile = h.store->config().profiles.front();
    EXPECT_EQ(request.profileID, profile.id);
    EXPECT_EQ(request.target, ResolvedTranscriptionTarget::local(profile.selectedModelID));
    EXPECT_EQ(request.languageCode, "de");
    EXPECT_EQ(request.customVocabulary, profile.customVocabulary);
    EXPECT_EQ(request.soundSettings, h.store->config().sound);
    EXPECT_TRUE(request.deliveryPlan.smartPunctuationEnabled);
    EXPECT_EQ(request.recordingPlan.finalizationMode, RecordingFinalizationMode::fastChunk);
    EXPECT_TRUE(request.storeAudioHistoryEnabled);
    EXPECT_EQ(h.focus->remembered, std::vector<quill::UUID>{id});

    const auto& r = h.runtime(id);
    EXPECT_EQ(r.inputType, InputType::recording);
    EXPECT_EQ(r.createdAt, h.clock->wallNow());
    EXPECT_EQ(r.profileID, profile.id);
    EXPECT_EQ(r.modelID, profile.selectedModelID);
    EXPECT_EQ(r.selectedLanguageCode, "de");
    EXPECT_EQ(r.recordingFinalizationMode, RecordingFinalizationMode::fastChunk);
    EXPECT_EQ(r.isRealtimePreviewEnabled, request.recordingPlan.previewOptions.has_value());
    EXPECT_EQ(r.statusMessage, "Recording...");
    EXPECT_EQ(h.store->state().displayedSessionID, id);
    EXPECT_EQ(h.store->state().activeRecordingSessionID, id);
    EXPECT_EQ(h.store->state().statusMessage, "Recording...");
    // Capture began and the start finished.
    EXPECT_FALSE(h.store->pendingRecordingCaptureSessionID());
    EXPECT_FALSE(h.store->pendingRecordingStartTrigger());
    EXPECT_FALSE(h.store->hasPendingRecordingStart());
}

TEST(RecordingStartTest, AudioIsKeptOnlyForSessionsThatReachTheHistory) {
    const std::tuple<bool, bool, bool> rows[] = {
        // config keeps audio, profile keeps history -> request keeps audio
        {true, true, true}, {true, false, false}, {false, true, false}};
    for (auto [configKeeps, profileKeeps, expected] : rows) {
        Loaded h;
        h.store->mutateConfig([&](AppConfig& c) {
            c.storeAudioHistoryEnabled = configKeeps;
            c.profiles.front().storeHistoryEnabled = profileKeeps;
        });
        h.start();
        EXPECT_EQ(h.coordinator->startRequests().at(0).storeAudioHistoryEnabled, expected);
    }
}

TEST(RecordingStartTest, NoFocusTargetForClipboardOrCurrentField) {
    for (auto [mode, target] : {std::pair{OutputMode::clipboardOnly, InsertTargetPreference::originalField},
                                std::pair{OutputMode::insertAtCursorPreferred, InsertTargetPreference::currentField}}) {
        Loaded h;
        h.store->mutateConfig([&](AppConfig& c) {
            c.profiles.front().outputMode = mode;
            c.profiles.front().insertTargetPreference = target;
        });
        h.start();
        EXPECT_TRUE(h.focus->remembered.empty());
    }
}

TEST(RecordingStartTest, SecondStartWhilePendingCreatesNothing) {
    Loaded h;
    h.permissions->microphoneDelay = 1;
    h.store->requestRecordingStart(RecordingStartTrigger::menuBar, true);
    h.settle();
    h.store->requestRecordingStart(RecordingStartTrigger::menuBar, true);
    h.settle();
    EXPECT_EQ(h.store->state().inFlightSessions.size(), 1u);
    h.advance(1);
    EXPECT_EQ(h.coordinator->startRequests().size(), 1u);
    EXPECT_EQ(h.permissions->microphoneRequests, 1);
}

TEST(RecordingStartTest, StartWhileRecordingIsRefused) {
    Loaded h;
    h.start();
    h.store->requestRecordingStart(RecordingStartTrigger::menuBar, true);
    EXPECT_EQ(h.store->state().statusMessage, "Action not available in current state");
    EXPECT_EQ(h.store->state().lastError, "Action not available in current state");
    h.settle();
    EXPECT_EQ(h.coordinator->startRequests().size(), 1u);
}

TEST(RecordingStartTest, StartStopsTheInputLevelTest) {
    Loaded h;
    h.levelTester->isRunning = true;
    h.start();
    EXPECT_FALSE(h.levelTester->isRunning);
}

TEST(RecordingStartTest, MicrophoneRefused) {
    Loaded h;
    h.permissions->microphoneGranted = false;
    h.store->requestRecordingStart(RecordingStartTrigger::generalHotkey, false);
    h.settle();
    EXPECT_TRUE(h.coordinator->startRequests().empty());
    ASSERT_EQ(h.coordinator->cancels().size(), 1u);
    auto id = *h.coordinator->cancels()[0];
    EXPECT_EQ(h.runtime(id).phase, SessionRuntimePhase::failed);
    EXPECT_EQ(h.store->state().statusMessage, "Permission denied: Microphone");
    EXPECT_EQ(h.store->state().lastError, "Permission denied: Microphone");
    EXPECT_FALSE(h.store->state().activeRecordingSessionID);
    EXPECT_FALSE(h.store->pendingRecordingCaptureSessionID());
    EXPECT_TRUE(h.historyRows().empty());
}

TEST(RecordingStartTest, SystemAudioWithoutMonitorSource) {
    Loaded h;
    h.store->mutateConfig([](AppConfig& c) { c.sound.inputSource = SoundInputSource::systemAudio; });
    h.permissions->systemAudioAllowed = false;
    h.store->requestRecordingStart(RecordingStartTrigger::menuBar, true);
    h.settle();
    EXPECT_TRUE(h.coordinator->startRequests().empty());
    EXPECT_EQ(h.permissions->microphoneRequests, 0);
    EXPECT_EQ(h.store->state().lastError, "Permission denied: System Audio");
    EXPECT_EQ(h.store->state().statusMessage, "Select System-Wide Audio again to allow Screen & System Audio Recording.");
    // A start failure is not a recorded failure: no Background Audio alert.
    EXPECT_TRUE(h.store->alerts().queue().empty());
}

TEST(RecordingStartTest, WarmupFlagIsClearedWhenTheStartEndsOrIsCancelled) {
    Loaded h;
    h.store->mutateState([](AppRuntimeState& s) {
        s.isModelWarmupInProgress = true;
        s.statusMessage = "Warming up model";
    });
    h.start();
    EXPECT_FALSE(h.store->state().isModelWarmupInProgress);
    EXPECT_EQ(h.store->state().statusMessage, "Recording...");

    Loaded c;
    c.store->mutateState([](AppRuntimeState& s) { s.isModelWarmupInProgress = true; });
    c.store->requestRecordingStart(RecordingStartTrigger::generalHotkey, false);
    c.store->cancelPendingRecordingStart();
    EXPECT_FALSE(c.store->state().isModelWarmupInProgress);
    EXPECT_EQ(c.store->state().statusMessage, "Cancelled before recording");
    c.settle();
    EXPECT_TRUE(c.coordinator->startRequests().empty());
    EXPECT_TRUE(c.store->state().inFlightSessions.empty());
}

// MARK: events

TEST(SessionEventTest, StagesLevelsAndPreviews) {
    Loaded h;
    h.store->mutateConfig([](AppConfig& c) {
        c.profiles.front().realtimePreviewEnabled = true;
        c.profiles.front().preferredLanguage = "en";
    });
    auto id = h.start();
    EXPECT_TRUE(h.store->recordingPresentation().isRealtimePreviewEnabled());
    h.play(id, level(id, 0.5));
    EXPECT_EQ(h.store->recordingPresentation().recordingLevel(), 0.5);
    testing::ObserverLog presentation(h.store->recordingPresentation());
    h.play(id, level(id, 0.5));
    EXPECT_EQ(presentation.total(), 0);
    h.play(id, level(quill::UUID(), 0.9));
    EXPECT_EQ(h.store->recordingPresentation().recordingLevel(), 0.5);

    auto update = RealtimePreviewUpdate::make("hello ", "wor", {"hello"}, RealtimePreviewPhase::previewing,
                                              RealtimePreviewStrategy::brookStreamingEnglishPreview);
    h.play(id, {SessionEvent::RealtimePreviewChanged{id, update}});
    EXPECT_EQ(h.store->recordingPresentation().realtimePreviewText(), "hello wor");

    h.store->mutateState([](AppRuntimeState& s) { s.isHotkeyHoldModeEnabled = true; });
    h.play(id, stage(id, TranscriptionStage::transcribing));
    EXPECT_EQ(h.runtime(id).phase, SessionRuntimePhase::transcribing);
    EXPECT_EQ(h.store->state().statusMessage, "Transcribing...");
    EXPECT_FALSE(h.store->state().activeRecordingSessionID);
    EXPECT_FALSE(h.store->state().isHotkeyHoldModeEnabled);
    EXPECT_EQ(h.store->recordingPresentation().realtimePreviewText(), "");
    h.play(id, level(id, 0.7));
    EXPECT_EQ(h.store->recordingPresentation().recordingLevel(), 0);

    const std::pair<TranscriptionStage, std::string> table[] = {
        {TranscriptionStage::preparingAudio, "Preparing audio..."},
        {TranscriptionStage::postProcessing, "Post-processing..."},
        {TranscriptionStage::delivering, "Delivering output..."}};
    for (const auto& [s, text] : table) {
        h.play(id, stage(id, s));
        EXPECT_EQ(h.store->state().statusMessage, text);
    }
}

TEST(SessionEventTest, PreviewIgnoredWhenDisabledAndLogLineCut) {
    Loaded h;
    h.store->mutateConfig([](AppConfig& c) { c.profiles.front().realtimePreviewEnabled = false; });
    auto id = h.start();
    std::string eighty(80, 'a');
    std::vector<std::string> lines;
    {
        testing::LogCapture capture("ui update");
        for (auto text : {eighty, eighty + "b"}) {
            auto update = RealtimePreviewUpdate::make(text, "", {}, RealtimePreviewPhase::previewing,
                                                      RealtimePreviewStrategy::chunkedModelPreview);
            h.play(id, {SessionEvent::RealtimePreviewChanged{id, update}});
        }
        lines = capture.lines;
    }
    EXPECT_EQ(h.store->recordingPresentation().realtimePreviewText(), "");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ui update session=" + id.uuidString() +
                            " phase=previewing strategy=chunkedModelPreview previewLength=80 preview=\"" + eighty + "\"");
    EXPECT_TRUE(lines[1].ends_with("previewLength=81 preview=\"" + eighty + "...\"")) << lines[1];
}

TEST(SessionEventTest, DeliveryStatusWithoutRuntime) {
    Loaded h;
    quill::UUID orphan;
    h.store->handleSessionEvent(delivery(orphan, "Sent to active input"));
    EXPECT_EQ(h.store->state().statusMessage, "Sent to active input");
    auto id = h.start();
    h.store->handleSessionEvent(delivery(orphan, "Copied"));
    EXPECT_EQ(h.store->state().statusMessage, "Recording...");
    EXPECT_TRUE(h.store->state().inFlightSessions.count(id));
}

TEST(SessionEventTest, StartFailureClearsThePendingCaptureAndFinishFailureDoesNot) {
    Loaded h;
    h.coordinator->reportsStarted = false;
    h.permissions->microphoneDelay = 1;
    h.store->requestRecordingStart(RecordingStartTrigger::menuBar, false);
    h.settle();
    auto id = *h.store->pendingRecordingCaptureSessionID();
    h.store->handleSessionEvent(
        failed(id, SessionFailureOrigin::finish, std::make_exception_ptr(AppError::recordingFailed("x"))));
    EXPECT_EQ(h.store->pendingRecordingCaptureSessionID(), id);
    h.store->handleSessionEvent(
        failed(id, SessionFailureOrigin::start, std::make_exception_ptr(AppError::recordingFailed("x"))));
    EXPECT_FALSE(h.store->pendingRecordingCaptureSessionID());
    h.advance(1);
}

TEST(SessionEventTest, SinkDropsEventsOnceTheStoreIsGone) {
    Loaded h;
    auto id = h.start();
    std::weak_ptr<AppStore> weak = h.store;
    h.store.reset();
    EXPECT_TRUE(weak.expired());
    h.play(id, stage(id, TranscriptionStage::transcribing));
}

// MARK: a whole dictation

TEST(DictationTest, PushToTalkDictationReachesTheHistory) {
    Loaded h;
    auto id = h.start();
    h.play(id, level(id, 0.3));
    h.clock->advanceBy(std::chrono::milliseconds(1500));
    h.store->stopRecording();
    h.settle();
    ASSERT_EQ(h.coordinator->stops().size(), 1u);
    EXPECT_EQ(h.coordinator->stops()[0].sessionID, id);
    EXPECT_EQ(h.store->state().statusMessage, "Finalizing recording...");
    for (auto s : {TranscriptionStage::preparingAudio, TranscriptionStage::transcribing,
                   TranscriptionStage::postProcessing, TranscriptionStage::delivering})
        h.play(id, stage(id, s));
    h.clock->advanceBy(std::chrono::milliseconds(250));
    h.play(id, completed(resultFor(id, "Typing in progress...")));
    EXPECT_EQ(h.runtime(id).phase, SessionRuntimePhase::completed);
    EXPECT_EQ(h.store->state().statusMessage, "Typing in progress...");
    EXPECT_EQ(h.store->state().displayedFlowState(), AppFlowState::completed);
    h.play(id, delivery(id, "Sent to active input"));
    EXPECT_EQ(h.store->state().statusMessage, "Sent to active input");

    auto rows = h.historyRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, id);
    EXPECT_EQ(rows[0].deliveryStatus, "Sent to active input");
    EXPECT_EQ(rows[0].processedTranscript, "Hello world from Quillmere.");
    EXPECT_EQ(rows[0].rawWordCount, 4);
    EXPECT_EQ(rows[0].latency, 250);
    EXPECT_DOUBLE_EQ(*rows[0].durationSeconds, 1.75);
    EXPECT_EQ(rows[0].profileName, "General");
    // The insert refreshed the loaded history list.
    ASSERT_EQ(h.store->history().records().size(), 1u);
    EXPECT_EQ(h.store->history().records()[0].deliveryStatus, "Sent to active input");
}

TEST(DictationTest, SecondRecordingWhileTheFirstIsTyping) {
    Loaded h;
    auto [first, second] = h.twoSessions();
    h.play(first, stage(first, TranscriptionStage::delivering));
    EXPECT_EQ(h.store->state().displayedSessionID, second);
    h.play(first, completed(resultFor(first, "Typing in progress...")));
    // The displayed recording drives the status line.
    EXPECT_EQ(h.store->state().statusMessage, "Recording...");
    EXPECT_FALSE(h.store->state().inFlightSessions.count(first));
    h.play(first, delivery(first, "Sent to active input"));
    h.store->stopRecording();
    h.settle();
    h.play(second, completed(resultFor(second, "Copied to clipboard")));
    EXPECT_EQ(h.store->state().statusMessage, "Copied to clipboard");
    auto rows = h.historyRows();
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows)
        EXPECT_EQ(row.deliveryStatus, row.id == first ? "Sent to active input" : "Copied to clipboard");
}

TEST(CompletionTest, FinalStatusThatArrivedFirstIsKept) {
    Loaded h;
    auto id = h.start();
    h.store->stopRecording();
    h.settle();
    h.play(id, delivery(id, "Sent to active input"));
    h.play(id, completed(resultFor(id, "Typing in progress...")));
    EXPECT_EQ(h.runtime(id).lastDeliveryStatus, "Sent to active input");
    EXPECT_EQ(h.store->state().statusMessage, "Sent to active input");
    auto rows = h.historyRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].deliveryStatus, "Sent to active input");
}

TEST(CompletionTest, RecordFromAResult) {
    Loaded h;
    auto id = h.start();
    auto profileID = *h.runtime(id).profileID;
    // The session's profile is deleted before it completes.
    h.store->mutateConfig([&](AppConfig& c) { std::erase_if(c.profiles, [&](const Profile& p) { return p.id == profileID; }); });
    auto result = resultFor(id, "Copied to clipboard");
    result.failedSteps = {PipelineStepFailure{PipelineStepID::openAIRewrite, "M"}};
    result.appliedSteps = {PipelineStepID::dictionary};
    result.stepDurations = {{PipelineStepID::dictionary, 0.01}};
    result.stageDurations = {{TranscriptionStageID::transcribing, 0.5}};
    result.failureCategory = TranscriptionFailureCategory::postProcessing;
    SessionAudioFile audio;
    audio.path = "/tmp/a.m4a";
    audio.durationSeconds = 1.5;
    audio.sampleRate = 16000;
    audio.channels = 1;
    audio.format = "m4a";
    audio.byteCount = 4096;
    result.audioFile = audio;
    h.play(id, completed(result));
    auto rows = h.historyRows();
    ASSERT_EQ(rows.size(), 1u);
    const auto& r = rows[0];
    EXPECT_EQ(r.profileID, profileID);
    EXPECT_FALSE(r.profileName);
    EXPECT_EQ(r.failedPipelineSteps, std::vector<std::string>{"openAIRewrite: M"});
    EXPECT_EQ(r.appliedPipelineSteps, std::vector<std::string>{"dictionary"});
    EXPECT_EQ(r.stageDurations, (std::map<std::string, double>{{"transcribing", 0.5}}));
    EXPECT_EQ(r.failureCategory, "postProcessing");
    EXPECT_EQ(r.audioFilePath, "/tmp/a.m4a");
    EXPECT_EQ(r.audioDurationSeconds, 1.5);
    EXPECT_EQ(r.audioSampleRate, 16000);
    EXPECT_EQ(r.audioChannels, 1);
    EXPECT_EQ(r.audioFormat, "m4a");
    EXPECT_EQ(r.audioByteCount, 4096);
    EXPECT_EQ(r.latency, 0);
}

TEST(CompletionTest, ProfileWithoutHistoryStoresNothing) {
    Loaded h;
    h.store->mutateConfig([](AppConfig& c) { c.profiles.front().storeHistoryEnabled = false; });
    auto id = h.start();
    h.play(id, completed(resultFor(id, "Copied to clipboard")));
    EXPECT_EQ(h.runtime(id).phase, SessionRuntimePhase::completed);
    EXPECT_TRUE(h.historyRows().empty());
    EXPECT_EQ(h.store->history().listRevision(), 0);
}

TEST(CompletionTest, FailedInsertIsReported) {
    Loaded h;
    auto id = h.start();
    h.history->failing = true;
    h.play(id, completed(resultFor(id, "Copied to clipboard")));
    ASSERT_TRUE(h.store->state().lastError);
    EXPECT_TRUE(h.store->state().lastError->starts_with("Failed to save session to history: Database error: "))
        << *h.store->state().lastError;
    EXPECT_EQ(h.runtime(id).phase, SessionRuntimePhase::completed);
}

// MARK: failures

TEST(FailureTest, CategorizedFailureAtFinishIsStored) {
    Loaded h;
    auto id = h.start();
    h.store->stopRecording();
    h.settle();
    auto error = std::make_exception_ptr(CategorizedTranscriptionError(TranscriptionFailureCategory::transcribing, "M"));
    h.play(id, failed(id, SessionFailureOrigin::finish, error));
    EXPECT_EQ(h.runtime(id).phase, SessionRuntimePhase::failed);
    EXPECT_EQ(h.store->state().statusMessage, "M");
    EXPECT_EQ(h.store->state().lastError, "M");
    EXPECT_EQ(h.store->state().lastFailureCategory, "transcribing");
    EXPECT_TRUE(h.coordinator->cancels().empty());
    auto rows = h.historyRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, SessionRecordStatus::failed);
    EXPECT_EQ(rows[0].deliveryStatus, "M");
    EXPECT_EQ(rows[0].failureCategory, "transcribing");
    EXPECT_TRUE(h.store->alerts().queue().empty());
}

TEST(FailureTest, StartFailureCancelsAndStoresNothing) {
    Loaded h;
    auto id = h.start();
    h.play(id, failed(id, SessionFailureOrigin::start, std::make_exception_ptr(AppError::recordingFailed("no device"))));
    EXPECT_EQ(h.coordinator->cancels(), std::vector<std::optional<quill::UUID>>{id});
    EXPECT_EQ(h.store->state().lastError, "Recording failed: no device");
    EXPECT_FALSE(h.store->state().lastFailureCategory);
    EXPECT_TRUE(h.historyRows().empty());
}

TEST(FailureTest, BackgroundAudioAlertOnlyForRecordedFailuresWithSystemAudio) {
    struct Row {
        SoundInputSource source;
        SessionFailureOrigin origin;
        size_t alerts;
    };
    for (auto row : {Row{SoundInputSource::systemAudio, SessionFailureOrigin::finish, 1},
                     Row{SoundInputSource::microphone, SessionFailureOrigin::finish, 0},
                     Row{SoundInputSource::systemAudio, SessionFailureOrigin::start, 0}}) {
        Loaded h;
        h.store->mutateConfig([&](AppConfig& c) { c.sound.inputSource = row.source; });
        auto id = h.start();
        h.play(id, failed(id, row.origin, std::make_exception_ptr(AppError::transcriptionFailed("x"))));
        ASSERT_EQ(h.store->alerts().queue().size(), row.alerts);
        if (row.alerts) {
            EXPECT_EQ(h.store->alerts().queue()[0].title, "Transcription failed with Background Audio");
            EXPECT_EQ(h.store->alerts().queue()[0].style, AppAlert::Style::warning);
        }
    }
}

TEST(FailureTest, FailureWithoutSessionClearsBusyAndHoldMode) {
    Loaded h;
    h.store->mutateState([](AppRuntimeState& s) {
        s.isBusy = true;
        s.isHotkeyHoldModeEnabled = true;
        s.lastFailureCategory = "recording";
    });
    h.store->handleSessionFailure(std::make_exception_ptr(AppError::invalidState()), std::nullopt, true, false);
    EXPECT_FALSE(h.store->state().isBusy);
    EXPECT_FALSE(h.store->state().isHotkeyHoldModeEnabled);
    EXPECT_FALSE(h.store->state().lastFailureCategory);
    EXPECT_EQ(h.store->state().statusMessage, "Action not available in current state");
}

TEST(FailureTest, FailedSessionThatIsNotDisplayedIsRemovedAtOnce) {
    Loaded h;
    auto [first, second] = h.twoSessions();
    h.play(first, failed(first, SessionFailureOrigin::finish, std::make_exception_ptr(AppError::transcriptionFailed("x"))));
    EXPECT_FALSE(h.store->state().inFlightSessions.count(first));
    EXPECT_EQ(h.store->state().statusMessage, "Recording...");
    EXPECT_FALSE(h.store->state().lastError);
    EXPECT_NE(std::find(h.focus->forgotten.begin(), h.focus->forgotten.end(), first), h.focus->forgotten.end());
    EXPECT_EQ(h.store->state().displayedSessionID, second);
}

TEST(FailureTest, DebugLineNamesMissingCategoryNone) {
    Loaded h;
    auto id = h.start();
    std::vector<std::string> lines;
    {
        testing::LogCapture capture("failure");
        h.play(id, failed(id, SessionFailureOrigin::finish, std::make_exception_ptr(AppError::transcriptionFailed("x"))));
        lines = capture.lines;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "failure session=" + id.uuidString() + " category=none message=\"Transcription failed: x\"");
}

// MARK: stop and cancel

TEST(StopTest, TwoQuickStopsRefuseTheSecond) {
    Loaded h;
    auto id = h.start();
    h.store->stopRecording();
    h.store->stopRecording();
    h.settle();
    EXPECT_EQ(h.coordinator->stops().size(), 1u);
    EXPECT_EQ(h.store->state().statusMessage, "Action not available in current state");
    EXPECT_TRUE(h.runtime(id).recordingReleasedAt);
}

TEST(StopTest, StopLogLine) {
    Loaded h;
    auto id = h.start();
    std::vector<std::string> lines;
    {
        testing::LogCapture capture("stop requested");
        h.store->stopRecording();
        lines = capture.lines;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "stop requested session=" + id.uuidString() + " previewEnabled=" +
                            (h.runtime(id).isRealtimePreviewEnabled ? "true" : "false") +
                            " finalization=fastChunk currentRawLength=0");
}

TEST(StopTest, TailTrimIsPassedThrough) {
    Loaded h;
    auto id = h.start();
    RecordingTailTrim trim;
    trim.phraseSeconds = 1.26;
    h.store->stopRecording(trim);
    h.settle();
    ASSERT_EQ(h.coordinator->stops().size(), 1u);
    EXPECT_EQ(h.coordinator->stops()[0].sessionID, id);
    ASSERT_TRUE(h.coordinator->stops()[0].tailTrim);
    EXPECT_EQ(h.coordinator->stops()[0].tailTrim->phraseSeconds, 1.26);
}

TEST(StopTest, ReleaseWhileTheMicrophoneAnswerIsPending) {
    Loaded h;
    h.permissions->microphoneDelay = 2;
    h.store->requestRecordingStart(RecordingStartTrigger::generalHotkey, false);
    h.settle();
    auto id = *h.store->pendingRecordingCaptureSessionID();
    h.store->stopRecording();
    h.settle();
    EXPECT_FALSE(h.store->state().inFlightSessions.count(id));
    EXPECT_EQ(h.coordinator->cancels(), std::vector<std::optional<quill::UUID>>{id});
    EXPECT_FALSE(h.store->state().displayedSessionID);
    h.advance(2);
    EXPECT_TRUE(h.coordinator->startRequests().empty());
    EXPECT_FALSE(h.store->hasPendingRecordingStart());
}

TEST(StopTest, MenuBarStartPendingIgnoresTheStop) {
    Loaded h;
    h.permissions->microphoneDelay = 1;
    h.store->requestRecordingStart(RecordingStartTrigger::menuBar, true);
    h.settle();
    h.store->stopRecording();
    h.settle();
    EXPECT_TRUE(h.coordinator->cancels().empty());
    h.advance(1);
    EXPECT_EQ(h.coordinator->startRequests().size(), 1u);
}

TEST(StopTest, NewerStartKeepsItsPendingFieldsWhenACancelledStartWakes) {
    Loaded h;
    h.permissions->microphoneDelay = 1;
    h.store->requestRecordingStart(RecordingStartTrigger::generalHotkey, false);
    h.settle();
    h.store->cancelPendingRecordingStart();
    h.store->requestRecordingStart(RecordingStartTrigger::generalHotkey, false);
    h.settle();
    auto newer = h.store->pendingRecordingCaptureSessionID();
    ASSERT_TRUE(newer);
    // Both microphone answers arrive; the cancelled start wakes first.
    h.advance(1);
    ASSERT_EQ(h.coordinator->startRequests().size(), 1u);
    EXPECT_EQ(h.coordinator->startRequests()[0].sessionID, *newer);
    EXPECT_EQ(h.store->state().activeRecordingSessionID, *newer);
}

} // namespace
} // namespace quillmere
