#include <cerrno>
#include <curl/curl.h>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>

#include <gtest/gtest.h>

#include "Platform/Net/Http.hpp"
#include "Platform/Net/Url.hpp"
#include "Support/LoopbackHttpServer.hpp"
#include "Support/TempDir.hpp"
#include "UploadServer.hpp"

using namespace quill;
using quill::testing::LoopbackHttpServer;
using quill::testing::LoopbackRequest;
using quill::testing::LoopbackResponse;
using quill::testing::UploadServer;
using quill::testing::patternBytes;
using quill::testing::uploadError;
using quill::testing::uploadRequest;
using quill::testing::writeBodyFile;
using namespace std::chrono_literals;

TEST(HttpTest, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
    LoopbackHttpServer server([](const LoopbackRequest& r) {
        auto res = LoopbackResponse::text(201, r.method + " " + r.header("X-Test").value_or("-"), "text/plain");
        res.headers.emplace_back("X-Reply", "yes");
        return res;
    });
    HttpRequest request;
    request.method = "POST";
    request.url = server.baseURL() + "/upload?x=1";
    request.headers.set("X-Test", "hello");
    request.body = "payload";
    auto response = httpSend(request);
    EXPECT_EQ(response.statusCode, 201);
    EXPECT_EQ(response.body, "POST hello");
    EXPECT_EQ(response.headers.value("x-reply"), "yes");
    EXPECT_EQ(response.expectedContentLength, 10);
    EXPECT_EQ(server.requests().at(0).target, "/upload?x=1");
}

TEST(HttpTest, RedirectsAreFollowedAndLoopsEnd) {
    LoopbackHttpServer server([](const LoopbackRequest& r) {
        auto res = LoopbackResponse::text(302, "");
        res.headers.emplace_back("Location", r.path == "/loop" ? "/loop" : "/final");
        if (r.path == "/final") return LoopbackResponse::text(200, "done");
        return res;
    });
    HttpRequest request;
    request.url = server.baseURL() + "/start";
    auto response = httpSend(request);
    EXPECT_EQ(response.body, "done");
    EXPECT_EQ(response.url, server.baseURL() + "/final");
    request.url = server.baseURL() + "/loop";
    try {
        httpSend(request);
        FAIL();
    } catch (const HttpError& e) {
        EXPECT_EQ(e.code(), HttpErrorCode::tooManyRedirects);
    }
}

TEST(HttpTest, TransportFailuresAreClassified) {
    int port;
    {
        LoopbackHttpServer closed;
        port = closed.port();
    }
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    try {
        httpSend(request);
        FAIL();
    } catch (const HttpError& e) {
        EXPECT_EQ(e.code(), HttpErrorCode::cannotConnectToHost);
    }
    request.url = "no url at all";
    try {
        httpSend(request);
        FAIL();
    } catch (const HttpError& e) {
        EXPECT_EQ(e.code(), HttpErrorCode::badURL);
    }
}

TEST(HttpTest, DelegateRefusingDataAborts) {
    LoopbackHttpServer server([](const LoopbackRequest&) { return LoopbackResponse::text(200, std::string(100000, 'x')); });
    HttpRequest request;
    request.url = server.baseURL() + "/";
    HttpStreamDelegate delegate;
    delegate.onData = [](const char*, std::size_t) { return false; };
    try {
        httpStream(request, {}, delegate);
        FAIL();
    } catch (const HttpError& e) {
        EXPECT_EQ(e.code(), HttpErrorCode::aborted);
    }
}

TEST(UrlTest, PartsOriginsAndEncoding) {
    auto u = parseUrl("HTTPS://Hub.Example:8443/a/b?c=d");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->host, "hub.example");
    EXPECT_EQ(u->port, 8443);
    EXPECT_EQ(u->path, "/a/b");
    EXPECT_EQ(u->query, "c=d");
    EXPECT_FALSE(u->sameOrigin(*parseUrl("https://hub.example/a")));
    EXPECT_TRUE(parseUrl("https://hub.example/a")->sameOrigin(*parseUrl("https://hub.example:443/b")));
    EXPECT_FALSE(parseUrl("http://a b/"));
    EXPECT_EQ(resolveUrl("http://h/x/y", "../z"), "http://h/z");
    EXPECT_EQ(percentEncodePath("dir/a b#1%.json"), "dir/a%20b%231%25.json");
}

