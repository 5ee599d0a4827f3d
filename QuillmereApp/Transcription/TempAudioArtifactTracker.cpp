#include "QuillmereApp/Transcription/TempAudioArtifactTracker.hpp"

#include <system_error>

#include "Platform/Files/TemporaryDirectory.hpp"

namespace quillmere {

TempAudioArtifactTracker::TempAudioArtifactTracker(std::filesystem::path temporaryDirectory) {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(temporaryDirectory), error);
    temporaryDirectoryPath_ = error ? temporaryDirectory.lexically_normal() : resolved;
}

void TempAudioArtifactTracker::track(const std::filesystem::path& file, const quill::UUID& session) {
    if (!quill::isInsideDirectory(file, temporaryDirectoryPath_)) return;
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(file), error);
    if (error) return;
    trackedURLsBySession_[session].insert(resolved);
}

void TempAudioArtifactTracker::cleanup(const quill::UUID& session) {
    auto node = trackedURLsBySession_.extract(session);
    if (node.empty()) return;
    for (const auto& file : node.mapped()) {
        std::error_code error;
        // remove() takes a symbolic link itself, never what it points to.
        std::filesystem::remove(file, error);
    }
}

std::set<std::filesystem::path> TempAudioArtifactTracker::trackedFiles(const quill::UUID& session) const {
    auto it = trackedURLsBySession_.find(session);
    return it == trackedURLsBySession_.end() ? std::set<std::filesystem::path>{} : it->second;
}

} // namespace quillmere
