#include "QuillmereApp/Services/Audio/RecordingTrace.hpp"

#include <algorithm>
#include <cmath>

#include "Brooksound/Shared/StringUtils.hpp"
#include "QuillmereApp/Services/Audio/RecordingPlan.hpp"
#include "QuillmereApp/Storage/JSONCoding.hpp"
#include "QuillmereApp/Support/Hashing.hpp"

namespace quillmere {
namespace {

constexpr std::size_t kMaximumReasonCharacters = 200;
constexpr std::size_t kKeptReasonCharacters = 199;
// A trace is four levels deep; anything far deeper is not a trace.
constexpr int kMaximumNestingDepth = 32;

double perRate(double count, double sampleRate) { return count / (sampleRate > 1 ? sampleRate : 1.0); }

// Cut at user-perceived characters so that a multi-byte sequence is never split.
std::string limitedReason(const std::string& reason) {
    auto characters = brooksound::StringUtils::characters(reason);
    if (characters.size() <= kMaximumReasonCharacters) return reason;
    std::string out;
    for (std::size_t i = 0; i < kKeptReasonCharacters; ++i) out += characters[i];
    return out + "\u2026";
}

template <typename T>
void putOptional(nlohmann::json& json, const char* key, const std::optional<T>& value) {
    if (value) json[key] = *value;
}

std::optional<std::string> optionalString(const Json& json, const char* key) {
    return decodeIfPresent(json, key, decodeString);
}
std::optional<double> optionalDouble(const Json& json, const char* key) {
    return decodeIfPresent(json, key, decodeDouble);
}
std::optional<std::int64_t> optionalInt(const Json& json, const char* key) {
    return decodeIfPresent(json, key, decodeInt);
}

nlohmann::json encode(const RecordingTrace::SpeechSettings& s) {
    return {{"preset", s.preset},
            {"speechConfidenceThreshold", s.speechConfidenceThreshold},
            {"requiredSilenceMilliseconds", s.requiredSilenceMilliseconds},
            {"silenceThreshold", s.silenceThreshold}};
}

RecordingTrace::SpeechSettings decodeSpeechSettings(const Json& json) {
    requireObject(json);
    return {decodeRequired(json, "preset", decodeString),
            decodeRequired(json, "speechConfidenceThreshold", decodeDouble),
            decodeRequired(json, "requiredSilenceMilliseconds", decodeInt),
            decodeRequired(json, "silenceThreshold", decodeDouble)};
}

nlohmann::json encode(const RecordingTrace::Chunk& c) {
    nlohmann::json json = {{"index", c.index},
                           {"startSeconds", c.startSeconds},
                           {"endSeconds", c.endSeconds},
                           {"closeReason", c.closeReason},
                           {"boundaryMode", c.boundaryMode},
                           {"vadCoverage", c.vadCoverage},
                           {"overlapSeconds", c.overlapSeconds},
                           {"outcome", c.outcome}};
    putOptional(json, "receivedAtSeconds", c.receivedAtSeconds);
    putOptional(json, "transcribedAudioSeconds", c.transcribedAudioSeconds);
    putOptional(json, "transcriptionMilliseconds", c.transcriptionMilliseconds);
    putOptional(json, "vadWindowCount", c.vadWindowCount);
    putOptional(json, "lowVADWindowCount", c.lowVADWindowCount);
    putOptional(json, "minimumVADProbability", c.minimumVADProbability);
    putOptional(json, "wordCount", c.wordCount);
    putOptional(json, "note", c.note);
    return json;
}

RecordingTrace::Chunk decodeChunk(const Json& json) {
    requireObject(json);
    RecordingTrace::Chunk c;
    c.index = decodeRequired(json, "index", decodeInt);
    c.startSeconds = decodeRequired(json, "startSeconds", decodeDouble);
    c.endSeconds = decodeRequired(json, "endSeconds", decodeDouble);
    c.closeReason = decodeRequired(json, "closeReason", decodeString);
    c.boundaryMode = decodeRequired(json, "boundaryMode", decodeString);
    c.vadCoverage = decodeRequired(json, "vadCoverage", decodeString);
    c.overlapSeconds = decodeRequired(json, "overlapSeconds", decodeDouble);
    c.receivedAtSeconds = optionalDouble(json, "receivedAtSeconds");
    c.transcribedAudioSeconds = optionalDouble(json, "transcribedAudioSeconds");
    c.transcriptionMilliseconds = optionalInt(json, "transcriptionMilliseconds");
    c.vadWindowCount = optionalInt(json, "vadWindowCount");
    c.lowVADWindowCount = optionalInt(json, "lowVADWindowCount");
    c.minimumVADProbability = optionalDouble(json, "minimumVADProbability");
    c.outcome = decodeRequired(json, "outcome", decodeString);
    c.wordCount = optionalInt(json, "wordCount");
    c.note = optionalString(json, "note");
    return c;
}

nlohmann::json encode(const RecordingTrace::VAD& v) {
    nlohmann::json json = {{"analyzedSeconds", v.analyzedSeconds},
                           {"provisionalSeconds", v.provisionalSeconds},
                           {"unknownSeconds", v.unknownSeconds},
                           {"windowCount", v.windowCount},
                           {"failureCount", v.failureCount},
                           {"timeoutCount", v.timeoutCount},
                           {"maximumPendingSeconds", v.maximumPendingSeconds},
                           {"isHealthy", v.isHealthy}};
    putOptional(json, "degradedReason", v.degradedReason);
    return json;
}

RecordingTrace::VAD decodeVAD(const Json& json) {
    requireObject(json);
    RecordingTrace::VAD v;
    v.analyzedSeconds = decodeRequired(json, "analyzedSeconds", decodeDouble);
    v.provisionalSeconds = decodeRequired(json, "provisionalSeconds", decodeDouble);
    v.unknownSeconds = decodeRequired(json, "unknownSeconds", decodeDouble);
    v.windowCount = decodeRequired(json, "windowCount", decodeInt);
    v.failureCount = decodeRequired(json, "failureCount", decodeInt);
    v.timeoutCount = decodeRequired(json, "timeoutCount", decodeInt);
    v.maximumPendingSeconds = decodeRequired(json, "maximumPendingSeconds", decodeDouble);
    v.isHealthy = decodeRequired(json, "isHealthy", decodeBool);
    v.degradedReason = optionalString(json, "degradedReason");
    return v;
}

} // namespace

double roundedToMilliseconds(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

std::optional<float> minimumValue(const std::vector<float>& values) {
    if (values.empty()) return std::nullopt;
    return *std::min_element(values.begin(), values.end());
}

RecordingTrace::Chunk RecordingTrace::Chunk::make(const RealtimeAudioChunk& chunk,
                                                  std::optional<double> receivedAtSeconds) {
    Chunk c;
    const double rate = chunk.sampleRate;
    c.startSeconds = roundedToMilliseconds(perRate(double(chunk.startSamplePosition), rate));
    c.endSeconds = roundedToMilliseconds(perRate(double(chunk.endSamplePosition), rate));
    c.closeReason = std::string(enumName(chunk.metadata.closeReason));
    c.boundaryMode = std::string(enumName(chunk.metadata.boundaryMode));
    c.vadCoverage = std::string(enumName(chunk.metadata.vadEvidence.coverage));
    c.overlapSeconds = roundedToMilliseconds(perRate(double(chunk.metadata.continuationOverlapSampleCount), rate));
    if (receivedAtSeconds) c.receivedAtSeconds = roundedToMilliseconds(std::max(*receivedAtSeconds, 0.0));
    std::vector<float> probabilities;
    std::int64_t low = 0;
    for (const auto& window : chunk.vadWindows) {
        probabilities.push_back(window.probability);
        if (window.probability < chunk.metadata.vadExitThreshold) ++low;
    }
    c.vadWindowCount = std::int64_t(chunk.vadWindows.size());
    c.lowVADWindowCount = low;
    if (auto minimum = minimumValue(probabilities)) c.minimumVADProbability = roundedToMilliseconds(double(*minimum));
    return c;
}

RecordingTrace::VAD RecordingTrace::VAD::make(const VadSessionStats& stats, double sampleRate) {
    VAD v;
    v.analyzedSeconds = roundedToMilliseconds(perRate(double(stats.analyzedSampleCount), sampleRate));
    v.provisionalSeconds = roundedToMilliseconds(perRate(double(stats.provisionalSampleCount), sampleRate));
    v.unknownSeconds = roundedToMilliseconds(perRate(double(stats.unknownSampleCount), sampleRate));
    v.windowCount = stats.windowCount;
    v.failureCount = stats.failureCount;
    v.timeoutCount = stats.timeoutCount;
    v.maximumPendingSeconds = roundedToMilliseconds(perRate(double(stats.maximumPendingSampleCount), sampleRate));
    v.isHealthy = stats.health.isHealthy();
    if (stats.health.degradedReason) v.degradedReason = limitedReason(*stats.health.degradedReason);
    return v;
}

RecordingTrace RecordingTrace::make(std::vector<Chunk> chunks, std::optional<SpeechSettings> speechSettings,
                                    const RecordingCaptureStopResult& stopResult, double sampleRate) {
    std::stable_sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& b) {
        if (a.startSeconds != b.startSeconds) return a.startSeconds < b.startSeconds;
        return a.endSeconds < b.endSeconds;
    });
    for (std::size_t i = 0; i < chunks.size(); ++i) chunks[i].index = std::int64_t(i);
    RecordingTrace trace;
    trace.chunks = std::move(chunks);
    trace.speechSettings = std::move(speechSettings);
    if (stopResult.fullSessionDurationSeconds)
        trace.recordingSeconds = roundedToMilliseconds(*stopResult.fullSessionDurationSeconds);
    trace.droppedSpanCount = std::int64_t(stopResult.fastChunkDroppedSpans.size());
    double possible = 0;
    for (const auto& span : stopResult.fastChunkDroppedSpans) possible += span.possibleSpeechSeconds;
    trace.droppedPossibleSpeechSeconds = roundedToMilliseconds(possible);
    if (stopResult.recordingVADStats) trace.vad = VAD::make(*stopResult.recordingVADStats, sampleRate);
    return trace;
}

