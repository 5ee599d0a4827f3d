#pragma once
#include <filesystem>
#include <set>
#include <unordered_map>

#include "Platform/Foundation/UUID.hpp"

namespace quillmere {

// Which temporary audio files belong to which session. Only files inside the process's temporary
// folder are ever remembered, so cleanup cannot reach stored recordings or the user's own files.
// Not synchronized: TempAudioArtifactStore serializes the calls.
class TempAudioArtifactTracker {
public:
    explicit TempAudioArtifactTracker(std::filesystem::path temporaryDirectory);

    const std::filesystem::path& temporaryDirectoryPath() const { return temporaryDirectoryPath_; }

    // Remembers the file for the session when it lies inside the temporary folder; ignores it otherwise.
    void track(const std::filesystem::path& file, const quill::UUID& session);
    // Deletes every file remembered for the session and forgets the session. Missing files and failed
    // deletions are skipped.
    void cleanup(const quill::UUID& session);

    // The resolved paths remembered for a session (empty when none).
    std::set<std::filesystem::path> trackedFiles(const quill::UUID& session) const;

private:
    std::filesystem::path temporaryDirectoryPath_;
    std::unordered_map<quill::UUID, std::set<std::filesystem::path>> trackedURLsBySession_;
};

} // namespace quillmere
