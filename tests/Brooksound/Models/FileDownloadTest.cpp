#include <gtest/gtest.h>

#include <fstream>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>

#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/FileDownload.hpp"
#include "Brooksound/Models/HubListing.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/RetryPolicy.hpp"
#include "FakeHub.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
namespace fs = std::filesystem;
using quill::testing::FakeHub;
using quill::testing::LoopbackRequest;
using quill::testing::LoopbackResponse;

namespace {

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

std::string pattern(std::size_t n, char seed = 'a') {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = char(seed + i % 23);
    return s;
}

const std::string kRepo = "Brookworks/test-coreml";

// Bytes the download has written, to wait on from the test thread.
class BytesSeen {
public:
    ByteProgressCallback callback() {
        return [this](std::int64_t written, std::int64_t) {
            std::lock_guard lock(mutex_);
            written_ = written;
            cv_.notify_all();
        };
    }
    bool waitFor(std::int64_t bytes) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return written_ >= bytes; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::int64_t written_ = 0;
};

class FileDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ModelRegistry::setBaseURL(hub.baseURL());
        session.clock = clock;
        content = pattern(5000);
        hub.addFile(kRepo, "main", "weights.bin", content);
        partial = dir / "weights.bin.partial";
        validator = dir / "weights.bin.partial.etag";
    }
    void TearDown() override { ModelRegistry::setBaseURL(std::nullopt); }

    quill::HttpRequest request(const std::string& path = "weights.bin") {
        quill::HttpRequest r;
        r.url = ModelRegistry::resolveURL(kRepo, path, "main");
        r.timeoutSeconds = 30;
        authorizeForHub(r);
        return r;
    }

    fs::path attempt(std::int64_t expected, int n = 1, std::optional<std::string> sha = std::nullopt) {
        return downloadFileAttempt(n, "weights.bin", request(), partial, validator, expected, 0, 0, session, {}, sha);
    }

    FakeHub hub;
    quill::testing::TempDir dir;
    std::shared_ptr<quill::VirtualClock> clock = std::make_shared<quill::VirtualClock>();
    HubSession session;
    std::string content;
    fs::path partial, validator;
};

} // namespace

TEST_F(FileDownloadTest, FreshDownloadIsValidatedAndDropsItsValidator) {
    auto result = attempt(5000);
    EXPECT_EQ(result, partial);
    EXPECT_EQ(readFile(partial), content);
    EXPECT_FALSE(fs::exists(validator));
    auto reqs = hub.requestsFor("/resolve/");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_FALSE(reqs[0].header("Range"));
}

TEST_F(FileDownloadTest, BrokenTransferResumesWithRangeAndIfRange) {
    quill::testing::LogCapture logs;
    hub.onNext("/resolve/", [](const LoopbackRequest&, LoopbackResponse& r) { r.closeAfterBytes = 1000; });
    std::vector<std::int64_t> progress;
    try {
        downloadFileAttempt(1, "weights.bin", request(), partial, validator, 5000, 0, 0, session,
                            [&](std::int64_t w, std::int64_t) { progress.push_back(w); });
        FAIL() << "the transfer should break";
    } catch (const quill::HttpError& e) {
        EXPECT_TRUE(RetryPolicy::isTransient(std::current_exception())) << e.what();
    }
    EXPECT_EQ(fs::file_size(partial), 1000u);
    EXPECT_EQ(readFile(validator), "\"etag-1\"");

    auto result = attempt(5000, 2);
    EXPECT_EQ(readFile(result), content);
    auto reqs = hub.requestsFor("/resolve/");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].header("Range"), "bytes=1000-");
    EXPECT_EQ(reqs[1].header("If-Range"), "\"etag-1\"");
    EXPECT_TRUE(logs.contains("Resuming weights.bin from byte 1000 (attempt 2)"));
    EXPECT_FALSE(fs::exists(validator));
}

TEST_F(FileDownloadTest, ValidatorIsTrimmedBeforeUse) {
    writeFile(partial, content.substr(0, 1000));
    writeFile(validator, "\"etag-1\"\n");
    attempt(5000);
    EXPECT_EQ(hub.requestsFor("/resolve/").at(0).header("If-Range"), "\"etag-1\"");
    EXPECT_EQ(readFile(partial), content);
}

