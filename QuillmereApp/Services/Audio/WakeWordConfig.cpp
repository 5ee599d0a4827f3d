#include "QuillmereApp/Services/Audio/WakeWordConfig.hpp"

#include <cmath>

#include "QuillmereApp/Config/ConfigValueTypes.hpp"

namespace quillmere {

float detectionThreshold(WakeWordSensitivity sensitivity) {
    switch (sensitivity) {
    case WakeWordSensitivity::low: return 0.45f;
    case WakeWordSensitivity::balanced: return 0.40f;
    case WakeWordSensitivity::high: return 0.30f;
    }
    return 0.40f;
}

int requiredConsecutiveHops(WakeWordSensitivity sensitivity) { return 5 - static_cast<int>(sensitivity); }

const WakeWordConfig& WakeWordConfig::defaultConfig() {
    static const WakeWordConfig value{};
    return value;
}

WakeWordConfig WakeWordConfig::decode(const Json& json) {
    requireObject(json);
    const auto& defaults = defaultConfig();
    WakeWordConfig config;
    config.enabled = decodeIfPresent(json, "enabled", decodeBool).value_or(defaults.enabled);
    config.sensitivity = decodeOrNone(json, "sensitivity", decodeEnum<WakeWordSensitivity>).value_or(WakeWordSensitivity::balanced);
    if (auto seconds = decodeIfPresent(json, "autoStopSilenceSeconds", decodeDouble); seconds && std::isfinite(*seconds)) {
        double y = *seconds <= 0 ? 0.0 : (*seconds > 5 ? 5.0 : *seconds);
        config.autoStopSilenceSeconds = std::round(2 * y) / 2;
    }
    config.stopsOnRepeatedWakeWord = decodeIfPresent(json, "stopsOnRepeatedWakeWord", decodeBool).value_or(defaults.stopsOnRepeatedWakeWord);
    config.listensOnlyDuringSpeech = decodeIfPresent(json, "listensOnlyDuringSpeech", decodeBool).value_or(defaults.listensOnlyDuringSpeech);
    config.playsActivationSound = decodeIfPresent(json, "playsActivationSound", decodeBool).value_or(defaults.playsActivationSound);
    return config;
}

Json WakeWordConfig::encode() const { return encodeRecord(*this); }

void to_json(Json& json, const WakeWordConfig& value) { json = value.encode(); }
void from_json(const Json& json, WakeWordConfig& value) { value = WakeWordConfig::decode(json); }

} // namespace quillmere

QUILL_RECORD_HASH(quillmere::WakeWordConfig)
