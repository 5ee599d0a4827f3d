#pragma once
#include <filesystem>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Transcription/TempAudioArtifactTracker.hpp"

namespace quillmere {

// The temporary audio files of each session, deleted when the session ends. Only files inside the
// process's temporary folder are taken, so stored recordings and the user's own files are never deleted.
class TempAudioArtifactStore final : public quill::Actor {
public:
    TempAudioArtifactStore();
    explicit TempAudioArtifactStore(std::filesystem::path temporaryDirectory);

    // Remembers a temporary file for the session; other files are ignored. Never fails.
    asio::awaitable<void> track(std::filesystem::path fileURL, quill::UUID session);
    // Deletes the session's files and forgets the session. Never fails.
    asio::awaitable<void> cleanup(quill::UUID session);

    const std::filesystem::path& temporaryDirectoryPath() const { return tracker_.temporaryDirectoryPath(); }

private:
    TempAudioArtifactTracker tracker_;  // touched only on the actor
};

} // namespace quillmere
