#include <algorithm>

#include "QuillmereApp/App/AppDebugLog.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/Store/CountWords.hpp"
#include "QuillmereApp/Store/SessionMetrics.hpp"
#include "Platform/Text/TextFolding.hpp"

namespace quillmere {

namespace {

constexpr std::string_view kTypingInProgress = "Typing in progress...";
constexpr std::size_t kPreviewLogLimit = 80;

std::pair<SessionRuntimePhase, std::string> phaseAndStatus(TranscriptionStage stage) {
    switch (stage) {
    case TranscriptionStage::preparingAudio:
        return {SessionRuntimePhase::preparingAudio, "Preparing audio..."};
    case TranscriptionStage::transcribing:
        return {SessionRuntimePhase::transcribing, "Transcribing..."};
    case TranscriptionStage::postProcessing:
        return {SessionRuntimePhase::postProcessing, "Post-processing..."};
    case TranscriptionStage::delivering:
        return {SessionRuntimePhase::delivering, "Delivering output..."};
    }
    return {SessionRuntimePhase::transcribing, "Transcribing..."};
}

// Characters, not bytes: the preview log counts and cuts what the user sees.
std::size_t characterCount(std::string_view text) {
    return std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

std::string firstCharacters(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == count) return std::string(text.substr(0, i));
            ++seen;
        }
    }
    return std::string(text);
}

} // namespace

// MARK: bookkeeping

void AppStore::updateSessionRuntime(const quill::UUID& id, bool refreshesDisplayedSession,
                                    const std::function<void(SessionRuntimeState&)>& change) {
    auto it = state_.inFlightSessions.find(id);
    if (it == state_.inFlightSessions.end()) return;
    mutateState([&](AppRuntimeState& s) { change(s.inFlightSessions.at(id)); });
    if (refreshesDisplayedSession && state_.displayedSessionID == id) refreshDisplayedSessionState();
}

void AppStore::updateSessionPhase(const quill::UUID& id, bool refreshesDisplayedSession, SessionRuntimePhase phase,
                                  std::string statusMessage) {
    updateSessionRuntime(id, refreshesDisplayedSession, [&](SessionRuntimeState& r) {
        r.phase = phase;
        r.statusMessage = statusMessage;
    });
}

void AppStore::updateSessionDeliveryStatus(const quill::UUID& id, bool refreshesDisplayedSession, std::string status) {
    updateSessionRuntime(id, refreshesDisplayedSession, [&](SessionRuntimeState& r) {
        r.lastDeliveryStatus = status;
        r.statusMessage = status;
    });
}

void AppStore::markSessionFailed(const quill::UUID& id, bool refreshesDisplayedSession, std::string message,
                                 std::optional<std::string> category) {
    updateSessionRuntime(id, refreshesDisplayedSession, [&](SessionRuntimeState& r) {
        r.phase = SessionRuntimePhase::failed;
        r.statusMessage = message;
        r.lastError = message;
        r.lastFailureCategory = category;
        r.recordingURL.reset();
    });
}

void AppStore::refreshDisplayedSessionState() {
    const SessionRuntimeState* displayed = state_.displayedSession();
    if (!displayed || displayed->phase != SessionRuntimePhase::recording) {
        cancelHoldModeTimer();
        mutateState([](AppRuntimeState& s) { s.isHotkeyHoldModeEnabled = false; });
    }
    displayed = state_.displayedSession();
    if (displayed) {
        auto copy = *displayed;
        mutateState([&](AppRuntimeState& s) { s.statusMessage = copy.statusMessage; });
        mutateState([&](AppRuntimeState& s) { s.lastError = copy.lastError; });
        mutateState([&](AppRuntimeState& s) { s.lastFailureCategory = copy.lastFailureCategory; });
    }
    displayed = state_.displayedSession();
    std::optional<quill::UUID> displayedID = displayed ? std::optional(displayed->id) : std::nullopt;
    if (recordingPresentation_.sessionID() != displayedID) recordingPresentation_.bindSession(displayed);
}

void AppStore::markSessionFinalizing(const quill::UUID& id, bool refreshesDisplayedSession) {
    auto now = clock().wallNow();
    updateSessionRuntime(id, refreshesDisplayedSession, [&](SessionRuntimeState& r) {
        r.statusMessage = "Finalizing recording...";
        r.recordingReleasedAt = now;
    });
}

