#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "QuillmereApp/Config/InputType.hpp"
#include "QuillmereApp/Support/EnumNames.hpp"
#include "QuillmereApp/Support/RecordFields.hpp"

namespace quillmere {

// How a profile's finished text is delivered.
enum class OutputMode { insertAtCursorPreferred, clipboardOnly, doNothing };
// Which text field receives inserted text: the one focused at the start, or the one focused at delivery.
enum class InsertTargetPreference { originalField, currentField };
enum class SoundInputSource { microphone, systemAudio };
enum class RecordingOverlayStyle { notch, mini };
enum class RecordingOverlayPlacement { notch, nearTextCursor, fixed };
enum class RecordingOverlayFixedPosition { topRight, bottomRight, bottomCenter, center };
enum class NotchUIDisplay { activeScreen, primaryScreen, builtInDisplay };
enum class NotchUIContent { status, timer, waveform, profileName, profileLanguage };

template <> struct EnumNames<OutputMode> {
    static constexpr std::array<std::pair<OutputMode, std::string_view>, 3> cases{{
        {OutputMode::insertAtCursorPreferred, "insertAtCursorPreferred"},
        {OutputMode::clipboardOnly, "clipboardOnly"},
        {OutputMode::doNothing, "doNothing"}}};
};
template <> struct EnumNames<InsertTargetPreference> {
    static constexpr std::array<std::pair<InsertTargetPreference, std::string_view>, 2> cases{{
        {InsertTargetPreference::originalField, "originalField"}, {InsertTargetPreference::currentField, "currentField"}}};
};
template <> struct EnumNames<InputType> {
    static constexpr std::array<std::pair<InputType, std::string_view>, 2> cases{{
        {InputType::recording, "recording"}, {InputType::file, "file"}}};
};
template <> struct EnumNames<SoundInputSource> {
    static constexpr std::array<std::pair<SoundInputSource, std::string_view>, 2> cases{{
        {SoundInputSource::microphone, "microphone"}, {SoundInputSource::systemAudio, "systemAudio"}}};
};
template <> struct EnumNames<RecordingOverlayStyle> {
    static constexpr std::array<std::pair<RecordingOverlayStyle, std::string_view>, 2> cases{{
        {RecordingOverlayStyle::notch, "notch"}, {RecordingOverlayStyle::mini, "mini"}}};
};
template <> struct EnumNames<RecordingOverlayPlacement> {
    static constexpr std::array<std::pair<RecordingOverlayPlacement, std::string_view>, 3> cases{{
        {RecordingOverlayPlacement::notch, "notch"},
        {RecordingOverlayPlacement::nearTextCursor, "nearTextCursor"},
        {RecordingOverlayPlacement::fixed, "fixed"}}};
};
template <> struct EnumNames<RecordingOverlayFixedPosition> {
    static constexpr std::array<std::pair<RecordingOverlayFixedPosition, std::string_view>, 4> cases{{
        {RecordingOverlayFixedPosition::topRight, "topRight"},
        {RecordingOverlayFixedPosition::bottomRight, "bottomRight"},
        {RecordingOverlayFixedPosition::bottomCenter, "bottomCenter"},
        {RecordingOverlayFixedPosition::center, "center"}}};
};
template <> struct EnumNames<NotchUIDisplay> {
    static constexpr std::array<std::pair<NotchUIDisplay, std::string_view>, 3> cases{{
        {NotchUIDisplay::activeScreen, "activeScreen"},
        {NotchUIDisplay::primaryScreen, "primaryScreen"},
        {NotchUIDisplay::builtInDisplay, "builtInDisplay"}}};
};
template <> struct EnumNames<NotchUIContent> {
    static constexpr std::array<std::pair<NotchUIContent, std::string_view>, 5> cases{{
        {NotchUIContent::status, "status"},
        {NotchUIContent::timer, "timer"},
        {NotchUIContent::waveform, "waveform"},
        {NotchUIContent::profileName, "profileName"},
        {NotchUIContent::profileLanguage, "profileLanguage"}}};
};

// The recording indicator settings ("notchUI").
struct NotchUIConfig {
    bool enabled = true;
    RecordingOverlayStyle style = RecordingOverlayStyle::notch;
    RecordingOverlayPlacement placement = RecordingOverlayPlacement::notch;
    RecordingOverlayFixedPosition fixedPosition = RecordingOverlayFixedPosition::bottomRight;
    NotchUIDisplay display = NotchUIDisplay::activeScreen;
    NotchUIContent leftContent = NotchUIContent::status;
    NotchUIContent rightContent = NotchUIContent::waveform;
    // Line limit of the live preview in the mini indicator; 2...10 after decoding.
    std::int64_t miniRealtimeChunkLineLimit = 3;

    static constexpr auto fields() {
        return std::make_tuple(field("enabled", &NotchUIConfig::enabled), field("style", &NotchUIConfig::style),
                               field("placement", &NotchUIConfig::placement),
                               field("fixedPosition", &NotchUIConfig::fixedPosition),
                               field("display", &NotchUIConfig::display),
                               field("leftContent", &NotchUIConfig::leftContent),
                               field("rightContent", &NotchUIConfig::rightContent),
                               field("miniRealtimeChunkLineLimit", &NotchUIConfig::miniRealtimeChunkLineLimit));
    }

    static const NotchUIConfig& defaultConfig();
    // Unknown enumeration texts take their defaults; numbers are clamped.
    static NotchUIConfig decode(const nlohmann::json& json);
    nlohmann::json encode() const;

