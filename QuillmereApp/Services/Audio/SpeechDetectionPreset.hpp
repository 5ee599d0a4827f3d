#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "QuillmereApp/Config/ConfigValueTypes.hpp"
#include "QuillmereApp/Support/EnumNames.hpp"

namespace quillmere {

struct FastChunkRecordingOptions;

// Named combinations of the four realtime chunking settings.
enum class SpeechDetectionPreset { balanced, quickReplies, longPauses, noisyRoom, softVoice };

template <> struct EnumNames<SpeechDetectionPreset> {
    static constexpr std::array<std::pair<SpeechDetectionPreset, std::string_view>, 5> cases{{
        {SpeechDetectionPreset::balanced, "balanced"},
        {SpeechDetectionPreset::quickReplies, "quickReplies"},
        {SpeechDetectionPreset::longPauses, "longPauses"},
        {SpeechDetectionPreset::noisyRoom, "noisyRoom"},
        {SpeechDetectionPreset::softVoice, "softVoice"}}};
};

inline constexpr std::string_view kCustomSpeechDetectionTitle = "Custom";
inline constexpr std::string_view kCustomSpeechDetectionRawValue = "custom";

std::string_view title(SpeechDetectionPreset preset);
std::string_view description(SpeechDetectionPreset preset);
RealtimeChunkingConfig chunkingConfig(SpeechDetectionPreset preset);

// The first preset (in table order) whose millisecond values are equal and thresholds within 0.005.
std::optional<SpeechDetectionPreset> matchingSpeechDetectionPreset(std::int64_t requiredSilenceMilliseconds,
                                                                   std::int64_t minimumChunkDurationMilliseconds,
                                                                   double silenceThreshold,
                                                                   double speechConfidenceThreshold);
// Fast-chunk options have no minimum chunk duration; it is not compared.
bool matches(SpeechDetectionPreset preset, const FastChunkRecordingOptions& options);
// The raw value of the first matching preset, or "custom".
std::string_view speechDetectionPresetRawValue(const FastChunkRecordingOptions& options);

} // namespace quillmere

template <> struct std::hash<quillmere::SpeechDetectionPreset> {
    std::size_t operator()(quillmere::SpeechDetectionPreset preset) const noexcept {
        return std::hash<std::string_view>{}(quillmere::enumName(preset));
    }
};
