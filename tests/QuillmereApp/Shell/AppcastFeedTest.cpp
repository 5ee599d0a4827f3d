#include <gtest/gtest.h>

#include "ShellFixtures.hpp"

#include "Platform/Concurrency/Task.hpp"
#include "QuillmereApp/Shell/AppcastFeed.hpp"
#include "Support/LoopbackHttpServer.hpp"

using namespace quillmere;
using quill::testing::LoopbackHttpServer;
using quill::testing::LoopbackRequest;
using quill::testing::LoopbackResponse;

namespace {

LoopbackResponse redirect(std::string location) {
    LoopbackResponse response = LoopbackResponse::text(302, "");
    response.headers.emplace_back("Location", std::move(location));
    return response;
}

std::string failure(const std::string& url) {
    return shelltest::feedFailure([&] { fetchAppcastFeed(url); });
}

} // namespace

TEST(AppcastFeedTest, OnlyHttpsOrLoopbackHttp) {
    const std::vector<std::pair<std::string, bool>> rows{
        {"https://updates.quillmere.invalid/appcast.xml", true},
        {"http://127.0.0.1:8080/appcast.xml", true},
        {"http://localhost/appcast.xml", true},
        {"http://[::1]/appcast.xml", true},
        {"http://updates.quillmere.invalid/appcast.xml", false},
        {"ftp://127.0.0.1/appcast.xml", false},
        {"file:///etc/passwd", false},
        {"not a url", false},
    };
    for (const auto& [url, allowed] : rows) EXPECT_EQ(isAllowedFeedURL(url), allowed) << url;
    EXPECT_EQ(configuredAppcastURL(), "") << "this build has no feed unless one is configured";
    EXPECT_EQ(failure("http://updates.quillmere.invalid/appcast.xml"),
              "The update feed must use https: http://updates.quillmere.invalid/appcast.xml");
}

TEST(AppcastFeedTest, FollowsUpToThreeRedirectsEachChecked) {
    LoopbackHttpServer server([](const LoopbackRequest& request) {
        const auto& path = request.path;
        if (path == "/appcast.xml") return LoopbackResponse::text(200, "<rss/>", "application/xml");
        if (path.starts_with("/hop")) {
            const int left = std::stoi(path.substr(4));
            return redirect(left == 0 ? "/appcast.xml" : "/hop" + std::to_string(left - 1));
        }
        if (path == "/away") return redirect("http://updates.quillmere.invalid/appcast.xml");
        if (path == "/nowhere") return LoopbackResponse::text(302, "");
        return LoopbackResponse::text(404, "");
    });
    const auto base = server.baseURL();
    EXPECT_EQ(fetchAppcastFeed(base + "/appcast.xml"), "<rss/>");
    EXPECT_EQ(fetchAppcastFeed(base + "/hop2"), "<rss/>") << "three redirects";
    EXPECT_EQ(failure(base + "/hop3"), "The update feed redirected too often.");
    EXPECT_EQ(failure(base + "/away"), "The update feed must use https: http://updates.quillmere.invalid/appcast.xml");
    EXPECT_EQ(failure(base + "/nowhere"), "The update feed redirected without a target.");
    EXPECT_EQ(failure(base + "/missing"), "The update feed answered with status 404.");
}

TEST(AppcastFeedTest, ABodyOverOneMebibyteIsRefused) {
    for (const std::int64_t length : {std::int64_t(appcastSizeLimit), std::int64_t(appcastSizeLimit) + 1}) {
        LoopbackHttpServer server([length](const LoopbackRequest&) {
            LoopbackResponse response;
            response.generatedLength = length;
            response.generate = [](std::int64_t, char* out, std::size_t size) { std::fill(out, out + size, 'x'); };
            return response;
        });
        if (length == std::int64_t(appcastSizeLimit)) {
            EXPECT_EQ(fetchAppcastFeed(server.baseURL() + "/appcast.xml").size(), appcastSizeLimit);
        } else {
            EXPECT_EQ(failure(server.baseURL() + "/appcast.xml"), "The update feed is larger than 1 MiB.");
        }
    }
}

TEST(AppcastFeedTest, GivesUpAfterFifteenSecondsOnTheClock) {
    LoopbackHttpServer server([](const LoopbackRequest&) {
        LoopbackResponse response = LoopbackResponse::text(200, std::string(4096, 'x'));
        response.stallAfterBytes = 10;
        return response;
    });
    auto clock = std::make_shared<quill::VirtualClock>();
    auto task = quill::spawn([url = server.baseURL() + "/appcast.xml", clock]() -> asio::awaitable<std::string> {
        co_return co_await loadAppcastFeed(url, clock);
    });
    ASSERT_TRUE(server.waitForStall());
    ASSERT_TRUE(clock->waitForSleepers(1));
    clock->advanceBy(std::chrono::milliseconds(14'999));
    EXPECT_FALSE(task.isDone());
    clock->advanceBy(std::chrono::milliseconds(1));
    try {
        task.get();
        ADD_FAILURE() << "no failure";
    } catch (const AppcastFeedError& error) {
        EXPECT_STREQ(error.what(), "The update check timed out.");
    }
    server.releaseStalls();
}
