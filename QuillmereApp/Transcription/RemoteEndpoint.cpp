#include "QuillmereApp/Transcription/RemoteEndpoint.hpp"

#include <algorithm>
#include <cctype>

#include "Platform/Net/Url.hpp"
#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Support/Text.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionError.hpp"

namespace quillmere {
namespace {

bool isURLCharacter(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return false;
    switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}': return false;
    default: return true;
    }
}

std::string asciiLowercased(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

std::optional<URLComponents> URLComponents::parse(std::string_view text) {
    if (!std::all_of(text.begin(), text.end(), [](char c) { return isURLCharacter(static_cast<unsigned char>(c)); })) {
        return std::nullopt;
    }
    URLComponents url;
    std::string_view rest = text;
    // scheme: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    if (auto colon = rest.find(':'); colon != std::string_view::npos && colon > 0 &&
                                     rest.substr(0, colon).find_first_of("/?#") == std::string_view::npos) {
        auto scheme = rest.substr(0, colon);
        bool valid = std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                     std::all_of(scheme.begin(), scheme.end(), [](char c) {
                         return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
                     });
        if (!valid) return std::nullopt;
        url.scheme = std::string(scheme);
        rest.remove_prefix(colon + 1);
    }
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        url.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        url.hasAuthority = true;
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            url.userInfo = std::string(authority.substr(0, at));
            authority.remove_prefix(at + 1);
        }
        std::string_view hostPart = authority;
        if (authority.starts_with('[')) {
            auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            hostPart = authority.substr(0, close + 1);
            auto after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return std::nullopt;
                url.port = std::string(after.substr(1));
            }
        } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
            hostPart = authority.substr(0, colon);
            url.port = std::string(authority.substr(colon + 1));
        }
        if (url.port && !std::all_of(url.port->begin(), url.port->end(),
                                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
            return std::nullopt;
        }
        url.host = std::string(hostPart);
    }
    url.path = std::string(rest);
    return url;
}

std::string URLComponents::string() const {
    std::string out;
    if (!scheme.empty()) out += scheme + ":";
    if (hasAuthority) {
        out += "//";
        if (userInfo) out += *userInfo + "@";
        out += host;
        if (port) out += ":" + *port;
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string makeRemoteEndpointURL(std::string_view baseURL, std::string_view keepSuffix,
                                  std::string_view versionSuffix, std::string_view tail) {
    auto url = URLComponents::parse(quill::trimmingWhitespaceAndNewlines(baseURL));
    if (!url) throw RemoteTranscriptionError::invalidEndpoint();
    url->scheme = asciiLowercased(url->scheme);
    if (url->scheme != "https" && url->scheme != "http") throw RemoteTranscriptionError::invalidEndpoint();
    if (!url->hasAuthority || url->host.empty()) throw RemoteTranscriptionError::invalidEndpoint();
    if (url->scheme == "http" && !quill::isLoopbackHost(url->host)) throw RemoteTranscriptionError::insecureEndpoint();
    while (url->path.ends_with('/')) url->path.pop_back();
    if (url->path.ends_with(keepSuffix)) {
        // already the endpoint
    } else if (url->path.ends_with(versionSuffix)) {
        url->path += tail;
    } else {
        url->path += std::string(versionSuffix) + std::string(tail);
    }
    url->query.reset();
    url->fragment.reset();
    return url->string();
}

} // namespace quillmere
