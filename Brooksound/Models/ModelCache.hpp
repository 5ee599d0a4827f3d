#pragma once
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Brooksound/Models/HubListing.hpp"
#include "Brooksound/Models/Repo.hpp"

namespace brooksound {

inline constexpr const char* kRevisionMarkerName = ".brooksound-revision";

// A compiled model folder that is absent, not a folder, or lacks "coremldata.bin".
class ModelFileError : public std::runtime_error {
public:
    enum class Kind { noSuchFile, corruptFile };
    ModelFileError(Kind kind, std::filesystem::path path, const std::string& description)
        : std::runtime_error(description), kind_(kind), path_(std::move(path)) {}
    Kind kind() const { return kind_; }
    const std::filesystem::path& path() const { return path_; }

private:
    Kind kind_;
    std::filesystem::path path_;
};

enum class MarkerState { current, unmarked, stale };

struct UnmarkedInventory {
    std::set<std::string> compiledModels; // relative paths of ".mlmodelc" folders ("" = the folder itself)
    std::set<std::string> files;          // relative paths of regular files outside them
};

// True for "no such file" errors, also when wrapped.
bool isFileNotFoundError(const std::exception_ptr& error);

// A listing path that stays inside the folder it is joined to: relative, no "..", no empty parts.
bool isSafeRelativePath(const std::string& path);

// The listing path without the sub-folder prefix and its "/", when it starts with them.
std::string relativeListingPath(const std::string& path, const std::optional<std::string>& prefix);

bool verifyCachedFileDigest(std::int64_t listedSize, const std::optional<RemoteFile::ContentID>& contentID,
                            const std::filesystem::path& file);

namespace ModelHub {

// "Brooksound/Models" under the user's data folder.
std::filesystem::path defaultModelsDirectory();

MarkerState markerState(const std::filesystem::path& repoFolder, const std::string& revision);
void writeRevisionMarker(const std::filesystem::path& repoFolder, const std::string& revision);

void prepareCacheForRevision(const std::filesystem::path& repoFolder, const std::string& revision);
std::optional<UnmarkedInventory> unmarkedCacheInventory(const std::filesystem::path& repoFolder,
                                                        const std::string& revision);
void adoptUnmarkedCache(const std::filesystem::path& repoFolder, const std::string& revision,
                        const std::vector<RemoteFile>& entries, const std::optional<std::string>& subPathPrefix);

// Makes `folder`, replacing plain files that block the way, but only strictly inside `modelsRoot`:
// anything in the way outside it is an error, never removed.
void ensureDirectory(const std::filesystem::path& folder, const std::filesystem::path& modelsRoot);

void validateCompiledModel(const std::filesystem::path& folder, const std::string& modelName);
bool isModelMissingOrIncomplete(const std::string& name, const std::filesystem::path& repoFolder);
bool isFileMissing(const std::string& name, const std::filesystem::path& folder);
std::vector<std::string> findTruncatedFiles(const std::vector<RemoteFile>& entries,
                                            const std::filesystem::path& repoFolder,
                                            const std::optional<std::string>& subPathPrefix);

void deleteCorruptedCache(const std::filesystem::path& repoFolder) noexcept;
void deleteCache(Repo repo, const std::filesystem::path& modelsDirectory);
void clearCache() noexcept;

} // namespace ModelHub
} // namespace brooksound
