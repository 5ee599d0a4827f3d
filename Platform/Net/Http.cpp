#include "Platform/Net/Http.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <sys/stat.h>

#include "Platform/Net/Url.hpp"

namespace quill {
namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return std::string(s.substr(b, e - b));
}

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// One hop of a request: one connection, one answer.
struct Hop {
    HttpStreamDelegate* delegate = nullptr;
    bool followRedirects = true;
    std::string url;
    HttpResponse head;
    bool headComplete = false;
    bool isRedirect = false;
    bool delegateRefusedHead = false;
    bool delegateRefusedData = false;
    std::string redirectTarget;
    // Upload: the body is read from this file, whose length is known before sending.
    std::FILE* uploadFile = nullptr;
    curl_off_t uploadSize = 0;
    bool uploadReadFailed = false;
    // Send only the given headers: none of libcurl's own defaults.
    bool exactHeaders = false;
    // Bytes moved so far and when they last changed, for the idle limit.
    curl_off_t uploaded = 0;
    curl_off_t downloaded = 0;
    std::chrono::steady_clock::time_point lastActivity;
};

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t onHeaderLine(char* buffer, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    size_t n = size * count;
    std::string_view line(buffer, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line starts a new header block (100 Continue, proxies).
        hop->head.headers.clear();
        hop->headComplete = false;
        auto sp = line.find(' ');
        hop->head.statusCode = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
        return n;
    }
    std::string trimmed = trim(line);
    if (trimmed.empty()) {
        int status = hop->head.statusCode;
        if (status >= 100 && status < 200) return n; // interim answer; the real one follows
        hop->headComplete = true;
        hop->head.url = hop->url;
        if (auto len = hop->head.headers.value("Content-Length")) {
            char* end = nullptr;
            long long v = std::strtoll(len->c_str(), &end, 10);
            hop->head.expectedContentLength = (end && *end == '\0' && v >= 0) ? v : -1;
        }
        if (hop->followRedirects && isRedirectStatus(status)) {
            if (auto location = hop->head.headers.value("Location")) {
                if (auto target = resolveUrl(hop->url, *location)) {
                    hop->isRedirect = true;
                    hop->redirectTarget = *target;
                    return n;
                }
            }
        }
        if (hop->delegate && hop->delegate->onResponse && !hop->delegate->onResponse(hop->head)) {
            hop->delegateRefusedHead = true;
            return 0; // aborts the transfer
        }
        return n;
    }
    auto colon = trimmed.find(':');
    if (colon != std::string::npos)
        hop->head.headers.add(trim(std::string_view(trimmed).substr(0, colon)),
                              trim(std::string_view(trimmed).substr(colon + 1)));
    return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    size_t n = size * count;
    if (hop->isRedirect) return n; // a redirect's own body is of no interest
    if (hop->delegate && hop->delegate->onData && !hop->delegate->onData(data, n)) {
        hop->delegateRefusedData = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

size_t onUploadRead(char* buffer, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    size_t n = std::fread(buffer, 1, size * count, hop->uploadFile);
    if (n == 0 && std::ferror(hop->uploadFile)) {
        hop->uploadReadFailed = true;
        return CURL_READFUNC_ABORT;
    }
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* hop = static_cast<Hop*>(user);
    if (uploaded != hop->uploaded || downloaded != hop->downloaded) {
        hop->uploaded = uploaded;
        hop->downloaded = downloaded;
        hop->lastActivity = std::chrono::steady_clock::now();
    }
    return 0;
}

bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

std::string describe(HttpErrorCode code, const char* detail) {
    std::string base;
    switch (code) {
    case HttpErrorCode::cancelled: base = "The request was cancelled."; break;
    case HttpErrorCode::timedOut: base = "The request timed out."; break;
    case HttpErrorCode::cannotFindHost: base = "A server with the specified hostname could not be found."; break;
    case HttpErrorCode::cannotConnectToHost: base = "Could not connect to the server."; break;
    case HttpErrorCode::networkConnectionLost: base = "The network connection was lost."; break;
    case HttpErrorCode::notConnectedToInternet: base = "The Internet connection appears to be offline."; break;
    case HttpErrorCode::dnsLookupFailed: base = "The DNS lookup failed."; break;
    case HttpErrorCode::resourceUnavailable: base = "The requested resource is not available."; break;
    case HttpErrorCode::secureConnectionFailed: base = "A secure connection to the server could not be made."; break;
    case HttpErrorCode::badURL: base = "The URL is not valid."; break;
    case HttpErrorCode::tooManyRedirects: base = "Too many redirects."; break;
    case HttpErrorCode::aborted: base = "The transfer was aborted."; break;
    case HttpErrorCode::other: base = "The request failed."; break;
    }
    if (detail && *detail) base += std::string(" (") + detail + ")";
    return base;
}

void runHop(Hop& hop, const HttpRequest& request, const HttpSessionConfiguration& configuration,
            HttpCancellation* cancellation) {
    globalInit();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) throw HttpError(HttpErrorCode::other, "Could not start a transfer.");

    auto parts = parseUrl(request.url);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https"))
        throw HttpError(HttpErrorCode::badURL, describe(HttpErrorCode::badURL, request.url.c_str()));
    for (const auto& [name, value] : request.headers.items()) {
        // A line break in a header would let its value smuggle in further headers.
        if (name.empty() || hasControlCharacter(name) || hasControlCharacter(value) ||
            name.find_first_of(":; ") != std::string::npos)
            throw HttpError(HttpErrorCode::other, "A request header is malformed.");
    }

    char errorBuffer[CURL_ERROR_SIZE] = {0};
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L); // redirects are followed here, to judge credentials per hop
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(0.0, configuration.connectTimeoutSeconds) * 1000));
    // The idle limit counts from the last byte sent or received, connection set-up included.
    hop.lastActivity = std::chrono::steady_clock::now();
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &hop);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    // A proxy cannot reach this computer's own services. Otherwise only the configured proxy is used,
    // unless asked for the environment's; an empty text keeps libcurl away from the environment.
    const auto& proxy = parts->scheme == "https" ? configuration.httpsProxy : configuration.httpProxy;
    std::unique_ptr<curl_slist, SlistDeleter> pinnedResolve;
    if (isLoopbackHost(parts->host)) {
        curl_easy_setopt(e, CURLOPT_PROXY, "");
        curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
        // What is trusted as this computer must be reached on it, whatever the resolver says.
        if (isLoopbackName(parts->host)) {
            std::string entry = parts->host + ":" + std::to_string(parts->port) + ":127.0.0.1,[::1]";
            pinnedResolve.reset(curl_slist_append(nullptr, entry.c_str()));
            if (!pinnedResolve) throw HttpError(HttpErrorCode::other, "Out of memory for the request.");
            curl_easy_setopt(e, CURLOPT_RESOLVE, pinnedResolve.get());
        }
    } else if (proxy) {
        curl_easy_setopt(e, CURLOPT_PROXY, proxy->c_str());
    } else if (!configuration.environmentProxies) {
        curl_easy_setopt(e, CURLOPT_PROXY, "");
    }
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, nullptr);

    if (hop.uploadFile) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(e, CURLOPT_READFUNCTION, onUploadRead);
        curl_easy_setopt(e, CURLOPT_READDATA, &hop);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, hop.uploadSize);
        curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!request.body.empty()) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        }
    }

    std::unique_ptr<curl_slist, SlistDeleter> headerList;
    auto appendHeader = [&headerList](const std::string& line) {
        curl_slist* next = curl_slist_append(headerList.get(), line.c_str());
        if (!next) throw HttpError(HttpErrorCode::other, "Out of memory for the request headers.");
        headerList.release();
        headerList.reset(next);
    };
    for (const auto& [name, value] : request.headers.items()) appendHeader(name + (value.empty() ? ";" : ": " + value));
    // No 100-continue round trip; for exact requests also none of libcurl's Accept or form Content-Type.
    if (!request.headers.contains("Expect")) appendHeader("Expect:");
    if (hop.exactHeaders) {
        if (!request.headers.contains("Accept")) appendHeader("Accept:");
        if (!request.headers.contains("Content-Type")) appendHeader("Content-Type:");
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList.get());

    curl_multi_add_handle(multi.get(), e);
    struct Detach {
        CURLM* m;
        CURL* e;
        HttpCancellation* c;
        std::uint64_t id = 0;
        ~Detach() {
            if (c && id) c->removeObserver(id);
            curl_multi_remove_handle(m, e);
        }
    } detach{multi.get(), e, cancellation};
    if (cancellation) {
        CURLM* m = multi.get();
        detach.id = cancellation->addObserver([m] { curl_multi_wakeup(m); });
    }

    // Cancellation wakes the poll at once; the poll time-out only bounds a lost wake-up and paces the idle check.
    const auto idleLimit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(0.0, request.timeoutSeconds)));
    CURLcode result = CURLE_OK;
    for (;;) {
        if (cancellation && cancellation->isCancelled())
            throw HttpError(HttpErrorCode::cancelled, describe(HttpErrorCode::cancelled, nullptr));
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi.get(), &running);
        if (mc != CURLM_OK) throw HttpError(HttpErrorCode::other, curl_multi_strerror(mc));
        int queued = 0;
        bool done = false;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                done = true;
            }
        }
        if (done || running == 0) break;
        if (cancellation && cancellation->isCancelled())
            throw HttpError(HttpErrorCode::cancelled, describe(HttpErrorCode::cancelled, nullptr));
        int pollMs = 1000;
        if (idleLimit.count() > 0) {
            auto idle = std::chrono::steady_clock::now() - hop.lastActivity;
            if (idle >= idleLimit) throw HttpError(HttpErrorCode::timedOut, describe(HttpErrorCode::timedOut, nullptr));
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idleLimit - idle).count() + 1;
            pollMs = int(std::clamp<long long>(left, 10, 1000));
        }
        curl_multi_poll(multi.get(), nullptr, 0, pollMs, nullptr);
    }
    if (cancellation && cancellation->isCancelled())
        throw HttpError(HttpErrorCode::cancelled, describe(HttpErrorCode::cancelled, nullptr));
    if (hop.uploadReadFailed) throw HttpError(HttpErrorCode::other, "The request body could not be read.");
    if (hop.delegateRefusedHead) throw HttpError(HttpErrorCode::cancelled, describe(HttpErrorCode::cancelled, nullptr));
    if (hop.delegateRefusedData) throw HttpError(HttpErrorCode::aborted, describe(HttpErrorCode::aborted, nullptr));
    if (result != CURLE_OK) {
        long osErrno = 0;
        curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &osErrno);
        auto code = httpErrorCodeFor(int(result), osErrno);
        throw HttpError(code, describe(code, errorBuffer[0] ? errorBuffer : curl_easy_strerror(result)), int(result));
    }
    if (!hop.headComplete) throw HttpError(HttpErrorCode::networkConnectionLost, describe(HttpErrorCode::networkConnectionLost, "no answer"));
}

} // namespace