std::int64_t RecordingTrace::chunkCount(std::string_view outcome) const {
    return std::count_if(chunks.begin(), chunks.end(), [&](const Chunk& c) { return c.outcome == outcome; });
}

nlohmann::json RecordingTrace::toJSON() const {
    nlohmann::json json = nlohmann::json::object();
    json["version"] = version;
    putOptional(json, "finalPath", finalPath);
    putOptional(json, "recordingSeconds", recordingSeconds);
    if (speechSettings) json["speechSettings"] = encode(*speechSettings);
    json["chunks"] = nlohmann::json::array();
    for (const auto& chunk : chunks) json["chunks"].push_back(encode(chunk));
    json["droppedSpanCount"] = droppedSpanCount;
    json["droppedPossibleSpeechSeconds"] = droppedPossibleSpeechSeconds;
    if (vad) json["vad"] = encode(*vad);
    return json;
}

RecordingTrace RecordingTrace::fromJSON(const nlohmann::json& json) {
    try {
        requireObject(json);
        RecordingTrace trace;
        trace.version = decodeRequired(json, "version", decodeInt);
        trace.finalPath = optionalString(json, "finalPath");
        trace.recordingSeconds = optionalDouble(json, "recordingSeconds");
        trace.speechSettings = decodeIfPresent(json, "speechSettings", decodeSpeechSettings);
        trace.chunks = decodeRequired(json, "chunks", [](const Json& v) { return decodeArray(v, decodeChunk); });
        trace.droppedSpanCount = decodeRequired(json, "droppedSpanCount", decodeInt);
        trace.droppedPossibleSpeechSeconds = decodeRequired(json, "droppedPossibleSpeechSeconds", decodeDouble);
        trace.vad = decodeIfPresent(json, "vad", decodeVAD);
        return trace;
    } catch (const JSONDecodingError& error) {
        throw RecordingTraceDecodingError(error.codingPath().empty() ? error.detail()
                                                                     : error.codingPath() + ": " + error.detail());
    }
}

