#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quillmere {

// The application's shared error, with the texts users see.
class AppError : public std::exception {
public:
    enum class Kind {
        permissionDenied,
        recordingFailed,
        transcriptionFailed,
        emptyTranscript,
        outputFailed,
        invalidState,
        recordingOverrun,
    };

    static AppError permissionDenied(std::string message) { return {Kind::permissionDenied, std::move(message)}; }
    static AppError recordingFailed(std::string message) { return {Kind::recordingFailed, std::move(message)}; }
    static AppError transcriptionFailed(std::string message) { return {Kind::transcriptionFailed, std::move(message)}; }
    static AppError emptyTranscript(std::string message) { return {Kind::emptyTranscript, std::move(message)}; }
    static AppError outputFailed(std::string message) { return {Kind::outputFailed, std::move(message)}; }
    static AppError invalidState() { return {Kind::invalidState, {}}; }
    static AppError recordingOverrun() { return {Kind::recordingOverrun, {}}; }

    Kind kind() const { return kind_; }
    // The message of the five cases that carry one; empty for the others.
    const std::string& message() const { return message_; }
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const AppError& a, const AppError& b) { return a.kind_ == b.kind_ && a.message_ == b.message_; }

private:
    AppError(Kind kind, std::string message);
    Kind kind_;
    std::string message_;
    std::string description_;
};

// The overall state of the displayed dictation.
enum class AppFlowState { idle, recording, transcribing, postProcessing, delivering, completed, error };
// The phase of one dictation session.
enum class SessionRuntimePhase { recording, preparingAudio, transcribing, postProcessing, delivering, completed, failed };

std::string_view toString(AppFlowState state);
std::string_view toString(SessionRuntimePhase phase);
std::optional<AppFlowState> appFlowStateFromString(std::string_view text);
std::optional<SessionRuntimePhase> sessionRuntimePhaseFromString(std::string_view text);
// Stored as a single string, the case name; an unknown string fails to decode (JSONDecodingError).
void to_json(nlohmann::json& json, AppFlowState state);
void from_json(const nlohmann::json& json, AppFlowState& state);
void to_json(nlohmann::json& json, SessionRuntimePhase phase);
void from_json(const nlohmann::json& json, SessionRuntimePhase& phase);
// The flow state shown for a displayed session's phase; no session shows idle.
AppFlowState flowState(std::optional<SessionRuntimePhase> phase);

} // namespace quillmere
