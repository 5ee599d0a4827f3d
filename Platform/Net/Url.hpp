#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quill {

// The parts of an absolute URL that request code needs. Built with libcurl's URL parser, so what
// parses here is exactly what a transfer will accept.
struct UrlParts {
    std::string scheme; // lower case
    std::string host;   // lower case
    int port = 0;       // the explicit port, else the scheme's default
    bool hasExplicitPort = false;
    std::string path;   // as written (percent-encoding kept)
    std::string query;  // without "?"

    // Scheme, host and port: requests to another origin must not carry our credentials.
    bool sameOrigin(const UrlParts& other) const {
        return scheme == other.scheme && host == other.host && port == other.port;
    }
};

// Parses an absolute URL; nothing for text that is not one.
std::optional<UrlParts> parseUrl(std::string_view text);

// Resolves a (possibly relative) reference against a base URL, as a browser follows a link.
std::optional<std::string> resolveUrl(std::string_view base, std::string_view reference);

// Percent-encodes a URL path: unreserved characters, sub-delimiters, ":", "@" and "/" stay.
std::string percentEncodePath(std::string_view path);

// Whether a URL host names this computer: "localhost" (and names under it), 127.0.0.0/8 in any numeric
// spelling, ::1 or ::ffff:127.x.y.z. Brackets around an IPv6 address are allowed. A name with a trailing
// dot is not counted: the resolver would send it to DNS.
bool isLoopbackHost(std::string_view host);

// A loopback host given by name rather than by address: connections to it must be pinned to the
// loopback addresses, whatever the resolver would answer.
bool isLoopbackName(std::string_view host);

} // namespace quill
