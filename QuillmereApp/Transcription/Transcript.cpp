#include "QuillmereApp/Transcription/Transcript.hpp"

namespace quillmere {

void to_json(nlohmann::json& json, const TranscriptSegment& segment) {
    json = nlohmann::json{{"startTime", segment.startTime}, {"endTime", segment.endTime}, {"text", segment.text}};
}

void from_json(const nlohmann::json& json, TranscriptSegment& segment) {
    segment.startTime = json.at("startTime").get<double>();
    segment.endTime = json.at("endTime").get<double>();
    segment.text = json.at("text").get<std::string>();
}

void to_json(nlohmann::json& json, const Transcript& transcript) {
    json = nlohmann::json{{"text", transcript.text}, {"segments", transcript.segments}};
    if (transcript.languageCode) json["languageCode"] = *transcript.languageCode;
}

void from_json(const nlohmann::json& json, Transcript& transcript) {
    transcript.text = json.at("text").get<std::string>();
    transcript.segments = json.at("segments").get<std::vector<TranscriptSegment>>();
    transcript.languageCode.reset();
    if (auto it = json.find("languageCode"); it != json.end() && !it->is_null()) {
        transcript.languageCode = it->get<std::string>();
    }
}

} // namespace quillmere
