#pragma once
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Platform/Net/Http.hpp"

namespace brooksound {

// Where models come from: the hub's base URL, identifier and revision overrides, URL builders.
namespace ModelRegistry {

inline constexpr const char* kDefaultBaseURL = "https://hub.brookworks.net";

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& text)
        : std::runtime_error("Invalid URL construction: " + text), text_(text) {}
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// The assigned base, else "REGISTRY_URL", else "MODEL_REGISTRY_URL", else the public hub. Used verbatim.
std::string baseURL();
void setBaseURL(std::optional<std::string> base);

// Process-wide tables; set while configuring, before models are resolved.
std::map<std::string, std::string> repoIdOverrides();
void setRepoIdOverrides(std::map<std::string, std::string> table);
std::map<std::string, std::string> revisionOverrides();
void setRevisionOverrides(std::map<std::string, std::string> table);

std::string resolveRepoId(const std::string& identifier);
std::string resolveRevision(const std::string& identifier, const std::string& defaultRevision);

std::string resolveURL(const std::string& repository, const std::string& filePath, const std::string& revision);
std::string modelsAPIURL(const std::string& repository, const std::string& path);
std::string datasetsAPIURL(const std::string& dataset, const std::string& path);
std::string datasetResolveURL(const std::string& dataset, const std::string& filePath, const std::string& revision);
std::string datasetResolveBase(const std::string& dataset, const std::string& revision);

} // namespace ModelRegistry

// Proxy settings of one scheme as read from the environment.
struct ProxyEntry {
    bool enabled = true;
    std::string host;
    int port = 0;
    friend bool operator==(const ProxyEntry&, const ProxyEntry&) = default;
};

struct ProxyDictionary {
    std::optional<ProxyEntry> https;
    std::optional<ProxyEntry> http;
    friend bool operator==(const ProxyDictionary&, const ProxyDictionary&) = default;
};

// "https_proxy" and "http_proxy" (lower case only); none when neither gives a usable proxy.
std::optional<ProxyDictionary> proxyDictionaryFromEnvironment();

// The session settings of hub downloads: the environment's proxies.
quill::HttpSessionConfiguration hubSessionConfiguration(const std::optional<ProxyDictionary>& proxies);

} // namespace brooksound
