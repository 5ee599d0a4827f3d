#include "QuillmereApp/Transcription/Transcript.hpp"

#include "QuillmereApp/Support/Hashing.hpp"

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

std::size_t std::hash<quillmere::TranscriptSegment>::operator()(const quillmere::TranscriptSegment& segment) const noexcept {
    std::size_t seed = 0;
    quillmere::hashCombineDouble(seed, segment.startTime);
    quillmere::hashCombineDouble(seed, segment.endTime);
    quillmere::hashCombine(seed, segment.text);
    return seed;
}

std::size_t std::hash<quillmere::Transcript>::operator()(const quillmere::Transcript& transcript) const noexcept {
    std::size_t seed = 0;
    quillmere::hashCombine(seed, transcript.text);
    quillmere::hashCombine(seed, transcript.languageCode.has_value());
    if (transcript.languageCode) quillmere::hashCombine(seed, *transcript.languageCode);
    quillmere::hashCombine(seed, transcript.segments.size());
    for (const auto& segment : transcript.segments) quillmere::hashCombine(seed, segment);
    return seed;
}
