#include "QuillmereApp/Transcription/TranscriptionRequest.hpp"

#include "Platform/Files/TemporaryDirectory.hpp"
#include "QuillmereApp/Services/Audio/AudioFileUtilities.hpp"

namespace quillmere {

std::filesystem::path SampleTranscriptionRequest::writeTemporaryAudioFile(const std::string& fileNamePrefix) const {
    const auto url = quill::processTemporaryDirectory() / (fileNamePrefix + id.uuidString() + ".wav");
    // Made first, exclusively and private, so no other user's file is written through or read.
    createPrivateAudioFile(url);
    try {
        writeMonoSamplesToAudioFile(samples, url, sampleRate);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(url, ignored);
        throw;
    }
    return url;
}

std::string requestModelID(const ResolvedTranscriptionTarget& target) {
    if (const auto& remote = target.remoteTarget()) return remote->modelID;
    return target.localModelID();
}

} // namespace quillmere