double AppStore::displayedRecordingElapsedSeconds() const {
    const auto* displayed = state_.displayedSession();
    if (!displayed) return 0;
    auto start = displayed->activeRecordingStartDate();
    if (!start) return 0;
    return secondsSince(*start, clock().wallNow());
}

void AppStore::cancelSessionTasks(const quill::UUID& id) {
    sessionTasks_.cancel(id);
    sessionCoordinatorCancellationTasks_.cancel(id);
    sessionFocusCleanupTasks_.cancel(id);
}

void AppStore::pruneFinishedSessions() {
    auto displayedID = state_.displayedSessionID;
    std::vector<quill::UUID> finished;
    for (const auto& [id, runtime] : state_.inFlightSessions) {
        bool isFinished = runtime.phase == SessionRuntimePhase::completed || runtime.phase == SessionRuntimePhase::failed;
        if (isFinished && id != displayedID) finished.push_back(id);
    }
    for (const auto& id : finished) {
        mutateState([&](AppRuntimeState& s) { s.inFlightSessions.erase(id); });
        cancelSessionTasks(id);
    }
}

void AppStore::startFocusCleanup(const quill::UUID& id) {
    auto tracker = services_.focusTargetTracker;
    if (!tracker) return;
    sessionFocusCleanupTasks_.replaceTask(id, [tracker, id]() -> asio::awaitable<void> {
        co_await tracker->forgetFocusTarget(id);
    });
}

void AppStore::discardSession(const quill::UUID& id) {
    if (state_.inFlightSessions.count(id)) mutateState([&](AppRuntimeState& s) { s.inFlightSessions.erase(id); });
    cancelSessionTasks(id);
    startFocusCleanup(id);
    if (state_.activeRecordingSessionID == id) mutateState([](AppRuntimeState& s) { s.activeRecordingSessionID.reset(); });
    if (state_.displayedSessionID == id) mutateState([](AppRuntimeState& s) { s.displayedSessionID.reset(); });
    refreshDisplayedSessionState();
    refreshWakeWordListening();
}

// MARK: events

SessionEventSink AppStore::makeEventSink() {
    return eventSinkFor(weak_from_this());
}

void AppStore::handleSessionEvent(const SessionEvent& event) {
    bool refreshesWakeWord = true;
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, SessionEvent::Started>) {
                if (e.recordingURL) {
                    auto url = e.recordingURL->string();
                    updateSessionRuntime(e.sessionID, true, [&](SessionRuntimeState& r) { r.recordingURL = url; });
                }
                if (pendingRecordingCaptureSessionID_ == e.sessionID) setPendingRecordingCaptureSessionID(std::nullopt);
            } else if constexpr (std::is_same_v<E, SessionEvent::RecordingLevelChanged>) {
                refreshesWakeWord = false;
                applyRecordingLevel(e.sessionID, e.level);
            } else if constexpr (std::is_same_v<E, SessionEvent::RealtimePreviewChanged>) {
                refreshesWakeWord = false;
                applyRealtimePreview(e.update, e.sessionID);
                AppDebugLog::realtime().debug([&] {
                    auto trimmed = quill::trimmingWhitespaceAndNewlines(e.update.text);
                    auto shown = characterCount(trimmed) > kPreviewLogLimit
                                     ? firstCharacters(trimmed, kPreviewLogLimit) + "..."
                                     : trimmed;
                    return "ui update session=" + e.sessionID.uuidString() + " phase=" +
                           std::string(enumName(e.update.phase)) + " strategy=" +
                           std::string(enumName(e.update.strategy)) +
                           " previewLength=" + std::to_string(characterCount(e.update.text)) + " preview=\"" + shown +
                           "\"";
                });
            } else if constexpr (std::is_same_v<E, SessionEvent::StageChanged>) {
                applyStageChange(e.stage, e.sessionID);
            } else if constexpr (std::is_same_v<E, SessionEvent::DeliveryStatusChanged>) {
                applyDeliveryStatus(e.sessionID, e.status);
            } else if constexpr (std::is_same_v<E, SessionEvent::Completed>) {
                completeSession(e.result);
            } else if constexpr (std::is_same_v<E, SessionEvent::Failed>) {
                if (e.origin == SessionFailureOrigin::finish) {
                    handleSessionFailure(e.error, e.sessionID, false, true);
                } else {
                    if (pendingRecordingCaptureSessionID_ == e.sessionID)
                        setPendingRecordingCaptureSessionID(std::nullopt);
                    handleSessionFailure(e.error, e.sessionID, true, false);
                }
            }
        },
        event.value);
    if (refreshesWakeWord) refreshWakeWordListening();
}

