#pragma once
#include <vector>

namespace brooksound {

// In-place filters for synthesized mono audio, in 32-bit float arithmetic. The caller passes the sample rate.
struct AudioPostProcessor {
    // One-pole RC high-pass (removes rumble and DC); sample 0 keeps its value. Fewer than 2 samples: unchanged.
    static void applyHighPass(std::vector<float>& samples, float sampleRate, float cutoff);
    // One-pole RC low-pass; sample 0 keeps its value. Fewer than 2 samples: unchanged.
    static void applyLowPass(std::vector<float>& samples, float sampleRate, float cutoff);
    // Second-order high shelf (shelf slope 1), transposed direct form II. Fewer than 3 samples: unchanged.
    static void applyHighShelf(std::vector<float>& samples, float sampleRate, float frequency, float gainDb);
    // 80 Hz high-pass; a 6 kHz shelf only for a gain below 0 dB; a 10 kHz low-pass when asked.
    static void process(std::vector<float>& samples, float sampleRate, float gainDb, bool lowPass);

    // alpha of the high-pass for a rate and cutoff.
    static float highPassAlpha(float sampleRate, float cutoff);
};

} // namespace brooksound
