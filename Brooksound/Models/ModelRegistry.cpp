#include "Brooksound/Models/ModelRegistry.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Platform/Net/Url.hpp"

namespace brooksound {
namespace {

struct RegistryState {
    std::mutex mutex;
    std::optional<std::string> baseOverride;
    std::map<std::string, std::string> repoIds;
    std::map<std::string, std::string> revisions;
};

RegistryState& state() {
    static RegistryState s;
    return s;
}

const AppLogger& logger() {
    static const AppLogger log("ModelRegistry");
    return log;
}

struct Match {
    std::string value;
    std::string remainder;
};

std::optional<Match> lookup(const std::map<std::string, std::string>& table, const std::string& identifier) {
    if (table.empty()) return std::nullopt;
    std::vector<const std::pair<const std::string, std::string>*> entries;
    for (const auto& kv : table) entries.push_back(&kv);
    std::stable_sort(entries.begin(), entries.end(),
                     [](auto* a, auto* b) { return a->first.size() > b->first.size(); });
    for (auto* kv : entries) {
        const std::string& key = kv->first;
        if (identifier == key) return Match{kv->second, ""};
        if (identifier.size() > key.size() && identifier.compare(0, key.size(), key) == 0 && identifier[key.size()] == '/')
            return Match{kv->second, identifier.substr(key.size())};
    }
    return std::nullopt;
}

std::string checked(std::string text) {
    if (!quill::parseUrl(text)) throw ModelRegistry::Error(text);
    return text;
}

std::optional<ProxyEntry> readProxy(const char* variable, const char* scheme) {
    const char* raw = std::getenv(variable);
    if (!raw) return std::nullopt;
    std::string value = raw;
    auto url = quill::parseUrl(value);
    if (!url || url->host.empty() || !url->hasExplicitPort) {
        logger().warning(std::string("Invalid ") + scheme + " proxy URL: " + value);
        return std::nullopt;
    }
    logger().info(std::string("Configured ") + scheme + " proxy: " + url->host + ":" + std::to_string(url->port));
    return ProxyEntry{true, url->host, url->port};
}

} // namespace

namespace ModelRegistry {

std::string baseURL() {
    {
        std::lock_guard lock(state().mutex);
        if (state().baseOverride) return *state().baseOverride;
    }
    if (const char* v = std::getenv("REGISTRY_URL")) return v;
    if (const char* v = std::getenv("MODEL_REGISTRY_URL")) return v;
    return kDefaultBaseURL;
}

void setBaseURL(std::optional<std::string> base) {
    std::lock_guard lock(state().mutex);
    state().baseOverride = std::move(base);
}

std::map<std::string, std::string> repoIdOverrides() {
    std::lock_guard lock(state().mutex);
    return state().repoIds;
}

void setRepoIdOverrides(std::map<std::string, std::string> table) {
    std::lock_guard lock(state().mutex);
    state().repoIds = std::move(table);
}

std::map<std::string, std::string> revisionOverrides() {
    std::lock_guard lock(state().mutex);
    return state().revisions;
}

void setRevisionOverrides(std::map<std::string, std::string> table) {
    std::lock_guard lock(state().mutex);
    state().revisions = std::move(table);
}

std::string resolveRepoId(const std::string& identifier) {
    auto match = lookup(repoIdOverrides(), identifier);
    return match ? match->value + match->remainder : identifier;
}

std::string resolveRevision(const std::string& identifier, const std::string& defaultRevision) {
    auto match = lookup(revisionOverrides(), identifier);
    return match ? match->value : defaultRevision;
}

std::string resolveURL(const std::string& repository, const std::string& filePath, const std::string& revision) {
    return checked(baseURL() + "/" + resolveRepoId(repository) + "/resolve/" + revision + "/" + filePath);
}

std::string modelsAPIURL(const std::string& repository, const std::string& path) {
    return checked(baseURL() + "/api/models/" + resolveRepoId(repository) + "/" + path);
}

std::string datasetsAPIURL(const std::string& dataset, const std::string& path) {
    return checked(baseURL() + "/api/datasets/" + dataset + "/" + path);
}

std::string datasetResolveURL(const std::string& dataset, const std::string& filePath, const std::string& revision) {
    return checked(datasetResolveBase(dataset, revision) + "/" + filePath);
}

std::string datasetResolveBase(const std::string& dataset, const std::string& revision) {
    return baseURL() + "/datasets/" + dataset + "/resolve/" + revision;
}

} // namespace ModelRegistry

std::optional<ProxyDictionary> proxyDictionaryFromEnvironment() {
    ProxyDictionary d;
    d.https = readProxy("https_proxy", "HTTPS");
    d.http = readProxy("http_proxy", "HTTP");
    if (!d.https && !d.http) return std::nullopt;
    return d;
}

quill::HttpSessionConfiguration hubSessionConfiguration(const std::optional<ProxyDictionary>& proxies) {
    quill::HttpSessionConfiguration c;
    if (proxies && proxies->https && proxies->https->enabled)
        c.httpsProxy = proxies->https->host + ":" + std::to_string(proxies->https->port);
    if (proxies && proxies->http && proxies->http->enabled)
        c.httpProxy = proxies->http->host + ":" + std::to_string(proxies->http->port);
    return c;
}

} // namespace brooksound
