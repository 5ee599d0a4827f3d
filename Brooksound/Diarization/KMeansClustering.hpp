#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace brooksound {

// The caller's speaker-count wishes turned into consistent bounds for n embeddings.
struct SpeakerCountConstraints {
    std::optional<int64_t> numSpeakers;
    int64_t minSpeakers = 1;
    int64_t maxSpeakers = 1;

    static SpeakerCountConstraints resolve(int64_t n, std::optional<int64_t> numSpeakers,
                                           std::optional<int64_t> minSpeakers, std::optional<int64_t> maxSpeakers);
    friend bool operator==(const SpeakerCountConstraints&, const SpeakerCountConstraints&) = default;
};

// Linear congruential source of K-means: reproducible across runs and machines.
struct SeededGenerator {
    uint64_t state = 0;

    explicit SeededGenerator(uint64_t seed) : state(seed) {}
    uint64_t next();
    // Uniform in [0, m) by the multiply-and-reject method; m must be positive.
    uint64_t uniform(uint64_t m);
};

struct KMeansResult {
    std::vector<int64_t> labels;
    std::vector<std::vector<double>> centroids;
};

// Seeded K-means over L2-normalised points with restarts. Points longer than the first are read up to
// its length. Bad input (shorter points, negative iteration counts, an overflowing seed) is refused
// with an error line: every point in cluster 0 and no centroids.
struct KMeansClustering {
    static KMeansResult cluster(const std::vector<std::vector<double>>& points, int64_t k, int64_t maxIterations,
                                int64_t restarts, int64_t seed);
    static KMeansResult runSingle(const std::vector<std::vector<double>>& points, int64_t k, int64_t maxIterations,
                                  std::optional<int64_t> seed = std::nullopt);
};

} // namespace brooksound
