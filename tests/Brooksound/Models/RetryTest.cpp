#include <gtest/gtest.h>

#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/RetryPolicy.hpp"
#include "FakeHub.hpp"
#include "Platform/Concurrency/Cancellation.hpp"

using namespace brooksound;

namespace {

std::exception_ptr ptr(auto error) { return std::make_exception_ptr(error); }

struct Fixture {
    std::shared_ptr<quill::testing::RecordingClock> clock = std::make_shared<quill::testing::RecordingClock>();
    HubSession session;
    AppLogger logger{"DownloadUtils"};
    Fixture() { session.clock = clock; }
};

} // namespace

TEST(RetryPolicyTest, Classification) {
    using quill::HttpError;
    using quill::HttpErrorCode;
    struct Case {
        std::exception_ptr error;
        bool transient;
        bool cancellation;
    };
    const Case cases[] = {
        {ptr(HttpError(HttpErrorCode::timedOut, "t")), true, false},
        {ptr(HttpError(HttpErrorCode::cannotConnectToHost, "t")), true, false},
        {ptr(HttpError(HttpErrorCode::cannotFindHost, "t")), true, false},
        {ptr(HttpError(HttpErrorCode::networkConnectionLost, "t")), true, false},
        {ptr(HttpError(HttpErrorCode::secureConnectionFailed, "t")), true, false},
        {ptr(HttpError(HttpErrorCode::notConnectedToInternet, "t")), true, false},
        {ptr(HttpError(HttpErrorCode::dnsLookupFailed, "t")), true, false},
        {ptr(HttpError(HttpErrorCode::resourceUnavailable, "t")), true, false},
        {ptr(HttpError(HttpErrorCode::tooManyRedirects, "t")), false, false},
        {ptr(HttpError(HttpErrorCode::aborted, "t")), false, false},
        {ptr(HttpError(HttpErrorCode::other, "t")), false, false},
        {ptr(HttpError(HttpErrorCode::badURL, "t")), false, false},
        {ptr(HttpError(HttpErrorCode::cancelled, "t")), false, true},
        {ptr(DownloadError::rateLimited(429, "m")), true, false},
        {ptr(DownloadError::invalidArtifact("p", "r")), true, false},
        {ptr(DownloadError::stalled("p", 1)), true, false},
        {ptr(DownloadError::downloadFailed("p", 503)), true, false},
        {ptr(DownloadError::downloadFailed("p", 404)), false, false},
        {ptr(DownloadError::modelNotFound("p")), false, false},
        {ptr(DownloadError::htmlErrorResponse("p", "s")), false, false},
        {ptr(DownloadError::networkDisabled("o")), false, false},
        {ptr(DownloadError::modelMissing("r", {})), false, false},
        {ptr(DownloadError::invalidResponse()), false, false},
        {ptr(RetryPolicy::RetryAfterHint(ptr(DownloadError::rateLimited(429, "m")), 3)), false, false},
        {ptr(quill::CancellationError()), false, true},
        {ptr(std::runtime_error("other")), false, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(RetryPolicy::isTransient(cases[i].error), cases[i].transient);
        EXPECT_EQ(RetryPolicy::isCancellation(cases[i].error), cases[i].cancellation);
    }
}

TEST(RetryPolicyTest, CancellationNestedTwoLevelsDeep) {
    std::exception_ptr nested;
    try {
        try {
            try {
                throw quill::HttpError(quill::HttpErrorCode::cancelled, "c");
            } catch (...) {
                std::throw_with_nested(std::runtime_error("load failed"));
            }
        } catch (...) {
            std::throw_with_nested(std::runtime_error("outer"));
        }
    } catch (...) {
        nested = std::current_exception();
    }
    EXPECT_TRUE(RetryPolicy::isCancellation(nested));
}

TEST(WithRetryTest, BacksOffOneTwoFourThenThrowsTheLastError) {
    Fixture f;
    quill::testing::LogCapture logs;
    int calls = 0;
    try {
        withRetry<int>(4, 1.0, "a.bin", f.logger, [&](int attempt) -> int {
            EXPECT_EQ(attempt, ++calls);
            throw quill::HttpError(quill::HttpErrorCode::timedOut, "timeout " + std::to_string(attempt));
        }, f.session);
        FAIL();
    } catch (const quill::HttpError& e) {
        EXPECT_EQ(std::string(e.what()), "timeout 4");
    }
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(f.clock->sleeps(), (std::vector<double>{1.0, 2.0, 4.0}));
    EXPECT_EQ(logs.count("Download attempt "), 3u);
    EXPECT_TRUE(logs.contains("Download attempt 3 for a.bin failed: timeout 3. Retrying in 4.0s."));
}

TEST(WithRetryTest, ServerHintIsHonouredUpToThirtySeconds) {
    struct Case {
        double hint;
        double wait;
        bool suffix;
    };
    for (Case c : {Case{120, 30.0, true}, Case{0.5, 1.0, false}, Case{1.0, 1.0, false}, Case{10, 10.0, true}}) {
        Fixture f;
        quill::testing::LogCapture logs;
        int calls = 0;
        int result = withRetry<int>(4, 1.0, "x", f.logger, [&](int) -> int {
            if (++calls == 1)
                throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(DownloadError::rateLimited(429, "m")), c.hint);
            return 7;
        }, f.session);
        EXPECT_EQ(result, 7);
        EXPECT_EQ(f.clock->sleeps(), std::vector<double>{c.wait});
        EXPECT_EQ(logs.contains("(server Retry-After)"), c.suffix) << c.hint;
    }
}

TEST(WithRetryTest, HintNeverEscapesAndNonTransientIsThrownAtOnce) {
    Fixture f;
    try {
        withRetry<int>(1, 1.0, "x", f.logger, [](int) -> int {
            throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(DownloadError::rateLimited(429, "m")), 2);
        }, f.session);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::rateLimited);
    }
    int calls = 0;
    EXPECT_THROW(withRetry<int>(4, 1.0, "x", f.logger, [&](int) -> int {
        ++calls;
        throw DownloadError::downloadFailed("x", 404);
    }, f.session), DownloadError);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(f.clock->sleeps().empty());
}

TEST(WithRetryTest, CancelledWaitEndsTheLoop) {
    Fixture f;
    f.session.cancellation = std::make_shared<quill::HttpCancellation>();
    int calls = 0;
    try {
        withRetry<int>(4, 1.0, "x", f.logger, [&](int) -> int {
            ++calls;
            f.session.cancellation->cancel();
            throw DownloadError::stalled("x", 1);
        }, f.session);
        FAIL();
    } catch (const quill::CancellationError&) {
        EXPECT_TRUE(RetryPolicy::isCancellation(std::current_exception()));
    }
    EXPECT_EQ(calls, 1);
}
