#include "Brooksound/TTS/TextFrontEnd/AudioPostProcessor.hpp"

#include <cmath>

namespace brooksound {

namespace {

constexpr float twoPi = 6.283185f;

void shelf(std::vector<float>& x, float w, float gainDb) {
    const float A = std::pow(10.0f, gainDb / 40.0f);
    const float s = std::sin(w), c = std::cos(w);
    const float alpha = s / 1.414f;
    const float beta = 2.0f * std::sqrt(A) * alpha;
    float b0 = A * ((A + 1) + (A - 1) * c + beta);
    float b1 = -2 * A * ((A - 1) + (A + 1) * c);
    float b2 = A * ((A + 1) + (A - 1) * c - beta);
    const float a0 = (A + 1) - (A - 1) * c + beta;
    float a1 = 2 * ((A - 1) - (A + 1) * c);
    float a2 = (A + 1) - (A - 1) * c - beta;
    b0 /= a0;
    b1 /= a0;
    b2 /= a0;
    a1 /= a0;
    a2 /= a0;
    float s1 = 0, s2 = 0;
    for (float& v : x) {
        const float in = v;
        const float y = b0 * in + s1;
        s1 = s2 + b1 * in - a1 * y;
        s2 = b2 * in - a2 * y;
        v = y;
    }
}

} // namespace

float AudioPostProcessor::highPassAlpha(float sampleRate, float cutoff) {
    const float rc = 1.0f / (twoPi * cutoff);
    const float dt = 1.0f / sampleRate;
    return rc / (dt + rc);
}

void AudioPostProcessor::applyHighPass(std::vector<float>& x, float sampleRate, float cutoff) {
    if (x.size() < 2) return;
    const float alpha = highPassAlpha(sampleRate, cutoff);
    float previousInput = x[0], previousOutput = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        const float y = alpha * (previousOutput + x[i] - previousInput);
        previousInput = x[i];
        x[i] = y;
        previousOutput = y;
    }
}

void AudioPostProcessor::applyLowPass(std::vector<float>& x, float sampleRate, float cutoff) {
    if (x.size() < 2) return;
    const float rc = 1.0f / (twoPi * cutoff);
    const float dt = 1.0f / sampleRate;
    const float alpha = dt / (dt + rc);
    float previous = x[0];
    for (size_t i = 1; i < x.size(); ++i) {
        previous = (1 - alpha) * previous + alpha * x[i];
        x[i] = previous;
    }
}

void AudioPostProcessor::applyHighShelf(std::vector<float>& x, float sampleRate, float frequency, float gainDb) {
    if (x.size() < 3) return;
    shelf(x, twoPi * frequency / sampleRate, gainDb);
}

void AudioPostProcessor::process(std::vector<float>& x, float sampleRate, float gainDb, bool lowPass) {
    applyHighPass(x, sampleRate, 80.0f);
    if (gainDb < 0 && x.size() >= 3) shelf(x, 37699.11f / sampleRate, gainDb);
    if (lowPass) applyLowPass(x, sampleRate, 10000.0f);
}

} // namespace brooksound
