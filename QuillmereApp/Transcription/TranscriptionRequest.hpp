#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "QuillmereApp/Config/Profile.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionModel.hpp"

namespace quillmere {

// A request to transcribe an audio file with a local or remote model.
struct FileTranscriptionRequest {
    std::filesystem::path audioURL;
    ResolvedTranscriptionTarget target = ResolvedTranscriptionTarget::local("");
    // None lets the back end decide.
    std::optional<std::string> languageCode;
    std::vector<CustomVocabularyEntry> customVocabulary;
};

} // namespace quillmere
