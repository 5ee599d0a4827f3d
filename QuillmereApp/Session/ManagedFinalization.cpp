#include "QuillmereApp/Session/ManagedFinalization.hpp"

#include <algorithm>

#include "QuillmereApp/Transcription/TranscriptWords.hpp"
#include "QuillmereApp/Transcription/TranscriptionLanguage.hpp"

namespace quillmere {

namespace {
constexpr double kSameWordsSimilarity = 0.88;
} // namespace

ManagedTranscription ManagedTranscription::from(const RealtimeFinalTranscriptCandidate& candidate,
                                                std::optional<SessionAudioFile> audioFile,
                                                std::optional<FinalTranscriptPath> finalPath) {
    ManagedTranscription transcription;
    transcription.backendID = candidate.backendID;
    transcription.languageCode = candidate.languageCode;
    transcription.text = candidate.text;
    transcription.modelID = candidate.modelID;
    transcription.audioFile = std::move(audioFile);
    transcription.finalPath = finalPath;
    return transcription;
}

std::optional<RecordingTrace> ManagedTranscription::finalizedRecordingTrace() const {
    if (!recordingTrace) return std::nullopt;
    auto trace = *recordingTrace;
    trace.finalPath = finalPath ? std::optional<std::string>(std::string(enumName(*finalPath))) : std::nullopt;
    return trace;
}

std::int64_t mergedTranscriptQualityScore(const RealtimeFinalTranscriptCandidate& merged,
                                          const RealtimeFinalTranscriptCandidate& full,
                                          const std::optional<std::string>& requestedLanguageCode) {
    std::int64_t score = merged.containsDegradedBoundaryChunk ? 58 : 64;
    score -= std::min<std::int64_t>(4 * merged.adjacentDuplicateWordCount, 20);
    const auto requested = primaryLanguageCode(requestedLanguageCode);
    const auto mergedLanguage = primaryLanguageCode(merged.languageCode);
    if (requested && mergedLanguage) score += *requested == *mergedLanguage ? 12 : -12;
    if (full.wordCount >= 1 && double(merged.wordCount) / double(full.wordCount) < 0.7) score -= 18;
    return score;
}

FinalTranscriptSelection selectFinalTranscript(const RealtimeFinalTranscriptCandidate& merged,
                                               const RealtimeFinalTranscriptCandidate& full,
                                               const std::optional<std::string>& requestedLanguageCode) {
    if (merged.text.empty()) return {full, std::nullopt, std::nullopt};
    if (merged.containsDegradedBoundaryChunk && !languageMatchFavors(merged, full, requestedLanguageCode))
        return {full, std::nullopt, std::nullopt};
    if (transcriptWordSimilarity(merged.text, full.text) >= kSameWordsSimilarity)
        return {full, std::nullopt, std::nullopt};
    const auto mergedScore = mergedTranscriptQualityScore(merged, full, requestedLanguageCode);
    const auto fullScore = fullSessionQualityScore(full, merged, requestedLanguageCode);
    return {fullScore >= mergedScore ? full : merged, mergedScore, fullScore};
}

} // namespace quillmere