HttpErrorCode httpErrorCodeFor(int curlCode, long osErrno) {
    switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return HttpErrorCode::cannotFindHost;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return HttpErrorCode::dnsLookupFailed;
    case CURLE_COULDNT_CONNECT:
        // The connection's own error tells a missing network from a server that refuses.
        if (osErrno == ENETUNREACH || osErrno == ENETDOWN) return HttpErrorCode::notConnectedToInternet;
        if (osErrno == EADDRNOTAVAIL || osErrno == EAGAIN) return HttpErrorCode::resourceUnavailable;
        return HttpErrorCode::cannotConnectToHost;
    case CURLE_INTERFACE_FAILED:
        return HttpErrorCode::notConnectedToInternet;
    case CURLE_OPERATION_TIMEDOUT:
        return HttpErrorCode::timedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return HttpErrorCode::secureConnectionFailed;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
        return HttpErrorCode::networkConnectionLost;
    case CURLE_AGAIN:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_NO_CONNECTION_AVAILABLE:
        return HttpErrorCode::resourceUnavailable;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return HttpErrorCode::badURL;
    case CURLE_TOO_MANY_REDIRECTS:
        return HttpErrorCode::tooManyRedirects;
    case CURLE_ABORTED_BY_CALLBACK:
        return HttpErrorCode::cancelled;
    case CURLE_WRITE_ERROR:
        return HttpErrorCode::aborted;
    default:
        return HttpErrorCode::other;
    }
}

