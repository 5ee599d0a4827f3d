#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Brooksound/TTS/LuxTTS/LuxTtsMelExtractor.hpp"

using namespace brooksound;

namespace {

// Straightforward reference: reflect pad, window, naive DFT magnitude, dense filterbank, log.
std::vector<std::vector<double>> naiveMel(const std::vector<float>& x) {
    const long n = long(x.size());
    std::vector<double> padded(std::size_t(n) + 1024);
    for (long i = 0; i < 512; ++i) padded[std::size_t(i)] = x[std::size_t(std::min(n - 1, 512 - i))];
    for (long i = 0; i < n; ++i) padded[std::size_t(512 + i)] = x[std::size_t(i)];
    for (long i = 0; i < 512; ++i) padded[std::size_t(n + 512 + i)] = x[std::size_t(std::max(n - 2 - i, 0L))];
    const auto window = LuxTtsMelExtractor::hannWindow(1024);
    const auto bank = LuxTtsMelExtractor::melFilterbank(1024, 100, 24000);
    std::vector<std::vector<double>> frames;
    for (long j = 0; j < (n + 128) / 256; ++j) {
        std::vector<double> magnitude(513);
        for (int k = 0; k < 513; ++k) {
            double re = 0, im = 0;
            for (int i = 0; i < 1024; ++i) {
                const double v = padded[std::size_t(j * 256 + i)] * window[std::size_t(i)];
                re += v * std::cos(2 * M_PI * k * i / 1024.0);
                im -= v * std::sin(2 * M_PI * k * i / 1024.0);
            }
            magnitude[std::size_t(k)] = std::sqrt(re * re + im * im);
        }
        std::vector<double> mel(100);
        for (int m = 0; m < 100; ++m) {
            double e = 0;
            for (int k = 0; k < 513; ++k) e += bank[std::size_t(m * 513 + k)] * magnitude[std::size_t(k)];
            mel[std::size_t(m)] = std::log(std::max(e, 1e-7));
        }
        frames.push_back(mel);
    }
    return frames;
}

TEST(LuxTtsMelExtractor, FrameCounts) {
    LuxTtsMelExtractor extractor;
    const std::pair<int, std::size_t> cases[] = {{127, 0}, {128, 1}, {120000, 469}};
    for (const auto& [n, frames] : cases) {
        EXPECT_EQ(extractor.extract(std::vector<float>(std::size_t(n), 0.01f)).size(), frames) << n;
    }
    EXPECT_EQ(LuxTtsMelExtractor::frameCount(256), 1);
    EXPECT_EQ(LuxTtsMelExtractor::frameCount(383), 1);
    EXPECT_EQ(LuxTtsMelExtractor::frameCount(384), 2);
    EXPECT_EQ(LuxTtsMelExtractor::frameCount(120000), 469);
}

TEST(LuxTtsMelExtractor, ZerosGiveTheFloorEverywhere) {
    for (const auto& frame : LuxTtsMelExtractor().extract(std::vector<float>(3000, 0.0f))) {
        for (float v : frame) EXPECT_FLOAT_EQ(v, -16.118095f);
    }
}

TEST(LuxTtsMelExtractor, MatchesANaiveTransform) {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> x(1500);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.3f * std::sin(0.05f * float(i)) + noise(rng);
    const auto got = LuxTtsMelExtractor().extract(x);
    const auto want = naiveMel(x);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t j = 0; j < got.size(); ++j) {
        for (std::size_t m = 0; m < 100; ++m) EXPECT_NEAR(got[j][m], want[j][m], 2e-3) << j << "," << m;
    }
    // Short input: the padding is clamped to the samples there are.
    const std::vector<float> shortInput(x.begin(), x.begin() + 200);
    const auto gotShort = LuxTtsMelExtractor().extract(shortInput);
    const auto wantShort = naiveMel(shortInput);
    ASSERT_EQ(gotShort.size(), 1u);
    for (std::size_t m = 0; m < 100; ++m) EXPECT_NEAR(gotShort[0][m], wantShort[0][m], 2e-3);
}

TEST(LuxTtsMelExtractor, WindowAndFilterbankShape) {
    const auto w = LuxTtsMelExtractor::hannWindow(1024);
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_NEAR(w[512], 1.0f, 1e-6f);
    const auto bank = LuxTtsMelExtractor::melFilterbank(1024, 100, 24000);
    ASSERT_EQ(bank.size(), 100u * 513u);
    const double melMax = 2595.0 * std::log10(1.0 + 12000.0 / 700.0);
    auto hz = [&](int i) { return 700.0 * (std::pow(10.0, melMax * i / 101.0 / 2595.0) - 1.0); };
    const double binHz = 12000.0 / 512.0;
    // Filter 0 rises to hz_1 and ends at hz_2.
    int peak = 0;
    for (int k = 0; k < 513; ++k) {
        if (bank[std::size_t(k)] > bank[std::size_t(peak)]) peak = k;
        if (k * binHz >= hz(2)) {
            EXPECT_EQ(bank[std::size_t(k)], 0.0f) << k;
        }
    }
    EXPECT_LE(std::fabs(peak * binHz - hz(1)), binHz);
    for (float v : bank) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
    // The last filter reaches up to the Nyquist bin (12000 Hz) but no further.
    EXPECT_GT(bank[99 * 513 + 511], 0.0f);
}

} // namespace
