#include "Brooksound/Diarization/KMeansClustering.hpp"

#include <cmath>
#include <limits>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Shared/Signposter.hpp"

namespace brooksound {
namespace {

constexpr double kLargest = std::numeric_limits<double>::max();

const AppLogger& kmeansLogger() {
    static const AppLogger logger("KMeansClustering");
    return logger;
}

const AppLogger& constraintsLogger() {
    static const AppLogger logger("SpeakerCountConstraints");
    return logger;
}

const Signposter& kmeansSignposter() {
    static const Signposter signposter(kDiarizationSignpostSubsystem, kPointsOfInterestCategory);
    return signposter;
}

KMeansResult refused(size_t n, const std::string& reason) {
    kmeansLogger().error(reason + "; every point left in cluster 0");
    return {std::vector<int64_t>(n, 0), {}};
}

// The first point shorter than the first one, if any.
std::optional<size_t> shortPoint(const std::vector<std::vector<double>>& points) {
    if (points.empty()) return std::nullopt;
    const size_t d = points.front().size();
    for (size_t i = 1; i < points.size(); ++i)
        if (points[i].size() < d) return i;
    return std::nullopt;
}

double squaredDistance(const double* a, const std::vector<double>& centroid, size_t d) {
    if (centroid.size() != d) return kLargest;
    double acc = 0;
    for (size_t k = 0; k < d; ++k) {
        const double diff = a[k] - centroid[k];
        acc += diff * diff;
    }
    return acc;
}

KMeansResult runChecked(const std::vector<std::vector<double>>& points, int64_t k, int64_t maxIterations, uint64_t seed) {
    Signposter::Scope interval(kmeansSignposter(), "KMeans Clustering");
    const size_t n = points.size();
    if (n == 0) return {};
    const size_t d = points.front().size();
    if (d == 0 || k <= 0) return {std::vector<int64_t>(n, 0), {}};
    if (uint64_t(k) >= n) {
        KMeansResult identity;
        for (size_t i = 0; i < n; ++i) {
            identity.labels.push_back(int64_t(i));
            identity.centroids.emplace_back(points[i].begin(), points[i].begin() + ptrdiff_t(d));
        }
        return identity;
    }
    const size_t clusters = size_t(k);
    std::vector<double> normalized(n * d);
    for (size_t i = 0; i < n; ++i) {
        const double* p = points[i].data();
        double sumSquares = 0;
        for (size_t c = 0; c < d; ++c) sumSquares += p[c] * p[c];
        const double norm = std::sqrt(sumSquares);
        for (size_t c = 0; c < d; ++c) normalized[i * d + c] = norm > 1e-10 ? p[c] / norm : p[c];
    }
    auto pointAt = [&](size_t i) { return normalized.data() + i * d; };

    SeededGenerator generator(seed);
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    for (size_t i = 0; i + 1 < n; ++i) {
        const size_t r = size_t(generator.uniform(uint64_t(n - i)));
        std::swap(order[i], order[i + r]);
    }
    std::vector<std::vector<double>> centroids(clusters);
    for (size_t c = 0; c < clusters; ++c) centroids[c].assign(pointAt(order[c]), pointAt(order[c]) + d);

    std::vector<int64_t> previous(n, 0);
    if (maxIterations == 0) return {previous, centroids};
    std::vector<int64_t> labels(n);
    std::vector<std::vector<double>> sums(clusters, std::vector<double>(d));
    std::vector<int64_t> counts(clusters);
    for (int64_t u = 0;; ++u) {
        for (size_t i = 0; i < n; ++i) {
            double best = kLargest;
            int64_t bestIndex = 0;
            bool found = false;
            for (size_t c = 0; c < clusters; ++c) {
                const double dist = squaredDistance(pointAt(i), centroids[c], d);
                if (dist < best) {
                    best = dist;
                    bestIndex = int64_t(c);
                    found = true;
                }
            }
            labels[i] = found ? bestIndex : 0;
        }
        if (labels == previous) return {labels, centroids};
        for (size_t c = 0; c < clusters; ++c) {
            std::fill(sums[c].begin(), sums[c].end(), 0.0);
            counts[c] = 0;
        }
        for (size_t i = 0; i < n; ++i) {
            auto& sum = sums[size_t(labels[i])];
            const double* p = pointAt(i);
            for (size_t c = 0; c < d; ++c) sum[c] += p[c];
            ++counts[size_t(labels[i])];
        }
        for (size_t c = 0; c < clusters; ++c) {
            if (counts[c] > 0) {
                for (size_t j = 0; j < d; ++j) centroids[c][j] = sums[c][j] / double(counts[c]);
            } else {
                const size_t pick = size_t(generator.uniform(uint64_t(n)));
                centroids[c].assign(pointAt(pick), pointAt(pick) + d);
            }
        }
        if (u > 80) kmeansLogger().warning("K-Means slow convergence at iteration " + std::to_string(u + 1));
        if (u + 1 == maxIterations) return {labels, centroids};
        previous = labels;
    }
}

double inertia(const std::vector<std::vector<double>>& points, const KMeansResult& run) {
    const size_t d = points.front().size();
    double total = 0;
    std::vector<double> unit(d);
    for (size_t i = 0; i < points.size() && i < run.labels.size(); ++i) {
        const int64_t label = run.labels[i];
        if (label < 0 || size_t(label) >= run.centroids.size()) continue;
        double sumSquares = 0;
        for (size_t c = 0; c < d; ++c) sumSquares += points[i][c] * points[i][c];
        const double norm = std::sqrt(sumSquares);
        for (size_t c = 0; c < d; ++c) unit[c] = norm > 1e-10 ? points[i][c] / norm : points[i][c];
        total += squaredDistance(unit.data(), run.centroids[size_t(label)], d);
    }
    return total;
}

} // namespace

uint64_t SeededGenerator::next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state;
}

