#include <gtest/gtest.h>

#include "Platform/Net/Http.hpp"
#include "Platform/Net/Url.hpp"
#include "Support/LoopbackHttpServer.hpp"

using namespace quill;
using quill::testing::LoopbackHttpServer;
using quill::testing::LoopbackRequest;
using quill::testing::LoopbackResponse;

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