TEST(HttpUploadTest, FileArrivesByteExactWithOnlyTheGivenHeadersInOrder) {
    quill::testing::TempDir dir;
    const std::string bytes = patternBytes(3 * 1024 * 1024 + 17); // many read buffers' worth
    const auto file = writeBodyFile(dir, bytes);
    struct Case {
        const char* name;
        std::string reply;
        int status;
        std::string body;
    };
    const std::vector<Case> cases{
        {"answer", "HTTP/1.1 201 Created\r\nContent-Length: 4\r\nConnection: close\r\n\r\ndone", 201, "done"},
        {"redirect is the answer",
         "HTTP/1.1 307 Temporary Redirect\r\nLocation: /elsewhere\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved",
         307, "moved"},
    };
    for (const auto& c : cases) {
        UploadServer server({.reply = c.reply});
        HttpRequest request = uploadRequest(server);
        request.headers.add("X-B", "2");
        request.headers.add("Content-Type", "application/octet-stream");
        request.headers.add("x-a", "1");
        request.headers.add("Authorization", "Bearer k");
        HttpSessionConfiguration configuration;
        configuration.httpProxy = "127.0.0.1:1"; // nothing listens there: a loopback host must not use it

        auto response = httpUpload(request, file, configuration);

        EXPECT_EQ(response.statusCode, c.status) << c.name;
        EXPECT_EQ(response.body, c.body) << c.name;
        const std::string received = server.body();
        EXPECT_EQ(received.size(), bytes.size()) << c.name;
        EXPECT_TRUE(received == bytes) << c.name;
        EXPECT_EQ(server.head(), "POST /up?x=1 HTTP/1.1\r\nHost: " + server.baseURL().substr(7) +
                                     "\r\nX-B: 2\r\nContent-Type: application/octet-stream\r\nx-a: 1\r\n"
                                     "Authorization: Bearer k\r\nContent-Length: " + std::to_string(bytes.size()) +
                                     "\r\n\r\n")
            << c.name;
    }
}

TEST(HttpUploadTest, RefusedBeforeAnythingIsSent) {
    quill::testing::TempDir dir;
    const auto file = writeBodyFile(dir, "payload");
    UploadServer server({});
    struct Case {
        const char* name;
        std::function<void(HttpRequest&, std::filesystem::path&)> change;
        HttpErrorCode code;
    };
    const std::vector<Case> cases{
        {"missing body file", [&](HttpRequest&, std::filesystem::path& f) { f = dir / "missing"; }, HttpErrorCode::other},
        {"folder as body", [&](HttpRequest&, std::filesystem::path& f) { f = dir.path(); }, HttpErrorCode::other},
        {"other scheme", [&](HttpRequest& r, std::filesystem::path&) { r.url = "ftp" + r.url.substr(4); }, HttpErrorCode::badURL},
        {"header with a line break", [](HttpRequest& r, std::filesystem::path&) { r.headers.add("X-Bad", "a\r\nX-Injected: 1"); },
         HttpErrorCode::other},
        {"header name with a colon", [](HttpRequest& r, std::filesystem::path&) { r.headers.add("X:Bad", "a"); },
         HttpErrorCode::other},
    };
    for (const auto& c : cases) {
        HttpRequest request = uploadRequest(server);
        auto body = file;
        c.change(request, body);
        EXPECT_EQ(uploadError(request, body), c.code) << c.name;
    }
    HttpCancellation cancelled;
    cancelled.cancel();
    EXPECT_EQ(uploadError(uploadRequest(server), file, {}, &cancelled), HttpErrorCode::cancelled);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(server.connected());
}

