#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Concurrency/Clock.hpp"
#include "QuillmereApp/Services/Audio/RealtimeChunk.hpp"
#include "QuillmereApp/Support/EnumNames.hpp"

namespace quillmere {

enum class AudioProcessingSpeechEvent { speechStart, speechEnd };
template <> struct EnumNames<AudioProcessingSpeechEvent> {
    static constexpr std::array<std::pair<AudioProcessingSpeechEvent, std::string_view>, 2> cases{{
        {AudioProcessingSpeechEvent::speechStart, "speechStart"}, {AudioProcessingSpeechEvent::speechEnd, "speechEnd"}}};
};

// What the realtime capture is doing, published at most ten times a second while it runs.
struct AudioProcessingDiagnosticsSnapshot {
    quill::Clock::WallTime timestamp;
    bool isRecording = false;
    std::string captureMode;
    double level = 0;
    double silenceThreshold = 0;
    double speechThreshold = 0;
    double silenceBoundaryThreshold = 0;
    bool isLikelySpeech = false;
    double consecutiveSpeechDuration = 0;
    double consecutiveSilenceDuration = 0;
    RealtimeChunkBoundaryMode boundaryMode = RealtimeChunkBoundaryMode::silero;
    bool isSileroEnabled = false;
    bool isSileroProcessing = false;
    double sileroPendingMilliseconds = 0;
    std::optional<double> latestSileroProbability;
    std::optional<AudioProcessingSpeechEvent> latestSpeechEvent;
    std::optional<double> activePreviewChunkDuration;
    std::optional<double> activeFastChunkDuration;
    std::int64_t emittedPreviewChunkCount = 0;
    std::int64_t emittedFastChunkCount = 0;
    std::optional<RealtimeChunkCloseReason> latestChunkCloseReason;
    std::optional<double> latestChunkDuration;
    double vadAnalyzedMilliseconds = 0;
    double vadUnknownMilliseconds = 0;
    double vadMaximumPendingMilliseconds = 0;
    std::int64_t vadTimeoutCount = 0;
    std::int64_t vadFailureCount = 0;
    bool isVADDetectorHealthy = true;

    // The snapshot shown before any capture has run; made once.
    static const AudioProcessingDiagnosticsSnapshot& idle();

    // Every field, the timestamp included.
    friend bool operator==(const AudioProcessingDiagnosticsSnapshot&, const AudioProcessingDiagnosticsSnapshot&) = default;
};

} // namespace quillmere
