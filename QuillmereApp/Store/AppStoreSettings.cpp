#include <algorithm>
#include <array>
#include <cmath>

#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/Store/SettingsSupport.hpp"

namespace quillmere {

namespace {

struct ModifierBit {
    std::uint64_t from;
    std::uint64_t to;
};

// The shortcut recorder's Qt flags: Meta, Shift, Alt, Control.
constexpr std::array<ModifierBit, 4> kQtModifiers{{
    {0x10000000, kHotkeyModifierCommand},
    {0x02000000, kHotkeyModifierShift},
    {0x08000000, kHotkeyModifierOption},
    {0x04000000, kHotkeyModifierControl},
}};
// The flag values the stored masks were first recorded from: command, shift, option, control, function.
constexpr std::array<ModifierBit, 5> kMacModifiers{{
    {0x100000, kHotkeyModifierCommand},
    {0x20000, kHotkeyModifierShift},
    {0x80000, kHotkeyModifierOption},
    {0x40000, kHotkeyModifierControl},
    {0x800000, kHotkeyModifierFunction},
}};

template <std::size_t N>
std::uint64_t storedModifierMask(std::uint64_t flags, const std::array<ModifierBit, N>& table) {
    std::uint64_t mask = 0;
    for (auto bit : table)
        if (flags & bit.from) mask |= bit.to;
    return mask;
}

double normalizedSpeechConfidence(double value) {
    if (!std::isfinite(value)) return 0.75;
    return std::clamp(std::round(value * 100) / 100, 0.5, 0.9);
}

double normalizedSilenceThreshold(double value) {
    if (std::isnan(value)) return 0.25;
    return std::clamp(value, 0.02, 0.25);
}

// Stores a plain setting and shows its status when it changed.
template <typename Field, typename T>
void applySetting(AppStore& store, Field field, const T& value, const std::string& status) {
    if (storeChangedSetting(store, field, value)) store.setStatusMessage(status);
}

} // namespace

void AppStore::setAutoCheckUpdatesOnSettingsOpen(bool enabled) {
    applySetting(*this, [](auto& c) -> auto& { return c.autoCheckUpdatesOnSettingsOpen; }, enabled,
                 enabled ? "Auto update check enabled for Settings" : "Auto update check disabled for Settings");
}

void AppStore::setStoreAudioHistoryEnabled(bool enabled) {
    applySetting(*this, [](auto& c) -> auto& { return c.storeAudioHistoryEnabled; }, enabled,
                 enabled ? "Audio history saving enabled" : "Audio history saving disabled");
}

void AppStore::setNotchUIEnabled(bool enabled) {
    applySetting(*this, [](auto& c) -> auto& { return c.notchUI.enabled; }, enabled,
                 enabled ? "Notch UI enabled" : "Notch UI disabled");
}

void AppStore::setRecordingOverlayStyle(RecordingOverlayStyle style) {
    if (config_.notchUI.style == style) return;
    // The notch style and the notch placement always go together.
    mutateConfig([&](AppConfig& c) {
        c.notchUI.style = style;
        if (style == RecordingOverlayStyle::notch) c.notchUI.placement = RecordingOverlayPlacement::notch;
        else if (c.notchUI.placement == RecordingOverlayPlacement::notch) c.notchUI.placement = RecordingOverlayPlacement::nearTextCursor;
    });
    scheduleConfigSave(false);
    setStatusMessage("Recording overlay style updated");
}

void AppStore::setRecordingOverlayPlacement(RecordingOverlayPlacement placement) {
    if (config_.notchUI.placement == placement) return;
    mutateConfig([&](AppConfig& c) {
        c.notchUI.placement = placement;
        if (placement == RecordingOverlayPlacement::notch) c.notchUI.style = RecordingOverlayStyle::notch;
        else if (c.notchUI.style == RecordingOverlayStyle::notch) c.notchUI.style = RecordingOverlayStyle::mini;
    });
    scheduleConfigSave(false);
    setStatusMessage("Recording overlay placement updated");
}

void AppStore::setRecordingOverlayFixedPosition(RecordingOverlayFixedPosition position) {
    applySetting(*this, [](auto& c) -> auto& { return c.notchUI.fixedPosition; }, position, "Recording overlay position updated");
}

void AppStore::setNotchUIDisplay(NotchUIDisplay display) {
    applySetting(*this, [](auto& c) -> auto& { return c.notchUI.display; }, display, "Notch UI display updated");
}

void AppStore::setNotchUILeftContent(NotchUIContent content) {
    applySetting(*this, [](auto& c) -> auto& { return c.notchUI.leftContent; }, content, "Notch UI layout updated");
}

void AppStore::setNotchUIRightContent(NotchUIContent content) {
    applySetting(*this, [](auto& c) -> auto& { return c.notchUI.rightContent; }, content, "Notch UI layout updated");
}

void AppStore::setMiniRealtimeChunkLineLimit(std::int64_t lines) {
    applySetting(*this, [](auto& c) -> auto& { return c.notchUI.miniRealtimeChunkLineLimit; },
                 std::clamp<std::int64_t>(lines, 2, 10), "Mini panel realtime lines updated");
}

void AppStore::setModelIdleReleaseIntervalMinutes(std::int64_t minutes) {
    auto normalized = normalizedModelIdleReleaseMinutes(minutes);
    if (!storeChangedSetting(*this, [](auto& c) -> auto& { return c.modelIdleReleaseIntervalMinutes; }, normalized)) return;
    auto targets = services_.idleModelReleaseTargets;
    auto preview = services_.setRealtimePreviewIdleReleaseInterval;
    // Not tracked: two quick changes are both forwarded, in the order their tasks run.
    quill::spawn(quill::mainExecutor(), [normalized, targets, preview]() -> asio::awaitable<void> {
        co_await applyIdleModelReleaseInterval(static_cast<int>(normalized), targets, preview);
    });
    setStatusMessage(normalized > 0 ? "Idle model release: " + std::to_string(normalized) + " min"
                                           : "Idle model release disabled");
}

void AppStore::setRealtimeSilenceThreshold(double threshold) {
    applySetting(*this, [](auto& c) -> auto& { return c.realtimeChunking.silenceThreshold; },
                 normalizedSilenceThreshold(threshold), "Realtime silence threshold updated");
}

void AppStore::setRealtimeRequiredSilenceMilliseconds(std::int64_t milliseconds) {
    applySetting(*this, [](auto& c) -> auto& { return c.realtimeChunking.requiredSilenceMilliseconds; },
                 std::clamp<std::int64_t>(milliseconds, 120, 1000), "Realtime silence duration updated");
}

void AppStore::setRealtimeMinimumChunkDurationMilliseconds(std::int64_t milliseconds) {
    applySetting(*this, [](auto& c) -> auto& { return c.realtimeChunking.minimumChunkDurationMilliseconds; },
                 std::clamp<std::int64_t>(milliseconds, 250, 2000), "Realtime minimum chunk duration updated");
}

void AppStore::setSpeechConfidenceThreshold(double threshold) {
    applySetting(*this, [](auto& c) -> auto& { return c.realtimeChunking.speechConfidenceThreshold; },
                 normalizedSpeechConfidence(threshold), "Speech confidence updated");
}

void AppStore::applySpeechDetectionPreset(SpeechDetectionPreset preset) {
    applySetting(*this, [](auto& c) -> auto& { return c.realtimeChunking; }, chunkingConfig(preset),
                 "Speech detection: " + std::string(title(preset)));
}

void AppStore::setHotkeyHoldTriggerDurationSeconds(std::int64_t seconds) {
    auto clamped = std::clamp<std::int64_t>(seconds, 0, 15);
    applySetting(*this, [](auto& c) -> auto& { return c.hotkeyHoldTriggerDurationSeconds; }, clamped,
                 seconds <= 0 ? "Hotkey hold-to-lock disabled" : "Hotkey hold-to-lock: " + std::to_string(clamped) + " sec");
}

namespace {
void storePushToTalkHotkey(AppStore& store, HotkeyShortcut shortcut) {
    // Always written, so the registration follows even an unchanged shortcut.
    store.mutateConfig([&](AppConfig& c) { c.pushToTalkHotkey = std::move(shortcut); });
    store.registerHotkeys();
    store.scheduleConfigSave(false);
    store.setStatusMessage("Push-to-talk hotkey updated");
}
} // namespace

void AppStore::setPushToTalkHotkey(std::string display, std::int64_t keyCode, std::uint64_t qtModifiers) {
    storePushToTalkHotkey(*this, {std::move(display), keyCode, storedModifierMask(qtModifiers, kQtModifiers)});
}

void AppStore::setPushToTalkHotkeyFromMacFlags(std::string display, std::int64_t keyCode, std::uint64_t flags) {
    storePushToTalkHotkey(*this, {std::move(display), keyCode, storedModifierMask(flags, kMacModifiers)});
}

void AppStore::setLaunchAtLoginEnabled(bool enabled) {
    auto& service = services_.launchAtLoginService;
    std::exception_ptr failure;
    try {
        service->setEnabled(enabled);
    } catch (...) {
        failure = std::current_exception();
    }
    // What the desktop will really do, whatever was asked.
    bool stored = service->isEnabled();
    mutateConfig([&](AppConfig& c) { c.launchAtLoginEnabled = stored; });
    if (failure) {
        handleSessionFailure(failure, std::nullopt, false, false);
        return;
    }
    scheduleConfigSave(false);
    setStatusMessage(stored ? "Launch at login enabled" : "Launch at login disabled");
}

void AppStore::toggleHoldMode() {
    if (state_.displayedFlowState() != AppFlowState::recording) return;
    if (pendingHotkeyReleaseTask_) pendingHotkeyReleaseTask_->cancel();
    pendingHotkeyReleaseTask_.reset();
    if (state_.isHotkeyHoldModeEnabled) {
        stopRecording(std::nullopt);
        return;
    }
    cancelHoldModeTimer();
    enableHoldMode("Hold mode enabled. Click Stop or press the hotkey again to finish.");
}

asio::awaitable<void> AppStore::saveSettingsNow() {
    auto self = shared_from_this();
    try {
        co_await saveConfigurationCopyNow();
    } catch (...) {
        self->handleSessionFailure(std::current_exception(), std::nullopt, false, false);
        co_return;
    }
    self->setStatusMessage("Settings saved");
}

} // namespace quillmere
