#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere {

// The diagnostic record of one recording's capture, stored with the session's history row.
// The nested records (speech settings, chunks, voice-activity figures) are kept as their JSON objects
// until the capture code that builds them gives them their own types.
struct RecordingTrace {
    std::int64_t version = 1;
    std::optional<std::string> finalPath;
    std::optional<double> recordingSeconds;
    std::optional<nlohmann::json> speechSettings;
    std::vector<nlohmann::json> chunks;
    std::int64_t droppedSpanCount = 0;
    double droppedPossibleSpeechSeconds = 0;
    std::optional<nlohmann::json> vad;

    friend bool operator==(const RecordingTrace&, const RecordingTrace&) = default;

    // Optional fields are left out when absent.
    nlohmann::json toJSON() const;
    // Throws RecordingTraceDecodingError when a required key is missing or has the wrong type.
    static RecordingTrace fromJSON(const nlohmann::json& json);
};

class RecordingTraceDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace quillmere
