#include "Platform/Net/Url.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <curl/curl.h>
#include <memory>

namespace quill {
namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(u, which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

} // namespace

std::optional<UrlParts> parseUrl(std::string_view text) {
    UrlHandle u(curl_url());
    if (!u) return std::nullopt;
    std::string s(text);
    // Refuse what a transfer would refuse: spaces and control characters are not silently encoded.
    for (unsigned char c : s)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    UrlParts out;
    auto scheme = part(u.get(), CURLUPART_SCHEME);
    auto host = part(u.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    out.scheme = lower(*scheme);
    out.host = lower(*host);
    if (auto explicitPort = part(u.get(), CURLUPART_PORT)) {
        out.hasExplicitPort = true;
        out.port = std::atoi(explicitPort->c_str());
    } else if (auto def = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
        out.port = std::atoi(def->c_str());
    }
    out.path = part(u.get(), CURLUPART_PATH).value_or("/");
    out.query = part(u.get(), CURLUPART_QUERY).value_or("");
    return out;
}

std::optional<std::string> resolveUrl(std::string_view base, std::string_view reference) {
    UrlHandle u(curl_url());
    if (!u) return std::nullopt;
    std::string b(base), r(reference);
    if (curl_url_set(u.get(), CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_URL, r.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    return part(u.get(), CURLUPART_URL);
}

std::string percentEncodePath(std::string_view path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        bool keep = std::isalnum(c) || std::string_view("-._~!$&'()*+,;=:@/").find(char(c)) != std::string_view::npos;
        if (keep) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

bool isLoopbackHost(std::string_view host) {
    std::string h(host);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    h = lower(std::move(h));
    // A trailing dot makes a fully qualified name that the resolver asks DNS about: not ours to trust.
    if (h.empty() || h.back() == '.') return false;
    if (h == "localhost" || (h.size() > 10 && h.ends_with(".localhost"))) return true;
    // Numeric IPv4 in every spelling the resolver accepts (127.1, 0x7f.0.0.1).
    if (h.find_first_not_of("0123456789abcdefx.") == std::string::npos) {
        in_addr v4{};
        if (inet_aton(h.c_str(), &v4) != 0) return (ntohl(v4.s_addr) >> 24) == 127;
        return false;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool isLoopbackName(std::string_view host) {
    if (!isLoopbackHost(host)) return false;
    std::string h(host);
    in_addr v4{};
    in6_addr v6{};
    if (h.size() >= 2 && h.front() == '[') return false;
    return inet_aton(h.c_str(), &v4) == 0 && inet_pton(AF_INET6, h.c_str(), &v6) != 1;
}

} // namespace quill
