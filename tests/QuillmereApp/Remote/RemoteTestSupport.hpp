#pragma once
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Files/TemporaryDirectory.hpp"
#include "QuillmereApp/Transcription/RemoteCancellation.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionError.hpp"
#include "Support/TempDir.hpp"

namespace quillmere::testing {

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string> fileNames(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Points the process's temporary folder at a fresh folder for the test's lifetime, so a test can see
// every file the code under test leaves behind.
class ScopedProcessTemporaryDirectory {
public:
    ScopedProcessTemporaryDirectory() { quill::setProcessTemporaryDirectoryOverride(dir_.path()); }
    ~ScopedProcessTemporaryDirectory() { quill::setProcessTemporaryDirectoryOverride(std::nullopt); }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::vector<std::string> files() const { return fileNames(dir_.path()); }

private:
    quill::testing::TempDir dir_{"quill-remote-tmp-"};
};

// Runs the call and returns the RemoteTranscriptionError it threw, failing the test otherwise.
inline std::optional<RemoteTranscriptionError> remoteErrorOf(const std::function<void()>& call) {
    try {
        call();
        ADD_FAILURE() << "expected a RemoteTranscriptionError";
    } catch (const RemoteTranscriptionError& error) {
        return error;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected error: " << error.what();
    }
    return std::nullopt;
}

inline bool throwsCancellation(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return isCancellationError(error);
    }
    return false;
}

} // namespace quillmere::testing
