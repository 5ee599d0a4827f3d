#include "QuillmereApp/Config/ConfigValueTypes.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Support/Hashing.hpp"

namespace quillmere {

const NotchUIConfig& NotchUIConfig::defaultConfig() {
    static const NotchUIConfig value{};
    return value;
}

NotchUIConfig NotchUIConfig::decode(const Json& json) {
    requireObject(json);
    NotchUIConfig config;
    config.enabled = decodeIfPresent(json, "enabled", decodeBool).value_or(true);
    config.style = decodeOrNone(json, "style", decodeEnum<RecordingOverlayStyle>).value_or(RecordingOverlayStyle::notch);
    config.placement = decodeOrNone(json, "placement", decodeEnum<RecordingOverlayPlacement>).value_or(RecordingOverlayPlacement::notch);
    config.fixedPosition = decodeOrNone(json, "fixedPosition", decodeEnum<RecordingOverlayFixedPosition>)
                               .value_or(RecordingOverlayFixedPosition::bottomRight);
    config.display = decodeOrNone(json, "display", decodeEnum<NotchUIDisplay>).value_or(NotchUIDisplay::activeScreen);
    config.leftContent = decodeOrNone(json, "leftContent", decodeEnum<NotchUIContent>).value_or(NotchUIContent::status);
    config.rightContent = decodeOrNone(json, "rightContent", decodeEnum<NotchUIContent>).value_or(NotchUIContent::waveform);
    std::int64_t lines = decodeIfPresent(json, "miniRealtimeChunkLineLimit", decodeInt).value_or(3);
    config.miniRealtimeChunkLineLimit = std::min<std::int64_t>(std::max<std::int64_t>(lines, 2), 10);
    return config;
}

Json NotchUIConfig::encode() const {
    return Json{{"enabled", enabled},
                {"style", enumName(style)},
                {"placement", enumName(placement)},
                {"fixedPosition", enumName(fixedPosition)},
                {"display", enumName(display)},
                {"leftContent", enumName(leftContent)},
                {"rightContent", enumName(rightContent)},
                {"miniRealtimeChunkLineLimit", miniRealtimeChunkLineLimit}};
}

SoundSettingsConfig SoundSettingsConfig::decode(const Json& json) {
    requireObject(json);
    SoundSettingsConfig config;
    auto device = decodeIfPresent(json, "preferredInputDeviceUID", decodeString);
    config.inputSource = decodeOrNone(json, "inputSource", decodeEnum<SoundInputSource>).value_or(SoundInputSource::microphone);
    if (auto percent = decodeIfPresent(json, "systemAudioReductionPercent", decodeInt))
        config.systemAudioReductionPercent = std::max<std::int64_t>(std::min<std::int64_t>(*percent, 100), 0);
    config.pauseMediaPlaybackOnRecording = decodeIfPresent(json, "pauseMediaPlaybackOnRecording", decodeBool).value_or(false);
    if (device) {
        std::string trimmed = quill::trimmingWhitespaceAndNewlines(*device);
        if (!trimmed.empty()) config.preferredInputDeviceUID = std::move(trimmed);
    }
    return config;
}

Json SoundSettingsConfig::encode() const {
    Json json{{"inputSource", enumName(inputSource)},
              {"systemAudioReductionPercent", systemAudioReductionPercent},
              {"pauseMediaPlaybackOnRecording", pauseMediaPlaybackOnRecording}};
    if (preferredInputDeviceUID) json["preferredInputDeviceUID"] = *preferredInputDeviceUID;
    return json;
}

const RealtimeChunkingConfig& RealtimeChunkingConfig::defaultConfig() {
    static const RealtimeChunkingConfig value{};
    return value;
}

RealtimeChunkingConfig RealtimeChunkingConfig::decode(const Json& json) {
    requireObject(json);
    const auto& defaults = defaultConfig();
    RealtimeChunkingConfig config;
    double silence = decodeIfPresent(json, "silenceThreshold", decodeDouble).value_or(defaults.silenceThreshold);
    std::int64_t requiredSilence =
        decodeIfPresent(json, "requiredSilenceMilliseconds", decodeInt).value_or(defaults.requiredSilenceMilliseconds);
    std::int64_t minimumChunk =
        decodeIfPresent(json, "minimumChunkDurationMilliseconds", decodeInt).value_or(defaults.minimumChunkDurationMilliseconds);
    double confidence = decodeIfPresent(json, "speechConfidenceThreshold", decodeDouble).value_or(defaults.speechConfidenceThreshold);

    config.silenceThreshold = std::max(std::min(silence, 0.25), 0.02);
    config.requiredSilenceMilliseconds = std::max<std::int64_t>(std::min<std::int64_t>(requiredSilence, 1000), 120);
    config.minimumChunkDurationMilliseconds = std::max<std::int64_t>(std::min<std::int64_t>(minimumChunk, 2000), 250);
    if (!std::isfinite(confidence)) {
        config.speechConfidenceThreshold = 0.75;
    } else {
        double rounded = std::min(std::round(confidence * 100.0) / 100.0, 0.9);
        config.speechConfidenceThreshold = rounded < 0.5 ? 0.5 : rounded;
    }
    return config;
}

Json RealtimeChunkingConfig::encode() const {
    return Json{{"silenceThreshold", silenceThreshold},
                {"requiredSilenceMilliseconds", requiredSilenceMilliseconds},
                {"minimumChunkDurationMilliseconds", minimumChunkDurationMilliseconds},
                {"speechConfidenceThreshold", speechConfidenceThreshold}};
}

HotkeyShortcut HotkeyShortcut::defaultPushToTalk() { return {"Right Command", 54, kHotkeyModifierCommand}; }

HotkeyShortcut HotkeyShortcut::decode(const Json& json) {
    requireObject(json);
    HotkeyShortcut shortcut;
    shortcut.display = decodeRequired(json, "display", decodeString);
    shortcut.keyCode = decodeRequired(json, "keyCode", decodeInt);
    shortcut.modifierFlags = decodeRequired(json, "modifierFlags", decodeUInt);
    return shortcut;
}

Json HotkeyShortcut::encode() const {
    return Json{{"display", display}, {"keyCode", keyCode}, {"modifierFlags", modifierFlags}};
}

void to_json(Json& json, const NotchUIConfig& value) { json = value.encode(); }
void from_json(const Json& json, NotchUIConfig& value) { value = NotchUIConfig::decode(json); }
void to_json(Json& json, const SoundSettingsConfig& value) { json = value.encode(); }
void from_json(const Json& json, SoundSettingsConfig& value) { value = SoundSettingsConfig::decode(json); }
void to_json(Json& json, const RealtimeChunkingConfig& value) { json = value.encode(); }
void from_json(const Json& json, RealtimeChunkingConfig& value) { value = RealtimeChunkingConfig::decode(json); }
void to_json(Json& json, const HotkeyShortcut& value) { json = value.encode(); }
void from_json(const Json& json, HotkeyShortcut& value) { value = HotkeyShortcut::decode(json); }

} // namespace quillmere

