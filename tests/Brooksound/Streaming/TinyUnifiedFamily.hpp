#pragma once
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Brooksound/ASR/Streaming/UnifiedConfig.hpp"

namespace unifiedtest {

// A tiny unified family with the real feature names, shapes and types. Tone k is 400 + 1800 k Hz. The
// encoder averages the
// normalised mel of each tone's band group over every 8 mel frames (80 ms) into a frame code; the joint
// answers tokenIds[k] for a present code k unless the decoder's input token already is tokenIds[k],
// else blank 1024.
struct TinyUnifiedOptions {
    std::vector<int> tokenIds{10, 11, 12, 13};
    std::vector<std::string> pieces{"\u2581hel", "lo", "\u2581world", "\u2581again"};
    std::vector<brooksound::UnifiedConfig> streamingConfigs{brooksound::UnifiedConfig::streaming(70, 7, 1)};
    bool withTokenProb = true;
    bool neverBlank = false;
    // Tone k's frequency; empty: toneFrequency(k).
    std::vector<double> frequencies;
};

void writeTinyUnifiedFamily(const std::filesystem::path& folder, const TinyUnifiedOptions& options);

inline double toneFrequency(int k) { return 400.0 + 1800.0 * k; }

// Tones and silences at 16 kHz over a faint noise floor. The per-band normalisation scales whatever
// varies in a band to unit variance: without a floor, the faint leakage of one tone into other bands
// would look like those tones.
struct Clip {
    std::vector<float> samples;
    Clip& tone(int k, int64_t count, float amplitude = 0.5f);
    Clip& toneAt(double hz, int64_t count, float amplitude = 0.5f);
    Clip& silence(int64_t count);

private:
    float dither();
    std::mt19937 rng{7};
};

// `words` half-second tones cycling through the four codes, each after half a second of silence.
Clip wordCycle(int words);
// The text of wordCycle(words) on the default options.
std::string wordCycleText(int words);

}  // namespace unifiedtest
