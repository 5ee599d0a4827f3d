#include "QuillmereApp/Services/Audio/CaptureDiagnostics.hpp"

#include <algorithm>

#include "QuillmereApp/Config/ConfigValueTypes.hpp"

namespace quillmere {

const AudioProcessingDiagnosticsSnapshot& AudioProcessingDiagnosticsSnapshot::idle() {
    static const AudioProcessingDiagnosticsSnapshot snapshot = [] {
        AudioProcessingDiagnosticsSnapshot s;
        s.timestamp = quill::Clock::system()->wallNow();
        s.captureMode = "Idle";
        const double t = RealtimeChunkingConfig::defaultConfig().silenceThreshold;
        s.silenceThreshold = t;
        s.speechThreshold = std::min(t * 1.05, 1.0);
        s.silenceBoundaryThreshold = t * 0.9;
        s.boundaryMode = RealtimeChunkBoundaryMode::silero;
        s.isVADDetectorHealthy = true;
        return s;
    }();
    return snapshot;
}

} // namespace quillmere