RecordingTrace RecordingTrace::fromJSONText(std::string_view text) {
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth > kMaximumNestingDepth) throw RecordingTraceDecodingError("The recording trace is nested too deeply");
            return true;
        });
    } catch (const nlohmann::json::exception& error) {
        throw RecordingTraceDecodingError(error.what());
    }
    return fromJSON(json);
}

std::string RecordingTrace::encodedText(bool pretty) const {
    // nlohmann's objects keep their keys sorted; undecodable bytes are replaced rather than thrown on.
    return toJSON().dump(pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace quillmere

std::size_t std::hash<quillmere::RecordingTrace>::operator()(const quillmere::RecordingTrace& trace) const noexcept {
    std::size_t seed = 0;
    quillmere::hashCombine(seed, trace.version);
    quillmere::hashCombine(seed, trace.finalPath.value_or(""));
    quillmere::hashCombine(seed, trace.chunks.size());
    for (const auto& chunk : trace.chunks) {
        quillmere::hashCombineDouble(seed, chunk.startSeconds);
        quillmere::hashCombineDouble(seed, chunk.endSeconds);
        quillmere::hashCombine(seed, chunk.closeReason);
        quillmere::hashCombine(seed, chunk.outcome);
    }
    quillmere::hashCombine(seed, trace.droppedSpanCount);
    quillmere::hashCombineDouble(seed, trace.droppedPossibleSpeechSeconds);
    return seed;
}