using quillmere::hashCombine;
using quillmere::hashCombineDouble;

std::size_t std::hash<quillmere::NotchUIConfig>::operator()(const quillmere::NotchUIConfig& v) const noexcept {
    std::size_t seed = 0;
    hashCombine(seed, v.enabled);
    hashCombine(seed, v.style);
    hashCombine(seed, v.placement);
    hashCombine(seed, v.fixedPosition);
    hashCombine(seed, v.display);
    hashCombine(seed, v.leftContent);
    hashCombine(seed, v.rightContent);
    hashCombine(seed, v.miniRealtimeChunkLineLimit);
    return seed;
}

std::size_t std::hash<quillmere::SoundSettingsConfig>::operator()(const quillmere::SoundSettingsConfig& v) const noexcept {
    std::size_t seed = 0;
    hashCombine(seed, v.inputSource);
    hashCombine(seed, v.preferredInputDeviceUID.has_value());
    if (v.preferredInputDeviceUID) hashCombine(seed, *v.preferredInputDeviceUID);
    hashCombine(seed, v.systemAudioReductionPercent);
    hashCombine(seed, v.pauseMediaPlaybackOnRecording);
    return seed;
}

std::size_t std::hash<quillmere::RealtimeChunkingConfig>::operator()(const quillmere::RealtimeChunkingConfig& v) const noexcept {
    std::size_t seed = 0;
    hashCombineDouble(seed, v.silenceThreshold);
    hashCombine(seed, v.requiredSilenceMilliseconds);
    hashCombine(seed, v.minimumChunkDurationMilliseconds);
    hashCombineDouble(seed, v.speechConfidenceThreshold);
    return seed;
}

std::size_t std::hash<quillmere::HotkeyShortcut>::operator()(const quillmere::HotkeyShortcut& v) const noexcept {
    std::size_t seed = 0;
    hashCombine(seed, v.display);
    hashCombine(seed, v.keyCode);
    hashCombine(seed, v.modifierFlags);
    return seed;
}

std::size_t std::hash<quillmere::AudioInputDevice>::operator()(const quillmere::AudioInputDevice& v) const noexcept {
    std::size_t seed = 0;
    hashCombine(seed, v.uid);
    hashCombine(seed, v.name);
    return seed;
}
