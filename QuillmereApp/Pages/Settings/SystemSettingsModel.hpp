#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereApp/Config/AppConfig.hpp"
#include "QuillmereApp/Config/ConfigValueTypes.hpp"
#include "QuillmereApp/Services/Audio/SpeechDetectionPreset.hpp"

namespace quillmere {

class AppStore;

namespace general_tab {
// Sliders work on real numbers; whole-number settings are rounded half away from zero.
std::int64_t roundedSliderValue(double value);
std::string holdToLockLabel(double seconds); // "Disabled", "1 second", "<n> seconds" (0...15)
std::int64_t holdToLockStoreValue(double seconds);
std::string idleReleaseLabel(double minutes); // "Off", "<n> minutes"
std::int64_t idleReleaseStoreValue(double minutes); // truncated toward zero
std::string_view shortcutDetail(bool isRecordingHotkey);
// The text stored for a captured shortcut (the recorder's one display-text function).
std::string capturedShortcutDisplay(std::uint16_t keyCode, std::uint64_t modifierFlags);
} // namespace general_tab

namespace audio_tab {
inline constexpr std::string_view systemDefaultInputID = "__quillmere_system_default_input_device__";
inline constexpr std::string_view systemAudioInputID = "__quillmere_system_audio_input__";
inline constexpr std::string_view customPresetID = "__custom__";
inline constexpr std::string_view defaultInputTitle = "System Default Input";
inline constexpr std::string_view backgroundAudioTitle = "Background Audio";

std::string inputSourceSelection(const SoundSettingsConfig& sound);
std::string inputSourceLabel(const std::string& selection, const std::vector<AudioInputDevice>& devices);

struct Option {
    std::string id;
    std::string title;
    friend bool operator==(const Option&, const Option&) = default;
};
std::vector<Option> inputSourceOptions(const std::vector<AudioInputDevice>& devices);

struct PresetChoice {
    std::string selection;          // the matching preset's raw value or "__custom__"
    std::string title;              // "Balanced (Recommended)" or "Custom"
    std::string detail;
    std::vector<Option> options;    // the five presets, and "Custom" only when none matches
};
std::string presetTitle(SpeechDetectionPreset preset);
PresetChoice presetChoice(const RealtimeChunkingConfig& chunking);
// The preset an option names; none for "__custom__" or anything unknown.
std::optional<SpeechDetectionPreset> presetForOption(std::string_view id);

std::string percentLabel(double percent);      // "35%"
std::string thresholdLabel(double value);      // "%.2f"
std::string millisecondsLabel(double value);   // "420 ms"
std::string speechDetectionFooter(const std::optional<std::string>& note);
// None for the streaming previews; the store's preview note for a chunked or no preview.
std::optional<std::string> speechDetectionNote(const AppStore& store);
} // namespace audio_tab

} // namespace quillmere
