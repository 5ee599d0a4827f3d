#include "QuillmereApp/History/SessionRecord.hpp"

#include <cmath>

#include "Platform/Text/TextFolding.hpp"

namespace quillmere {
namespace {

nlohmann::json durationMapJSON(const std::map<std::string, double>& map) {
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [key, value] : map) {
        if (!std::isfinite(value)) throw JSONEncodingError("Unable to encode a non-finite number for key " + key);
        json[key] = value;
    }
    return json;
}

const nlohmann::json* member(const nlohmann::json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return nullptr;
    return &*it;
}

const nlohmann::json& requiredMember(const nlohmann::json& json, const char* key) {
    if (auto* value = member(json, key)) return *value;
    throw SessionRecordDecodingError(std::string("Missing key ") + key);
}

UUID decodeUUID(const nlohmann::json& value, const char* key) {
    auto id = UUID::fromString(value.get<std::string>());
    if (!id) throw SessionRecordDecodingError(std::string("Invalid UUID in ") + key);
    return *id;
}

template <typename T>
void decodeOptional(const nlohmann::json& json, const char* key, std::optional<T>& out) {
    if (auto* value = member(json, key)) out = value->get<T>();
}

} // namespace

std::string_view rawValue(SessionRecordStatus status) {
    switch (status) {
    case SessionRecordStatus::completed: return "completed";
    case SessionRecordStatus::failed: return "failed";
    case SessionRecordStatus::cancelled: return "cancelled";
    }
    return "completed";
}

std::optional<SessionRecordStatus> sessionRecordStatusFromRawValue(std::string_view text) {
    for (auto status : kAllSessionRecordStatuses) {
        if (rawValue(status) == text) return status;
    }
    return std::nullopt;
}

std::string_view title(SessionRecordStatus status) {
    switch (status) {
    case SessionRecordStatus::completed: return "Completed";
    case SessionRecordStatus::failed: return "Failed";
    case SessionRecordStatus::cancelled: return "Cancelled";
    }
    return "Completed";
}

nlohmann::json SessionRecord::toJSON() const {
    nlohmann::json json = nlohmann::json::object();
    json["id"] = id.uuidString();
    json["inputType"] = std::string(rawValue(inputType));
    json["createdAt"] = createdAt;
    if (profileID) json["profileID"] = profileID->uuidString();
    if (profileName) json["profileName"] = *profileName;
    json["modelID"] = modelID;
    if (providerModelID) json["providerModelID"] = *providerModelID;
    json["rawTranscript"] = rawTranscript;
    json["processedTranscript"] = processedTranscript;
    json["rawWordCount"] = rawWordCount;
    json["processedWordCount"] = processedWordCount;
    if (durationSeconds) json["durationSeconds"] = *durationSeconds;
    json["latency"] = latency;
    json["status"] = std::string(rawValue(status));
    if (languageCode) json["languageCode"] = *languageCode;
    if (backendID) json["backendID"] = *backendID;
    if (deliveryStatus) json["deliveryStatus"] = *deliveryStatus;
    if (audioFilePath) json["audioFilePath"] = *audioFilePath;
    if (audioDurationSeconds) json["audioDurationSeconds"] = *audioDurationSeconds;
    if (audioSampleRate) json["audioSampleRate"] = *audioSampleRate;
    if (audioChannels) json["audioChannels"] = *audioChannels;
    if (audioFormat) json["audioFormat"] = *audioFormat;
    if (audioByteCount) json["audioByteCount"] = *audioByteCount;
    if (appliedPipelineSteps) json["appliedPipelineSteps"] = *appliedPipelineSteps;
    if (failedPipelineSteps) json["failedPipelineSteps"] = *failedPipelineSteps;
    if (stepDurations) json["stepDurations"] = durationMapJSON(*stepDurations);
    if (stageDurations) json["stageDurations"] = durationMapJSON(*stageDurations);
    if (failureCategory) json["failureCategory"] = *failureCategory;
    if (recordingTrace) json["recordingTrace"] = recordingTrace->toJSON();
    return json;
}

SessionRecord SessionRecord::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) throw SessionRecordDecodingError("A session record is a JSON object");
    try {
        SessionRecord record;
        record.id = decodeUUID(requiredMember(json, "id"), "id");
        auto input = inputTypeFromRawValue(requiredMember(json, "inputType").get<std::string>());
        if (!input) throw SessionRecordDecodingError("Invalid inputType");
        record.inputType = *input;
        record.createdAt = requiredMember(json, "createdAt").get<double>();
        if (auto* v = member(json, "profileID")) record.profileID = decodeUUID(*v, "profileID");
        decodeOptional(json, "profileName", record.profileName);
        record.modelID = requiredMember(json, "modelID").get<std::string>();
        decodeOptional(json, "providerModelID", record.providerModelID);
        record.rawTranscript = requiredMember(json, "rawTranscript").get<std::string>();
        record.processedTranscript = requiredMember(json, "processedTranscript").get<std::string>();
        if (auto* v = member(json, "rawWordCount")) record.rawWordCount = v->get<std::int64_t>();
        if (auto* v = member(json, "processedWordCount")) record.processedWordCount = v->get<std::int64_t>();
        decodeOptional(json, "durationSeconds", record.durationSeconds);
        if (auto* v = member(json, "latency")) record.latency = v->get<std::int64_t>();
        if (auto* v = member(json, "status")) {
            auto status = sessionRecordStatusFromRawValue(v->get<std::string>());
            if (!status) throw SessionRecordDecodingError("Invalid status");
            record.status = *status;
        }
        decodeOptional(json, "languageCode", record.languageCode);
        decodeOptional(json, "backendID", record.backendID);
        decodeOptional(json, "deliveryStatus", record.deliveryStatus);
        decodeOptional(json, "audioFilePath", record.audioFilePath);
        decodeOptional(json, "audioDurationSeconds", record.audioDurationSeconds);
        decodeOptional(json, "audioSampleRate", record.audioSampleRate);
        decodeOptional(json, "audioChannels", record.audioChannels);
        decodeOptional(json, "audioFormat", record.audioFormat);
        decodeOptional(json, "audioByteCount", record.audioByteCount);
        decodeOptional(json, "appliedPipelineSteps", record.appliedPipelineSteps);
        decodeOptional(json, "failedPipelineSteps", record.failedPipelineSteps);
        decodeOptional(json, "stepDurations", record.stepDurations);
        decodeOptional(json, "stageDurations", record.stageDurations);
        decodeOptional(json, "failureCategory", record.failureCategory);
        if (auto* v = member(json, "recordingTrace")) record.recordingTrace = RecordingTrace::fromJSON(*v);
        return record;
    } catch (const nlohmann::json::exception& error) {
        throw SessionRecordDecodingError(error.what());
    } catch (const RecordingTraceDecodingError& error) {
        throw SessionRecordDecodingError(error.what());
    }
}

std::string SessionRecord::displayTranscript() const {
    std::string processed = quill::trimmingWhitespaceAndNewlines(processedTranscript);
    if (!processed.empty()) return processed;
    std::string raw = quill::trimmingWhitespaceAndNewlines(rawTranscript);
    if (!raw.empty()) return raw;
    return "No transcript stored.";
}

bool SessionRecord::hasRawTranscript() const { return !quill::trimmingWhitespaceAndNewlines(rawTranscript).empty(); }

} // namespace quillmere
