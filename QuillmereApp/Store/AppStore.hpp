#pragma once
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "Platform/Concurrency/Task.hpp"
#include "QuillmereApp/App/KeyedTaskRegistry.hpp"
#include "QuillmereApp/App/LanguagePicker.hpp"
#include "QuillmereApp/Config/AppConfig.hpp"
#include "QuillmereApp/Config/ConfigStoreCore.hpp"
#include "QuillmereApp/History/HistoryState.hpp"
#include "QuillmereApp/Models/ModelLibraryStore.hpp"
#include "QuillmereApp/Store/AppStoreServices.hpp"
#include "QuillmereApp/Services/Audio/SpeechDetectionPreset.hpp"
#include "QuillmereApp/Store/HistoryExport.hpp"
#include "QuillmereApp/Store/FeatureStates.hpp"
#include "QuillmereApp/Store/Observable.hpp"
#include "QuillmereApp/Store/RuntimeState.hpp"

namespace quillmere {

enum class AppStoreProperty {
    state,
    config,
    isConfigAutoSaveSuspended,
    pendingRecordingStartTrigger,
    pendingRecordingCaptureSessionID,
    shouldEnableHoldModeAfterHotkeyRecordingStarts,
    hasLoadedInitialData,
};

// What asked for a recording.
enum class RecordingStartTrigger { menuBar, generalHotkey, profileHotkey, wakeWord };
std::string_view toString(RecordingStartTrigger trigger);
std::optional<RecordingStartTrigger> recordingStartTriggerFromString(std::string_view text);

// "active", "profileHotkey" or "frontmostApp:<id>", as the start log prints a selection's source.
std::string sourceDescription(const SessionProfileSelection::Source& source);

// The application controller: the one main-thread object every view reads. It owns the live
// configuration and runtime status, turns hotkeys and buttons into dictation sessions and applies
// the sessions' events. Tasks hold it weakly, so it is always owned by a shared pointer.
class AppStore final : public Observable<AppStoreProperty>,
                       public ModelLibraryHost,
                       public std::enable_shared_from_this<AppStore> {
public:
    static std::shared_ptr<AppStore> make(AppServices services);

    // Observed values.
    const AppRuntimeState& state() const { return state_; }
    const AppConfig& config() const { return config_; }
    bool isConfigAutoSaveSuspended() const { return isConfigAutoSaveSuspended_; }
    const std::optional<RecordingStartTrigger>& pendingRecordingStartTrigger() const {
        return pendingRecordingStartTrigger_;
    }
    const std::optional<quill::UUID>& pendingRecordingCaptureSessionID() const {
        return pendingRecordingCaptureSessionID_;
    }
    bool shouldEnableHoldModeAfterHotkeyRecordingStarts() const {
        return shouldEnableHoldModeAfterHotkeyRecordingStarts_;
    }
    bool hasLoadedInitialData() const { return hasLoadedInitialData_; }

    // Every write of state or config notifies, once per call.
    template <typename F>
    void mutateState(F&& change) {
        change(state_);
        notify(Property::state);
    }
    template <typename F>
    void mutateConfig(F&& change) {
        change(config_);
        notify(Property::config);
    }
    void setHasLoadedInitialData(bool value) { assign(hasLoadedInitialData_, value, Property::hasLoadedInitialData); }

    RecordingPresentationState& recordingPresentation() { return recordingPresentation_; }
    AudioDiagnosticsState& audioDiagnostics() { return audioDiagnostics_; }
    HistoryState& history() { return history_; }
    AppAlertState& alerts() { return alerts_; }
    WakeWordRuntimeState& wakeWord() { return wakeWord_; }

    // Start-up: the stored configuration replaces the default one. A load issue is shown and holds
    // automatic saves back until the user changes something. Nothing is saved before this ran.
    void applyBootstrapSnapshot(AppConfig config, std::optional<AppConfigLoadIssue> issue);

    // Configuration autosave: one write 0.3 s after the last accepted request.
    bool scheduleConfigSave(bool isAutomatic = false);
    bool shouldScheduleConfigSave(bool isAutomatic);
    // Writes a pending save at once (the quit path); nothing happens without one.
    asio::awaitable<void> flushPendingConfigSave();

    // Session runtime bookkeeping.
    void updateSessionPhase(const quill::UUID& id, bool refreshesDisplayedSession, SessionRuntimePhase phase,
                            std::string statusMessage);
    void updateSessionDeliveryStatus(const quill::UUID& id, bool refreshesDisplayedSession, std::string status);
    void markSessionFailed(const quill::UUID& id, bool refreshesDisplayedSession, std::string message,
                           std::optional<std::string> category);
    void updateSessionRuntime(const quill::UUID& id, bool refreshesDisplayedSession,
                              const std::function<void(SessionRuntimeState&)>& change);
    void refreshDisplayedSessionState();
    void markSessionFinalizing(const quill::UUID& id, bool refreshesDisplayedSession);
    double displayedRecordingElapsedSeconds() const;
    void pruneFinishedSessions();
    void discardSession(const quill::UUID& id);
    void cancelSessionTasks(const quill::UUID& id);

    // Recording start, stop and cancel.
    void requestRecordingStart(RecordingStartTrigger trigger, bool enablesHoldModeAtStart);
    void stopRecording(std::optional<RecordingTailTrim> tailTrim = std::nullopt);
    void cancelPendingRecordingStart();
    bool hasPendingRecordingStart() const { return pendingRecordingStartTask_.has_value(); }

    // Session events, as the coordinator's sink delivers them on the main thread.
    void handleSessionEvent(const SessionEvent& event);
    // The sink handed to the coordinator: completes once the store applied the event (or is gone).
    SessionEventSink makeEventSink();
    void handleSessionFailure(std::exception_ptr error, std::optional<quill::UUID> sessionID,
                              bool cancelsCoordinatorSession, bool recordsInHistory);
    std::optional<SessionRecord> makeFailedSessionRecord(const quill::UUID& id, const std::string& message,
                                                         const std::optional<std::string>& category) const;
    std::pair<std::optional<quill::UUID>, std::optional<std::string>> historyProfileInfo(
        const std::optional<quill::UUID>& profileID) const;
    void persistSessionToHistory(SessionRecord record);
    quill::Task<void> schedulePersistenceTask(const quill::UUID& key,
                                              std::function<asio::awaitable<void>()> operation,
                                              std::string failureMessage, bool refreshesHistory);
    // History reads into `history()`: the newest read of each kind wins.
    void refreshHistory();
    asio::awaitable<void> reloadHistoryList(bool keepLoadedCount);
    asio::awaitable<void> loadMoreHistory();
    asio::awaitable<void> reloadHistoryDashboard();
    void updateHistoryFilter(const std::function<void(HistoryFilterState&)>& mutation);
    void setDashboardRange(DashboardStatisticsRange range);
    void reportHistoryReadFailure(std::exception_ptr error);

    // Explicit permission requests: the outcome goes to the status line; true when granted.
    asio::awaitable<bool> requestMicrophonePermission();
    asio::awaitable<bool> requestSystemAudioPermission();
    asio::awaitable<bool> requestAccessibilityPermission();

    // Hold mode.
    void cancelHoldModeTimer();
    void enableHoldMode(const std::string& message);

    // The recording indicator's hold button is toggleHoldMode; the delivery service's focus check it polls.
    std::shared_ptr<FocusTargetTracking> focusTargetTracker() const { return services_.focusTargetTracker; }

    // Hotkeys.
    void registerHotkeys();
    void handleHotkeyPress(RecordingStartTrigger trigger, std::optional<quill::UUID> profileID);
    void handleHotkeyRelease();
    void completeHotkeyRelease();
    void scheduleHoldModeTimer(std::chrono::seconds duration);

    // Profiles.
    Profile activeProfile() const;
    SessionProfileSelection selectSessionProfile(std::optional<std::string> frontmostBundleID) const;
    Profile displayedProfile() const;
    void setActiveProfile(const quill::UUID& id);
    std::string profileAssignmentsDescription() const;

    // Models and plans.
    ResolvedTranscriptionTarget resolvedTranscriptionTarget(const Profile& profile) const;
    std::string resolvedModelKey(const Profile& profile) const;
    RecordingPlan makeRecordingPlan(const Profile& profile, const ResolvedTranscriptionTarget& target,
                                    const std::optional<std::string>& languageCode) const;
    // The session language: the profile's normalized code; none for automatic detection.
    static std::optional<std::string> transcriptionLanguageCode(const Profile& profile);
    // "Auto", then the recommended languages once each, by display name.
    static std::vector<LanguagePickerSection> languagePickerSections(const std::vector<TranscriptionLanguage>& languages);
    // The post-processing a session started from the profile runs (the configuration's cleanup services).
    PipelineProfile makeSessionPipelineProfile(const Profile& profile) const;
    // Keys of the cleanup services: every write, copy and delete goes through the store, which keeps them in
    // memory for the sessions and the settings pages; the document never holds one.
    std::optional<std::string> remoteLLMAPIKey(const quill::UUID& modelID) const;
    bool hasRemoteLLMAPIKey(const quill::UUID& modelID) const;
    // Fills the keys from the credential store for the configured services (at start-up, after the load).
    asio::awaitable<void> loadRemoteLLMAPIKeys();
    asio::awaitable<void> setRemoteLLMAPIKey(std::string apiKey, quill::UUID modelID);
    // Gives a duplicated service the key of its original; false when the original has none.
    asio::awaitable<bool> copyRemoteLLMAPIKey(quill::UUID fromModelID, quill::UUID toModelID);
    asio::awaitable<void> deleteRemoteLLMAPIKey(quill::UUID modelID);
    // Wake word: the ear button, the silence setting, and the pure rules they use.
    void setWakeWordListeningRequested(bool requested);
    void setWakeWordAutoStopSilenceSeconds(double seconds);
    // Enabling asks for the microphone first; disabling also withdraws the listening request.
    void setWakeWordEnabled(bool enabled);
    void setWakeWordSensitivity(WakeWordSensitivity sensitivity);
    void setWakeWordStopsOnRepeatedWakeWord(bool value);
    void setWakeWordListensOnlyDuringSpeech(bool value);
    void setWakeWordPlaysActivationSound(bool value);
    static WakeWordListenRequest wakeWordListenRequest(const AppConfig& config);
    // Seconds cut before a repeated phrase's detection: the phrase allowance plus 1.1 s.
    static double wakeWordTrimSeconds(WakeWordSensitivity sensitivity);
    // A multiple of 0.5 in 0...5; not-a-number gives 1.5.
    static double normalizedAutoStopSilenceSeconds(double seconds);
    bool isWakeWordSessionRecording() const;

    // Models: what a profile really dictates with, its live preview, prewarm, and the model library's host side.
    ModelLibraryStore& modelLibrary() const { return *modelLibrary_; }
    std::string resolvedLocalModelID(const Profile& profile) const;
    std::string languageCompatibleModelID(const Profile& profile, const std::string& candidate) const;
    std::optional<std::string> hiddenModelReplacementID(const Profile& profile) const;
    // The speech models offered to a new profile.
    std::vector<ModelDescriptor> defaultModelCandidates() const;
    // None: the profile gets no live preview.
    std::optional<RealtimePreviewStrategy> realtimePreviewStrategy(const Profile& profile) const;
    bool isMultilingualRealtimePreviewAvailable(const std::string& languageCode) const;
    std::optional<std::string> realtimePreviewAvailabilityMessage(const Profile& profile) const;
    ModelPrewarmPlan makeModelPrewarmPlan(const std::vector<Profile>& profiles) const;
    void scheduleModelPrewarm(ModelPrewarmPlan plan, ModelPrewarmTrigger trigger);
    void prewarmSessionProfileModels(ModelPrewarmTrigger trigger);
    void prewarmModelForRecordingStart(const std::string& modelKey, RecordingStartTrigger trigger,
                                       const std::string& profileName);
    static std::string prewarmQueuedLogMessage(ModelPrewarmTrigger trigger, const Profile& profile,
                                               const ModelPrewarmPlan& plan);
    void setStatusMessage(std::string message) override;
    void setLastError(std::optional<std::string> message);
    void reportCatalogError(std::string message) override { setLastError(std::move(message)); }
    void setIsBusy(bool busy) override;
    // Clears local cleanup-model choices the catalog no longer lists; saves once when any was cleared.
    void pruneUnavailableCleanupModelSelections(const std::vector<ModelDescriptor>& available,
                                                const std::vector<ModelDescriptor>& installed) override;
    void handleSessionFailure(std::exception_ptr error) override;
    RecommendedModelGroup modelRecommendations(const quill::UUID& profileID) const;
    std::string profileModelDisplayName(const quill::UUID& profileID) const;
    std::string modelDisplayName(const std::string& modelKey) const;
    bool supportsCustomVocabulary(const ResolvedTranscriptionTarget& target) const;
    std::vector<Profile> profilesUsingModel(const std::string& modelKey) const;

    // Called after anything that may change whether the wake word should listen.
    std::function<void()> onWakeWordListeningRefresh;

    // MARK: profile, model, settings and history actions
    // Every edit of one profile: the mutation, then the profile rules, a user save and, for the active
    // profile, a prewarm when its model key or preview strategy changed. Unknown ids change nothing.
    void updateProfile(const quill::UUID& id, const std::function<void(Profile&)>& mutation);
    void setProfileOutputMode(const quill::UUID& id, OutputMode mode);
    void setProfileInsertTargetPreference(const quill::UUID& id, InsertTargetPreference preference);
    void setProfileCleanupEnabled(const quill::UUID& id, bool enabled);
    void setProfileCleanupSoftFail(const quill::UUID& id, bool softFail);
    // Limited to 0.1...1.3; not-a-number stores 1.3.
    void setProfileCleanupTemperature(const quill::UUID& id, double temperature);
    void setProfileCleanupRemoteModel(const quill::UUID& id, std::optional<quill::UUID> remoteModelID);
    void setProfileCleanupLocalModel(const quill::UUID& id, std::optional<std::string> modelID);
    void setProfileRealtimePreviewEnabled(const quill::UUID& id, bool enabled);
    void setProfileStoreHistoryEnabled(const quill::UUID& id, bool enabled);
    void setProfileRecordedHotkey(const quill::UUID& id, HotkeyShortcut shortcut);
    // The model picker's local choice (only called when the picked model key differs).
    void setProfileLocalTranscriptionModel(const quill::UUID& id, std::optional<std::string> modelID);
    // A manual choice of the local model: selected id and transcription selection both name it.
    static void applyLocalModelSelection(Profile& profile, const std::string& modelID);
    // A stored language code: normalized, trimmed, lower-cased ("auto" for automatic detection).
    static std::string normalizedPreferredLanguage(std::string_view language);
    void applyPreferredLanguage(Profile& profile, const std::string& languageCode) const;
    void setCustomVocabulary(const quill::UUID& id, std::vector<CustomVocabularyEntry> entries);
    void updateProfileCustomVocabulary(const quill::UUID& id, std::vector<CustomVocabularyEntry> entries);
    void setProfilePreferredLanguage(const quill::UUID& id, const std::string& language);
    void setProfileCleanupModelSelection(const quill::UUID& id, std::optional<LLMModelSelection> selection);
    void setProfileCleanupSystemPrompt(const quill::UUID& id, std::string prompt);
    void renameProfile(const quill::UUID& id, std::string name);
    void setProfileHotkey(const quill::UUID& id, std::optional<HotkeyShortcut> shortcut);
    static std::set<std::string> normalizedAppBundleIDs(const std::set<std::string>& ids);
    void assignAppBundleIDs(const quill::UUID& id, const std::set<std::string>& bundleIDs);
    void addAppBundleID(const std::string& bundleID, const quill::UUID& id);
    void removeAppBundleID(const std::string& bundleID, const quill::UUID& id);
    void createProfile();
    std::string uniqueProfileName(const std::string& base) const;
    void deleteProfile(const quill::UUID& id);

    // Remote services. Saving and duplicating a transcription model throw the credential store's error and
    // leave the configuration unchanged; cleanup services change only the configuration.
    void upsertRemoteTranscriptionModel(RemoteTranscriptionModel model);
    asio::awaitable<void> saveRemoteTranscriptionModel(RemoteTranscriptionModel model, std::string apiKey);
    asio::awaitable<std::optional<RemoteTranscriptionModel>> duplicateRemoteTranscriptionModel(quill::UUID id);
    void removeRemoteTranscriptionModel(const quill::UUID& id);
    void upsertRemoteLLMModel(RemoteLLMModel model);
    std::optional<RemoteLLMModel> duplicateRemoteLLMModel(const quill::UUID& id);
    void removeRemoteLLMModel(const quill::UUID& id);
    void setProfileRemoteTranscriptionModel(const quill::UUID& profileID, std::optional<quill::UUID> modelID);
    // Keeps every profile pointing at something that exists (start-up and immediate saves).
    void repairProfiles();

    // Tests of configured services; validation failures throw AppError.transcriptionFailed.
    asio::awaitable<std::string> testRemoteTranscriptionModel(RemoteTranscriptionModel model);
    asio::awaitable<std::string> testRemoteLLM(quill::UUID profileID, std::string sampleText,
                                               std::optional<quill::UUID> modelID, std::optional<std::string> typedKey);
    asio::awaitable<std::string> testLocalCleanupModel(quill::UUID profileID, std::string sampleText,
                                                       std::optional<std::string> modelID);

    // Sound and input.
    bool startInputLevelTest(std::function<void(double)> onLevel);
    void stopInputLevelTest(bool silently);
    asio::awaitable<bool> setInputSource(SoundInputSource source);
    asio::awaitable<bool> selectAudioInput(SoundInputSource source, std::optional<std::string> deviceUID);
    void setPreferredInputDevice(std::optional<std::string> deviceUID);
    asio::awaitable<bool> saveConfigurationNow();
    void switchAudioInputDuringRecording();
    asio::awaitable<void> restartRecordingWhenIdle();
    void setSystemAudioReductionPercent(std::int64_t percent);
    void setPauseMediaPlaybackOnRecording(bool enabled);

    // General, indicator and recording settings.
    void setAutoCheckUpdatesOnSettingsOpen(bool enabled);
    void setStoreAudioHistoryEnabled(bool enabled);
    void setNotchUIEnabled(bool enabled);
    void setRecordingOverlayStyle(RecordingOverlayStyle style);
    void setRecordingOverlayPlacement(RecordingOverlayPlacement placement);
    void setRecordingOverlayFixedPosition(RecordingOverlayFixedPosition position);
    void setNotchUIDisplay(NotchUIDisplay display);
    void setNotchUILeftContent(NotchUIContent content);
    void setNotchUIRightContent(NotchUIContent content);
    void setMiniRealtimeChunkLineLimit(std::int64_t lines);
    void setModelIdleReleaseIntervalMinutes(std::int64_t minutes);
    void setRealtimeSilenceThreshold(double threshold);
    void setRealtimeRequiredSilenceMilliseconds(std::int64_t milliseconds);
    void setRealtimeMinimumChunkDurationMilliseconds(std::int64_t milliseconds);
    void setSpeechConfidenceThreshold(double threshold);
    void applySpeechDetectionPreset(SpeechDetectionPreset preset);
    void setHotkeyHoldTriggerDurationSeconds(std::int64_t seconds);
    // Modifiers as the shortcut recorder reports them (Qt's flags) or in the stored form's source values.
    void setPushToTalkHotkey(std::string display, std::int64_t keyCode, std::uint64_t qtModifiers);
    void setPushToTalkHotkeyFromMacFlags(std::string display, std::int64_t keyCode, std::uint64_t flags);
    void setLaunchAtLoginEnabled(bool enabled);
    // The recording indicator's hold button: locks a held recording, or stops a locked one.
    void toggleHoldMode();
    asio::awaitable<void> saveSettingsNow();

    // History record actions.
    void copyRawTranscript(const quill::UUID& id);
    void copyProcessedTranscript(const quill::UUID& id);
    void copyRecordingDetails(const RecordingTrace& trace);
    std::optional<FileExportRequest> makeTranscriptExportRequest(const quill::UUID& id, HistoryTranscriptKind kind,
                                                                 const std::string& label);
    std::optional<FileExportRequest> makeSessionAudioExportRequest(const quill::UUID& id);
    // Writes the file on a worker, then reports on the main thread.
    asio::awaitable<void> performFileExport(FileExportRequest request, std::filesystem::path destination);
    void deleteHistoryRecord(const quill::UUID& id);
    // Both start their work and return; the task is handed back for callers that wait.
    std::optional<quill::Task<void>> cleanAudioHistoryFiles();
    std::optional<quill::Task<void>> cleanAllHistory();

    // Update notice and clipboard.
    void setUpdateAvailability(std::string version, std::string displayVersion, bool isSkipped);
    void clearUpdateAvailability(std::optional<std::string> version);
    void copyTextToPasteboard(const std::string& text, const std::string& status);

    // Start-up, called once by the composition root: one main-thread task installs the delivery-status
    // handler, another runs loadInitialData; both hold the store weakly.
    void startUp();
    // Configuration, keys, idle release, history, hotkeys and wake word, in that order; never fails.
    asio::awaitable<void> loadInitialData();

    // The text users see for an error.
    static std::string userDescription(std::exception_ptr error);

    quill::Clock& clock() const { return *services_.clock; }
    std::shared_ptr<SessionCoordinating> transcriptionSessionCoordinator() const { return services_.sessionCoordinator; }

private:
    explicit AppStore(AppServices services);

    void setIsConfigAutoSaveSuspended(bool value) {
        assign(isConfigAutoSaveSuspended_, value, Property::isConfigAutoSaveSuspended);
    }
    void setPendingRecordingStartTrigger(std::optional<RecordingStartTrigger> value) {
        assign(pendingRecordingStartTrigger_, value, Property::pendingRecordingStartTrigger);
    }
    void setPendingRecordingCaptureSessionID(std::optional<quill::UUID> value) {
        assign(pendingRecordingCaptureSessionID_, value, Property::pendingRecordingCaptureSessionID);
    }
    void setShouldEnableHoldModeAfterHotkeyRecordingStarts(bool value) {
        assign(shouldEnableHoldModeAfterHotkeyRecordingStarts_, value,
               Property::shouldEnableHoldModeAfterHotkeyRecordingStarts);
    }

    static asio::awaitable<void> beginRecording(std::weak_ptr<AppStore> weak, RecordingStartTrigger trigger,
                                                std::optional<std::string> frontmostBundleID,
                                                std::shared_ptr<bool> cancelled);
    void finishPendingRecordingStart(const std::shared_ptr<bool>& ownToken);
    // Cancels the pending start task and clears its fields; returns the session it had registered, if any.
    std::optional<quill::UUID> withdrawPendingRecordingStart();
    static asio::awaitable<void> restartRecordingWhenIdle(std::weak_ptr<AppStore> weak);
    void applyHoldModeRequestedAtStart();
    void refreshWakeWordListening();
    void startWakeWordListening(WakeWordListenRequest request, WakeWordRuntimeState::Status status);
    void stopWakeWordListener();
    void handleWakeWordDetection(float score);
    void handleRepeatedWakeWord(float score);
    void handleWakeWordListenerStopped(const std::string& message);
    void scheduleWakeWordAutoStop(const quill::UUID& sessionID);
    // Stores a changed setting and schedules the save; some settings change what the listener does.
    template <typename T>
    void storeWakeWordSetting(T WakeWordConfig::*field, T value, bool refreshes);
    void startFocusCleanup(const quill::UUID& id);
    void applyRecordingLevel(const quill::UUID& id, double level);
    void applyRealtimePreview(const RealtimePreviewUpdate& update, const quill::UUID& id);
    void applyStageChange(TranscriptionStage stage, const quill::UUID& id);
    void applyDeliveryStatus(const quill::UUID& id, const std::string& status);
    void completeSession(const TranscriptionSessionResult& result);
    // Steps 1 to 4 of an immediate save: repair, cancel the scheduled save, lift the suspension, save a copy.
    asio::awaitable<void> saveConfigurationCopyNow();

    AppServices services_;
    std::shared_ptr<ModelLibraryStore> modelLibrary_;
    AppRuntimeState state_;
    RecordingPresentationState recordingPresentation_;
    AudioDiagnosticsState audioDiagnostics_;
    HistoryState history_;
    AppAlertState alerts_;
    WakeWordRuntimeState wakeWord_;
    AppConfig config_ = AppConfig::defaultConfig();

    std::optional<quill::Task<void>> pendingConfigSaveTask_;
    std::optional<AppConfig> pendingConfigSaveCopy_;
    bool hasAppliedBootstrapSnapshot_ = false;
    bool isConfigAutoSaveSuspended_ = false;
    KeyedTaskRegistry<quill::UUID> sessionTasks_;
    KeyedTaskRegistry<quill::UUID> sessionCoordinatorCancellationTasks_;
    KeyedTaskRegistry<quill::UUID> sessionHistoryPersistenceTasks_;
    KeyedTaskRegistry<quill::UUID> sessionFocusCleanupTasks_;
    enum class HistoryReadTask { list, dashboard };
    KeyedTaskRegistry<HistoryReadTask> historyReadTasks_;
    std::optional<quill::Task<void>> pendingRecordingStartTask_;
    // Marks which start task the pending fields belong to; set when that task is cancelled.
    std::shared_ptr<bool> pendingRecordingStartToken_;
    std::optional<RecordingStartTrigger> pendingRecordingStartTrigger_;
    std::optional<quill::UUID> pendingRecordingCaptureSessionID_;
    std::optional<quill::Task<void>> pendingHotkeyHoldModeTask_;
    std::optional<quill::Task<void>> pendingHotkeyReleaseTask_;
    bool shouldEnableHoldModeAfterHotkeyRecordingStarts_ = false;
    bool hasLoadedInitialData_ = false;
    std::optional<quill::UUID> wakeWordRecordingSessionID_;
    std::unordered_map<quill::UUID, std::string> remoteLLMAPIKeys_;
    std::optional<quill::Task<void>> wakeWordAutoStopTask_;
    std::optional<quill::Task<void>> wakeWordStartTask_;
    std::optional<quill::Task<void>> wakeWordEnableTask_;
    std::optional<quill::Task<void>> deliveryStatusHandlerTask_;
    std::optional<quill::Task<void>> initialDataLoadTask_;
};

// Forwards the idle-release minutes to every target in order, then to the live preview; 0 keeps models.
asio::awaitable<void> applyIdleModelReleaseInterval(int minutes,
                                                    std::vector<std::shared_ptr<IdleModelReleaseConfiguring>> targets,
                                                    std::function<asio::awaitable<void>(int)> previewInterval);

} // namespace quillmere

