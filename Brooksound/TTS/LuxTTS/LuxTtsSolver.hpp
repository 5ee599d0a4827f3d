#pragma once
#include <cstdint>
#include <vector>

// The pure numbers of one LuxTTS pass: how many frames to generate, the solver's time grid and update, which
// token each frame speaks, and the seeded Gaussian noise the solver starts from.
namespace brooksound::LuxTtsSolver {

// promptFrames + ceil(promptFrames / promptTokens × textTokens / speed), in double.
std::int64_t featuresLength(std::int64_t promptFrames, std::int64_t promptTokens, std::int64_t textTokens,
                            double speed);
std::vector<double> timesteps(std::int64_t steps, double shift);
// Frame f < per × tokenCount speaks token f / per, later frames the pad slot (index tokenCount).
// LuxTtsError::degenerateDuration when there is less than one frame per token.
std::vector<std::int64_t> frameTokenMap(std::int64_t tokenCount, std::int64_t frames);
std::vector<double> step(const std::vector<double>& x, const std::vector<double>& v, bool isLast, double t,
                         double tNext);
// The same update in place (the synthesizer runs it in single precision).
template <typename T>
void stepInPlace(std::vector<T>& x, const std::vector<T>& v, bool isLast, T t, T tNext) {
    for (std::size_t i = 0; i < x.size(); ++i) {
        const T x1 = x[i] + (T(1) - t) * v[i];
        x[i] = isLast ? x1 : (T(1) - tNext) * (x[i] - t * v[i]) + tNext * x1;
    }
}
// Frame-major standard normal values from a SplitMix64 generator (seed 0 means 0xDEADBEEFCAFEBABE).
std::vector<float> gaussianNoise(std::uint64_t seed, std::size_t count);

} // namespace brooksound::LuxTtsSolver
