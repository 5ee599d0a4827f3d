#include "Brooksound/TTS/LuxTTS/LuxTtsSolver.hpp"

#include <cmath>

#include "Brooksound/TTS/LuxTTS/LuxTtsConstants.hpp"

namespace brooksound::LuxTtsSolver {

std::int64_t featuresLength(std::int64_t promptFrames, std::int64_t promptTokens, std::int64_t textTokens,
                            double speed) {
    return promptFrames +
           std::int64_t(std::ceil(double(promptFrames) / double(promptTokens) * double(textTokens) / speed));
}

std::vector<double> timesteps(std::int64_t steps, double shift) {
    std::vector<double> t;
    for (std::int64_t i = 0; i <= steps; ++i) {
        const double s = double(i) / double(steps);
        t.push_back((shift * s) / ((shift - 1.0) * s + 1.0));
    }
    return t;
}

std::vector<std::int64_t> frameTokenMap(std::int64_t tokenCount, std::int64_t frames) {
    const std::int64_t per = tokenCount > 0 ? frames / tokenCount : 0;
    if (per < 1) throw LuxTtsError::degenerateDuration(frames, tokenCount);
    std::vector<std::int64_t> map(std::size_t(std::max<std::int64_t>(frames, 0)));
    for (std::int64_t f = 0; f < frames; ++f) map[std::size_t(f)] = f < per * tokenCount ? f / per : tokenCount;
    return map;
}

std::vector<double> step(const std::vector<double>& x, const std::vector<double>& v, bool isLast, double t,
                         double tNext) {
    std::vector<double> out = x;
    stepInPlace(out, v, isLast, t, tNext);
    return out;
}

std::vector<float> gaussianNoise(std::uint64_t seed, std::size_t count) {
    std::uint64_t state = seed == 0 ? LuxTtsConstants::zeroSeedReplacement : seed;
    auto next = [&state] {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    auto uniform = [&] {
        double r = double(next() >> 11) * 0x1.0p-53;
        return r == 0.0 ? 2.2250738585072014e-308 : r;
    };
    std::vector<float> noise(count);
    for (auto& value : noise) {
        const double r1 = uniform();
        const double r2 = uniform();
        value = float(std::sqrt(-2.0 * std::log(r1)) * std::cos(2.0 * M_PI * r2));
    }
    return noise;
}

} // namespace brooksound::LuxTtsSolver
