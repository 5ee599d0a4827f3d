#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "QuillmereApp/Services/Audio/RealtimeChunk.hpp"
#include "QuillmereApp/Services/Audio/RecordingPlan.hpp"
#include "QuillmereApp/Session/FastChunkRuntime.hpp"
#include "QuillmereApp/Support/EnumNames.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionModel.hpp"

namespace quillmere {

// How the final transcript of a session was produced; stored by its case name.
enum class FinalTranscriptPath { finalOnly, stopOnly, merged, verifyMerged, verifyFullSession, fallback, shortFullPass, repair };
template <> struct EnumNames<FinalTranscriptPath> {
    static constexpr std::array<std::pair<FinalTranscriptPath, std::string_view>, 8> cases{{
        {FinalTranscriptPath::finalOnly, "finalOnly"},
        {FinalTranscriptPath::stopOnly, "stopOnly"},
        {FinalTranscriptPath::merged, "merged"},
        {FinalTranscriptPath::verifyMerged, "verifyMerged"},
        {FinalTranscriptPath::verifyFullSession, "verifyFullSession"},
        {FinalTranscriptPath::fallback, "fallback"},
        {FinalTranscriptPath::shortFullPass, "shortFullPass"},
        {FinalTranscriptPath::repair, "repair"}}};
};
void to_json(Json& json, FinalTranscriptPath path);
// An unknown string is a decoding error.
void from_json(const Json& json, FinalTranscriptPath& path);

struct FinalTranscriptSelection {
    RealtimeFinalTranscriptCandidate candidate;
    std::optional<std::int64_t> mergedScore;
    std::optional<std::int64_t> fullSessionScore;
    friend bool operator==(const FinalTranscriptSelection&, const FinalTranscriptSelection&) = default;
};

// True when the candidate's primary language is the requested one and the other's is not.
bool languageMatchFavors(const RealtimeFinalTranscriptCandidate& candidate, const RealtimeFinalTranscriptCandidate& other,
                         const std::optional<std::string>& requestedLanguageCode);
// 74 less penalties for repeated words, a language other than the requested one, and a full pass
// much longer than a merge that ended cleanly; 44 ... 74.
std::int64_t fullSessionQualityScore(const RealtimeFinalTranscriptCandidate& full,
                                     const RealtimeFinalTranscriptCandidate& merged,
                                     const std::optional<std::string>& requestedLanguageCode);

// The only chunk was the one flushed at the stop: one full pass over the session audio is enough.
bool isStopFlushOnlyCapture(const FastChunkRuntime& runtime, const RecordingCaptureStopResult& stopResult);
bool fastChunksNeedFullSessionFallback(const FastChunkRuntime& runtime, std::string_view mergedText);
bool qualifiesForShortFullPass(const ResolvedTranscriptionTarget& target, std::optional<double> durationSeconds,
                               bool sessionAudioExists);
RealtimeFinalTranscriptCandidate makeMergedChunksCandidate(const RealtimeMergedTranscriptSummary& summary,
                                                           const FastChunkRuntime& runtime, std::string backendID);

} // namespace quillmere