TEST_F(FileDownloadTest, FullAnswerToARangeRequestRestartsTheFile) {
    writeFile(partial, std::string(1000, 'X')); // bytes of an older version
    writeFile(validator, "\"old-etag\"");
    std::vector<std::int64_t> progress;
    auto result = downloadFileAttempt(1, "weights.bin", request(), partial, validator, 5000, 0, 0, session,
                                      [&](std::int64_t w, std::int64_t total) {
                                          progress.push_back(w);
                                          EXPECT_EQ(total, 5000);
                                      });
    EXPECT_EQ(readFile(result), content);
    ASSERT_FALSE(progress.empty());
    EXPECT_LE(progress.front(), 5000);
    EXPECT_EQ(progress.back(), 5000);
    EXPECT_EQ(hub.requestsFor("/resolve/").at(0).header("Range"), "bytes=1000-");
}

TEST_F(FileDownloadTest, NewEtagOfAFullAnswerIsRecordedForTheNextResume) {
    writeFile(partial, std::string(1000, 'X'));
    writeFile(validator, "\"old-etag\"");
    hub.onNext("/resolve/", [](const LoopbackRequest&, LoopbackResponse& r) { r.closeAfterBytes = 300; });
    EXPECT_THROW(attempt(5000), quill::HttpError);
    EXPECT_EQ(readFile(validator), "\"etag-1\"");
    EXPECT_EQ(readFile(partial), content.substr(0, 300));
}

TEST_F(FileDownloadTest, RangeRefusedWith416RemovesThePartial) {
    // Unknown size: a partial that already holds everything asks for the range past its end.
    writeFile(partial, content);
    writeFile(validator, "\"etag-1\"");
    try {
        attempt(-1);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::invalidArtifact);
        EXPECT_EQ(e.reason(), "server rejected resume range (416)");
    }
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(validator));
    EXPECT_EQ(readFile(attempt(-1, 2)), content); // the next attempt starts over
    EXPECT_FALSE(hub.requestsFor("/resolve/").at(1).header("Range"));
}

TEST_F(FileDownloadTest, CompletePartialNeedsNoRequest) {
    writeFile(partial, content);
    writeFile(validator, "\"etag-1\"");
    EXPECT_EQ(attempt(5000), partial);
    EXPECT_EQ(hub.server.requestCount(), 0u);
    EXPECT_FALSE(fs::exists(validator));
}

TEST_F(FileDownloadTest, OversizedPartialIsDiscardedAndFetchedAgainInTheSameAttempt) {
    writeFile(partial, content + "extra");
    writeFile(validator, "\"etag-1\"");
    EXPECT_EQ(readFile(attempt(5000)), content);
    EXPECT_FALSE(hub.requestsFor("/resolve/").at(0).header("Range"));
}

TEST_F(FileDownloadTest, PartialWithoutValidatorStartsOver) {
    writeFile(partial, "stale bytes");
    EXPECT_EQ(readFile(attempt(5000)), content);
    EXPECT_FALSE(hub.requestsFor("/resolve/").at(0).header("Range"));
}

TEST_F(FileDownloadTest, WeakEtagFallsBackToLastModifiedAndNoneRemovesTheValidator) {
    hub.onNext("/resolve/", [](const LoopbackRequest&, LoopbackResponse& r) {
        r.headers = {{"ETag", "W/\"weak\""}, {"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"}};
        r.closeAfterBytes = 10;
    });
    EXPECT_THROW(attempt(5000), quill::HttpError);
    EXPECT_EQ(readFile(validator), "Tue, 15 Dec 2026 10:00:00 GMT");

    writeFile(validator, "\"whatever\"");
    fs::remove(partial);
    hub.onNext("/resolve/", [](const LoopbackRequest&, LoopbackResponse& r) {
        r.headers = {};
        r.closeAfterBytes = 10;
    });
    EXPECT_THROW(attempt(5000), quill::HttpError);
    EXPECT_FALSE(fs::exists(validator));
}

