#include "QuillmereApp/App/AppDebugLog.hpp"
#include "QuillmereApp/Services/Audio/RecordingPlan.hpp"
#include "QuillmereApp/Services/Hotkeys/InstalledApplications.hpp"
#include "QuillmereApp/Services/Audio/WakeWordAutoStop.hpp"
#include "QuillmereApp/Store/AppStore.hpp"

namespace quillmere {

namespace {

constexpr double kHotkeyReleaseDelaySeconds = 0.12;
constexpr std::string_view kHotkeyHoldMessage = "Hold mode enabled. Release the hotkey to keep recording.";
constexpr std::string_view kWakeWordHoldMessage = "Listening. Stop talking to finish, or press the shortcut.";
constexpr std::string_view kGeneralHotkeyID = "general.pushToTalk";

bool isHotkeyTrigger(std::optional<RecordingStartTrigger> trigger) {
    return trigger == RecordingStartTrigger::generalHotkey || trigger == RecordingStartTrigger::profileHotkey;
}

std::string quotedOrNil(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "nil"; }

std::string frontmostDescription(const std::optional<FrontmostApplication>& app) {
    if (!app) return "nil";
    return "name=" + quotedOrNil(app->name) + " bundleID=" + quotedOrNil(app->bundleID) +
           " pid=" + std::to_string(app->processID);
}

} // namespace

// MARK: start

void AppStore::requestRecordingStart(RecordingStartTrigger trigger, bool enablesHoldModeAtStart) {
    if (services_.inputLevelTester && services_.inputLevelTester->running()) services_.inputLevelTester->stopInputLevelTest();
    if (isHotkeyTrigger(trigger))
        setShouldEnableHoldModeAfterHotkeyRecordingStarts(false);
    else
        cancelHoldModeTimer();
    if (state_.activeRecordingSessionID) {
        handleSessionFailure(std::make_exception_ptr(AppError::invalidState()), std::nullopt, true, false);
        return;
    }
    if (pendingRecordingStartTask_) return;
    mutateState([](AppRuntimeState& s) { s.isHotkeyHoldModeEnabled = false; });
    setPendingRecordingStartTrigger(trigger);
    setShouldEnableHoldModeAfterHotkeyRecordingStarts(enablesHoldModeAtStart);

    std::optional<FrontmostApplication> frontmost;
    if (services_.frontmostApplication) frontmost = services_.frontmostApplication->frontmostApplication();
    auto bundleID = trimmedNonEmptyOptionalString(frontmost ? frontmost->bundleID : std::nullopt);
    AppDebugLog::realtime().debug([&] {
        auto active = activeProfile();
        return "profileActivation start trigger=" + std::string(toString(trigger)) + " frontmost=" +
               frontmostDescription(frontmost) + " activeProfile=\"" + active.name +
               "\" activeProfileID=" + active.id.uuidString();
    });

    auto token = std::make_shared<bool>(false);
    pendingRecordingStartToken_ = token;
    std::weak_ptr<AppStore> weak = weak_from_this();
    pendingRecordingStartTask_ = quill::spawn(quill::mainExecutor(), [weak, trigger, bundleID, token]() {
        return beginRecording(weak, trigger, bundleID, token);
    });
    refreshWakeWordListening();
}

asio::awaitable<void> AppStore::beginRecording(std::weak_ptr<AppStore> weak, RecordingStartTrigger trigger,
                                               std::optional<std::string> frontmostBundleID,
                                               std::shared_ptr<bool> cancelled) {
    auto store = weak.lock();
    if (!store) co_return;
    auto isCancelled = [&]() -> asio::awaitable<bool> { co_return *cancelled || co_await quill::isCancelled(); };
    // Withdrawn before it ran: no session may appear for it.
    if (co_await isCancelled()) {
        store->finishPendingRecordingStart(cancelled);
        co_return;
    }

    quill::UUID sessionID;
    auto selection = store->selectSessionProfile(frontmostBundleID);
    const Profile profile = selection.profile;
    AppDebugLog::realtime().debug([&] {
        return "profileActivation selected source=" + sourceDescription(selection.source) + " selectedProfile=\"" +
               profile.name + "\" selectedProfileID=" + profile.id.uuidString() + " assignments=[" +
               store->profileAssignmentsDescription() + "]";
    });
    bool remembersFocus = insertsIntoOriginalField(profile);
    auto target = store->resolvedTranscriptionTarget(profile);
    auto modelKey = target.modelKey();
    auto languageCode = transcriptionLanguageCode(profile);
    auto plan = store->makeRecordingPlan(profile, target, languageCode);
    AppDebugLog::realtime().debug([&] {
        return "start session=" + sessionID.uuidString() + " profile=\"" + profile.name +
               "\" profileSource=" + sourceDescription(selection.source) + " model=" + modelKey +
               " language=" + languageCode.value_or("auto") +
               " finalization=" + std::string(enumName(plan.finalizationMode)) + " preview=" +
               (plan.previewOptions ? std::string(enumName(plan.previewOptions->previewStrategy)) : "none");
    });

    store->pruneFinishedSessions();
    SessionRuntimeState runtime;
    runtime.id = sessionID;
    runtime.inputType = InputType::recording;
    runtime.createdAt = store->clock().wallNow();
    runtime.profileID = profile.id;
    runtime.modelID = modelKey;
    runtime.selectedLanguageCode = languageCode;
    runtime.isRealtimePreviewEnabled = plan.previewOptions.has_value();
    runtime.recordingFinalizationMode = plan.finalizationMode;
    if (plan.previewOptions) runtime.realtimePreviewStrategy = plan.previewOptions->previewStrategy;
    store->mutateState([&](AppRuntimeState& s) { s.inFlightSessions[sessionID] = runtime; });
    store->mutateState([&](AppRuntimeState& s) { s.displayedSessionID = sessionID; });
    store->mutateState([&](AppRuntimeState& s) { s.activeRecordingSessionID = sessionID; });
    store->setPendingRecordingCaptureSessionID(sessionID);
    store->refreshDisplayedSessionState();
    store->applyHoldModeRequestedAtStart();
    if (trigger == RecordingStartTrigger::wakeWord) {
        store->wakeWordRecordingSessionID_ = sessionID;
        store->scheduleWakeWordAutoStop(sessionID);
    }

    try {
        if (remembersFocus && store->services_.focusTargetTracker)
            co_await store->services_.focusTargetTracker->rememberFocusTarget(sessionID);

        bool refused = false;
        if (store->config_.sound.inputSource == SoundInputSource::microphone) {
            bool granted = co_await store->services_.permissions->requestMicrophoneAccess();
            if (co_await isCancelled()) {
                store->finishPendingRecordingStart(cancelled);
                co_return;
            }
            if (!granted) {
                refused = true;
                store->setPendingRecordingCaptureSessionID(std::nullopt);
                store->handleSessionFailure(std::make_exception_ptr(AppError::permissionDenied("Microphone")), sessionID,
                                            true, false);
            }
        } else if (!store->services_.permissions->systemAudioCapturePreflight()) {
            refused = true;
            store->setPendingRecordingCaptureSessionID(std::nullopt);
            store->handleSessionFailure(std::make_exception_ptr(AppError::permissionDenied("System Audio")), sessionID,
                                        true, false);
            store->mutateState([](AppRuntimeState& s) {
                s.statusMessage = "Select System-Wide Audio again to allow Screen & System Audio Recording.";
            });
        }
        if (refused || co_await isCancelled()) {
            store->finishPendingRecordingStart(cancelled);
            co_return;
        }

        SessionStartRequest request;
        request.sessionID = sessionID;
        request.profileID = profile.id;
        request.target = target;
        request.languageCode = languageCode;
        request.customVocabulary = profile.customVocabulary;
        request.recordingPlan = plan;
        request.soundSettings = store->config_.sound;
        request.pipelineProfile = pipelineProfileWithWakePhraseStripRule(
            store->makeSessionPipelineProfile(profile), store->config_.wakeWord.stopsOnRepeatedWakeWord,
            trigger == RecordingStartTrigger::wakeWord);
        request.deliveryPlan = DeliveryPlan{profile.outputMode, profile.insertTargetPreference, true};
        // Audio kept for a session that never reaches the history could never be listed or deleted.
        request.storeAudioHistoryEnabled = store->config_.storeAudioHistoryEnabled && profile.storeHistoryEnabled;
        SessionCommand command{SessionCommand::StartRecording{std::move(request)}};
        auto sink = store->makeEventSink();
        auto coordinator = store->services_.sessionCoordinator;
        co_await coordinator->handleCommandWithEventSink(std::move(command), std::move(sink));
        const auto& sessions = store->state_.inFlightSessions;
        if (auto it = sessions.find(sessionID); it != sessions.end() && it->second.phase != SessionRuntimePhase::failed)
            store->prewarmModelForRecordingStart(modelKey, trigger, profile.name);
    } catch (const quill::CancellationError&) {
        // Withdrawn while waiting: the cancellation already cleaned up the entry.
    }
    store->finishPendingRecordingStart(cancelled);
}

void AppStore::finishPendingRecordingStart(const std::shared_ptr<bool>& ownToken) {
    // A cancelled start's fields were cleared by the cancellation and may belong to a newer start now.
    if (pendingRecordingStartToken_ == ownToken) {
        pendingRecordingStartTask_.reset();
        pendingRecordingStartToken_.reset();
        setPendingRecordingStartTrigger(std::nullopt);
        setPendingRecordingCaptureSessionID(std::nullopt);
    }
    if (state_.isModelWarmupInProgress) {
        mutateState([](AppRuntimeState& s) { s.isModelWarmupInProgress = false; });
        if (state_.displayedFlowState() == AppFlowState::idle && state_.statusMessage.starts_with("Warming "))
            mutateState([](AppRuntimeState& s) { s.statusMessage = "Ready"; });
    }
    refreshWakeWordListening();
}

void AppStore::applyHoldModeRequestedAtStart() {
    if (!shouldEnableHoldModeAfterHotkeyRecordingStarts_) return;
    setShouldEnableHoldModeAfterHotkeyRecordingStarts(false);
    enableHoldMode(std::string(pendingRecordingStartTrigger_ == RecordingStartTrigger::wakeWord ? kWakeWordHoldMessage
                                                                                               : kHotkeyHoldMessage));
}

// MARK: stop and cancel

void AppStore::stopRecording(std::optional<RecordingTailTrim> tailTrim) {
    if (pendingHotkeyReleaseTask_) pendingHotkeyReleaseTask_->cancel();
    pendingHotkeyReleaseTask_.reset();
    if (pendingRecordingCaptureSessionID_ && pendingRecordingCaptureSessionID_ == state_.displayedSessionID) {
        cancelPendingRecordingStart();
        return;
    }
    const auto* displayed = state_.displayedSession();
    if (!displayed || state_.activeRecordingSessionID != state_.displayedSessionID ||
        displayed->phase != SessionRuntimePhase::recording) {
        cancelHoldModeTimer();
        handleSessionFailure(std::make_exception_ptr(AppError::invalidState()), std::nullopt, true, false);
        return;
    }
    const auto id = displayed->id;
    cancelHoldModeTimer();
    mutateState([](AppRuntimeState& s) { s.isHotkeyHoldModeEnabled = false; });
    mutateState([](AppRuntimeState& s) { s.activeRecordingSessionID.reset(); });
    refreshWakeWordListening();
    AppDebugLog::realtime().debug([&] {
        const auto& runtime = state_.inFlightSessions.at(id);
        return "stop requested session=" + id.uuidString() +
               " previewEnabled=" + (runtime.isRealtimePreviewEnabled ? "true" : "false") + " finalization=" +
               (runtime.recordingFinalizationMode ? std::string(enumName(*runtime.recordingFinalizationMode)) : "none") +
               " currentRawLength=" + std::to_string(runtime.rawTranscript.size());
    });
    recordingPresentation_.clearLivePreview();
    markSessionFinalizing(id, true);
    std::weak_ptr<AppStore> weak = weak_from_this();
    sessionTasks_.replaceTask(id, [weak, id, tailTrim]() -> asio::awaitable<void> {
        auto store = weak.lock();
        if (!store) co_return;
        auto coordinator = store->services_.sessionCoordinator;
        auto sink = store->makeEventSink();
        store.reset();
        SessionCommand command{SessionCommand::StopRecording{id, tailTrim}};
        co_await coordinator->handleCommandWithEventSink(std::move(command), std::move(sink));
    });
}

std::optional<quill::UUID> AppStore::withdrawPendingRecordingStart() {
    if (pendingRecordingStartTask_) pendingRecordingStartTask_->cancel();
    pendingRecordingStartTask_.reset();
    if (pendingRecordingStartToken_) *pendingRecordingStartToken_ = true;
    pendingRecordingStartToken_.reset();
    setPendingRecordingStartTrigger(std::nullopt);
    auto captureSessionID = pendingRecordingCaptureSessionID_;
    setPendingRecordingCaptureSessionID(std::nullopt);
    mutateState([](AppRuntimeState& s) { s.isModelWarmupInProgress = false; });
    return captureSessionID;
}

void AppStore::cancelPendingRecordingStart() {
    if (!isHotkeyTrigger(pendingRecordingStartTrigger_)) return;
    if (pendingHotkeyReleaseTask_) pendingHotkeyReleaseTask_->cancel();
    pendingHotkeyReleaseTask_.reset();
    cancelHoldModeTimer();
    auto captureSessionID = withdrawPendingRecordingStart();
    if (!captureSessionID) {
        if (state_.displayedFlowState() == AppFlowState::idle) {
            mutateState([](AppRuntimeState& s) { s.statusMessage = "Cancelled before recording"; });
            mutateState([](AppRuntimeState& s) { s.lastError.reset(); });
        }
    } else {
        auto self = shared_from_this();
        auto id = *captureSessionID;
        quill::spawn(quill::mainExecutor(), [self, id]() -> asio::awaitable<void> {
            SessionCommand command{SessionCommand::Cancel{id}};
            co_await self->services_.sessionCoordinator->handleCommand(std::move(command));
        });
        discardSession(id);
    }
    refreshWakeWordListening();
}

// MARK: hotkeys

void AppStore::registerHotkeys() {
    auto hotkeys = services_.hotkeyService;
    if (!hotkeys) return;
    std::weak_ptr<AppStore> weak = weak_from_this();
    auto onRelease = [weak] {
        if (auto store = weak.lock()) store->handleHotkeyRelease();
    };
    hotkeys->registerHotkey(std::string(kGeneralHotkeyID), config_.pushToTalkHotkey,
                            [weak] {
                                if (auto store = weak.lock())
                                    store->handleHotkeyPress(RecordingStartTrigger::generalHotkey, std::nullopt);
                            },
                            onRelease);
    if (const auto& hotkeyProfileID = state_.activeProfileHotkeyProfileID) {
        bool exists = std::any_of(config_.profiles.begin(), config_.profiles.end(),
                                  [&](const Profile& p) { return p.id == *hotkeyProfileID; });
        if (!exists) mutateState([](AppRuntimeState& s) { s.activeProfileHotkeyProfileID.reset(); });
    }
    for (const auto& profile : config_.profiles) {
        auto id = "profile.hotkey." + profile.id.uuidString();
        if (!profile.hotkey) {
            hotkeys->unregister(id);
            continue;
        }
        auto profileID = profile.id;
        hotkeys->registerHotkey(id, *profile.hotkey,
                                [weak, profileID] {
                                    if (auto store = weak.lock())
                                        store->handleHotkeyPress(RecordingStartTrigger::profileHotkey, profileID);
                                },
                                onRelease);
    }
}

void AppStore::handleHotkeyPress(RecordingStartTrigger trigger, std::optional<quill::UUID> profileID) {
    if (pendingHotkeyReleaseTask_) pendingHotkeyReleaseTask_->cancel();
    pendingHotkeyReleaseTask_.reset();
    if (state_.displayedFlowState() == AppFlowState::recording) {
        if (state_.isHotkeyHoldModeEnabled) stopRecording();
        return;
    }
    if (!profileID) {
        mutateState([](AppRuntimeState& s) { s.activeProfileHotkeyProfileID.reset(); });
    } else {
        setActiveProfile(*profileID);
        auto id = *profileID;
        mutateState([&](AppRuntimeState& s) { s.activeProfileHotkeyProfileID = id; });
    }
    auto holdSeconds = config_.hotkeyHoldTriggerDurationSeconds;
    if (holdSeconds < 1)
        cancelHoldModeTimer();
    else
        scheduleHoldModeTimer(std::chrono::seconds(holdSeconds));
    requestRecordingStart(trigger, false);
}

void AppStore::handleHotkeyRelease() {
    if (pendingHotkeyReleaseTask_) pendingHotkeyReleaseTask_->cancel();
    std::weak_ptr<AppStore> weak = weak_from_this();
    auto clock = services_.clock;
    pendingHotkeyReleaseTask_ = quill::spawn(quill::mainExecutor(), [weak, clock]() -> asio::awaitable<void> {
        try {
            co_await clock->sleepSeconds(kHotkeyReleaseDelaySeconds);
        } catch (const quill::CancellationError&) {
        }
        if (co_await quill::isCancelled()) co_return;
        auto store = weak.lock();
        if (!store) co_return;
        store->pendingHotkeyReleaseTask_.reset();
        store->completeHotkeyRelease();
    });
}

void AppStore::completeHotkeyRelease() {
    cancelHoldModeTimer();
    if (state_.displayedFlowState() != AppFlowState::recording) {
        cancelPendingRecordingStart();
        return;
    }
    if (state_.isHotkeyHoldModeEnabled) return;
    stopRecording();
}

void AppStore::scheduleHoldModeTimer(std::chrono::seconds duration) {
    cancelHoldModeTimer();
    if (duration <= std::chrono::seconds(0)) return;
    std::weak_ptr<AppStore> weak = weak_from_this();
    auto clock = services_.clock;
    pendingHotkeyHoldModeTask_ = quill::spawn(quill::mainExecutor(), [weak, clock, duration]() -> asio::awaitable<void> {
        try {
            co_await clock->sleepFor(duration);
        } catch (const quill::CancellationError&) {
        }
        if (co_await quill::isCancelled()) co_return;
        auto store = weak.lock();
        if (!store) co_return;
        store->pendingHotkeyHoldModeTask_.reset();
        if (store->state_.displayedFlowState() == AppFlowState::recording) {
            store->enableHoldMode(std::string(kHotkeyHoldMessage));
        } else if (isHotkeyTrigger(store->pendingRecordingStartTrigger_)) {
            store->setShouldEnableHoldModeAfterHotkeyRecordingStarts(true);
        }
    });
}

} // namespace quillmere
