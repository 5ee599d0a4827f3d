#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quill::testing {

// Speaker embeddings with known speakers for clustering tests and benchmarks: unit-length centres with
// a chosen pairwise cosine similarity, speakers taking turns on a grid of fixed steps, and isotropic
// Gaussian noise around each centre. Seeded: the same options give the same recording.
struct SyntheticSpeakerOptions {
    int speakers = 2;
    int dimension = 256;
    double seconds = 60;
    double step = 0.5;           // one embedding per step
    double centreCosine = 0.0;   // cosine similarity of every pair of centres
    int centreDimensions = 0;    // the centres lie in the first this many coordinates (0: all)
    double noise = 0.05;         // standard deviation per dimension
    int noiseDimensions = 0;     // the noise lies in the first this many coordinates (0: all)
    double minTurnSeconds = 2.0; // each turn lasts a whole number of steps in [min, max]
    double maxTurnSeconds = 8.0;
    uint64_t seed = 1;
};

struct SyntheticRecording {
    std::vector<std::vector<double>> centres;
    std::vector<std::vector<float>> embeddings;  // one per step
    std::vector<int> speaker;                    // true speaker of each embedding
    double step = 0.5;

    double startTime(size_t i) const { return double(i) * step; }
    double endTime(size_t i) const { return double(i + 1) * step; }
    // Index of the centre with the smallest Euclidean distance to embedding i.
    int nearestCentre(size_t i) const;
};

SyntheticRecording makeSyntheticRecording(const SyntheticSpeakerOptions& options);

} // namespace quill::testing
