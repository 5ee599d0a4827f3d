#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "Platform/Net/Http.hpp"
#include "Support/TempDir.hpp"
#include "UploadServer.hpp"

using namespace std::chrono_literals;
using quill::HttpErrorCode;
using quill::testing::UploadServer;

namespace {

// The most a sending socket may hold (the kernel's ceiling for its send buffer).
std::size_t sendBufferCeiling() {
    std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t low = 0, initial = 0, most = 0;
    if (in >> low >> initial >> most && most > 0) return most;
    return 4 * 1024 * 1024;
}

constexpr double kLimitSeconds = 2.0;
// Every pause of the slow reader is a twentieth of the limit, so a machine many times slower still moves
// bytes well within it; the paced part lasts at least two limits.
constexpr auto kPause = std::chrono::milliseconds(100);
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kPacedBytes = 40 * kChunk;

} // namespace

// The idle limit counts from the last byte moved, not from the start: an upload that lasts several
// limits while never pausing for one succeeds.
TEST(IdleLimitTest, SlowButSteadyUploadOutlastsTheLimit) {
    quill::testing::TempDir dir;
    // After the paced part, the reader takes the rest at once. That rest is more than the sender's socket
    // can hold, so the sender is still sending when the paced part ends and never waits idle on it.
    const std::string bytes = quill::testing::patternBytes(kPacedBytes + 2 * sendBufferCeiling());
    const auto file = quill::testing::writeBodyFile(dir, bytes);
    UploadServer server({.chunk = kChunk, .pause = kPause, .pausedBytes = kPacedBytes});
    auto request = quill::testing::uploadRequest(server);
    request.timeoutSeconds = kLimitSeconds;
    const auto started = std::chrono::steady_clock::now();
    auto response = quill::httpUpload(request, file);
    EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::duration<double>(kLimitSeconds));
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_TRUE(server.body() == bytes);
}

// A peer that stops reading: the upload fails once nothing has moved for the limit, and not before.
TEST(IdleLimitTest, PeerThatStopsReadingTimesOutAfterTheLimit) {
    quill::testing::TempDir dir;
    const auto file = quill::testing::writeBodyFile(dir, quill::testing::patternBytes(kPacedBytes + 2 * sendBufferCeiling()));
    UploadServer server({.stopReadingAfter = kChunk});
    auto request = quill::testing::uploadRequest(server);
    request.timeoutSeconds = kLimitSeconds;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(quill::testing::uploadError(request, file), HttpErrorCode::timedOut);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_GE(elapsed.count(), kLimitSeconds);
    EXPECT_LT(elapsed.count(), 5 * kLimitSeconds);
}
