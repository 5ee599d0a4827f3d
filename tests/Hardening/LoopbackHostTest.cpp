#include <gtest/gtest.h>

#include "Platform/Net/Http.hpp"
#include "Platform/Net/Url.hpp"
#include "Support/LoopbackHttpServer.hpp"

using quill::isLoopbackHost;
using quill::isLoopbackName;

// A host counted as this computer gets plain-http keys and bypasses the proxy, so every spelling the
// resolver would send elsewhere must not count.
TEST(LoopbackHostTest, SpellingsTable) {
    struct Case {
        const char* host;
        bool loopback;
        bool name; // must be pinned to the loopback addresses when connected to
    };
    const Case cases[] = {
        {"localhost", true, true},
        {"LOCALHOST", true, true},
        {"api.localhost", true, true},
        {"X.LocalHost", true, true},
        {"localhost.", false, false},
        {"LOCALHOST.", false, false},
        {"x.localhost.", false, false},
        {"localhost..", false, false},
        {"127.0.0.1.", false, false},
        {"localhost.example.com", false, false},
        {"localhostx", false, false},
        {".localhost", false, false},
        {"127.0.0.1", true, false},
        {"127.255.1.2", true, false},
        {"127.1", true, false},
        {"0x7f.1", true, false},
        {"0177.0.0.1", true, false},
        {"2130706433", true, false},
        {"128.0.0.1", false, false},
        {"0x80.1", false, false},
        {"0.0.0.0", false, false},
        {"10.0.0.1", false, false},
        {"::1", true, false},
        {"[::1]", true, false},
        {"[0:0:0:0:0:0:0:1]", true, false},
        {"::ffff:127.0.0.1", true, false},
        {"[::ffff:127.0.0.1]", true, false},
        {"::ffff:10.0.0.1", false, false},
        {"::", false, false},
        {"[::]", false, false},
        {"::2", false, false},
        {"", false, false},
        {"[]", false, false},
        {"example.com", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.host;
        EXPECT_EQ(isLoopbackName(c.host), c.name) << c.host;
    }
}

// Names under "localhost" reach this computer's server without asking any resolver.
TEST(LoopbackHostTest, LoopbackNamesConnectToThisComputer) {
    quill::testing::LoopbackHttpServer server(
        [](const quill::testing::LoopbackRequest&) { return quill::testing::LoopbackResponse::text(200, "here"); });
    for (const std::string host : {"localhost", "models.localhost", "MODELS.LOCALHOST"}) {
        quill::HttpRequest request;
        request.url = "http://" + host + ":" + std::to_string(server.port()) + "/probe";
        request.timeoutSeconds = 30;
        auto response = quill::httpSend(request);
        EXPECT_EQ(response.statusCode, 200) << host;
        EXPECT_EQ(response.body, "here") << host;
    }
}