TEST_F(FileDownloadTest, StatusAnswers) {
    // 429 with a hint: the hint travels with the rate-limit error; files stay.
    writeFile(partial, content.substr(0, 100));
    writeFile(validator, "\"etag-1\"");
    hub.onNext("/resolve/", [](const LoopbackRequest&, LoopbackResponse& r) {
        r = LoopbackResponse::text(429, "slow down", "text/plain");
        r.headers.emplace_back("Retry-After", "7");
    });
    try {
        attempt(5000);
        FAIL();
    } catch (const RetryPolicy::RetryAfterHint& hint) {
        EXPECT_EQ(hint.retryAfter(), 7);
        EXPECT_EQ(errorDescription(hint.underlying()),
                  "Hugging Face rate limit encountered: Rate limited while downloading weights.bin (HTTP 429)");
    }
    EXPECT_EQ(fs::file_size(partial), 100u);

    hub.onNext("/resolve/", [](const LoopbackRequest&, LoopbackResponse& r) { r = LoopbackResponse::text(503, "busy"); });
    try {
        attempt(5000);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::rateLimited);
        EXPECT_EQ(e.statusCode(), 503);
    }

    hub.onNext("/resolve/", [](const LoopbackRequest&, LoopbackResponse& r) { r = LoopbackResponse::text(404, "nope"); });
    try {
        attempt(5000);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::downloadFailed);
        EXPECT_EQ(e.statusCode(), 404);
        EXPECT_FALSE(RetryPolicy::isTransient(std::current_exception()));
    }
    EXPECT_EQ(readFile(partial), content.substr(0, 100)); // the error body was not written
}

TEST_F(FileDownloadTest, HtmlAndBadBodiesAreRefusedAndRemoved) {
    struct Case {
        std::string name;
        FakeHub::Tweak tweak;
        std::int64_t expected;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"html content type",
         [](const LoopbackRequest&, LoopbackResponse& r) { r = LoopbackResponse::text(200, "<p>hi</p>", "Text/HTML; charset=UTF-8"); },
         -1, "server returned Content-Type: text/html; charset=utf-8"},
        {"html doctype body",
         [](const LoopbackRequest&, LoopbackResponse& r) { r = LoopbackResponse::text(200, "  \n<!DOCTYPE HTML><html></html>"); },
         -1, "response body begins with HTML markup"},
        {"xml body",
         [](const LoopbackRequest&, LoopbackResponse& r) { r = LoopbackResponse::text(200, "<?xml version=\"1.0\"?><Error/>"); },
         -1, "response body begins with HTML markup"},
        {"empty body", [](const LoopbackRequest&, LoopbackResponse& r) { r = LoopbackResponse::text(200, ""); }, -1,
         "empty file"},
        {"truncated", [](const LoopbackRequest&, LoopbackResponse& r) { r.body.resize(4000); }, 5000,
         "size mismatch (expected 5000 bytes, got 4000)"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub.onNext("/resolve/", c.tweak);
        try {
            attempt(c.expected);
            ADD_FAILURE() << "accepted";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Kind::invalidArtifact);
            EXPECT_EQ(e.reason(), c.reason);
            EXPECT_TRUE(RetryPolicy::isTransient(std::current_exception()));
        }
        EXPECT_FALSE(fs::exists(partial));
        EXPECT_FALSE(fs::exists(validator));
    }
}

TEST_F(FileDownloadTest, ListedSha256IsChecked) {
    std::string good = FakeHub::sha256Hex(content);
    // A resumed file is hashed from byte 0, not just the new part.
    hub.onNext("/resolve/", [](const LoopbackRequest&, LoopbackResponse& r) { r.closeAfterBytes = 2500; });
    EXPECT_THROW(attempt(5000, 1, good), quill::HttpError);
    EXPECT_EQ(readFile(attempt(5000, 2, good)), content);

    // Right size, wrong bytes: refused, removed, and worth another attempt.
    fs::remove(partial);
    hub.onNext("/resolve/", [](const LoopbackRequest&, LoopbackResponse& r) { r.body[10] ^= 1; });
    try {
        attempt(5000, 1, good);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::invalidArtifact);
        EXPECT_NE(e.reason().find("SHA-256 mismatch"), std::string::npos);
        EXPECT_TRUE(RetryPolicy::isTransient(std::current_exception()));
    }
    EXPECT_FALSE(fs::exists(partial));

    // A complete partial file of the wrong content is not taken without a request.
    writeFile(partial, std::string(5000, 'z'));
    writeFile(validator, "\"etag-1\"");
    EXPECT_EQ(readFile(attempt(5000, 1, good)), content);
    EXPECT_EQ(hub.requestsFor("/resolve/").back().header("Range"), std::nullopt);
}

TEST_F(FileDownloadTest, OfflineModeBlocksBeforeAnyRequest) {
    ModelHub::setOfflineMode(true);
    try {
        attempt(5000);
        ADD_FAILURE();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::networkDisabled);
        EXPECT_EQ(e.operation(), "download(weights.bin)");
    }
    try {
        fetchWithAuth(hub.baseURL() + "/x");
        ADD_FAILURE();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.operation().rfind("fetchWithAuth(", 0), 0u);
    }
    ModelHub::setOfflineMode(false);
    EXPECT_EQ(hub.server.requestCount(), 0u);
}

