#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quill {

// Header fields in arrival order; names compare without regard to case.
class HttpHeaders {
public:
    void add(std::string name, std::string value);
    // Replaces every field of that name.
    void set(std::string name, std::string value);
    void remove(std::string_view name);
    std::optional<std::string> value(std::string_view name) const;
    bool contains(std::string_view name) const { return value(name).has_value(); }
    const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }
    void clear() { items_.clear(); }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    // Idle limit: the transfer fails with timedOut when no byte moves for this long. 0 means none.
    double timeoutSeconds = 60;
    std::string body;
};

struct HttpResponse {
    int statusCode = 0;
    std::string url; // where the answer came from, after redirects
    HttpHeaders headers;
    std::int64_t expectedContentLength = -1; // from Content-Length; -1 when not given
    std::string body;                         // filled by httpSend only
};

// What one family of requests shares: proxies, connection limits, redirects.
struct HttpSessionConfiguration {
    std::optional<std::string> httpProxy;  // "host:port"; none means a direct connection
    std::optional<std::string> httpsProxy;
    double connectTimeoutSeconds = 60;
    bool followRedirects = true;
    // With no proxy given above, take the usual proxy variables of the environment ("http_proxy",
    // "https_proxy", "no_proxy") instead of connecting directly.
    bool environmentProxies = false;
    int maxRedirects = 10;
};

enum class HttpErrorCode {
    cancelled,
    timedOut,
    cannotFindHost,
    cannotConnectToHost,
    networkConnectionLost,
    notConnectedToInternet, // no network route or interface at all
    dnsLookupFailed,        // the resolver failed for a name other than the server's (a proxy)
    secureConnectionFailed,
    resourceUnavailable,    // a local resource ran out for the moment (ports, connections)
    badURL,
    tooManyRedirects,
    aborted, // the stream delegate refused data
    other,
};

const char* httpErrorCodeName(HttpErrorCode code);

// The transport error for a libcurl result, with the system's error number of the failed connection
// (CURLINFO_OS_ERRNO, 0 when none).
HttpErrorCode httpErrorCodeFor(int curlCode, long osErrno = 0);

class HttpError : public std::runtime_error {
public:
    HttpError(HttpErrorCode code, const std::string& message, int curlCode = 0)
        : std::runtime_error(message), code_(code), curlCode_(curlCode) {}
    HttpErrorCode code() const { return code_; }
    int curlCode() const { return curlCode_; }

private:
    HttpErrorCode code_;
    int curlCode_;
};

// Stops a running transfer from any thread. The transfer wakes at once and fails with cancelled.
// A cancellation made before the transfer starts stops it before anything is sent.
class HttpCancellation {
public:
    void cancel();
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

    // Runs `observer` once when cancelled (at once when already cancelled). Returns an id for removal.
    std::uint64_t addObserver(std::function<void()> observer);
    void removeObserver(std::uint64_t id);

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::uint64_t nextId_ = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> observers_;
};

struct HttpStreamDelegate {
    // Head of the final answer (redirects are followed first). Returning false cancels the transfer.
    std::function<bool(const HttpResponse&)> onResponse;
    // A piece of the body. Returning false aborts the transfer with HttpErrorCode::aborted.
    std::function<bool(const char* data, std::size_t size)> onData;
};

// Sends a request and keeps the whole body in memory (small answers: listings, small files).
HttpResponse httpSend(const HttpRequest& request, const HttpSessionConfiguration& configuration = {},
                      HttpCancellation* cancellation = nullptr);

// Sends a request and hands the body to the delegate piece by piece; the body is never held whole.
// Returns the final answer's head. Statuses are not judged here. Redirects to another origin drop
// the "Authorization" header.
HttpResponse httpStream(const HttpRequest& request, const HttpSessionConfiguration& configuration,
                        HttpStreamDelegate& delegate, HttpCancellation* cancellation = nullptr);

// Sends the request with the file's bytes as its body and returns the whole answer, whatever its status.
// The file's length is sent up front and the body is read from disk as it goes out. Headers are sent
// exactly as given and in that order; only what HTTP needs (Host, Content-Length) is added. Redirects
// are never followed. `request.body` is not used.
HttpResponse httpUpload(const HttpRequest& request, const std::filesystem::path& bodyFile,
                        const HttpSessionConfiguration& configuration = {}, HttpCancellation* cancellation = nullptr);

} // namespace quill
