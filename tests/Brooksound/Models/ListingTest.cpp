#include <gtest/gtest.h>

#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/HubListing.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "FakeHub.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
using quill::testing::FakeHub;
using quill::testing::LoopbackRequest;
using quill::testing::LoopbackResponse;

namespace {

quill::HttpResponse withHeader(const std::string& name, const std::string& value) {
    quill::HttpResponse r;
    r.headers.add(name, value);
    return r;
}

const std::string kRepo = "Brookworks/list-coreml";

class ListingTest : public ::testing::Test {
protected:
    void SetUp() override { ModelRegistry::setBaseURL(hub.baseURL()); }
    void TearDown() override { ModelRegistry::setBaseURL(std::nullopt); }
    FakeHub hub;
    HubSession session;
};

ListingFilter all() {
    return [](const std::string&, bool) { return true; };
}

} // namespace

TEST(RetryAfterTest, Values) {
    double now = 1'800'000'000;
    auto at = [&](const char* v) { return parseRetryAfter(withHeader("Retry-After", v), now); };
    EXPECT_EQ(at("120"), 120);
    EXPECT_EQ(at("-5"), 0);
    EXPECT_EQ(at("1.5"), 1.5);
    EXPECT_EQ(at(" 3"), std::nullopt);
    EXPECT_EQ(at("soon"), std::nullopt);
    // 1800000060 is Fri, 15 Jan 2027 08:01:00 GMT.
    EXPECT_EQ(at("Fri, 15 Jan 2027 08:01:00 GMT"), 60);
    EXPECT_EQ(at("Fri, 15 Jan 2027 07:00:00 GMT"), 0);
    EXPECT_EQ(parseRetryAfter(quill::HttpResponse{}, now), std::nullopt);
}

TEST(NextPageTest, LinkHeaders) {
    auto next = [](const char* v) { return nextPageURL(withHeader("Link", v)); };
    EXPECT_EQ(next("<https://h.test/p2>; rel=\"next\""), "https://h.test/p2");
    EXPECT_EQ(next("<https://h.test/p2>; REL=NEXT"), "https://h.test/p2");
    EXPECT_EQ(next("<https://h.test/p2>; rel=\"prev next\""), "https://h.test/p2");
    EXPECT_EQ(next("<https://h.test/p0>; rel=\"prev\""), std::nullopt);
    EXPECT_EQ(next("<https://h.test/p0>; rel=\"prev\", <https://h.test/p2>; rel=\"next\""), "https://h.test/p2");
    EXPECT_EQ(nextPageURL(quill::HttpResponse{}), std::nullopt);
}

TEST(HtmlSniffTest, Bodies) {
    EXPECT_TRUE(looksLikeHTML("  \n<!DOCTYPE html><html>"));
    EXPECT_TRUE(looksLikeHTML("<HTML>"));
    EXPECT_TRUE(looksLikeHTML("<?xml version='1.0'?>"));
    EXPECT_TRUE(looksLikeHTML("\xff<html>") == false); // the replacement character comes first
    EXPECT_FALSE(looksLikeHTML("[{\"path\":\"a\"}]"));
    try {
        rejectHTMLPayload("   <body>" + std::string(200, 'x'), "sub");
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::htmlErrorResponse);
        EXPECT_EQ(e.snippet().size(), 100u);
        EXPECT_EQ(e.snippet().rfind("<body>", 0), 0u);
    }
    EXPECT_NO_THROW(rejectHTMLPayload("[]", "sub"));
}

TEST(TokenTest, EnvironmentOrder) {
    quill::testing::ScopedEnv a("HF_TOKEN", nullptr);
    quill::testing::ScopedEnv b("HUGGING_FACE_HUB_TOKEN", std::string(""));
    quill::testing::ScopedEnv c("HUGGINGFACEHUB_API_TOKEN", std::string("third"));
    EXPECT_EQ(hubAccessToken(), "");
    quill::testing::ScopedEnv d("HF_TOKEN", std::string("first"));
    EXPECT_EQ(hubAccessToken(), "first");
}

TEST_F(ListingTest, EntriesFoldersAndPaging) {
    hub.setPageSize(2);
    hub.addFile(kRepo, "main", "a.json", "{}");
    hub.addFile(kRepo, "main", "big.bin", "0123456789", true);
    hub.addFile(kRepo, "main", "M.mlmodelc/coremldata.bin", "cd");
    hub.addFile(kRepo, "main", "M.mlmodelc/weights/weight.bin", "w");
    hub.addFile(kRepo, "main", "skip/x.txt", "x");
    auto files = listTree(kRepo, "main", "", [](const std::string& p, bool dir) { return !(dir && p == "skip"); }, session);
    std::vector<std::string> paths;
    for (auto& f : files) paths.push_back(f.path);
    // Folders come first in each page of the fake hub; their files stand where the folder stood.
    EXPECT_EQ(paths, (std::vector<std::string>{"M.mlmodelc/weights/weight.bin", "M.mlmodelc/coremldata.bin", "a.json", "big.bin"}));
    auto big = std::find_if(files.begin(), files.end(), [](auto& f) { return f.path == "big.bin"; });
    ASSERT_NE(big, files.end());
    EXPECT_EQ(big->size, 10);
    ASSERT_TRUE(big->contentID);
    EXPECT_EQ(big->contentID->kind, RemoteFile::ContentID::Kind::lfsSHA256);
    EXPECT_EQ(big->contentID->value, FakeHub::sha256Hex("0123456789"));
    EXPECT_EQ(files[2].contentID->kind, RemoteFile::ContentID::Kind::gitBlobSHA1);
    EXPECT_GT(hub.requestsFor("cursor=").size(), 0u);
    EXPECT_EQ(hub.requestsFor("/tree/main/M.mlmodelc").size() >= 1, true);
    EXPECT_EQ(hub.requestsFor("/tree/main/skip").size(), 0u);
}

