#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Config/Profile.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionModel.hpp"
#include "QuillmereApp/Transcription/Transcript.hpp"

namespace quillmere {

// A request to transcribe an audio file with a local or remote model.
struct FileTranscriptionRequest {
    std::filesystem::path audioURL;
    ResolvedTranscriptionTarget target = ResolvedTranscriptionTarget::local("");
    // None lets the back end decide.
    std::optional<std::string> languageCode;
    std::vector<CustomVocabularyEntry> customVocabulary;
};

// A request to transcribe mono samples in memory.
struct SampleTranscriptionRequest {
    // Names the request's temporary audio file: requests whose files may exist at once need distinct ids.
    quill::UUID id;
    std::vector<float> samples;
    double sampleRate = 16000;
    ResolvedTranscriptionTarget target = ResolvedTranscriptionTarget::local("");
    std::optional<std::string> languageCode;
    std::vector<CustomVocabularyEntry> customVocabulary;

    // Writes the samples as a 32-bit float mono WAV file "<prefix><id>.wav" in the process's temporary
    // folder and returns its path. The writer's error passes unchanged; deleting the file is the caller's.
    std::filesystem::path writeTemporaryAudioFile(const std::string& fileNamePrefix) const;
};

// The model id a request names: a local target's, or the remote target's provider model id.
std::string requestModelID(const ResolvedTranscriptionTarget& target);

// What a back end answers: the id of the back end that produced the transcript, and the transcript.
using TranscriptionResult = std::pair<std::string, Transcript>;

} // namespace quillmere
