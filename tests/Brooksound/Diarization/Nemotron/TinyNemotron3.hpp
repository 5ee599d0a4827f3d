#pragma once
#include <filesystem>
#include <optional>
#include <vector>

#include "Brooksound/Diarization/Nemotron3Config.hpp"

namespace diartest {

// Tiny Nemotron-3 models with the real feature names, shapes and types. A model frame's embedding is the
// mean of its 8 mel frames in the first 128 of 512 dimensions (the split graph gets it from the projection
// the test writes); the predictions of every packed row (cache rows, FIFO rows, chunk rows) are a sigmoid
// of the band map (tone A -> slot 0, tone B -> slot 1); the 10 ms output repeats each row 8 times.
struct TinyNemotron3Options {
    brooksound::Nemotron3Config shape = brooksound::Nemotron3Config::fast32();
    std::optional<int> failWhenChunkLengthIs; // fused: a gather index out of range for that chunk length
    bool randomInner = false;                // a small random-weight network instead of the band map
    bool fp16Outputs = false;                // fused: the prediction outputs declared as float16
};

// The "fast" preset (speaker cache 264, FIFO 40, window 13: T = 317) with tiny model file names.
brooksound::Nemotron3Config tinyFastConfig(bool split);

// Writes <folder>/<modelSubdirectory>/<modelFileName> and, beside the subdirectory, the weight files.
void writeTinyNemotron3(const std::filesystem::path& repoFolder, const TinyNemotron3Options& options = {});
// Only the compiled model folder at `modelFolder`.
void writeTinyNemotron3Model(const std::filesystem::path& modelFolder, const TinyNemotron3Options& options = {});
// The projection [1024, 512]: each output dimension d < 128 averages mel band d over the 8 frames.
std::vector<float> meanProjection();
void writeFloats(const std::filesystem::path& file, const std::vector<float>& values);

} // namespace diartest
