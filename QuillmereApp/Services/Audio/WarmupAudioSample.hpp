#pragma once
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "QuillmereApp/Transcription/TranscriptionLanguage.hpp"

namespace quillmere {

// The application's resource folders, in search order: $QUILLMERE_RESOURCES_DIR alone when set, else
// the installed and beside-the-executable folders, then the build tree's copy of the source Resources/.
std::vector<std::filesystem::path> applicationResourceFolders();
// "<name>.<extension>" in the first resource folder that has it.
std::optional<std::filesystem::path> applicationResourceURL(std::string_view name, std::string_view extension);

// The places the warm-up sample is looked for; `current()` gives the real ones.
struct WarmupSampleLocations {
    std::vector<std::filesystem::path> resourceFolders;
    std::filesystem::path currentDirectory;
    // The application's Services folder of the source tree it was built from.
    std::filesystem::path sourceServicesFolder;

    static WarmupSampleLocations current();
};

// The short recording the on-device engine transcribes after loading a model.
struct WarmupAudioSample {
    static const TranscriptionLanguage& language() { return TranscriptionLanguage::en(); }
    // The resource "warmup.wav", else a readable "samples/warmup.wav" in the current directory, else
    // in the source tree's Services folder; none when there is none.
    static std::optional<std::filesystem::path> url(const WarmupSampleLocations& locations = WarmupSampleLocations::current());
};

} // namespace quillmere
