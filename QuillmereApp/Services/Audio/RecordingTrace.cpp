#include "QuillmereApp/Services/Audio/RecordingTrace.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <type_traits>

#include "Brooksound/Shared/StringUtils.hpp"
#include "QuillmereApp/Services/Audio/RecordingPlan.hpp"
#include "QuillmereApp/Storage/JSONCoding.hpp"
#include "QuillmereApp/Support/Hashing.hpp"
#include "QuillmereApp/Support/RecordFields.hpp"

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

using SpeechSettings = RecordingTrace::SpeechSettings;
using Chunk = RecordingTrace::Chunk;
using VAD = RecordingTrace::VAD;

const auto kSpeechSettingsFields = std::make_tuple(
    field("preset", &SpeechSettings::preset),
    field("speechConfidenceThreshold", &SpeechSettings::speechConfidenceThreshold),
    field("requiredSilenceMilliseconds", &SpeechSettings::requiredSilenceMilliseconds),
    field("silenceThreshold", &SpeechSettings::silenceThreshold));

const auto kChunkFields = std::make_tuple(
    field("index", &Chunk::index), field("startSeconds", &Chunk::startSeconds),
    field("endSeconds", &Chunk::endSeconds), field("closeReason", &Chunk::closeReason),
    field("boundaryMode", &Chunk::boundaryMode), field("vadCoverage", &Chunk::vadCoverage),
    field("overlapSeconds", &Chunk::overlapSeconds), field("receivedAtSeconds", &Chunk::receivedAtSeconds),
    field("transcribedAudioSeconds", &Chunk::transcribedAudioSeconds),
    field("transcriptionMilliseconds", &Chunk::transcriptionMilliseconds),
    field("vadWindowCount", &Chunk::vadWindowCount), field("lowVADWindowCount", &Chunk::lowVADWindowCount),
    field("minimumVADProbability", &Chunk::minimumVADProbability), field("outcome", &Chunk::outcome),
    field("wordCount", &Chunk::wordCount), field("note", &Chunk::note));

const auto kVADFields = std::make_tuple(
    field("analyzedSeconds", &VAD::analyzedSeconds), field("provisionalSeconds", &VAD::provisionalSeconds),
    field("unknownSeconds", &VAD::unknownSeconds), field("windowCount", &VAD::windowCount),
    field("failureCount", &VAD::failureCount), field("timeoutCount", &VAD::timeoutCount),
    field("maximumPendingSeconds", &VAD::maximumPendingSeconds), field("isHealthy", &VAD::isHealthy),
    field("degradedReason", &VAD::degradedReason));

nlohmann::json encode(const SpeechSettings& s) { return encodeRecord(s, kSpeechSettingsFields); }
SpeechSettings decodeSpeechSettings(const Json& json) { return decodeRecord<SpeechSettings>(json, kSpeechSettingsFields); }
nlohmann::json encode(const Chunk& c) { return encodeRecord(c, kChunkFields); }
Chunk decodeChunk(const Json& json) { return decodeRecord<Chunk>(json, kChunkFields); }
nlohmann::json encode(const VAD& v) { return encodeRecord(v, kVADFields); }
VAD decodeVAD(const Json& json) { return decodeRecord<VAD>(json, kVADFields); }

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
