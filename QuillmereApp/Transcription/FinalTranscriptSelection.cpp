#include "QuillmereApp/Transcription/FinalTranscriptSelection.hpp"

#include <algorithm>

#include "QuillmereApp/Services/Audio/FastChunkHeuristics.hpp"
#include "QuillmereApp/Transcription/TranscriptWords.hpp"
#include "QuillmereApp/Transcription/TranscriptionLanguage.hpp"

namespace quillmere {

void to_json(Json& json, FinalTranscriptPath path) { json = std::string(enumName(path)); }
void from_json(const Json& json, FinalTranscriptPath& path) { path = decodeEnum<FinalTranscriptPath>(json); }

bool languageMatchFavors(const RealtimeFinalTranscriptCandidate& candidate, const RealtimeFinalTranscriptCandidate& other,
                         const std::optional<std::string>& requestedLanguageCode) {
    const auto requested = primaryLanguageCode(requestedLanguageCode);
    if (!requested) return false;
    const auto a = primaryLanguageCode(candidate.languageCode);
    const auto b = primaryLanguageCode(other.languageCode);
    return a == requested && b != requested;
}

std::int64_t fullSessionQualityScore(const RealtimeFinalTranscriptCandidate& full,
                                     const RealtimeFinalTranscriptCandidate& merged,
                                     const std::optional<std::string>& requestedLanguageCode) {
    std::int64_t score = 74 - std::min<std::int64_t>(4 * full.adjacentDuplicateWordCount, 12);
    const auto requested = primaryLanguageCode(requestedLanguageCode);
    const auto fullLanguage = primaryLanguageCode(full.languageCode);
    if (requested && fullLanguage && *requested != *fullLanguage) score -= 10;
    if (merged.wordCount >= 1 && double(full.wordCount) / double(merged.wordCount) > 1.7 &&
        merged.hasStableSpeechEndChunk && !merged.containsDegradedBoundaryChunk) {
        score -= 8;
    }
    return score;
}

bool isStopFlushOnlyCapture(const FastChunkRuntime& runtime, const RecordingCaptureStopResult& stopResult) {
    const bool quiet = runtime.seenChunkIDs.empty() && runtime.pendingChunks.empty() &&
                       runtime.chunkTranscriptRecords.empty() && !runtime.chunkProcessorTask &&
                       !runtime.hadChunkTranscriptionFailure;
    return quiet && stopResult.fullSessionAudioURL && stopResult.fastChunkFlushedChunks.size() == 1 &&
           stopResult.fastChunkFlushedChunks.front().metadata.closeReason == RealtimeChunkCloseReason::stopFlush;
}

bool fastChunksNeedFullSessionFallback(const FastChunkRuntime& runtime, std::string_view mergedText) {
    if (runtime.hadChunkTranscriptionFailure || mergedText.empty()) return true;
    return std::any_of(runtime.chunkOutcomes.begin(), runtime.chunkOutcomes.end(),
                       [](const auto& entry) { return entry.second.isUncertain(); });
}

bool qualifiesForShortFullPass(const ResolvedTranscriptionTarget& target, std::optional<double> durationSeconds,
                               bool sessionAudioExists) {
    return sessionAudioExists && durationSeconds && *durationSeconds > 0 && target.isLocal() &&
           !multilingualStreamingModelIDs().count(target.localModelID()) && *durationSeconds <= 14.9;
}

RealtimeFinalTranscriptCandidate makeMergedChunksCandidate(const RealtimeMergedTranscriptSummary& summary,
                                                           const FastChunkRuntime& runtime, std::string backendID) {
    RealtimeFinalTranscriptCandidate candidate;
    candidate.source = RealtimeTranscriptSource::mergedChunks;
    candidate.backendID = std::move(backendID);
    candidate.languageCode = runtime.detectedLanguageCode ? runtime.detectedLanguageCode : runtime.languageCode;
    candidate.text = summary.text;
    candidate.modelID = runtime.target.modelKey();
    candidate.adjacentDuplicateWordCount = summary.adjacentDuplicateWordCount;
    candidate.wordCount = transcriptWordCount(summary.text);
    candidate.hasStableSpeechEndChunk = summary.hasStableSpeechEndChunk;
    candidate.containsDegradedBoundaryChunk =
        std::any_of(summary.usedRecords.begin(), summary.usedRecords.end(), [](const RealtimeChunkTranscriptRecord& r) {
            return r.chunk.metadata.boundaryMode == RealtimeChunkBoundaryMode::levelOnly;
        });
    return candidate;
}

} // namespace quillmere
