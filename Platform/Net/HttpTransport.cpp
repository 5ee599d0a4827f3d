#include "Platform/Net/HttpTransport.hpp"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>

#include <arpa/inet.h>
#include <curl/curl.h>

namespace quill {
namespace {

void ensureCurlInitialized() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

size_t readBody(char* buffer, size_t size, size_t count, void* user) {
    return std::fread(buffer, 1, size * count, static_cast<std::FILE*>(user));
}

size_t collectBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

struct Activity {
    curl_off_t uploaded;
    curl_off_t downloaded;
    std::chrono::steady_clock::time_point last;
};

int noteActivity(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* activity = static_cast<Activity*>(user);
    if (uploaded != activity->uploaded || downloaded != activity->downloaded) {
        activity->uploaded = uploaded;
        activity->downloaded = downloaded;
        activity->last = std::chrono::steady_clock::now();
    }
    return 0;
}

bool hasControlCharacter(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

std::string urlHost(const std::string& url) {
    std::string host;
    CURLU* handle = curl_url();
    if (!handle) return host;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* part = nullptr;
        if (curl_url_get(handle, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
            host = part;
            curl_free(part);
        }
    }
    curl_url_cleanup(handle);
    return host;
}

} // namespace

bool isLoopbackHost(std::string_view host) {
    std::string h(host);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    for (auto& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!h.empty() && h.back() == '.') h.pop_back();
    if (h == "localhost" || (h.size() > 10 && h.ends_with(".localhost"))) return true;
    in_addr v4{};
    if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

HttpResponse uploadFile(const HttpRequest& request, const std::filesystem::path& bodyFile, std::stop_token stop) {
    using Code = HttpTransportError::Code;
    ensureCurlInitialized();
    if (stop.stop_requested()) throw HttpTransportError(Code::cancelled, "The request was cancelled.");

    std::unique_ptr<std::FILE, FileCloser> body(std::fopen(bodyFile.c_str(), "rb"));
    if (!body) throw HttpTransportError(Code::failed, "The request body could not be read.");
    std::error_code sizeError;
    const auto bodySize = std::filesystem::file_size(bodyFile, sizeError);
    if (sizeError) throw HttpTransportError(Code::failed, "The request body could not be read.");

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) throw HttpTransportError(Code::failed, "The network layer could not be started.");

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto append = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) throw HttpTransportError(Code::failed, "The network layer ran out of memory.");
        headers.release();
        headers.reset(next);
    };
    for (const auto& [name, value] : request.headers) {
        // A line break in a header would let its value smuggle further headers.
        if (name.empty() || hasControlCharacter(name) || hasControlCharacter(value) ||
            name.find(':') != std::string::npos) {
            throw HttpTransportError(Code::failed, "A request header is malformed.");
        }
        append(name + ": " + value);
    }
    // Only the headers asked for: drop curl's own Accept, form Content-Type and 100-continue handshake.
    auto asked = [&](std::string_view header) {
        return std::any_of(request.headers.begin(), request.headers.end(), [&](const auto& h) {
            return h.first.size() == header.size() &&
                   std::equal(h.first.begin(), h.first.end(), header.begin(), [](char a, char b) {
                       return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                   });
        });
    };
    if (!asked("Accept")) append("Accept:");
    if (!asked("Content-Type")) append("Content-Type:");
    append("Expect:");

    std::string responseBody;
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(e, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(e, CURLOPT_READDATA, body.get());
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodySize));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &responseBody);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
    const long timeoutMs = std::max<long>(1, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    // The time-out is an idle limit: any byte sent or received restarts it.
    Activity activity{0, 0, std::chrono::steady_clock::now()};
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, noteActivity);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &activity);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    if (isLoopbackHost(urlHost(request.url))) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");

    curl_multi_add_handle(multi.get(), e);
    std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });

    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi.get(), &running);
        if (mc != CURLM_OK) {
            curl_multi_remove_handle(multi.get(), e);
            throw HttpTransportError(Code::failed, curl_multi_strerror(mc));
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE) {
                result = message->data.result;
                done = true;
            }
        }
        if (done) break;
        if (stop.stop_requested()) {
            curl_multi_remove_handle(multi.get(), e);
            throw HttpTransportError(Code::cancelled, "The request was cancelled.");
        }
        if (std::chrono::steady_clock::now() - activity.last > request.timeout) {
            curl_multi_remove_handle(multi.get(), e);
            throw HttpTransportError(Code::failed, "The request timed out.");
        }
        curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
        if (stop.stop_requested()) {
            curl_multi_remove_handle(multi.get(), e);
            throw HttpTransportError(Code::cancelled, "The request was cancelled.");
        }
    }
    curl_multi_remove_handle(multi.get(), e);

    if (result != CURLE_OK) {
        std::string description = errorText[0] ? errorText : curl_easy_strerror(result);
        while (!description.empty() && (description.back() == '\n' || description.back() == ' ')) description.pop_back();
        if (result == CURLE_OPERATION_TIMEDOUT) description = "The request timed out. (" + description + ")";
        throw HttpTransportError(Code::failed, description);
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    return HttpResponse{static_cast<int>(status), std::move(responseBody)};
}

} // namespace quill