TEST_F(ListingTest, EntryParsing) {
    hub.onNext("/tree/", [](const LoopbackRequest&, LoopbackResponse& r) {
        r.body = R"([{"path":"a.bin","type":"file","size":10,"oid":"x","lfs":{"oid":"y","size":10}},
                     {"path":"b.bin","type":"file","oid":"x"},
                     {"path":"c.bin","type":"file","size":3,"lfs":"weird"},
                     {"type":"file","size":1},
                     {"path":"link","type":"symlink"}])";
    });
    auto files = listTree(kRepo, "main", "", all(), session);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0], (RemoteFile{"a.bin", 10, RemoteFile::ContentID{RemoteFile::ContentID::Kind::lfsSHA256, "y"}}));
    EXPECT_EQ(files[1], (RemoteFile{"b.bin", -1, RemoteFile::ContentID{RemoteFile::ContentID::Kind::gitBlobSHA1, "x"}}));
    EXPECT_EQ(files[2], (RemoteFile{"c.bin", 3, std::nullopt}));
}

TEST_F(ListingTest, FailureAnswers) {
    hub.addFile(kRepo, "main", "a.json", "{}");
    hub.onNext("/tree/", [](const LoopbackRequest&, LoopbackResponse& r) { r = LoopbackResponse::text(429, "[]"); });
    try {
        listTree(kRepo, "main", "sub", all(), session);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.message(), "Rate limited while listing files in sub (HTTP 429)");
    }
    hub.onNext("/tree/", [](const LoopbackRequest&, LoopbackResponse& r) { r = LoopbackResponse::text(503, "[]"); });
    try {
        listTree(kRepo, "main", "", all(), session);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.message(), "Rate limited while listing files (HTTP 503)");
    }
    hub.onNext("/tree/", [](const LoopbackRequest&, LoopbackResponse& r) {
        r = LoopbackResponse::text(404, "<!DOCTYPE html><title>404</title>", "text/html");
    });
    try {
        listTree(kRepo, "main", "", all(), session);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::htmlErrorResponse);
        EXPECT_EQ(e.path(), "");
    }
    hub.onNext("/tree/", [](const LoopbackRequest&, LoopbackResponse& r) {
        r = LoopbackResponse::text(401, "{\"error\":\"unauthorized\"}", "application/json");
    });
    try {
        listTree(kRepo, "main", "", all(), session);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::invalidResponse);
    }
    hub.onNext("/tree/", [](const LoopbackRequest&, LoopbackResponse& r) { r.body = "[{"; });
    EXPECT_THROW(listTree(kRepo, "main", "", all(), session), nlohmann::json::parse_error);
}

TEST_F(ListingTest, RepeatedCursorStopsWithWhatWasFound) {
    quill::testing::LogCapture logs;
    hub.addFile(kRepo, "main", "a.json", "{}");
    hub.onNext("/tree/", [&](const LoopbackRequest& req, LoopbackResponse& r) {
        r.headers.emplace_back("Link", "<" + hub.baseURL() + req.target + ">; rel=\"next\"");
    });
    hub.onNext("/tree/", [&](const LoopbackRequest& req, LoopbackResponse& r) {
        r.headers.emplace_back("Link", "<" + hub.baseURL() + req.target + ">; rel=\"next\"");
    });
    auto files = listTree(kRepo, "main", "", all(), session);
    EXPECT_EQ(files.size(), 1u);
    EXPECT_TRUE(logs.contains("Pagination cursor for repo root repeats "));
    EXPECT_TRUE(logs.contains("stopping after 1 page(s)."));
}

TEST_F(ListingTest, TokenIsNotSentToAnotherHostsPage) {
    quill::testing::ScopedEnv token("HF_TOKEN", std::string("secret"));
    quill::testing::LoopbackHttpServer other([](const LoopbackRequest&) {
        return LoopbackResponse::text(200, R"([{"path":"z.bin","type":"file","size":1}])", "application/json");
    });
    hub.addFile(kRepo, "main", "a.json", "{}");
    hub.onNext("/tree/", [&](const LoopbackRequest&, LoopbackResponse& r) {
        r.headers.emplace_back("Link", "<" + other.baseURL() + "/page2>; rel=\"next\"");
    });
    auto files = listTree(kRepo, "main", "", all(), session);
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(hub.requestsFor("/tree/").at(0).header("Authorization"), "Bearer secret");
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].header("Authorization"), std::nullopt);
}

TEST_F(ListingTest, SelectedFilesAndOffline) {
    hub.addFile(kRepo, "main", "a.json", "{}");
    hub.addFile(kRepo, "main", "b.json", "{}");
    hub.addFile(kRepo, "main", "d/c.json", "{}");
    auto files = listSelectedFiles(kRepo, "main", "", {"b.json", "d/c.json"}, session);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "b.json");
    ModelHub::setOfflineMode(true);
    try {
        listTree(kRepo, "main", "", all(), session);
        ADD_FAILURE();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.operation(), "listTree(/api/models/Brookworks/list-coreml/tree/main)");
    }
    ModelHub::setOfflineMode(false);
}
