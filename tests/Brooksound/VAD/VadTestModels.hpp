#pragma once
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "Brooksound/Models/FakeHub.hpp"

namespace vadtest {

// The tiny detector's probability: the chunk's mean square through a steep sigmoid of its logarithm.
// Tone bursts come out near 1, quiet noise and silence near 0.
inline constexpr double kSlope = 2.0;
inline constexpr double kLogEnergyMidpoint = -6.0;
double expectedProbability(const std::vector<float>& paddedChunk);

// A detector with the real features: "audio_input" [1, 4160], "hidden_state" and "cell_state" [1, 128]
// in; "vad_output" [1, 1] (the probability above, from elements 64...4159), "new_hidden_state" (hidden
// state + 1, so it counts calls) and "new_cell_state" (cell state + the mean of the 64 context values).
// `outputNames` renames the three outputs.
std::filesystem::path writeSileroModel(const std::filesystem::path& folder,
                                       const std::vector<std::string>& outputNames = {"vad_output", "new_hidden_state",
                                                                                      "new_cell_state"});

// FSMN pair: the preprocessor turns "waveform" [1, n] into "features" [1, n / 160, 400] (every value the
// frame's mean square, scaled back to [-1, 1] samples); the scorer maps "feats" [1, L, 400] to "scores"
// [1, L, 2], channel 0 the silence score sigmoid(2 (log(energy + 1e-10) + 6)) - loud frames near 0.
std::filesystem::path writeFsmnPreprocessor(const std::filesystem::path& folder);
std::filesystem::path writeFsmnScorer(const std::filesystem::path& folder);

// Puts every file of a model folder on the fake hub (plus the compiled-model marker file).
void publishModel(quill::testing::FakeHub& hub, const std::string& repoId, const std::filesystem::path& folder,
                  const std::string& nameOnHub);

// A clip of `seconds` of near-silence (noise at 0.001) with tone bursts (0.5 amplitude, 440 Hz) in the
// given sample ranges.
struct Burst {
    size_t start;
    size_t end;
};
std::vector<float> syntheticClip(size_t samples, const std::vector<Burst>& bursts, unsigned seed = 3);

} // namespace vadtest
