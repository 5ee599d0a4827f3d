#include "QuillmereApp/Shell/AppcastFeed.hpp"

#include "Platform/Concurrency/Executors.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Net/Url.hpp"
#include "QuillmereApp/Transcription/BlockingCall.hpp"

namespace quillmere {

#ifndef QUILL_APPCAST_URL
#define QUILL_APPCAST_URL ""
#endif

std::string configuredAppcastURL() {
    return QUILL_APPCAST_URL;
}

bool isAllowedFeedURL(const std::string& url) {
    const auto parts = quill::parseUrl(url);
    if (!parts) return false;
    return parts->scheme == "https" || (parts->scheme == "http" && quill::isLoopbackHost(parts->host));
}

namespace {

std::string redirectTarget(const std::string& from, const std::string& location) {
    if (!location.starts_with("/") || location.starts_with("//")) return location;
    const auto parts = quill::parseUrl(from);
    if (!parts) return location;
    const bool ipv6 = parts->host.find(':') != std::string::npos;
    return parts->scheme + "://" + (ipv6 ? "[" + parts->host + "]" : parts->host) + ":" + std::to_string(parts->port) +
           location;
}

} // namespace

std::string fetchAppcastFeed(const std::string& url, quill::HttpCancellation* cancellation) {
    std::string current = url;
    quill::HttpSessionConfiguration session;
    // Redirects are followed here, so that each target passes the same check.
    session.followRedirects = false;
    session.connectTimeoutSeconds = appcastTimeLimitSeconds;
    for (int redirects = 0;; ++redirects) {
        if (!isAllowedFeedURL(current))
            throw AppcastFeedError("The update feed must use https: " + current);
        quill::HttpRequest request;
        request.url = current;
        request.timeoutSeconds = appcastTimeLimitSeconds;
        std::string body;
        bool tooLarge = false;
        quill::HttpStreamDelegate delegate;
        delegate.onResponse = [](const quill::HttpResponse&) { return true; };
        delegate.onData = [&](const char* data, std::size_t size) {
            if (body.size() + size > appcastSizeLimit) {
                tooLarge = true;
                return false;
            }
            body.append(data, size);
            return true;
        };
        quill::HttpResponse head;
        try {
            head = quill::httpStream(request, session, delegate, cancellation);
        } catch (const quill::HttpError& error) {
            if (tooLarge) throw AppcastFeedError("The update feed is larger than 1 MiB.");
            if (error.code() == quill::HttpErrorCode::cancelled) throw AppcastFeedError("The update check timed out.");
            throw AppcastFeedError(std::string("The update feed could not be read: ") + error.what());
        }
        if (head.statusCode >= 300 && head.statusCode < 400) {
            const auto location = head.headers.value("Location");
            if (!location) throw AppcastFeedError("The update feed redirected without a target.");
            if (redirects >= appcastMaxRedirects) throw AppcastFeedError("The update feed redirected too often.");
            current = redirectTarget(current, *location);
            continue;
        }
        if (head.statusCode != 200)
            throw AppcastFeedError("The update feed answered with status " + std::to_string(head.statusCode) + ".");
        return body;
    }
}

asio::awaitable<std::string> loadAppcastFeed(std::string url, std::shared_ptr<quill::Clock> clock) {
    auto cancellation = std::make_shared<quill::HttpCancellation>();
    auto timer = quill::spawn([clock, cancellation]() -> asio::awaitable<void> {
        co_await clock->sleepSeconds(appcastTimeLimitSeconds);
        cancellation->cancel();
    });
    auto work = [url, cancellation](std::stop_token stop) {
        std::stop_callback bridge(stop, [&] { cancellation->cancel(); });
        return fetchAppcastFeed(url, cancellation.get());
    };
    std::exception_ptr failure;
    std::string body;
    try {
        body = co_await awaitBlockingCall(std::move(work));
    } catch (...) {
        failure = std::current_exception();
    }
    timer.cancel();
    if (failure) std::rethrow_exception(failure);
    co_return body;
}

} // namespace quillmere
