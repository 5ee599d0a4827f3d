#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "QuillmereApp/Support/EnumNames.hpp"
#include "QuillmereApp/Support/RecordFields.hpp"

namespace quillmere {

enum class WakeWordSensitivity { low, balanced, high };

template <> struct EnumNames<WakeWordSensitivity> {
    static constexpr std::array<std::pair<WakeWordSensitivity, std::string_view>, 3> cases{{
        {WakeWordSensitivity::low, "low"}, {WakeWordSensitivity::balanced, "balanced"}, {WakeWordSensitivity::high, "high"}}};
};

// The classifier score a hop must reach, and how many scored hops in a row make one detection.
float detectionThreshold(WakeWordSensitivity sensitivity);
int requiredConsecutiveHops(WakeWordSensitivity sensitivity);

// The user's wake-word settings ("wakeWord" of the configuration document).
struct WakeWordConfig {
    bool enabled = false;
    WakeWordSensitivity sensitivity = WakeWordSensitivity::balanced;
    // Silence that ends a wake-word recording once it has heard speech; a multiple of 0.5 in 0...5.
    double autoStopSilenceSeconds = 1.5;
    bool stopsOnRepeatedWakeWord = false;
    bool listensOnlyDuringSpeech = false;
    bool playsActivationSound = true;

    static constexpr auto fields() {
        return std::make_tuple(field("enabled", &WakeWordConfig::enabled), field("sensitivity", &WakeWordConfig::sensitivity),
                               field("autoStopSilenceSeconds", &WakeWordConfig::autoStopSilenceSeconds),
                               field("stopsOnRepeatedWakeWord", &WakeWordConfig::stopsOnRepeatedWakeWord),
                               field("listensOnlyDuringSpeech", &WakeWordConfig::listensOnlyDuringSpeech),
                               field("playsActivationSound", &WakeWordConfig::playsActivationSound));
    }

    static const WakeWordConfig& defaultConfig();
    // An unreadable sensitivity falls back to balanced; any other wrong type fails.
    static WakeWordConfig decode(const nlohmann::json& json);
    nlohmann::json encode() const;

    friend bool operator==(const WakeWordConfig&, const WakeWordConfig&) = default;
};

// The request that starts one listening run.
struct WakeWordListenRequest {
    // None: the system's default input.
    std::optional<std::string> preferredInputDeviceUID;
    float detectionThreshold = 0.40f;
    // The listener treats values below 1 as 1.
    std::int64_t requiredConsecutiveHops = 4;
    bool listensOnlyDuringSpeech = false;

    friend bool operator==(const WakeWordListenRequest&, const WakeWordListenRequest&) = default;
};

void to_json(nlohmann::json& json, const WakeWordConfig& value);
void from_json(const nlohmann::json& json, WakeWordConfig& value);

} // namespace quillmere

template <> struct std::hash<quillmere::WakeWordConfig> { std::size_t operator()(const quillmere::WakeWordConfig&) const noexcept; };
