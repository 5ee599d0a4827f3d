#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Brooksound/TTS/TextFrontEnd/AudioPostProcessor.hpp"

using namespace brooksound;

namespace {

// Double-precision references of the three filters.
std::vector<double> highPass(std::vector<double> x, double rate, double cutoff) {
    if (x.size() < 2) return x;
    const double rc = 1 / (2 * M_PI * cutoff), dt = 1 / rate, alpha = rc / (dt + rc);
    double prevIn = x[0], prevOut = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        double y = alpha * (prevOut + x[i] - prevIn);
        prevIn = x[i];
        x[i] = y;
        prevOut = y;
    }
    return x;
}

std::vector<double> lowPass(std::vector<double> x, double rate, double cutoff) {
    if (x.size() < 2) return x;
    const double rc = 1 / (2 * M_PI * cutoff), dt = 1 / rate, alpha = dt / (dt + rc);
    double prev = x[0];
    for (size_t i = 1; i < x.size(); ++i) x[i] = prev = (1 - alpha) * prev + alpha * x[i];
    return x;
}

std::vector<double> shelf(std::vector<double> x, double rate, double frequency, double gainDb) {
    if (x.size() < 3) return x;
    const double A = std::pow(10, gainDb / 40), w = 2 * M_PI * frequency / rate;
    const double alpha = std::sin(w) / 1.414, beta = 2 * std::sqrt(A) * alpha, c = std::cos(w);
    const double a0 = (A + 1) - (A - 1) * c + beta;
    const double b0 = A * ((A + 1) + (A - 1) * c + beta) / a0, b1 = -2 * A * ((A - 1) + (A + 1) * c) / a0,
                 b2 = A * ((A + 1) + (A - 1) * c - beta) / a0, a1 = 2 * ((A - 1) - (A + 1) * c) / a0,
                 a2 = ((A + 1) - (A - 1) * c - beta) / a0;
    double s1 = 0, s2 = 0;
    for (double& v : x) {
        double in = v, y = b0 * in + s1;
        s1 = s2 + b1 * in - a1 * y;
        s2 = b2 * in - a2 * y;
        v = y;
    }
    return x;
}

std::vector<float> noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> x(n);
    for (auto& v : x) v = u(rng);
    return x;
}

void expectClose(const std::vector<float>& got, const std::vector<double>& want, double tolerance) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], tolerance) << "sample " << i;
}

std::vector<double> widened(const std::vector<float>& x) { return {x.begin(), x.end()}; }

TEST(AudioPostProcessor, ShortBuffers) {
    for (size_t n : {0u, 1u}) {
        std::vector<float> x(n, 0.5f);
        auto a = x, b = x, c = x, d = x;
        AudioPostProcessor::applyHighPass(a, 24000, 80);
        AudioPostProcessor::applyLowPass(b, 24000, 80);
        AudioPostProcessor::applyHighShelf(c, 24000, 6000, -6);
        AudioPostProcessor::process(d, 24000, -6, true);
        EXPECT_EQ(a, x);
        EXPECT_EQ(b, x);
        EXPECT_EQ(c, x);
        EXPECT_EQ(d, x);
    }
    std::vector<float> two{1.0f, -1.0f};
    auto hp = two, lp = two, sh = two;
    AudioPostProcessor::applyHighPass(hp, 24000, 80);
    AudioPostProcessor::applyLowPass(lp, 24000, 80);
    AudioPostProcessor::applyHighShelf(sh, 24000, 6000, -6);
    EXPECT_NE(hp, two);
    EXPECT_NE(lp, two);
    EXPECT_EQ(sh, two);
    expectClose(hp, highPass(widened(two), 24000, 80), 1e-6);
    expectClose(lp, lowPass(widened(two), 24000, 80), 1e-6);
}

TEST(AudioPostProcessor, ConstantBuffers) {
    std::vector<float> x(64, 0.25f);
    auto hp = x;
    AudioPostProcessor::applyHighPass(hp, 24000, 80);
    EXPECT_EQ(hp[0], 0.25f);
    for (size_t i = 1; i < hp.size(); ++i) EXPECT_EQ(hp[i], 0.0f);
    auto lp = x;
    AudioPostProcessor::applyLowPass(lp, 24000, 10000);
    for (float v : lp) EXPECT_NEAR(v, 0.25f, 1e-7);
}

TEST(AudioPostProcessor, FiltersMatchTheDoubleReference) {
    const auto x = noise(4000, 7);
    auto hp = x, lp = x, sh = x;
    AudioPostProcessor::applyHighPass(hp, 24000, 80);
    AudioPostProcessor::applyLowPass(lp, 44100, 10000);
    AudioPostProcessor::applyHighShelf(sh, 24000, 6000, -6);
    expectClose(hp, highPass(widened(x), 24000, 80), 1e-4);
    expectClose(lp, lowPass(widened(x), 44100, 10000), 1e-4);
    expectClose(sh, shelf(widened(x), 24000, 6000, -6), 1e-4);
}

TEST(AudioPostProcessor, ZeroDecibelShelfIsTheIdentity) {
    const auto x = noise(2000, 11);
    auto y = x;
    AudioPostProcessor::applyHighShelf(y, 24000, 6000, 0);
    expectClose(y, widened(x), 1e-5);
}

TEST(AudioPostProcessor, ChainOrderAndConditions) {
    const auto x = noise(3000, 3);
    // Gain 0 (or above, or NaN) and no low-pass: exactly the 80 Hz high-pass.
    for (float gain : {0.0f, 3.0f, NAN}) {
        auto chained = x, alone = x;
        AudioPostProcessor::process(chained, 24000, gain, false);
        AudioPostProcessor::applyHighPass(alone, 24000, 80);
        EXPECT_EQ(chained, alone) << gain;
    }
    // Negative gain and the low-pass: high-pass, 6 kHz shelf, 10 kHz low-pass in that order.
    auto chained = x;
    AudioPostProcessor::process(chained, 24000, -4, true);
    auto reference = lowPass(shelf(highPass(widened(x), 24000, 80), 24000, 6000, -4), 24000, 10000);
    expectClose(chained, reference, 1e-4);
}

TEST(AudioPostProcessor, HighPassAlphaAt24kHzAnd80Hz) {
    EXPECT_NEAR(AudioPostProcessor::highPassAlpha(24000, 80), 0.979, 0.001);
}

} // namespace
