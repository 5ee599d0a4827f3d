#include "QuillmereApp/Services/Audio/WarmupAudioSample.hpp"

#include <unistd.h>

#include <cstdlib>

#include "Brooksound/Shared/AppLogger.hpp"

namespace quillmere {

namespace {

bool isFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

bool isReadableFile(const std::filesystem::path& path) { return isFile(path) && ::access(path.c_str(), R_OK) == 0; }

} // namespace

std::vector<std::filesystem::path> applicationResourceFolders() {
    if (const char* dir = std::getenv("QUILLMERE_RESOURCES_DIR"); dir && *dir) return {dir};
    auto folders = brooksound::resourceBundleCandidateFolders();
#ifdef QUILL_BUILD_RESOURCES_DIR
    folders.emplace_back(QUILL_BUILD_RESOURCES_DIR);
#endif
    return folders;
}

std::optional<std::filesystem::path> applicationResourceURL(std::string_view name, std::string_view extension) {
    const std::string file = std::string(name) + "." + std::string(extension);
    for (const auto& folder : applicationResourceFolders()) {
        if (isFile(folder / file)) return folder / file;
    }
    return std::nullopt;
}

WarmupSampleLocations WarmupSampleLocations::current() {
    WarmupSampleLocations locations{applicationResourceFolders(), {}, {}};
    std::error_code ec;
    locations.currentDirectory = std::filesystem::current_path(ec);
#ifdef QUILL_SOURCE_SERVICES_DIR
    locations.sourceServicesFolder = QUILL_SOURCE_SERVICES_DIR;
#endif
    return locations;
}

std::optional<std::filesystem::path> WarmupAudioSample::url(const WarmupSampleLocations& locations) {
    for (const auto& folder : locations.resourceFolders) {
        if (isFile(folder / "warmup.wav")) return folder / "warmup.wav";
    }
    for (const auto& folder : {locations.currentDirectory, locations.sourceServicesFolder}) {
        if (folder.empty()) continue;
        const auto candidate = folder / "samples" / "warmup.wav";
        if (isReadableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

} // namespace quillmere
