#include <gtest/gtest.h>

#include "Brooksound/TTS/LuxTTS/LuxTtsConstants.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsSolver.hpp"

using namespace brooksound;
namespace S = brooksound::LuxTtsSolver;

namespace {

TEST(LuxTtsSolver, TimeGridAndFrameCounts) {
    const auto t = S::timesteps(4, 0.5);
    const double want[] = {0.0, 1.0 / 7.0, 1.0 / 3.0, 0.6, 1.0};
    ASSERT_EQ(t.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(t[std::size_t(i)], want[i], 1e-12);
    EXPECT_EQ(S::featuresLength(300, 40, 20, 1.0), 450);
    EXPECT_EQ(S::featuresLength(300, 40, 20, 2.0), 375);
    EXPECT_EQ(S::featuresLength(469, 7, 3, 1.0), 469 + 201);
}

TEST(LuxTtsSolver, FrameTokenMap) {
    EXPECT_EQ(S::frameTokenMap(3, 10), (std::vector<std::int64_t>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3}));
    try {
        S::frameTokenMap(5, 4);
        ADD_FAILURE();
    } catch (const LuxTtsError& e) {
        EXPECT_EQ(e.kind(), LuxTtsError::Kind::degenerateDuration);
        EXPECT_NE(std::string(e.what()).find("features length 4 < token count 5"), std::string::npos);
    }
}

TEST(LuxTtsSolver, StepsReachTheClosedFormUnderConstantVelocity) {
    // Under a constant velocity each step moves x by (t_next - t) v, so four steps add v once.
    const auto t = S::timesteps(4, 0.5);
    std::vector<double> x{0.25, -1.0}, v{2.0, 0.5};
    for (int k = 1; k <= 4; ++k) x = S::step(x, v, k == 4, t[std::size_t(k - 1)], t[std::size_t(k)]);
    EXPECT_NEAR(x[0], 2.25, 1e-12);
    EXPECT_NEAR(x[1], -0.5, 1e-12);
    EXPECT_EQ(S::step({1.0}, {1.0}, true, 0.6, 1.0), (std::vector<double>{1.4}));
}

TEST(LuxTtsSolver, SeededNoise) {
    const auto a = S::gaussianNoise(7, 2000);
    EXPECT_EQ(a, S::gaussianNoise(7, 2000));
    EXPECT_NE(a, S::gaussianNoise(8, 2000));
    EXPECT_EQ(S::gaussianNoise(0, 64), S::gaussianNoise(0xDEADBEEFCAFEBABEull, 64));
    double mean = 0, square = 0;
    for (float v : a) mean += v, square += double(v) * v;
    mean /= double(a.size());
    EXPECT_NEAR(mean, 0.0, 0.1);
    EXPECT_NEAR(square / double(a.size()), 1.0, 0.15);
    // First value by hand: SplitMix64 from seed 1.
    auto mix = [](std::uint64_t z) {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    const double r1 = double(mix(1 + 0x9E3779B97F4A7C15ull) >> 11) * 0x1.0p-53;
    const double r2 = double(mix(1 + 2 * 0x9E3779B97F4A7C15ull) >> 11) * 0x1.0p-53;
    EXPECT_FLOAT_EQ(S::gaussianNoise(1, 1)[0], float(std::sqrt(-2 * std::log(r1)) * std::cos(2 * M_PI * r2)));
}

} // namespace