TEST_F(FileDownloadTest, StallWatchdogCancelsAtItsThreshold) {
    // 100 bytes per window needed; the server sends 150, then nothing.
    hub.onNext("/resolve/", [](const LoopbackRequest&, LoopbackResponse& r) { r.stallAfterBytes = 150; });
    BytesSeen seen;
    auto result = std::async(std::launch::async, [&] {
        return downloadFileAttempt(1, "weights.bin", request(), partial, validator, 5000, 100, 120, session, seen.callback());
    });
    ASSERT_TRUE(seen.waitFor(150));
    ASSERT_TRUE(clock->waitForSleepers(1));
    // First window: 150 bytes of growth, enough; the watchdog sleeps again once it has looked.
    clock->advance(std::chrono::seconds(120));
    ASSERT_TRUE(clock->waitForSleepers(1));
    EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // Second window: nothing.
    clock->advance(std::chrono::seconds(120));
    try {
        result.get();
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::stalled);
        EXPECT_EQ(e.window(), 120);
        EXPECT_TRUE(RetryPolicy::isTransient(std::current_exception()));
    }
    hub.server.releaseStalls();
    EXPECT_EQ(fs::file_size(partial), 150u); // kept for the resume
}

TEST_F(FileDownloadTest, GrowthJustBelowTheThresholdStalls) {
    hub.onNext("/resolve/", [](const LoopbackRequest&, LoopbackResponse& r) { r.stallAfterBytes = 99; });
    BytesSeen seen;
    auto result = std::async(std::launch::async, [&] {
        return downloadFileAttempt(1, "weights.bin", request(), partial, validator, 5000, 100, 120, session, seen.callback());
    });
    ASSERT_TRUE(seen.waitFor(99));
    ASSERT_TRUE(clock->waitForSleepers(1));
    clock->advance(std::chrono::seconds(120));
    EXPECT_THROW(result.get(), DownloadError);
    hub.server.releaseStalls();
}

TEST_F(FileDownloadTest, ResumedBytesCountInTheFirstWindow) {
    // 1000 bytes resumed plus 1 new one: enough for a 500-byte first window, nothing in the second.
    writeFile(partial, content.substr(0, 1000));
    writeFile(validator, "\"etag-1\"");
    hub.onNext("/resolve/", [](const LoopbackRequest&, LoopbackResponse& r) { r.stallAfterBytes = 1; });
    BytesSeen seen;
    auto result = std::async(std::launch::async, [&] {
        return downloadFileAttempt(1, "weights.bin", request(), partial, validator, 5000, 500, 60, session, seen.callback());
    });
    ASSERT_TRUE(seen.waitFor(1001));
    ASSERT_TRUE(clock->waitForSleepers(1));
    clock->advance(std::chrono::seconds(60));
    ASSERT_TRUE(clock->waitForSleepers(1));
    EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    clock->advance(std::chrono::seconds(60));
    EXPECT_THROW(result.get(), DownloadError);
    hub.server.releaseStalls();
    EXPECT_EQ(fs::file_size(partial), 1001u);
}

TEST_F(FileDownloadTest, StallBeforeAnyAnswerCountsAsNoGrowth) {
    hub.onNext("/resolve/", [](const LoopbackRequest&, LoopbackResponse& r) { r.stallAfterBytes = 0; });
    auto result = std::async(std::launch::async, [&] {
        return downloadFileAttempt(1, "weights.bin", request(), partial, validator, 5000, 1, 60, session, {});
    });
    ASSERT_TRUE(hub.server.waitForStall());
    ASSERT_TRUE(clock->waitForSleepers(1));
    clock->advance(std::chrono::seconds(60));
    EXPECT_THROW(result.get(), DownloadError);
    hub.server.releaseStalls();
}

TEST_F(FileDownloadTest, NoWatchdogWhenTurnedOff) {
    hub.onNext("/resolve/", [](const LoopbackRequest&, LoopbackResponse& r) { r.stallAfterBytes = 10; });
    auto result = std::async(std::launch::async, [&] {
        return downloadFileAttempt(1, "weights.bin", request(), partial, validator, 5000, 0, 60, session, {});
    });
    ASSERT_TRUE(hub.server.waitForStall());
    EXPECT_EQ(clock->sleeperCount(), 0u);
    hub.server.releaseStalls();
    EXPECT_EQ(readFile(result.get()), content);
}

