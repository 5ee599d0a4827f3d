#include "QuillmereApp/Services/Audio/SpeechDetectionPreset.hpp"

#include <cmath>

#include "QuillmereApp/Services/Audio/RecordingPlan.hpp"

namespace quillmere {
namespace {

bool near(double a, double b) { return std::abs(a - b) < 0.005; }

} // namespace

std::string_view title(SpeechDetectionPreset preset) {
    switch (preset) {
    case SpeechDetectionPreset::balanced: return "Balanced";
    case SpeechDetectionPreset::quickReplies: return "Quick replies";
    case SpeechDetectionPreset::longPauses: return "Long pauses";
    case SpeechDetectionPreset::noisyRoom: return "Noisy room";
    case SpeechDetectionPreset::softVoice: return "Soft voice";
    }
    return {};
}

std::string_view description(SpeechDetectionPreset preset) {
    switch (preset) {
    case SpeechDetectionPreset::balanced:
        return "Recommended for most people. A short natural pause ends a part; normal speaking volume.";
    case SpeechDetectionPreset::quickReplies:
        return "Short commands and fast talkers. Ends a part after a shorter pause, so preview text appears sooner. "
               "May split a sentence where you briefly hesitate.";
    case SpeechDetectionPreset::longPauses:
        return "You stop to think mid-sentence. Waits longer before ending a part, so thoughts stay together. "
               "Preview text appears a little later.";
    case SpeechDetectionPreset::noisyRoom:
        return "Fans, typing, or people talking nearby. Needs clearer, louder speech before it counts, so background "
               "sound is ignored more often. Speak at a normal or louder volume.";
    case SpeechDetectionPreset::softVoice:
        return "Quiet speaking, a distant microphone, or a calm room. Picks up softer speech. In a noisy place it may "
               "treat background sound as speech.";
    }
    return {};
}

RealtimeChunkingConfig chunkingConfig(SpeechDetectionPreset preset) {
    switch (preset) {
    case SpeechDetectionPreset::balanced: return RealtimeChunkingConfig::defaultConfig();
    case SpeechDetectionPreset::quickReplies: return {0.08, 250, 500, 0.75};
    case SpeechDetectionPreset::longPauses: return {0.08, 700, 1000, 0.75};
    case SpeechDetectionPreset::noisyRoom: return {0.12, 500, 800, 0.85};
    case SpeechDetectionPreset::softVoice: return {0.04, 500, 700, 0.65};
    }
    return RealtimeChunkingConfig::defaultConfig();
}

std::optional<SpeechDetectionPreset> matchingSpeechDetectionPreset(std::int64_t requiredSilenceMilliseconds,
                                                                   std::int64_t minimumChunkDurationMilliseconds,
                                                                   double silenceThreshold,
                                                                   double speechConfidenceThreshold) {
    for (auto preset : allEnumCases<SpeechDetectionPreset>()) {
        const auto config = chunkingConfig(preset);
        if (config.requiredSilenceMilliseconds == requiredSilenceMilliseconds &&
            config.minimumChunkDurationMilliseconds == minimumChunkDurationMilliseconds &&
            near(config.silenceThreshold, silenceThreshold) &&
            near(config.speechConfidenceThreshold, speechConfidenceThreshold)) {
            return preset;
        }
    }
    return std::nullopt;
}

bool matches(SpeechDetectionPreset preset, const FastChunkRecordingOptions& options) {
    const auto config = chunkingConfig(preset);
    return config.requiredSilenceMilliseconds == options.requiredSilenceMilliseconds &&
           near(config.silenceThreshold, options.silenceThreshold) &&
           near(config.speechConfidenceThreshold, options.speechConfidenceThreshold);
}

std::string_view speechDetectionPresetRawValue(const FastChunkRecordingOptions& options) {
    for (auto preset : allEnumCases<SpeechDetectionPreset>())
        if (matches(preset, options)) return enumName(preset);
    return kCustomSpeechDetectionRawValue;
}

} // namespace quillmere
