#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Config/Profile.hpp"
#include "QuillmereApp/Services/Audio/RealtimeChunk.hpp"
#include "QuillmereApp/Services/Audio/RecordingTrace.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionModel.hpp"

namespace quillmere {

// What fast-chunk transcription of one session has gathered while it records.
struct FastChunkRuntime {
    ResolvedTranscriptionTarget target = ResolvedTranscriptionTarget::local(kDefaultLocalModelID);
    std::optional<std::string> languageCode;
    std::vector<CustomVocabularyEntry> customVocabulary;
    std::vector<PendingRealtimeChunk> pendingChunks;
    std::set<quill::UUID> seenChunkIDs;
    std::optional<quill::Task<void>> chunkProcessorTask;
    std::vector<RealtimeChunkTranscriptRecord> chunkTranscriptRecords;
    std::optional<std::string> detectedLanguageCode;
    std::map<quill::UUID, FastChunkTranscriptionOutcome> chunkOutcomes;
    bool hadChunkTranscriptionFailure = false;
    std::optional<RecordingTrace::SpeechSettings> speechSettings;
    quill::Clock::WallTime startedAt;
    std::map<quill::UUID, RecordingTrace::Chunk> chunkTraces;
};

} // namespace quillmere
