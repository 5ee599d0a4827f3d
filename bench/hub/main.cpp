// Prints the throughput of one large file fetched from a loopback server by the hub client's file
// download and by the curl tool, their ratio, and the peak memory of this process after a small and a
// large download (it must not grow with the file size).
//
// The two run interleaved, in alternating order, for several rounds; download_vs_curl is the median of
// the rounds' ratios (each ratio compares two runs taken back to back, so load hits both sides alike).
//
//   bench_hub [size in MiB, default 1024] [--sha256] [--rounds N, default 7]

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <string>
#include <vector>

#include "Brooksound/Models/FileDownload.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Models/Digest.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Support/LoopbackHttpServer.hpp"

namespace fs = std::filesystem;
using quill::testing::LoopbackHttpServer;
using quill::testing::LoopbackRequest;
using quill::testing::LoopbackResponse;

namespace {

constexpr std::size_t kBlock = 1 << 20;

const std::vector<char>& block() {
    static const std::vector<char> b = [] {
        std::vector<char> v(kBlock);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = char((i * 2654435761u) >> 13);
        return v;
    }();
    return b;
}

void generate(std::int64_t offset, char* out, std::size_t size) {
    const auto& b = block();
    while (size > 0) {
        std::size_t at = std::size_t(offset % std::int64_t(kBlock));
        std::size_t n = std::min(size, kBlock - at);
        std::memcpy(out, b.data() + at, n);
        out += n;
        offset += std::int64_t(n);
        size -= n;
    }
}

std::string sha256Of(std::int64_t size) {
    brooksound::Digest d(brooksound::Digest::Algorithm::sha256);
    std::vector<char> buf(kBlock);
    for (std::int64_t off = 0; off < size; off += std::int64_t(kBlock)) {
        std::size_t n = std::size_t(std::min<std::int64_t>(std::int64_t(kBlock), size - off));
        generate(off, buf.data(), n);
        d.update(buf.data(), n);
    }
    return d.finalHex();
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

long peakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double viaDownloader(const std::string& url, std::int64_t size, const fs::path& dir, const std::optional<std::string>& sha) {
    fs::path partial = dir / "downloader.bin.partial";
    brooksound::removePartialDownload(partial);
    quill::HttpRequest request;
    request.url = url;
    request.timeoutSeconds = 1800;
    brooksound::HubSession session;
    auto t0 = std::chrono::steady_clock::now();
    auto result = brooksound::downloadFileAttempt(1, "big.bin", request, partial, brooksound::validatorPathFor(partial),
                                                  size, 1048576, 120, session, {}, sha);
    auto t1 = std::chrono::steady_clock::now();
    if (std::int64_t(fs::file_size(result)) != size) {
        std::fprintf(stderr, "downloader: wrong size\n");
        std::exit(1);
    }
    fs::remove(result);
    return seconds(t0, t1);
}

double viaCurl(const std::string& url, std::int64_t size, const fs::path& dir) {
    fs::path out = dir / "curl.bin";
    std::string command = "curl -s -f -o '" + out.string() + "' '" + url + "'";
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system(command.c_str());
    auto t1 = std::chrono::steady_clock::now();
    if (rc != 0 || std::int64_t(fs::file_size(out)) != size) {
        std::fprintf(stderr, "curl failed (%d)\n", rc);
        std::exit(1);
    }
    fs::remove(out);
    return seconds(t0, t1);
}

} // namespace

int main(int argc, char** argv) {
    std::int64_t mib = 1024;
    bool withSha = false;
    int rounds = 7;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--sha256") withSha = true;
        else if (std::string(argv[i]) == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else mib = std::atoll(argv[i]);
    }
    brooksound::AppLogger::setMinimumLevel(brooksound::AppLogger::Level::warning);
    const std::int64_t size = mib * 1024 * 1024;
    const std::int64_t smallSize = 32ll * 1024 * 1024;

    LoopbackHttpServer server([&](const LoopbackRequest& request) {
        LoopbackResponse r;
        r.headers.emplace_back("Content-Type", "application/octet-stream");
        r.headers.emplace_back("ETag", "\"bench\"");
        r.generatedLength = request.path == "/small.bin" ? smallSize : size;
        r.generate = generate;
        return r;
    });
    fs::path dir = fs::temp_directory_path() / ("bench-hub-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    std::optional<std::string> sha, smallSha;
    if (withSha) {
        sha = sha256Of(size);
        smallSha = sha256Of(smallSize);
    }

    viaDownloader(server.baseURL() + "/small.bin", smallSize, dir, smallSha);
    long rssSmall = peakRssKb();

    // Interleaved rounds, the order swapped every round, each run starting with no dirty pages of the one
    // before: on a shared machine single runs vary widely, and a ratio of neighbours cancels most of it.
    std::vector<double> ratios, oursTimes, curlTimes;
    for (int round = 0; round < rounds; ++round) {
        double ours = 0, theirs = 0;
        for (int side = 0; side < 2; ++side) {
            ::sync();
            if ((side == 0) == (round % 2 == 0)) theirs = viaCurl(server.baseURL() + "/big.bin", size, dir);
            else ours = viaDownloader(server.baseURL() + "/big.bin", size, dir, sha);
        }
        ratios.push_back(theirs / ours);
        oursTimes.push_back(ours);
        curlTimes.push_back(theirs);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    long rssLarge = peakRssKb();
    fs::remove_all(dir);

    double mb = double(size) / (1024.0 * 1024.0);
    std::printf("file_mib=%lld sha256_check=%s\n", static_cast<long long>(mib), withSha ? "on" : "off");
    std::printf("rounds=%d load_average=%.2f\n", rounds, [] {
        double l[1] = {-1};
        return getloadavg(l, 1) == 1 ? l[0] : -1.0;
    }());
    std::printf("downloader_mib_per_s=%.1f\n", mb / median(oursTimes));
    std::printf("curl_mib_per_s=%.1f\n", mb / median(curlTimes));
    std::printf("download_vs_curl=%.3f\n", median(ratios));
    std::printf("download_vs_curl_min=%.3f download_vs_curl_max=%.3f\n", *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    std::printf("peak_rss_kib_after_32mib=%ld\n", rssSmall);
    std::printf("peak_rss_kib_after_%lldmib=%ld\n", static_cast<long long>(mib), rssLarge);
    return 0;
}
