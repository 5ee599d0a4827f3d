#pragma once
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuillmereApp/Support/RecordFields.hpp"

namespace quillmere {

// One timed piece of a transcript, in seconds from the start of the audio.
struct TranscriptSegment {
    double startTime = 0;
    double endTime = 0;
    std::string text;

    static constexpr auto fields() {
        return std::make_tuple(field("startTime", &TranscriptSegment::startTime),
                               field("endTime", &TranscriptSegment::endTime), field("text", &TranscriptSegment::text));
    }

    friend bool operator==(const TranscriptSegment&, const TranscriptSegment&) = default;
};

// What every transcription back end returns.
struct Transcript {
    std::string text;
    std::optional<std::string> languageCode;
    std::vector<TranscriptSegment> segments;

    static constexpr auto fields() {
        return std::make_tuple(field("text", &Transcript::text), field("languageCode", &Transcript::languageCode),
                               field("segments", &Transcript::segments));
    }

    friend bool operator==(const Transcript&, const Transcript&) = default;
};

void to_json(nlohmann::json& json, const TranscriptSegment& segment);
void from_json(const nlohmann::json& json, TranscriptSegment& segment);
// "languageCode" is written only when present and may be missing or null when read.
void to_json(nlohmann::json& json, const Transcript& transcript);
void from_json(const nlohmann::json& json, Transcript& transcript);

} // namespace quillmere

// Every field in order; times hash as numbers, so 0.0 and -0.0 hash alike.
template <> struct std::hash<quillmere::TranscriptSegment> {
    std::size_t operator()(const quillmere::TranscriptSegment& segment) const noexcept;
};
template <> struct std::hash<quillmere::Transcript> {
    std::size_t operator()(const quillmere::Transcript& transcript) const noexcept;
};
