#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Brooksound/Models/HubSession.hpp"
#include "Platform/Net/Http.hpp"

namespace brooksound {

struct RemoteFile {
    struct ContentID {
        enum class Kind { lfsSHA256, gitBlobSHA1 };
        Kind kind;
        std::string value;
        friend bool operator==(const ContentID&, const ContentID&) = default;
    };
    std::string path;
    std::int64_t size = -1; // -1: the hub gave none
    std::optional<ContentID> contentID;
    friend bool operator==(const RemoteFile&, const RemoteFile&) = default;
};

using ListingFilter = std::function<bool(const std::string& path, bool isDirectory)>;
using PageFetcher = std::function<quill::HttpResponse(const std::string& url)>;

// Bearer token of the hub from the environment, read afresh each time.
std::optional<std::string> hubAccessToken();

// Adds "Authorization" when there is a token and the URL belongs to the hub's own origin.
void authorizeForHub(quill::HttpRequest& request);

// Seconds the server asks us to wait, never negative; none when absent or unreadable.
std::optional<double> parseRetryAfter(const quill::HttpResponse& response);
// Same, with the present moment given (seconds since the epoch) for HTTP dates.
std::optional<double> parseRetryAfter(const quill::HttpResponse& response, double nowSecondsSinceEpoch);

// The "next" link of a paged answer.
std::optional<std::string> nextPageURL(const quill::HttpResponse& response);

bool looksLikeHTML(std::string_view bytes);
void rejectHTMLPayload(std::string_view bytes, const std::string& path);

quill::HttpResponse fetchTreePage(const std::string& url, const HubSession& session);

std::vector<RemoteFile> listTree(const std::string& repoId, const std::string& revision, const std::string& folder,
                                 const ListingFilter& filter, const PageFetcher& fetchPage);
std::vector<RemoteFile> listTree(const std::string& repoId, const std::string& revision, const std::string& folder,
                                 const ListingFilter& filter, const HubSession& session);
std::vector<RemoteFile> listSelectedFiles(const std::string& repoId, const std::string& revision,
                                          const std::string& folder, const std::set<std::string>& wanted,
                                          const HubSession& session);

} // namespace brooksound