void AppStore::applyRecordingLevel(const quill::UUID& id, double level) {
    if (state_.displayedSessionID != id) return;
    const auto* displayed = state_.displayedSession();
    if (!displayed || displayed->phase != SessionRuntimePhase::recording) return;
    recordingPresentation_.setRecordingLevel(level);
}

void AppStore::applyRealtimePreview(const RealtimePreviewUpdate& update, const quill::UUID& id) {
    if (state_.displayedSessionID != id) return;
    if (!recordingPresentation_.isRealtimePreviewEnabled()) return;
    recordingPresentation_.applyPreview(update);
}

void AppStore::applyStageChange(TranscriptionStage stage, const quill::UUID& id) {
    bool isCurrent = state_.activeRecordingSessionID == id || state_.displayedSessionID == id;
    if (state_.activeRecordingSessionID == id) mutateState([](AppRuntimeState& s) { s.activeRecordingSessionID.reset(); });
    if (isCurrent) mutateState([](AppRuntimeState& s) { s.isHotkeyHoldModeEnabled = false; });
    auto [phase, status] = phaseAndStatus(stage);
    if (state_.displayedSessionID == id) recordingPresentation_.clearLivePreview();
    updateSessionPhase(id, true, phase, status);
}

void AppStore::applyDeliveryStatus(const quill::UUID& id, const std::string& status) {
    if (state_.inFlightSessions.count(id)) {
        updateSessionDeliveryStatus(id, true, status);
    } else if (!state_.displayedSessionID) {
        mutateState([&](AppRuntimeState& s) { s.statusMessage = status; });
    }
    if (history_.record(id)) history_.updateDeliveryStatus(id, status);
    auto historyStore = services_.sessionHistoryStore;
    schedulePersistenceTask(
        id,
        [historyStore, id, status]() -> asio::awaitable<void> { co_await historyStore->updateDeliveryStatus(id, status); },
        "Failed to update session delivery status in history", false);
}

// MARK: completion and history persistence

std::pair<std::optional<quill::UUID>, std::optional<std::string>> AppStore::historyProfileInfo(
    const std::optional<quill::UUID>& profileID) const {
    if (!profileID) return {std::nullopt, std::nullopt};
    for (const auto& profile : config_.profiles)
        if (profile.id == *profileID) return {profileID, profile.name};
    return {profileID, std::nullopt};
}