const char* httpErrorCodeName(HttpErrorCode code) {
    switch (code) {
    case HttpErrorCode::cancelled: return "cancelled";
    case HttpErrorCode::timedOut: return "timedOut";
    case HttpErrorCode::cannotFindHost: return "cannotFindHost";
    case HttpErrorCode::cannotConnectToHost: return "cannotConnectToHost";
    case HttpErrorCode::networkConnectionLost: return "networkConnectionLost";
    case HttpErrorCode::notConnectedToInternet: return "notConnectedToInternet";
    case HttpErrorCode::dnsLookupFailed: return "dnsLookupFailed";
    case HttpErrorCode::resourceUnavailable: return "resourceUnavailable";
    case HttpErrorCode::secureConnectionFailed: return "secureConnectionFailed";
    case HttpErrorCode::badURL: return "badURL";
    case HttpErrorCode::tooManyRedirects: return "tooManyRedirects";
    case HttpErrorCode::aborted: return "aborted";
    case HttpErrorCode::other: return "other";
    }
    return "other";
}

void HttpHeaders::add(std::string name, std::string value) { items_.emplace_back(std::move(name), std::move(value)); }

void HttpHeaders::set(std::string name, std::string value) {
    remove(name);
    add(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
    items_.erase(std::remove_if(items_.begin(), items_.end(), [&](const auto& kv) { return equalsIgnoreCase(kv.first, name); }),
                 items_.end());
}

std::optional<std::string> HttpHeaders::value(std::string_view name) const {
    for (const auto& [k, v] : items_)
        if (equalsIgnoreCase(k, name)) return v;
    return std::nullopt;
}

void HttpCancellation::cancel() {
    // Observers run under the lock so that removeObserver() returns only once none of them runs.
    std::lock_guard lock(mutex_);
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    for (auto& [id, fn] : observers_) fn();
    observers_.clear();
}

std::uint64_t HttpCancellation::addObserver(std::function<void()> observer) {
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_.load(std::memory_order_acquire)) {
            std::uint64_t id = nextId_++;
            observers_.emplace_back(id, std::move(observer));
            return id;
        }
    }
    observer();
    return 0;
}

