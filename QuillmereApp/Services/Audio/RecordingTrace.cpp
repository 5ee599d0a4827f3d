#include "QuillmereApp/Services/Audio/RecordingTrace.hpp"

namespace quillmere {
namespace {

const nlohmann::json& required(const nlohmann::json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) throw RecordingTraceDecodingError(std::string("Missing key ") + key);
    return *it;
}

const nlohmann::json* optional(const nlohmann::json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return nullptr;
    return &*it;
}

} // namespace

nlohmann::json RecordingTrace::toJSON() const {
    nlohmann::json json = nlohmann::json::object();
    json["version"] = version;
    if (finalPath) json["finalPath"] = *finalPath;
    if (recordingSeconds) json["recordingSeconds"] = *recordingSeconds;
    if (speechSettings) json["speechSettings"] = *speechSettings;
    json["chunks"] = chunks;
    json["droppedSpanCount"] = droppedSpanCount;
    json["droppedPossibleSpeechSeconds"] = droppedPossibleSpeechSeconds;
    if (vad) json["vad"] = *vad;
    return json;
}

RecordingTrace RecordingTrace::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) throw RecordingTraceDecodingError("A recording trace is a JSON object");
    try {
        RecordingTrace trace;
        trace.version = required(json, "version").get<std::int64_t>();
        if (auto* v = optional(json, "finalPath")) trace.finalPath = v->get<std::string>();
        if (auto* v = optional(json, "recordingSeconds")) trace.recordingSeconds = v->get<double>();
        if (auto* v = optional(json, "speechSettings")) {
            if (!v->is_object()) throw RecordingTraceDecodingError("speechSettings is not an object");
            trace.speechSettings = *v;
        }
        const auto& chunks = required(json, "chunks");
        if (!chunks.is_array()) throw RecordingTraceDecodingError("chunks is not an array");
        trace.chunks.assign(chunks.begin(), chunks.end());
        trace.droppedSpanCount = required(json, "droppedSpanCount").get<std::int64_t>();
        trace.droppedPossibleSpeechSeconds = required(json, "droppedPossibleSpeechSeconds").get<double>();
        if (auto* v = optional(json, "vad")) {
            if (!v->is_object()) throw RecordingTraceDecodingError("vad is not an object");
            trace.vad = *v;
        }
        return trace;
    } catch (const nlohmann::json::exception& error) {
        throw RecordingTraceDecodingError(error.what());
    }
}

} // namespace quillmere