void AppStore::completeSession(const TranscriptionSessionResult& result) {
    const auto id = result.sessionID;
    bool isCurrent = state_.activeRecordingSessionID == id || state_.displayedSessionID == id;
    std::optional<SessionRuntimeState> runtime;
    if (auto it = state_.inFlightSessions.find(id); it != state_.inFlightSessions.end()) runtime = it->second;
    bool resultIsTyping = result.deliveryStatus == kTypingInProgress;

    updateSessionRuntime(id, true, [&](SessionRuntimeState& r) {
        // A final status that arrived before the completion is kept.
        bool keepsArrivedStatus = resultIsTyping && !r.lastDeliveryStatus.empty() && r.lastDeliveryStatus != kTypingInProgress;
        std::string status = keepsArrivedStatus ? r.lastDeliveryStatus : result.deliveryStatus;
        r.phase = SessionRuntimePhase::completed;
        r.rawTranscript = result.rawTranscript;
        r.processedTranscript = result.processedTranscript;
        r.lastDeliveryStatus = status;
        r.statusMessage = status;
        r.lastError.reset();
        r.lastFailureCategory.reset();
        r.recordingURL.reset();
    });

    std::string finalStatus = result.deliveryStatus;
    if (auto it = state_.inFlightSessions.find(id); it != state_.inFlightSessions.end())
        finalStatus = it->second.lastDeliveryStatus;

    if (state_.displayedSessionID == id) {
        recordingPresentation_.reset();
    } else if (!state_.displayedSessionID) {
        mutateState([&](AppRuntimeState& s) { s.statusMessage = finalStatus; });
    }
    if (state_.activeRecordingSessionID == id) mutateState([](AppRuntimeState& s) { s.activeRecordingSessionID.reset(); });
    if (isCurrent) mutateState([](AppRuntimeState& s) { s.isHotkeyHoldModeEnabled = false; });

    auto now = clock().wallNow();
    auto createdAt = runtime ? runtime->createdAt : result.createdAt;
    auto [profileID, profileName] = historyProfileInfo(runtime ? runtime->profileID : std::nullopt);
    SessionRecord record;
    record.id = id;
    record.inputType = result.inputType;
    record.createdAt = std::chrono::duration<double>(createdAt.time_since_epoch()).count();
    record.profileID = profileID;
    record.profileName = profileName;
    record.modelID = result.modelID;
    record.providerModelID = result.providerModelID;
    record.rawTranscript = result.rawTranscript;
    record.processedTranscript = result.processedTranscript;
    record.rawWordCount = countWords(result.rawTranscript);
    record.processedWordCount = countWords(result.processedTranscript);
    record.durationSeconds = secondsSince(createdAt, now);
    record.latency = millisecondsSince(runtime ? runtime->recordingReleasedAt : std::nullopt, now);
    record.status = SessionRecordStatus::completed;
    record.languageCode = result.languageCode;
    record.backendID = result.backendID;
    record.deliveryStatus = finalStatus;
    if (result.audioFile) {
        const auto& audio = *result.audioFile;
        record.audioFilePath = audio.path;
        record.audioDurationSeconds = audio.durationSeconds;
        record.audioSampleRate = audio.sampleRate;
        record.audioChannels = audio.channels;
        record.audioFormat = audio.format;
        record.audioByteCount = audio.byteCount;
    }
    record.appliedPipelineSteps.emplace();
    for (auto step : result.appliedSteps) record.appliedPipelineSteps->emplace_back(toString(step));
    record.failedPipelineSteps.emplace();
    for (const auto& failure : result.failedSteps)
        record.failedPipelineSteps->push_back(std::string(toString(failure.stepID)) + ": " + failure.message);
    record.stepDurations = stepDurationsByName(result.stepDurations);
    record.stageDurations = stageDurationsByName(result.stageDurations);
    if (result.failureCategory) record.failureCategory = std::string(enumName(*result.failureCategory));
    record.recordingTrace = result.recordingTrace;
    persistSessionToHistory(std::move(record));

    sessionTasks_.forget(id);
    pruneFinishedSessions();
    refreshDisplayedSessionState();
    AppDebugLog::realtime().debug([&] {
        return "result session=" + id.uuidString() + " input=" + std::string(rawValue(result.inputType)) +
               " rawLength=" + std::to_string(characterCount(result.rawTranscript)) +
               " processedLength=" + std::to_string(characterCount(result.processedTranscript));
    });
}

void AppStore::persistSessionToHistory(SessionRecord record) {
    if (record.profileID) {
        for (const auto& profile : config_.profiles) {
            if (profile.id != *record.profileID) continue;
            if (!profile.storeHistoryEnabled) return;
            break;
        }
    }
    auto historyStore = services_.sessionHistoryStore;
    auto key = record.id;
    schedulePersistenceTask(
        key, [historyStore, record = std::move(record)]() -> asio::awaitable<void> { co_await historyStore->insert(record); },
        "Failed to save session to history", true);
}

quill::Task<void> AppStore::schedulePersistenceTask(const quill::UUID& key,
                                                    std::function<asio::awaitable<void>()> operation,
                                                    std::string failureMessage, bool refreshesHistory) {
    std::weak_ptr<AppStore> weak = weak_from_this();
    // Writes of one session run strictly in the order they were scheduled.
    return sessionHistoryPersistenceTasks_.enqueueTask(
        key, [weak, operation = std::move(operation), failureMessage, refreshesHistory]() -> asio::awaitable<void> {
            std::optional<std::string> errorText;
            try {
                co_await operation();
            } catch (...) {
                errorText = failureMessage + ": " + userDescription(std::current_exception());
            }
            auto store = weak.lock();
            if (!store) co_return;
            if (errorText) store->mutateState([&](AppRuntimeState& s) { s.lastError = errorText; });
            if (refreshesHistory) store->refreshHistory();
        });
}

// MARK: failures

