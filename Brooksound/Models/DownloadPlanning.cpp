#include "Brooksound/Models/DownloadPlanning.hpp"

#include <algorithm>

namespace brooksound {
namespace {

bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0 && s.size() >= p.size(); }
bool endsWith(const std::string& s, const std::string& x) {
    return s.size() >= x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0;
}
bool contains(const std::string& s, const std::string& x) { return s.find(x) != std::string::npos; }

std::string lastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

ListingFilter requiredFileFilter(const std::optional<std::string>& prefix, const std::vector<std::string>& patterns) {
    return [prefix, patterns](const std::string& a, bool isDirectory) {
        const bool modelContent = endsWith(a, ".mlmodelc") || endsWith(a, ".mlpackage") || contains(a, ".mlmodelc/");
        const bool packageContent = modelContent || contains(a, ".mlpackage/");
        auto anyPattern = [&](auto pred) { return std::any_of(patterns.begin(), patterns.end(), pred); };
        const bool aStartsWithPattern = anyPattern([&](const std::string& p) { return startsWith(a, p); });
        const bool patternBelowA = anyPattern([&](const std::string& p) { return startsWith(p, a + "/"); });
        if (isDirectory) {
            if (prefix) {
                if ((modelContent || packageContent) && !patterns.empty())
                    return anyPattern([&](const std::string& p) { return startsWith(a + "/", p) || startsWith(p, a + "/"); });
                return a == *prefix || startsWith(a, *prefix + "/") || aStartsWithPattern || patternBelowA;
            }
            return patterns.empty() || aStartsWithPattern || patternBelowA;
        }
        if (prefix) {
            if (patterns.empty() || aStartsWithPattern) return startsWith(a, *prefix + "/");
            if (packageContent) return false;
            return startsWith(a, *prefix + "/") && (endsWith(a, ".json") || endsWith(a, ".model") || endsWith(a, ".bin"));
        }
        if (patterns.empty() || aStartsWithPattern || anyPattern([&](const std::string& p) { return p == a + "/"; }))
            return true;
        return endsWith(a, ".json") || endsWith(a, ".txt");
    };
}

std::set<std::string> missingSupportFiles(const std::set<std::string>& needed, const std::set<std::string>& found) {
    std::set<std::string> out;
    for (const auto& n : needed) {
        if (endsWith(n, ".mlmodelc") || endsWith(n, ".mlpackage")) continue;
        if (!found.count(lastComponent(n))) out.insert(n);
    }
    return out;
}

ListingFilter rootSupportFileFilter(const std::set<std::string>& names) {
    return [names](const std::string& a, bool isDirectory) { return !isDirectory && names.count(lastComponent(a)) > 0; };
}

ListingFilter unmarkedCacheFilter(const std::optional<std::string>& prefix, const UnmarkedInventory& inventory) {
    return [prefix, inventory](const std::string& a, bool isDirectory) {
        std::string r = prefix ? relativeListingPath(a, prefix) : a;
        for (const auto& m : inventory.compiledModels)
            if (m.empty() || r == m || startsWith(r, m + "/")) return true;
        if (inventory.files.count(r)) return true;
        if (isDirectory) {
            for (const auto& m : inventory.compiledModels)
                if (startsWith(m, r + "/")) return true;
            for (const auto& f : inventory.files)
                if (startsWith(f, r + "/")) return true;
        }
        return false;
    };
}

namespace ModelHub {

std::vector<RemoteFile> mergeUnmarkedCacheFiles(std::vector<RemoteFile> plan, const std::filesystem::path& cacheFolder,
                                                Repo repo, const std::string& revision,
                                                const std::optional<std::string>& prefix, bool fetchTopLevelExtras,
                                                const HubSession& session) {
    auto inventory = unmarkedCacheInventory(cacheFolder, revision);
    if (!inventory) return plan;
    const std::string repoId = repoRepositoryId(repo);
    auto listed = listTree(repoId, revision, prefix.value_or(""), unmarkedCacheFilter(prefix, *inventory), session);
    if (fetchTopLevelExtras && prefix) {
        std::set<std::string> known;
        for (const auto& f : plan) known.insert(relativeListingPath(f.path, prefix));
        for (const auto& f : listed) known.insert(relativeListingPath(f.path, prefix));
        std::set<std::string> candidates;
        for (const auto& f : inventory->files)
            if (f.find('/') == std::string::npos && !known.count(f)) candidates.insert(f);
        if (!candidates.empty()) {
            auto extras = listSelectedFiles(repoId, revision, "", candidates, session);
            listed.insert(listed.end(), extras.begin(), extras.end());
        }
    }
    std::set<std::string> seen;
    for (const auto& f : plan) seen.insert(f.path);
    for (auto& f : listed)
        if (seen.insert(f.path).second) plan.push_back(std::move(f));
    return plan;
}

} // namespace ModelHub
} // namespace brooksound
