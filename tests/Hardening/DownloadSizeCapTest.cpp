#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/FileDownload.hpp"
#include "../Brooksound/Models/ModelsTestSupport.hpp"
#include "Support/LoopbackHttpServer.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
namespace fs = std::filesystem;
using quill::testing::LoopbackHttpServer;
using quill::testing::LoopbackRequest;
using quill::testing::LoopbackResponse;

namespace {

constexpr std::int64_t kMiB = 1024 * 1024;

// A server that answers every request with `length` bytes, announcing its length or not.
LoopbackResponse generated(std::int64_t length, bool sendContentLength) {
    LoopbackResponse r;
    r.generatedLength = length;
    r.generate = [](std::int64_t offset, char* out, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) out[i] = char('a' + (offset + std::int64_t(i)) % 23);
    };
    r.sendContentLength = sendContentLength;
    return r;
}

struct OversizeCase {
    const char* name;
    std::int64_t listedSize;   // < 1: the listing gives none
    std::int64_t served;       // bytes the server sends
    bool sendContentLength;
    std::int64_t unsizedCap;   // the session's cap for files of unknown size
    std::int64_t mostWritten;  // the transfer must stop by then

    friend void PrintTo(const OversizeCase& c, std::ostream* out) { *out << c.name; }
};

class DownloadSizeCapTest : public ::testing::TestWithParam<OversizeCase> {};

} // namespace

TEST_P(DownloadSizeCapTest, StopsAtTheExpectedSizeAndRemovesThePartial) {
    const auto& c = GetParam();
    LoopbackHttpServer server([&c](const LoopbackRequest&) { return generated(c.served, c.sendContentLength); });
    quill::testing::TempDir dir;
    const fs::path complete = dir / "config.json";
    quill::testing::writeFile(complete, "{}");
    const fs::path partial = dir / "weights.bin.partial";

    HubSession session;
    session.maxUnsizedDownloadBytes = c.unsizedCap;
    quill::HttpRequest request;
    request.url = server.baseURL() + "/resolve/main/weights.bin";
    request.timeoutSeconds = 30;
    std::int64_t mostSeen = 0;
    try {
        downloadFileAttempt(1, "weights.bin", request, partial, validatorPathFor(partial), c.listedSize, 0, 0, session,
                            [&](std::int64_t written, std::int64_t) { mostSeen = std::max(mostSeen, written); });
        FAIL() << "an oversized answer must fail";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::invalidArtifact) << e.what();
    }
    EXPECT_LE(mostSeen, c.mostWritten);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(validatorPathFor(partial)));
    EXPECT_EQ(quill::testing::readFile(complete), "{}");
}

INSTANTIATE_TEST_SUITE_P(
    LyingServers, DownloadSizeCapTest,
    ::testing::Values(
        // The listing says 5000 bytes; the server announces and sends 32 MiB.
        OversizeCase{"ListedSizeBeatsALongerAnswer", 5000, 32 * kMiB, true, kMaxUnsizedDownloadBytes, 5000},
        // Same, with no length announced: the body only ends when the connection does.
        OversizeCase{"ListedSizeBeatsAnUnannouncedBody", 5000, 32 * kMiB, false, kMaxUnsizedDownloadBytes, 5000},
        // No size anywhere: the session's cap stops an endless body.
        OversizeCase{"CapStopsABodyOfUnknownSize", 0, 64 * kMiB, false, 1 * kMiB, 1 * kMiB}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadSizeCap, AnAnswerOfTheListedSizeStillCompletes) {
    LoopbackHttpServer server([](const LoopbackRequest&) { return generated(3 * kMiB, false); });
    quill::testing::TempDir dir;
    const fs::path partial = dir / "weights.bin.partial";
    HubSession session;
    session.maxUnsizedDownloadBytes = 3 * kMiB;
    quill::HttpRequest request;
    request.url = server.baseURL() + "/resolve/main/weights.bin";
    for (std::int64_t listed : {3 * kMiB, std::int64_t(0)}) {
        auto result = downloadFileAttempt(1, "weights.bin", request, partial, validatorPathFor(partial), listed, 0, 0,
                                          session, {});
        EXPECT_EQ(fs::file_size(result), std::uintmax_t(3 * kMiB)) << listed;
        fs::remove(result);
    }
}