std::optional<SessionRecord> AppStore::makeFailedSessionRecord(const quill::UUID& id, const std::string& message,
                                                               const std::optional<std::string>& category) const {
    auto it = state_.inFlightSessions.find(id);
    if (it == state_.inFlightSessions.end()) return std::nullopt;
    const auto& runtime = it->second;
    auto now = clock().wallNow();
    auto [profileID, profileName] = historyProfileInfo(runtime.profileID);
    SessionRecord record;
    record.id = runtime.id;
    record.inputType = runtime.inputType;
    record.createdAt = std::chrono::duration<double>(runtime.createdAt.time_since_epoch()).count();
    record.profileID = profileID;
    record.profileName = profileName;
    record.modelID = runtime.modelID;
    record.rawTranscript = runtime.rawTranscript;
    record.processedTranscript = runtime.processedTranscript;
    record.rawWordCount = countWords(runtime.rawTranscript);
    record.processedWordCount = countWords(runtime.processedTranscript);
    record.durationSeconds = secondsSince(runtime.createdAt, now);
    record.latency = millisecondsSince(runtime.recordingReleasedAt, now);
    record.status = SessionRecordStatus::failed;
    record.languageCode = runtime.selectedLanguageCode;
    record.deliveryStatus = message;
    record.appliedPipelineSteps.emplace();
    record.failedPipelineSteps.emplace();
    record.failureCategory = category;
    return record;
}

void AppStore::handleSessionFailure(std::exception_ptr error, std::optional<quill::UUID> sessionID,
                                    bool cancelsCoordinatorSession, bool recordsInHistory) {
    std::string message = userDescription(error);
    std::optional<std::string> category;
    try {
        std::rethrow_exception(error);
    } catch (const CategorizedTranscriptionError& e) {
        category = std::string(enumName(e.category()));
    } catch (...) {
    }

    if (!sessionID) {
        mutateState([&](AppRuntimeState& s) { s.lastFailureCategory = category; });
        mutateState([&](AppRuntimeState& s) { s.lastError = message; });
        mutateState([&](AppRuntimeState& s) { s.statusMessage = message; });
        mutateState([](AppRuntimeState& s) { s.isBusy = false; });
        cancelHoldModeTimer();
        mutateState([](AppRuntimeState& s) { s.isHotkeyHoldModeEnabled = false; });
        return;
    }
    const auto id = *sessionID;
    bool isCurrent = state_.activeRecordingSessionID == id || state_.displayedSessionID == id;
    if (cancelsCoordinatorSession) {
        sessionTasks_.cancel(id);
        auto coordinator = services_.sessionCoordinator;
        // The command goes out even when cleanup cancels the registered task at once.
        auto send = quill::spawn(quill::mainExecutor(), [coordinator, id]() -> asio::awaitable<void> {
            SessionCommand command{SessionCommand::Cancel{id}};
            co_await coordinator->handleCommand(std::move(command));
        });
        sessionCoordinatorCancellationTasks_.replaceTask(id, [send]() -> asio::awaitable<void> { co_await send.completion(); });
    }
    markSessionFailed(id, true, message, category);
    if (state_.displayedSessionID == id) recordingPresentation_.reset();
    if (recordsInHistory) {
        if (auto record = makeFailedSessionRecord(id, message, category)) persistSessionToHistory(std::move(*record));
    }
    if (state_.activeRecordingSessionID == id) mutateState([](AppRuntimeState& s) { s.activeRecordingSessionID.reset(); });
    if (!state_.displayedSessionID) mutateState([&](AppRuntimeState& s) { s.statusMessage = message; });
    if (isCurrent) {
        cancelHoldModeTimer();
        mutateState([](AppRuntimeState& s) { s.isHotkeyHoldModeEnabled = false; });
    }
    AppDebugLog::realtime().debug([&] {
        return "failure session=" + id.uuidString() + " category=" + category.value_or("none") + " message=\"" +
               message + "\"";
    });
    if (recordsInHistory && config_.sound.inputSource == SoundInputSource::systemAudio) {
        AppAlert alert;
        alert.style = AppAlert::Style::warning;
        alert.title = "Transcription failed with Background Audio";
        alert.message = "Background Audio was enabled, so microphone voice was not used. If you intended to "
                        "transcribe your voice, switch input source back to Microphone and try recording again.";
        alerts_.enqueue(std::move(alert));
    }
    startFocusCleanup(id);
    sessionTasks_.forget(id);
    pruneFinishedSessions();
    if (state_.displayedSessionID != id) discardSession(id);
}

} // namespace quillmere