uint64_t SeededGenerator::uniform(uint64_t m) {
    const uint64_t threshold = (0 - m) % m;  // (2^64 − m) mod m
    for (;;) {
        const unsigned __int128 product = (unsigned __int128)next() * m;
        if (uint64_t(product) >= threshold) return uint64_t(product >> 64);
    }
}

SpeakerCountConstraints SpeakerCountConstraints::resolve(int64_t n, std::optional<int64_t> numSpeakers,
                                                         std::optional<int64_t> minSpeakers,
                                                         std::optional<int64_t> maxSpeakers) {
    const int64_t upper = numSpeakers ? *numSpeakers : maxSpeakers ? *maxSpeakers : n;
    const int64_t maximum = std::max<int64_t>(1, std::min(upper, n));
    const int64_t lower = numSpeakers ? *numSpeakers : minSpeakers ? *minSpeakers : 1;
    const int64_t lowerClamped = std::min(lower, n);
    int64_t minimum = std::max<int64_t>(1, lowerClamped);
    if (maximum < lowerClamped) {
        constraintsLogger().warning("minSpeakers (" + std::to_string(minimum) + ") > maxSpeakers (" +
                                    std::to_string(maximum) + "); clamping minSpeakers to " + std::to_string(maximum));
        minimum = maximum;
    }
    SpeakerCountConstraints result;
    result.minSpeakers = minimum;
    result.maxSpeakers = maximum;
    if (minimum == maximum) result.numSpeakers = minimum;
    constraintsLogger().debug("Resolved constraints: numSpeakers=" +
                              (result.numSpeakers ? std::to_string(*result.numSpeakers) : std::string("nil")) +
                              ", min=" + std::to_string(minimum) + ", max=" + std::to_string(maximum));
    return result;
}

KMeansResult KMeansClustering::runSingle(const std::vector<std::vector<double>>& points, int64_t k, int64_t maxIterations,
                                         std::optional<int64_t> seed) {
    if (auto bad = shortPoint(points))
        return refused(points.size(), "K-means point " + std::to_string(*bad) + " is shorter than the first point");
    if (maxIterations < 0)
        return refused(points.size(), "K-means maxIterations must not be negative, got " + std::to_string(maxIterations));
    return runChecked(points, k, maxIterations, uint64_t(seed.value_or(0)));
}

KMeansResult KMeansClustering::cluster(const std::vector<std::vector<double>>& points, int64_t k, int64_t maxIterations,
                                       int64_t restarts, int64_t seed) {
    if (auto bad = shortPoint(points))
        return refused(points.size(), "K-means point " + std::to_string(*bad) + " is shorter than the first point");
    if (maxIterations < 0)
        return refused(points.size(), "K-means maxIterations must not be negative, got " + std::to_string(maxIterations));
    const auto n = int64_t(points.size());
    if (k < n && restarts > 1) {
        if (seed > std::numeric_limits<int64_t>::max() - (restarts - 1))
            return refused(points.size(), "K-means seed " + std::to_string(seed) + " + " + std::to_string(restarts - 1) +
                                              " overflows");
        std::optional<KMeansResult> kept;
        double best = kLargest;
        for (int64_t i = 0; i < restarts; ++i) {
            auto run = runChecked(points, k, maxIterations, uint64_t(seed + i));
            if (points.empty()) return run;
            const double score = inertia(points, run);
            if (score < best) {
                best = score;
                kept = std::move(run);
            }
        }
        if (kept) return std::move(*kept);
    }
    return runChecked(points, k, maxIterations, uint64_t(seed));
}

} // namespace brooksound