TEST(HttpUploadTest, CancellationFromAnotherThreadStopsAnUploadMidway) {
    quill::testing::TempDir dir;
    const std::size_t size = 64 * 1024 * 1024;
    const auto file = writeBodyFile(dir, patternBytes(size));
    UploadServer server({.stopReadingAfter = 256 * 1024});
    HttpCancellation cancellation;
    auto call = std::async(std::launch::async, [&] { return uploadError(uploadRequest(server), file, {}, &cancellation); });
    ASSERT_TRUE(server.waitForBodyBytes(256 * 1024));
    const auto cancelledAt = std::chrono::steady_clock::now();
    cancellation.cancel();
    ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(call.get(), HttpErrorCode::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 1s);
    EXPECT_LT(server.body().size(), size);
}

TEST(UrlTest, LoopbackHosts) {
    for (const char* host : {"localhost", "LOCALHOST", "api.localhost", "127.0.0.1", "127.255.1.2", "::1", "[::1]"})
        EXPECT_TRUE(isLoopbackHost(host)) << host;
    for (const char* host : {"", "example.com", "localhost.example.com", "LOCALHOST.", "128.0.0.1", "10.0.0.1", "::2", "[::]", "0.0.0.0"})
        EXPECT_FALSE(isLoopbackHost(host)) << host;
}

TEST(HttpUploadTest, EnvironmentProxyIsUsedWhenAskedFor) {
    LoopbackHttpServer proxy([](const LoopbackRequest&) { return LoopbackResponse::text(200, "via proxy"); });
    quill::testing::ScopedEnv httpProxy("http_proxy", proxy.baseURL());
    quill::testing::ScopedEnv noProxy("no_proxy", nullptr);
    quill::testing::TempDir dir;
    const auto file = writeBodyFile(dir, "payload");
    HttpRequest request;
    request.method = "POST";
    request.url = "http://transcribe.example/v1/x";
    HttpSessionConfiguration configuration;
    configuration.environmentProxies = true;

    auto response = httpUpload(request, file, configuration);

    EXPECT_EQ(response.body, "via proxy");
    ASSERT_EQ(proxy.requestCount(), 1u);
    EXPECT_EQ(proxy.requests().at(0).target, "http://transcribe.example/v1/x");
}

TEST(HttpErrorTest, LibcurlResultsMapOntoTheTransportErrors) {
    struct Case {
        CURLcode result;
        long osErrno;
        HttpErrorCode code;
    };
    const Case cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, 0, HttpErrorCode::cannotFindHost},
        {CURLE_COULDNT_RESOLVE_PROXY, 0, HttpErrorCode::dnsLookupFailed},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, HttpErrorCode::cannotConnectToHost},
        {CURLE_COULDNT_CONNECT, 0, HttpErrorCode::cannotConnectToHost},
        {CURLE_COULDNT_CONNECT, ENETUNREACH, HttpErrorCode::notConnectedToInternet},
        {CURLE_COULDNT_CONNECT, ENETDOWN, HttpErrorCode::notConnectedToInternet},
        {CURLE_INTERFACE_FAILED, 0, HttpErrorCode::notConnectedToInternet},
        {CURLE_COULDNT_CONNECT, EADDRNOTAVAIL, HttpErrorCode::resourceUnavailable},
        {CURLE_AGAIN, 0, HttpErrorCode::resourceUnavailable},
        {CURLE_OPERATION_TIMEDOUT, 0, HttpErrorCode::timedOut},
        {CURLE_PEER_FAILED_VERIFICATION, 0, HttpErrorCode::secureConnectionFailed},
        {CURLE_SSL_PINNEDPUBKEYNOTMATCH, 0, HttpErrorCode::secureConnectionFailed},
        {CURLE_RECV_ERROR, 0, HttpErrorCode::networkConnectionLost},
        {CURLE_PARTIAL_FILE, 0, HttpErrorCode::networkConnectionLost},
        {CURLE_URL_MALFORMAT, 0, HttpErrorCode::badURL},
        {CURLE_TOO_MANY_REDIRECTS, 0, HttpErrorCode::tooManyRedirects},
        {CURLE_ABORTED_BY_CALLBACK, 0, HttpErrorCode::cancelled},
        {CURLE_BAD_CONTENT_ENCODING, 0, HttpErrorCode::other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(httpErrorCodeFor(int(c.result), c.osErrno), c.code) << curl_easy_strerror(c.result) << " " << c.osErrno;
}