void HttpCancellation::removeObserver(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(), [&](const auto& o) { return o.first == id; }),
                     observers_.end());
}

HttpResponse httpStream(const HttpRequest& request, const HttpSessionConfiguration& configuration,
                        HttpStreamDelegate& delegate, HttpCancellation* cancellation) {
    HttpRequest current = request;
    auto origin = parseUrl(request.url);
    for (int hopCount = 0;; ++hopCount) {
        Hop hop;
        hop.delegate = &delegate;
        hop.followRedirects = configuration.followRedirects;
        hop.url = current.url;
        runHop(hop, current, configuration, cancellation);
        if (!hop.isRedirect) return hop.head;
        if (hopCount + 1 > configuration.maxRedirects)
            throw HttpError(HttpErrorCode::tooManyRedirects, describe(HttpErrorCode::tooManyRedirects, nullptr));
        auto next = parseUrl(hop.redirectTarget);
        if (!next) throw HttpError(HttpErrorCode::badURL, describe(HttpErrorCode::badURL, hop.redirectTarget.c_str()));
        // Credentials belong to the origin they were meant for.
        if (!origin || !origin->sameOrigin(*next)) {
            current.headers.remove("Authorization");
            current.headers.remove("Cookie");
        }
        int status = hop.head.statusCode;
        if (status == 303 || ((status == 301 || status == 302) && current.method == "POST")) {
            current.method = "GET";
            current.body.clear();
        }
        current.url = hop.redirectTarget;
    }
}

HttpResponse httpSend(const HttpRequest& request, const HttpSessionConfiguration& configuration,
                      HttpCancellation* cancellation) {
    std::string body;
    HttpStreamDelegate delegate;
    delegate.onData = [&body](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
    };
    HttpResponse response = httpStream(request, configuration, delegate, cancellation);
    response.body = std::move(body);
    return response;
}

HttpResponse httpUpload(const HttpRequest& request, const std::filesystem::path& bodyFile,
                        const HttpSessionConfiguration& configuration, HttpCancellation* cancellation) {
    if (cancellation && cancellation->isCancelled())
        throw HttpError(HttpErrorCode::cancelled, describe(HttpErrorCode::cancelled, nullptr));
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(bodyFile.c_str(), "rb"));
    struct stat info {};
    // The length comes from the opened file itself, so it is the file that is sent.
    if (!file || ::fstat(::fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode))
        throw HttpError(HttpErrorCode::other, "The request body could not be read.");

    std::string body;
    HttpStreamDelegate delegate;
    delegate.onData = [&body](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
    };
    Hop hop;
    hop.delegate = &delegate;
    hop.followRedirects = false; // the body is read once; a redirect's answer is the answer
    hop.url = request.url;
    hop.uploadFile = file.get();
    hop.uploadSize = curl_off_t(info.st_size);
    hop.exactHeaders = true;
    runHop(hop, request, configuration, cancellation);
    hop.head.body = std::move(body);
    return hop.head;
}

} // namespace quill
