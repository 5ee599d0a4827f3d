#include "QuillmereApp/Pages/Settings/SystemSettingsModel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "QuillmereApp/Services/Hotkeys/HotkeyDisplayNames.hpp"
#include "QuillmereApp/Store/AppStore.hpp"

namespace quillmere {

namespace general_tab {

std::int64_t roundedSliderValue(double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<std::int64_t>(std::llround(value)); // llround rounds halves away from zero
}

std::int64_t holdToLockStoreValue(double seconds) { return std::clamp<std::int64_t>(roundedSliderValue(seconds), 0, 15); }

std::string holdToLockLabel(double seconds) {
    auto n = holdToLockStoreValue(seconds);
    if (n == 0) return "Disabled";
    if (n == 1) return "1 second";
    return std::to_string(n) + " seconds";
}

std::int64_t idleReleaseStoreValue(double minutes) {
    if (!std::isfinite(minutes)) return 0;
    return static_cast<std::int64_t>(std::trunc(std::clamp(minutes, 0.0, 60.0)));
}

std::string idleReleaseLabel(double minutes) {
    auto n = idleReleaseStoreValue(minutes);
    return n == 0 ? "Off" : std::to_string(n) + " minutes";
}

std::string_view shortcutDetail(bool isRecordingHotkey) {
    return isRecordingHotkey ? "Press the new shortcut now, or Escape to cancel."
                             : "Press it anywhere on your computer to start a recording.";
}

std::string capturedShortcutDisplay(std::uint16_t keyCode, std::uint64_t modifierFlags) {
    return hotkeyShortcutDisplayText(keyCode, modifierFlags);
}

} // namespace general_tab

namespace audio_tab {

std::string inputSourceSelection(const SoundSettingsConfig& sound) {
    if (sound.inputSource == SoundInputSource::systemAudio) return std::string(systemAudioInputID);
    if (sound.preferredInputDeviceUID) return *sound.preferredInputDeviceUID;
    return std::string(systemDefaultInputID);
}

std::string inputSourceLabel(const std::string& selection, const std::vector<AudioInputDevice>& devices) {
    if (selection == systemAudioInputID) return std::string(backgroundAudioTitle);
    auto it = std::find_if(devices.begin(), devices.end(), [&](const AudioInputDevice& d) { return d.uid == selection; });
    return it == devices.end() ? std::string(defaultInputTitle) : it->name;
}

std::vector<Option> inputSourceOptions(const std::vector<AudioInputDevice>& devices) {
    std::vector<Option> options{{std::string(systemDefaultInputID), std::string(defaultInputTitle)}};
    for (const auto& device : devices) options.push_back({device.uid, device.name});
    options.push_back({std::string(systemAudioInputID), std::string(backgroundAudioTitle)});
    return options;
}

std::string presetTitle(SpeechDetectionPreset preset) {
    std::string text(title(preset));
    if (preset == SpeechDetectionPreset::balanced) text += " (Recommended)";
    return text;
}

PresetChoice presetChoice(const RealtimeChunkingConfig& c) {
    PresetChoice out;
    for (const auto& [preset, raw] : EnumNames<SpeechDetectionPreset>::cases)
        out.options.push_back({std::string(raw), presetTitle(preset)});
    auto match = matchingSpeechDetectionPreset(c.requiredSilenceMilliseconds, c.minimumChunkDurationMilliseconds,
                                               c.silenceThreshold, c.speechConfidenceThreshold);
    if (match) {
        out.selection = std::string(enumName(*match));
        out.title = presetTitle(*match);
        out.detail = std::string(description(*match));
    } else {
        out.selection = std::string(customPresetID);
        out.title = std::string(kCustomSpeechDetectionTitle);
        out.detail = "Custom: you changed the values below. Pick a preset to start again from a tested combination.";
        out.options.push_back({std::string(customPresetID), std::string(kCustomSpeechDetectionTitle)});
    }
    return out;
}

std::optional<SpeechDetectionPreset> presetForOption(std::string_view id) {
    for (const auto& [preset, raw] : EnumNames<SpeechDetectionPreset>::cases)
        if (raw == id) return preset;
    return std::nullopt;
}

std::string percentLabel(double percent) { return std::to_string(general_tab::roundedSliderValue(percent)) + "%"; }

std::string thresholdLabel(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::string millisecondsLabel(double value) { return std::to_string(general_tab::roundedSliderValue(value)) + " ms"; }

std::string speechDetectionFooter(const std::optional<std::string>& note) {
    std::string text = "Changes apply to your next recording. To compare, record the same few sentences with natural "
                       "pauses after each change.";
    if (note) text += " " + *note;
    return text;
}

std::optional<std::string> speechDetectionNote(const AppStore& store) {
    auto profile = store.activeProfile();
    auto strategy = store.realtimePreviewStrategy(profile);
    if (strategy && *strategy != RealtimePreviewStrategy::chunkedModelPreview) return std::nullopt;
    return store.realtimePreviewAvailabilityMessage(profile);
}

} // namespace audio_tab
} // namespace quillmere
