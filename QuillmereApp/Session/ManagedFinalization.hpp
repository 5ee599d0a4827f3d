#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Config/ConfigValueTypes.hpp"
#include "QuillmereApp/Config/Profile.hpp"
#include "QuillmereApp/Pipeline/PipelineProfile.hpp"
#include "QuillmereApp/Services/Audio/RealtimeChunk.hpp"
#include "QuillmereApp/Services/Audio/RecordingTailTrim.hpp"
#include "QuillmereApp/Services/Audio/RecordingTrace.hpp"
#include "QuillmereApp/Session/TranscriptionStage.hpp"
#include "QuillmereApp/Storage/SessionAudioFile.hpp"
#include "QuillmereApp/Transcription/FinalTranscriptSelection.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionModel.hpp"

namespace quillmere {

// What finishing a managed recording needs, taken from the session's start request when it stops.
struct ManagedFinalizationInputs {
    quill::UUID sessionID;
    ResolvedTranscriptionTarget target = ResolvedTranscriptionTarget::local(kDefaultLocalModelID);
    std::optional<std::string> languageCode;
    std::vector<CustomVocabularyEntry> customVocabulary;
    PipelineProfile profile;
    bool smartPunctuationEnabled = true;
    bool storeAudioHistoryEnabled = true;
    OutputMode outputMode = OutputMode::insertAtCursorPreferred;
    InsertTargetPreference insertTargetPreference = InsertTargetPreference::originalField;
    std::optional<RecordingSoundSessionState> recordingSoundSession;
    std::optional<RecordingTailTrim> tailTrim;
    std::function<asio::awaitable<void>(TranscriptionStage)> onStage;
};

// The raw text a finalization strategy produced, before the pipeline.
struct ManagedTranscription {
    std::string backendID;
    std::optional<std::string> languageCode;
    std::string text;
    std::string modelID;
    std::optional<SessionAudioFile> audioFile;
    std::optional<FinalTranscriptPath> finalPath;
    std::optional<RecordingTrace> recordingTrace;

    static ManagedTranscription from(const RealtimeFinalTranscriptCandidate& candidate,
                                     std::optional<SessionAudioFile> audioFile,
                                     std::optional<FinalTranscriptPath> finalPath);
    // The trace labelled with the path that produced the text.
    std::optional<RecordingTrace> finalizedRecordingTrace() const;
};

// 64 (58 with a degraded boundary) less repeated words, with the requested language's weight, less a
// penalty for a merge much shorter than the full pass.
std::int64_t mergedTranscriptQualityScore(const RealtimeFinalTranscriptCandidate& merged,
                                          const RealtimeFinalTranscriptCandidate& full,
                                          const std::optional<std::string>& requestedLanguageCode);
// Merged chunks or the full-session pass; scores are kept only when both were scored. Ties go to the
// full session.
FinalTranscriptSelection selectFinalTranscript(const RealtimeFinalTranscriptCandidate& merged,
                                               const RealtimeFinalTranscriptCandidate& full,
                                               const std::optional<std::string>& requestedLanguageCode);

} // namespace quillmere
