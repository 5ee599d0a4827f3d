#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// The parts of an absolute URL as entered in a remote model's settings (RFC 3986 syntax).
struct URLComponents {
    std::string scheme;
    std::optional<std::string> userInfo;
    std::string host;
    std::optional<std::string> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    bool hasAuthority = false;

    // None for text that is not a URL (spaces, quotes, non-ASCII or other characters URLs cannot hold).
    static std::optional<URLComponents> parse(std::string_view text);
    std::string string() const;
};

// The endpoint of a service: the base address trimmed, checked (http or https, a host, and https for any
// host but this computer, since the key travels in a header) and its path given the suffix.
// `keepSuffix` is kept as is, a path ending in `versionSuffix` gets `tail` appended, any other path
// gets `versionSuffix + tail`; query and fragment are dropped.
// Throws RemoteTranscriptionError (invalidEndpoint, insecureEndpoint).
std::string makeRemoteEndpointURL(std::string_view baseURL, std::string_view keepSuffix,
                                  std::string_view versionSuffix, std::string_view tail);

} // namespace quillmere
