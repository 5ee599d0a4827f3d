#include "QuillmereApp/App/AppError.hpp"

#include <array>

#include "QuillmereApp/Storage/JSONCoding.hpp"

namespace quillmere {
namespace {

std::string describe(AppError::Kind kind, const std::string& message) {
    switch (kind) {
    case AppError::Kind::permissionDenied: return "Permission denied: " + message;
    case AppError::Kind::recordingFailed: return "Recording failed: " + message;
    case AppError::Kind::transcriptionFailed: return "Transcription failed: " + message;
    case AppError::Kind::emptyTranscript: return "Transcription failed: " + message;
    case AppError::Kind::outputFailed: return "Output delivery failed: " + message;
    case AppError::Kind::invalidState: return "Action not available in current state";
    case AppError::Kind::recordingOverrun:
        return "Recording stopped because audio processing could not keep up with realtime input. The valid audio "
               "captured before the overrun was finalized.";
    }
    return {};
}

constexpr std::array<std::string_view, 7> kFlowNames{"idle",       "recording",  "transcribing", "postProcessing",
                                                     "delivering", "completed", "error"};
constexpr std::array<std::string_view, 7> kPhaseNames{"recording",  "preparingAudio", "transcribing", "postProcessing",
                                                      "delivering", "completed",      "failed"};

} // namespace

AppError::AppError(Kind kind, std::string message)
    : kind_(kind), message_(std::move(message)), description_(describe(kind_, message_)) {}

std::string_view toString(AppFlowState state) { return kFlowNames[static_cast<size_t>(state)]; }
std::string_view toString(SessionRuntimePhase phase) { return kPhaseNames[static_cast<size_t>(phase)]; }

std::optional<AppFlowState> appFlowStateFromString(std::string_view text) {
    for (size_t i = 0; i < kFlowNames.size(); ++i) {
        if (kFlowNames[i] == text) return static_cast<AppFlowState>(i);
    }
    return std::nullopt;
}

std::optional<SessionRuntimePhase> sessionRuntimePhaseFromString(std::string_view text) {
    for (size_t i = 0; i < kPhaseNames.size(); ++i) {
        if (kPhaseNames[i] == text) return static_cast<SessionRuntimePhase>(i);
    }
    return std::nullopt;
}

void to_json(Json& json, AppFlowState state) { json = std::string(toString(state)); }
void from_json(const Json& json, AppFlowState& state) {
    state = decodeEnumeration(json, appFlowStateFromString, "AppFlowState");
}
void to_json(Json& json, SessionRuntimePhase phase) { json = std::string(toString(phase)); }
void from_json(const Json& json, SessionRuntimePhase& phase) {
    phase = decodeEnumeration(json, sessionRuntimePhaseFromString, "SessionRuntimePhase");
}

AppFlowState flowState(std::optional<SessionRuntimePhase> phase) {
    if (!phase) return AppFlowState::idle;
    switch (*phase) {
    case SessionRuntimePhase::recording: return AppFlowState::recording;
    case SessionRuntimePhase::preparingAudio:
    case SessionRuntimePhase::transcribing: return AppFlowState::transcribing;
    case SessionRuntimePhase::postProcessing: return AppFlowState::postProcessing;
    case SessionRuntimePhase::delivering: return AppFlowState::delivering;
    case SessionRuntimePhase::completed: return AppFlowState::completed;
    case SessionRuntimePhase::failed: return AppFlowState::error;
    }
    return AppFlowState::idle;
}

} // namespace quillmere