TEST_F(FileDownloadTest, CancellationKeepsThePartialFile) {
    session.cancellation = std::make_shared<quill::HttpCancellation>();
    hub.onNext("/resolve/", [](const LoopbackRequest&, LoopbackResponse& r) { r.stallAfterBytes = 700; });
    BytesSeen seen;
    auto result = std::async(std::launch::async, [&] {
        return downloadFileAttempt(1, "weights.bin", request(), partial, validator, 5000, 0, 0, session, seen.callback());
    });
    ASSERT_TRUE(seen.waitFor(700));
    session.cancellation->cancel();
    try {
        result.get();
        FAIL();
    } catch (const quill::HttpError& e) {
        EXPECT_TRUE(RetryPolicy::isCancellation(std::current_exception()));
        EXPECT_FALSE(RetryPolicy::isTransient(std::current_exception()));
    }
    hub.server.releaseStalls();
    EXPECT_EQ(fs::file_size(partial), 700u);
    EXPECT_TRUE(fs::exists(validator));

    // Cancelled before it starts: nothing is sent.
    hub.server.clearRequests();
    EXPECT_THROW(attempt(5000), quill::HttpError);
    EXPECT_EQ(hub.server.requestCount(), 0u);
}

TEST_F(FileDownloadTest, WriteFailureEndsWithTheWriteError) {
    fs::path blocked = dir / "not-a-folder";
    writeFile(blocked, "x");
    fs::path impossible = blocked / "weights.bin.partial";
    try {
        downloadFileAttempt(1, "weights.bin", request(), impossible, validatorPathFor(impossible), 5000, 0, 0, session, {});
        FAIL();
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("Could not open"), std::string::npos);
    }
}

TEST_F(FileDownloadTest, FetchFileAttemptChecksLikeTheFileDownload) {
    quill::HttpRequest r = request();
    EXPECT_EQ(fetchFileAttempt("weights.bin", session, r), content);
    hub.onNext("/resolve/", [](const LoopbackRequest&, LoopbackResponse& res) { res = LoopbackResponse::text(200, ""); });
    try {
        fetchFileAttempt("weights.bin", session, r);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.reason(), "empty file");
    }
    hub.onNext("/resolve/", [](const LoopbackRequest&, LoopbackResponse& res) {
        res = LoopbackResponse::text(429, "");
        res.headers.emplace_back("Retry-After", "-5");
    });
    try {
        fetchFileAttempt("weights.bin", session, r);
        FAIL();
    } catch (const RetryPolicy::RetryAfterHint& h) {
        EXPECT_EQ(h.retryAfter(), 0);
        EXPECT_EQ(errorDescription(h.underlying()),
                  "Hugging Face rate limit encountered: Rate limited while fetching weights.bin (HTTP 429)");
    }
}

TEST_F(FileDownloadTest, TokenGoesOnlyToTheHubsOwnOrigin) {
    quill::testing::ScopedEnv token("HF_TOKEN", std::string("secret"));
    quill::testing::LoopbackHttpServer other([](const LoopbackRequest&) { return LoopbackResponse::text(200, "elsewhere"); });
    // A redirect from the hub to another origin: the second hop carries no token.
    hub.onNext("/resolve/", [&](const LoopbackRequest&, LoopbackResponse& r) {
        r = LoopbackResponse::text(302, "");
        r.headers.emplace_back("Location", other.baseURL() + "/blob");
    });
    EXPECT_EQ(readFile(attempt(-1)), "elsewhere");
    EXPECT_EQ(hub.requestsFor("/resolve/").at(0).header("Authorization"), "Bearer secret");
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].header("Authorization"), std::nullopt);

    // A redirect within the hub keeps it.
    fs::remove(partial);
    hub.onNext("/resolve/", [&](const LoopbackRequest&, LoopbackResponse& r) {
        r = LoopbackResponse::text(307, "");
        r.headers.emplace_back("Location", "/Brookworks/test-coreml/resolve/main/weights.bin?hop=2");
    });
    EXPECT_EQ(readFile(attempt(5000)), content);
    auto reqs = hub.requestsFor("/resolve/");
    EXPECT_EQ(reqs.back().target.find("hop=2") != std::string::npos, true);
    EXPECT_EQ(reqs.back().header("Authorization"), "Bearer secret");

    // A request built for a URL outside the hub gets no token at all.
    quill::HttpRequest outside;
    outside.url = other.baseURL() + "/x";
    authorizeForHub(outside);
    EXPECT_FALSE(outside.headers.contains("Authorization"));
}
