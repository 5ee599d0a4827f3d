#include <algorithm>

#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Services/Audio/AudioCaptureService.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/Store/SettingsSupport.hpp"

namespace quillmere {

namespace {
constexpr int kInputSwitchRestartAttempts = 40;
constexpr double kInputSwitchRestartPollSeconds = 0.1;

// The microphones now present (the store's device list when it has one, else the sound server's).
bool isPresentInputDevice(const std::function<std::vector<AudioInputDevice>()>& listDevices, const std::string& uid) {
    auto devices = listDevices ? listDevices() : availableInputDevices();
    return std::any_of(devices.begin(), devices.end(), [&](const AudioInputDevice& d) { return d.uid == uid; });
}
} // namespace

bool AppStore::startInputLevelTest(std::function<void(double)> onLevel) {
    // The test listens where dictation will: the chosen microphone while it is present, else the default.
    std::optional<std::string> source = config_.sound.preferredInputDeviceUID;
    if (source && !isPresentInputDevice(services_.audioInputDevices, *source)) source.reset();
    try {
        services_.inputLevelTester->startInputLevelTest(std::move(source), std::move(onLevel));
    } catch (...) {
        handleSessionFailure(std::current_exception(), std::nullopt, false, false);
        return false;
    }
    setStatusMessage("Input level test started");
    return true;
}

void AppStore::stopInputLevelTest(bool silently) {
    auto& tester = services_.inputLevelTester;
    if (!tester || !tester->running()) return;
    tester->stopInputLevelTest();
    if (!silently) setStatusMessage("Input level test stopped");
}

asio::awaitable<bool> AppStore::setInputSource(SoundInputSource source) {
    auto self = shared_from_this();
    if (config_.sound.inputSource == source) co_return true;
    mutateConfig([&](AppConfig& c) { c.sound.inputSource = source; });
    stopInputLevelTest(true);
    refreshWakeWordListening();
    if (source == SoundInputSource::microphone) {
        scheduleConfigSave(false);
        setStatusMessage("Input source: Microphone");
        co_return true;
    }
    if (!co_await self->saveConfigurationNow()) co_return false;
    if (!co_await self->requestSystemAudioPermission()) co_return false;
    self->setStatusMessage("Input source: System-Wide Audio");
    co_return true;
}

asio::awaitable<void> AppStore::saveConfigurationCopyNow() {
    auto self = shared_from_this();
    repairProfiles();
    if (pendingConfigSaveTask_) pendingConfigSaveTask_->cancel();
    pendingConfigSaveCopy_.reset();
    setIsConfigAutoSaveSuspended(false);
    auto copy = config_;
    co_await services_.configStore->save(std::move(copy));
}

asio::awaitable<bool> AppStore::saveConfigurationNow() {
    auto self = shared_from_this();
    try {
        co_await saveConfigurationCopyNow();
    } catch (...) {
        self->handleSessionFailure(std::current_exception(), std::nullopt, false, false);
        co_return false;
    }
    self->mutateState([](AppRuntimeState& s) { s.lastError.reset(); });
    co_return true;
}

asio::awaitable<bool> AppStore::selectAudioInput(SoundInputSource source, std::optional<std::string> deviceUID) {
    auto self = shared_from_this();
    const auto before = config_.sound;
    const bool recording = state_.displayedFlowState() == AppFlowState::recording || state_.activeRecordingSessionID ||
                           pendingRecordingCaptureSessionID_;
    if (!co_await setInputSource(source)) co_return false;
    if (source == SoundInputSource::microphone) setPreferredInputDevice(std::move(deviceUID));
    if (recording && config_.sound != before) switchAudioInputDuringRecording();
    co_return true;
}

void AppStore::setPreferredInputDevice(std::optional<std::string> deviceUID) {
    std::optional<std::string> uid;
    if (deviceUID) {
        auto trimmed = quill::trimmingWhitespaceAndNewlines(*deviceUID);
        if (!trimmed.empty()) uid = std::move(trimmed);
    }
    if (uid) {
        // A device that is gone means the default input.
        if (!isPresentInputDevice(services_.audioInputDevices, *uid)) uid.reset();
    }
    if (uid == config_.sound.preferredInputDeviceUID) return;
    mutateConfig([&](AppConfig& c) { c.sound.preferredInputDeviceUID = uid; });
    stopInputLevelTest(true);
    scheduleConfigSave(false);
    refreshWakeWordListening();
    setStatusMessage(uid ? "Input device updated" : "Input device: System Default");
}

void AppStore::switchAudioInputDuringRecording() {
    setStatusMessage("Switching audio input...");
    if (pendingHotkeyReleaseTask_) pendingHotkeyReleaseTask_->cancel();
    pendingHotkeyReleaseTask_.reset();
    cancelHoldModeTimer();
    if (pendingRecordingCaptureSessionID_) {
        // Capture has not begun: the start is replaced at once by one on the new input.
        auto id = *withdrawPendingRecordingStart();
        auto coordinator = services_.sessionCoordinator;
        quill::spawn(quill::mainExecutor(), [coordinator, id]() -> asio::awaitable<void> {
            SessionCommand command{SessionCommand::Cancel{id}};
            co_await coordinator->handleCommand(std::move(command));
        });
        discardSession(id);
        requestRecordingStart(RecordingStartTrigger::menuBar, true);
        return;
    }
    if (!state_.activeRecordingSessionID && state_.displayedFlowState() != AppFlowState::recording) return;
    stopRecording(std::nullopt);
    std::weak_ptr<AppStore> weak = weak_from_this();
    quill::spawn(quill::mainExecutor(), [weak]() { return restartRecordingWhenIdle(weak); });
}

asio::awaitable<void> AppStore::restartRecordingWhenIdle() {
    co_await restartRecordingWhenIdle(weak_from_this());
}

// Holds the store only between its checks, so a store that goes away ends the wait.
asio::awaitable<void> AppStore::restartRecordingWhenIdle(std::weak_ptr<AppStore> weak) {
    std::shared_ptr<quill::Clock> clock;
    if (auto store = weak.lock()) clock = store->services_.clock;
    if (!clock) co_return;
    for (int attempt = 0; attempt < kInputSwitchRestartAttempts; ++attempt) {
        if (co_await quill::isCancelled()) co_return;
        auto store = weak.lock();
        if (!store) co_return;
        if (!store->state_.activeRecordingSessionID && !store->pendingRecordingStartTask_) {
            store->requestRecordingStart(RecordingStartTrigger::menuBar, true);
            co_return;
        }
        store.reset();
        try {
            co_await clock->sleepSeconds(kInputSwitchRestartPollSeconds);
        } catch (...) {
        }
    }
    if (auto store = weak.lock()) store->setStatusMessage("Input source updated. Start recording again when ready.");
}

void AppStore::setSystemAudioReductionPercent(std::int64_t percent) {
    auto clamped = std::clamp<std::int64_t>(percent, 0, 100);
    if (!storeChangedSetting(*this, [](auto& c) -> auto& { return c.sound.systemAudioReductionPercent; }, clamped)) return;
    setStatusMessage(percent <= 0 ? "Recording sound muted"
                                         : "Recording sound volume: " + std::to_string(clamped) + "%");
}

void AppStore::setPauseMediaPlaybackOnRecording(bool enabled) {
    if (!storeChangedSetting(*this, [](auto& c) -> auto& { return c.sound.pauseMediaPlaybackOnRecording; }, enabled)) return;
    setStatusMessage(enabled ? "Media playback will pause during recording" : "Media playback pause disabled");
}

} // namespace quillmere
