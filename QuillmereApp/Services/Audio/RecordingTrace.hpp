#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuillmereApp/Services/Audio/RealtimeChunk.hpp"
#include "QuillmereApp/Services/Audio/VadEvidence.hpp"

namespace quillmere {

struct RecordingCaptureStopResult;

// Seconds rounded to 3 decimals, half away from zero.
double roundedToMilliseconds(double seconds);
// The smallest value; none for an empty list.
std::optional<float> minimumValue(const std::vector<float>& values);

// The diagnostic record of one recording's capture, stored with the session's history row. Built when
// capture stops, completed by finalization. Optional fields are left out of the JSON when absent.
struct RecordingTrace {
    struct SpeechSettings {
        std::string preset;
        double speechConfidenceThreshold = 0;
        std::int64_t requiredSilenceMilliseconds = 0;
        double silenceThreshold = 0;

        friend bool operator==(const SpeechSettings&, const SpeechSettings&) = default;
    };

    struct Chunk {
        std::int64_t index = 0;
        double startSeconds = 0;
        double endSeconds = 0;
        std::string closeReason;
        std::string boundaryMode;
        std::string vadCoverage;
        double overlapSeconds = 0;
        std::optional<double> receivedAtSeconds;
        std::optional<double> transcribedAudioSeconds;
        std::optional<std::int64_t> transcriptionMilliseconds;
        std::optional<std::int64_t> vadWindowCount;
        std::optional<std::int64_t> lowVADWindowCount;
        std::optional<double> minimumVADProbability;
        std::string outcome = "pending";
        std::optional<std::int64_t> wordCount;
        std::optional<std::string> note;

        // Index 0; `receivedAtSeconds` is absent for chunks only flushed at the stop.
        static Chunk make(const RealtimeAudioChunk& chunk, std::optional<double> receivedAtSeconds);
        friend bool operator==(const Chunk&, const Chunk&) = default;
    };

    struct VAD {
        double analyzedSeconds = 0;
        double provisionalSeconds = 0;
        double unknownSeconds = 0;
        std::int64_t windowCount = 0;
        std::int64_t failureCount = 0;
        std::int64_t timeoutCount = 0;
        double maximumPendingSeconds = 0;
        bool isHealthy = true;
        std::optional<std::string> degradedReason;

        static VAD make(const VadSessionStats& stats, double sampleRate);
        friend bool operator==(const VAD&, const VAD&) = default;
    };

    std::int64_t version = 1;
    std::optional<std::string> finalPath;
    std::optional<double> recordingSeconds;
    std::optional<SpeechSettings> speechSettings;
    std::vector<Chunk> chunks;
    std::int64_t droppedSpanCount = 0;
    double droppedPossibleSpeechSeconds = 0;
    std::optional<VAD> vad;

    // Sorts the chunks by start, then end (stable), and numbers them from 0.
    static RecordingTrace make(std::vector<Chunk> chunks, std::optional<SpeechSettings> speechSettings,
                               const RecordingCaptureStopResult& stopResult, double sampleRate);

    std::int64_t chunkCount(std::string_view outcome) const;

    friend bool operator==(const RecordingTrace&, const RecordingTrace&) = default;

    nlohmann::json toJSON() const;
    // Throws RecordingTraceDecodingError when a required key is missing or a value has the wrong type.
    static RecordingTrace fromJSON(const nlohmann::json& json);
    // Parses stored text; malformed JSON, invalid UTF-8 and absurd nesting are decoding errors too.
    static RecordingTrace fromJSONText(std::string_view text);
    // Compact, or indented with sorted keys (the copy action).
    std::string encodedText(bool pretty = false) const;
};

class RecordingTraceDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace quillmere

template <> struct std::hash<quillmere::RecordingTrace> {
    std::size_t operator()(const quillmere::RecordingTrace& trace) const noexcept;
};
