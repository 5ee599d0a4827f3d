#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Config/InputType.hpp"
#include "QuillmereApp/Services/Audio/RecordingTrace.hpp"

namespace quillmere {

using quill::UUID;

// The outcome of a stored session.
enum class SessionRecordStatus { completed, failed, cancelled };

inline constexpr std::array<SessionRecordStatus, 3> kAllSessionRecordStatuses = {
    SessionRecordStatus::completed, SessionRecordStatus::failed, SessionRecordStatus::cancelled};

std::string_view rawValue(SessionRecordStatus status);
std::optional<SessionRecordStatus> sessionRecordStatusFromRawValue(std::string_view text);
// "Completed", "Failed", "Cancelled".
std::string_view title(SessionRecordStatus status);

// One row of the history. Times are seconds since 1970.
struct SessionRecord {
    UUID id;
    InputType inputType = InputType::recording;
    double createdAt = 0;
    std::optional<UUID> profileID;
    std::optional<std::string> profileName;
    std::string modelID;
    std::optional<std::string> providerModelID;
    std::string rawTranscript;
    std::string processedTranscript;
    std::int64_t rawWordCount = 0;
    std::int64_t processedWordCount = 0;
    std::optional<double> durationSeconds;
    std::int64_t latency = 0; // milliseconds; 0 when none was measured
    SessionRecordStatus status = SessionRecordStatus::completed;
    std::optional<std::string> languageCode;
    std::optional<std::string> backendID;
    std::optional<std::string> deliveryStatus;
    std::optional<std::string> audioFilePath;
    std::optional<double> audioDurationSeconds;
    std::optional<double> audioSampleRate;
    std::optional<std::int64_t> audioChannels;
    std::optional<std::string> audioFormat;
    std::optional<std::int64_t> audioByteCount;
    std::optional<std::vector<std::string>> appliedPipelineSteps;
    std::optional<std::vector<std::string>> failedPipelineSteps;
    std::optional<std::map<std::string, double>> stepDurations;
    std::optional<std::map<std::string, double>> stageDurations;
    std::optional<std::string> failureCategory;
    std::optional<RecordingTrace> recordingTrace;

    friend bool operator==(const SessionRecord&, const SessionRecord&) = default;

    // Keyed JSON form with the field names as keys; absent optionals are left out.
    nlohmann::json toJSON() const;
    // Needs id, inputType, createdAt, modelID and the two transcripts; throws SessionRecordDecodingError.
    static SessionRecord fromJSON(const nlohmann::json& json);

    // The processed transcript, else the raw one (both trimmed), else "No transcript stored.".
    std::string displayTranscript() const;
    bool hasRawTranscript() const;
};

class SessionRecordDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown when a value has no JSON form (a duration that is not a finite number).
class JSONEncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A stored session's audio file, as listed for the audio clean-up.
struct SessionAudioFileReference {
    UUID sessionID;
    std::string path;
    friend bool operator==(const SessionAudioFileReference&, const SessionAudioFileReference&) = default;
};

} // namespace quillmere
