#include "Support/SyntheticSpeakers.hpp"

#include <cmath>
#include <random>
#include <stdexcept>

namespace quill::testing {
namespace {

// k + 1 orthonormal random vectors (Gram–Schmidt on Gaussian draws).
std::vector<std::vector<double>> orthonormal(int count, int dimension, std::mt19937_64& rng) {
    std::normal_distribution<double> gauss;
    std::vector<std::vector<double>> basis;
    while (int(basis.size()) < count) {
        std::vector<double> v(static_cast<size_t>(dimension));
        for (auto& x : v) x = gauss(rng);
        for (const auto& b : basis) {
            double dot = 0;
            for (int k = 0; k < dimension; ++k) dot += v[size_t(k)] * b[size_t(k)];
            for (int k = 0; k < dimension; ++k) v[size_t(k)] -= dot * b[size_t(k)];
        }
        double norm = 0;
        for (double x : v) norm += x * x;
        norm = std::sqrt(norm);
        if (norm < 1e-6) continue;
        for (auto& x : v) x /= norm;
        basis.push_back(std::move(v));
    }
    return basis;
}

} // namespace

int SyntheticRecording::nearestCentre(size_t i) const {
    int best = 0;
    double bestDistance = INFINITY;
    for (size_t c = 0; c < centres.size(); ++c) {
        double d = 0;
        for (size_t k = 0; k < centres[c].size(); ++k) {
            const double diff = double(embeddings[i][k]) - centres[c][k];
            d += diff * diff;
        }
        if (d < bestDistance) {
            bestDistance = d;
            best = int(c);
        }
    }
    return best;
}

SyntheticRecording makeSyntheticRecording(const SyntheticSpeakerOptions& o) {
    const int span = o.centreDimensions > 0 ? std::min(o.centreDimensions, o.dimension) : o.dimension;
    if (o.speakers < 1 || span < o.speakers + 1 || !(o.step > 0) || o.centreCosine < 0 || o.centreCosine >= 1)
        throw std::invalid_argument("synthetic speakers: unusable options");
    std::mt19937_64 rng(o.seed);
    SyntheticRecording r;
    r.step = o.step;
    // c_i = √ρ·u0 + √(1 − ρ)·u_i gives unit centres with pairwise cosine ρ.
    const auto basis = orthonormal(o.speakers + 1, span, rng);
    const double shared = std::sqrt(o.centreCosine), own = std::sqrt(1 - o.centreCosine);
    for (int s = 0; s < o.speakers; ++s) {
        std::vector<double> c(size_t(o.dimension), 0.0);
        for (int k = 0; k < span; ++k)
            c[size_t(k)] = shared * basis[0][size_t(k)] + own * basis[size_t(s + 1)][size_t(k)];
        r.centres.push_back(std::move(c));
    }
    const auto total = size_t(std::llround(o.seconds / o.step));
    const auto minTurn = std::max<int64_t>(1, std::llround(o.minTurnSeconds / o.step));
    const auto maxTurn = std::max<int64_t>(minTurn, std::llround(o.maxTurnSeconds / o.step));
    std::uniform_int_distribution<int64_t> turnLength(minTurn, maxTurn);
    std::uniform_int_distribution<int> other(1, std::max(1, o.speakers - 1));
    // Every speaker gets a first turn in order, so each one is present; later turns are drawn.
    int current = 0;
    int turns = 0;
    while (r.speaker.size() < total) {
        const auto length = size_t(turnLength(rng));
        for (size_t i = 0; i < length && r.speaker.size() < total; ++i) r.speaker.push_back(current);
        ++turns;
        current = turns < o.speakers ? turns : (o.speakers > 1 ? (current + other(rng)) % o.speakers : 0);
    }
    std::normal_distribution<double> gauss(0.0, o.noise);
    const int noisy = o.noiseDimensions > 0 ? std::min(o.noiseDimensions, o.dimension) : o.dimension;
    for (int s : r.speaker) {
        std::vector<float> e(static_cast<size_t>(o.dimension));
        for (int k = 0; k < o.dimension; ++k)
            e[size_t(k)] = float(r.centres[size_t(s)][size_t(k)] + (k < noisy ? gauss(rng) : 0.0));
        r.embeddings.push_back(std::move(e));
    }
    return r;
}

} // namespace quill::testing