    friend bool operator==(const NotchUIConfig&, const NotchUIConfig&) = default;
};

// The sound settings ("sound"), carried into every recording session.
struct SoundSettingsConfig {
    SoundInputSource inputSource = SoundInputSource::microphone;
    // Unique identifier of the input device to record from; none: no preference.
    std::optional<std::string> preferredInputDeviceUID;
    // Speaker volume during a microphone recording, in percent of the volume before it; 100 leaves it alone.
    std::int64_t systemAudioReductionPercent = 60;
    bool pauseMediaPlaybackOnRecording = false;

    static constexpr auto fields() {
        return std::make_tuple(field("inputSource", &SoundSettingsConfig::inputSource),
                               field("preferredInputDeviceUID", &SoundSettingsConfig::preferredInputDeviceUID),
                               field("systemAudioReductionPercent", &SoundSettingsConfig::systemAudioReductionPercent),
                               field("pauseMediaPlaybackOnRecording", &SoundSettingsConfig::pauseMediaPlaybackOnRecording));
    }

    static SoundSettingsConfig decode(const nlohmann::json& json);
    // Leaves "preferredInputDeviceUID" out when there is none.
    nlohmann::json encode() const;

    friend bool operator==(const SoundSettingsConfig&, const SoundSettingsConfig&) = default;
};

// The speech-detection thresholds that cut realtime recordings into chunks ("realtimeChunking").
struct RealtimeChunkingConfig {
    double silenceThreshold = 0.08;
    std::int64_t requiredSilenceMilliseconds = 420;
    std::int64_t minimumChunkDurationMilliseconds = 700;
    double speechConfidenceThreshold = 0.75;

    static constexpr auto fields() {
        return std::make_tuple(
            field("silenceThreshold", &RealtimeChunkingConfig::silenceThreshold),
            field("requiredSilenceMilliseconds", &RealtimeChunkingConfig::requiredSilenceMilliseconds),
            field("minimumChunkDurationMilliseconds", &RealtimeChunkingConfig::minimumChunkDurationMilliseconds),
            field("speechConfidenceThreshold", &RealtimeChunkingConfig::speechConfidenceThreshold));
    }

    static const RealtimeChunkingConfig& defaultConfig();
    static RealtimeChunkingConfig decode(const nlohmann::json& json);
    nlohmann::json encode() const;

    friend bool operator==(const RealtimeChunkingConfig&, const RealtimeChunkingConfig&) = default;
};

// Modifier bits of a shortcut's mask; all other bits are zero.
inline constexpr std::uint64_t kHotkeyModifierCommand = 0x100;
inline constexpr std::uint64_t kHotkeyModifierShift = 0x200;
inline constexpr std::uint64_t kHotkeyModifierOption = 0x800;
inline constexpr std::uint64_t kHotkeyModifierControl = 0x1000;
inline constexpr std::uint64_t kHotkeyModifierFunction = 0x800000;

// A keyboard shortcut as stored: key codes and mask are kept in their portable stored form; the
// hotkey service maps them to the display server's keys.
struct HotkeyShortcut {
    std::string display;
    std::int64_t keyCode = 0;
    std::uint64_t modifierFlags = 0;

    static constexpr auto fields() {
        return std::make_tuple(field("display", &HotkeyShortcut::display), field("keyCode", &HotkeyShortcut::keyCode),
                               field("modifierFlags", &HotkeyShortcut::modifierFlags));
    }

    // "Right Command", key code 54, mask 256.
    static HotkeyShortcut defaultPushToTalk();
    // All three keys are required.
    static HotkeyShortcut decode(const nlohmann::json& json);
    nlohmann::json encode() const;

    friend bool operator==(const HotkeyShortcut&, const HotkeyShortcut&) = default;
};

// Permission states read at one moment. Not stored.
struct PermissionsSnapshot {
    bool microphoneGranted = false;
    bool speechGranted = false;
    bool accessibilityGranted = false;
};

// What the start of a recording changed in the computer's sound, so that its end can undo it. Not stored.
struct RecordingSoundSessionState {
    std::optional<float> originalSystemOutputVolume;
    bool didPauseMediaPlayback = false;
};

// An input device offered for selection, identified by its uid. Not stored.
struct AudioInputDevice {
    std::string uid;
    std::string name;
    static constexpr auto fields() {
        return std::make_tuple(transient(&AudioInputDevice::uid), transient(&AudioInputDevice::name));
    }
    friend bool operator==(const AudioInputDevice&, const AudioInputDevice&) = default;
};

void to_json(nlohmann::json& json, const NotchUIConfig& value);
void from_json(const nlohmann::json& json, NotchUIConfig& value);
void to_json(nlohmann::json& json, const SoundSettingsConfig& value);
void from_json(const nlohmann::json& json, SoundSettingsConfig& value);
void to_json(nlohmann::json& json, const RealtimeChunkingConfig& value);
void from_json(const nlohmann::json& json, RealtimeChunkingConfig& value);
void to_json(nlohmann::json& json, const HotkeyShortcut& value);
void from_json(const nlohmann::json& json, HotkeyShortcut& value);

} // namespace quillmere

template <> struct std::hash<quillmere::NotchUIConfig> { std::size_t operator()(const quillmere::NotchUIConfig&) const noexcept; };
template <> struct std::hash<quillmere::SoundSettingsConfig> { std::size_t operator()(const quillmere::SoundSettingsConfig&) const noexcept; };
template <> struct std::hash<quillmere::RealtimeChunkingConfig> { std::size_t operator()(const quillmere::RealtimeChunkingConfig&) const noexcept; };
template <> struct std::hash<quillmere::HotkeyShortcut> { std::size_t operator()(const quillmere::HotkeyShortcut&) const noexcept; };
template <> struct std::hash<quillmere::AudioInputDevice> { std::size_t operator()(const quillmere::AudioInputDevice&) const noexcept; };

