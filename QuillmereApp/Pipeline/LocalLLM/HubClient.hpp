#pragma once
// The model-hub client of the local cleanup models: repository ids, snapshot downloads into its cache
// ($XDG_CACHE_HOME/Quillmere/hub) and the cache's folders of a repository.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Brooksound/Models/HubSession.hpp"
#include "Platform/LLM/ModelContainer.hpp"

namespace quillmere {

struct HubRepoID {
    std::string owner;
    std::string name;
    // "owner/name", each part [A-Za-z0-9][A-Za-z0-9._-]* without "..".
    static std::optional<HubRepoID> parse(const std::string& id);
    std::string text() const { return owner + "/" + name; }
};

class HubClient {
public:
    // Without a root, the default cache.
    explicit HubClient(std::optional<std::filesystem::path> cacheRoot = std::nullopt,
                       std::optional<brooksound::HubSession> session = std::nullopt);

    static std::filesystem::path defaultCacheRoot();
    const std::filesystem::path& cacheRoot() const { return root_; }
    std::filesystem::path repositoryFolder(const HubRepoID& repo) const;
    std::filesystem::path metadataFolder(const HubRepoID& repo) const;

    // Files of the repository at `revision` whose paths match one of `patterns`, at most `maxConcurrent`
    // at a time, into the repository folder; returns that folder. Listed paths that are absolute or
    // contain ".." are refused; SHA-256 is checked where the listing gives it.
    std::filesystem::path snapshot(const HubRepoID& repo, const std::string& revision, const std::vector<std::string>& patterns,
                                   int maxConcurrent, const quill::llm::ProgressCallback& progress) const;

    // Deletes a folder, refusing anything outside the cache root.
    void removeFolder(const std::filesystem::path& folder) const;

private:
    std::filesystem::path root_;
    std::optional<brooksound::HubSession> session_;
};

} // namespace quillmere
