#include "QuillmereApp/Config/ConfigValueTypes.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/Text/TextFolding.hpp"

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

Json NotchUIConfig::encode() const { return encodeRecord(*this); }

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

Json SoundSettingsConfig::encode() const { return encodeRecord(*this); }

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

Json RealtimeChunkingConfig::encode() const { return encodeRecord(*this); }

HotkeyShortcut HotkeyShortcut::defaultPushToTalk() { return {"Right Command", 54, kHotkeyModifierCommand}; }

HotkeyShortcut HotkeyShortcut::decode(const Json& json) { return decodeRecord<HotkeyShortcut>(json); }

Json HotkeyShortcut::encode() const { return encodeRecord(*this); }

void to_json(Json& json, const NotchUIConfig& value) { json = value.encode(); }
void from_json(const Json& json, NotchUIConfig& value) { value = NotchUIConfig::decode(json); }
void to_json(Json& json, const SoundSettingsConfig& value) { json = value.encode(); }
void from_json(const Json& json, SoundSettingsConfig& value) { value = SoundSettingsConfig::decode(json); }
void to_json(Json& json, const RealtimeChunkingConfig& value) { json = value.encode(); }
void from_json(const Json& json, RealtimeChunkingConfig& value) { value = RealtimeChunkingConfig::decode(json); }
void to_json(Json& json, const HotkeyShortcut& value) { json = value.encode(); }
void from_json(const Json& json, HotkeyShortcut& value) { value = HotkeyShortcut::decode(json); }

} // namespace quillmere

QUILL_RECORD_HASH(quillmere::NotchUIConfig)
QUILL_RECORD_HASH(quillmere::SoundSettingsConfig)
QUILL_RECORD_HASH(quillmere::RealtimeChunkingConfig)
QUILL_RECORD_HASH(quillmere::HotkeyShortcut)
QUILL_RECORD_HASH(quillmere::AudioInputDevice)
