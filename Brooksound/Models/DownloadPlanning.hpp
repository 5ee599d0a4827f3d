#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Brooksound/Models/HubListing.hpp"
#include "Brooksound/Models/ModelCache.hpp"
#include "Brooksound/Models/Repo.hpp"

namespace brooksound {

// Keeps a model's required files (whole compiled-model folders) and its loose side files.
ListingFilter requiredFileFilter(const std::optional<std::string>& prefix, const std::vector<std::string>& patterns);
// Needed plain files whose last path component was not found.
std::set<std::string> missingSupportFiles(const std::set<std::string>& needed, const std::set<std::string>& found);
// Top-level files whose name is in the set; never descends.
ListingFilter rootSupportFileFilter(const std::set<std::string>& names);
// The hub counterparts of an unmarked cache folder's content.
ListingFilter unmarkedCacheFilter(const std::optional<std::string>& prefix, const UnmarkedInventory& inventory);

namespace ModelHub {
std::vector<RemoteFile> mergeUnmarkedCacheFiles(std::vector<RemoteFile> plan, const std::filesystem::path& cacheFolder,
                                                Repo repo, const std::string& revision,
                                                const std::optional<std::string>& prefix, bool fetchTopLevelExtras,
                                                const HubSession& session);
} // namespace ModelHub

} // namespace brooksound
