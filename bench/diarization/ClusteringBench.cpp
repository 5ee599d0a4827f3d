#include <cblas.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

#include "Brooksound/Diarization/AHCClustering.hpp"
#include "Brooksound/Diarization/AHCLinkage.hpp"
#include "Brooksound/Diarization/DiarizationDER.hpp"
#include "Brooksound/Diarization/VBxClustering.hpp"
#include "DiarizationBench.hpp"
#include "Support/SyntheticSpeakers.hpp"

using namespace brooksound;
using Clock = std::chrono::steady_clock;

namespace {

// Per-dimension noise that makes labelling by the true centres (pairwise cosine 0.5) err on about 2 %
// over recordings of 2 to 4 speakers. Centres and noise lie in the first 32 of the 256 values: the
// within-speaker variation of real embeddings spans a small subspace too, and with noise in every
// value no cosine clustering could see the speakers at this error rate.
constexpr double kNoise = 0.215;
constexpr int kSpan = 32;
constexpr int kRho = 128;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::vector<DERSpeakerSegment> segments(const quill::testing::SyntheticRecording& r, const std::vector<int64_t>& labels) {
    std::vector<DERSpeakerSegment> out;
    for (size_t i = 0; i < labels.size(); ++i) out.push_back({speakerLabel(labels[i]), r.startTime(i), r.endTime(i)});
    return out;
}

struct DerFigures {
    double cluster = 0, oracle = 0, oneSpeaker = 0;
};

DerFigures syntheticDer() {
    OfflineDiarizerConfig config;
    // The default threshold; Fa and Fb for independent embeddings (the defaults are set for real ones,
    // whose neighbours are strongly correlated).
    config.clustering.warmStartFa = 1.0;
    config.clustering.warmStartFb = 2.5;
    // The synthetic PLDA space: the first 128 values, centred on the recording's mean and scaled to
    // unit noise; each own-centre coordinate then has a variance of 0.5 / 32 / σ².
    std::vector<double> psi(kRho, 0.0);
    for (int k = 0; k < kSpan; ++k) psi[size_t(k)] = 0.5 / (kSpan * kNoise * kNoise);
    const VBxClustering vbx{config, PLDATransform(std::shared_ptr<PldaRhoPredicting>{}, psi)};
    DerFigures sums;
    double reference = 0;
    for (int i = 0; i < 12; ++i) {
        const auto r = quill::testing::makeSyntheticRecording({.speakers = 2 + i % 3,
                                                               .seconds = 60.0 + 60.0 * i / 11.0,
                                                               .centreCosine = 0.5,
                                                               .centreDimensions = kSpan,
                                                               .noise = kNoise,
                                                               .noiseDimensions = kSpan,
                                                               .seed = uint64_t(1000 + i)});
        std::vector<std::vector<double>> embeddings, rho;
        std::vector<double> mean(kRho, 0.0);
        for (const auto& e : r.embeddings) {
            embeddings.emplace_back(e.begin(), e.end());
            rho.emplace_back(e.begin(), e.begin() + kRho);
            for (int k = 0; k < kRho; ++k) mean[size_t(k)] += double(e[size_t(k)]) / double(r.embeddings.size());
        }
        for (auto& row : rho)
            for (int k = 0; k < kRho; ++k) row[size_t(k)] = (row[size_t(k)] - mean[size_t(k)]) / kNoise;
        const auto warm = AHCClustering().cluster(embeddings, config.clustering.threshold);
        const auto constraints = SpeakerCountConstraints::resolve(int64_t(embeddings.size()), std::nullopt, 1, 8);
        const auto out = VBxClustering::enforceSpeakerBounds(vbx.cluster(rho, warm), embeddings, constraints);

        std::vector<int64_t> truth, oracle, one(r.speaker.size(), 0);
        for (size_t t = 0; t < r.speaker.size(); ++t) {
            truth.push_back(r.speaker[t]);
            oracle.push_back(r.nearestCentre(t));
        }
        const auto ref = segments(r, truth);
        const double weight = double(r.speaker.size());
        sums.cluster += weight * DiarizationDER::compute(ref, segments(r, out.hardClusters.at(0)), 0.01, 0.25).der;
        sums.oracle += weight * DiarizationDER::compute(ref, segments(r, oracle), 0.01, 0.25).der;
        sums.oneSpeaker += weight * DiarizationDER::compute(ref, segments(r, one), 0.01, 0.25).der;
        reference += weight;
    }
    return {sums.cluster / reference, sums.oracle / reference, sums.oneSpeaker / reference};
}

std::vector<double> clusteredUnitVectors(size_t n, size_t d, int clusters, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss;
    std::vector<std::vector<double>> centres(static_cast<size_t>(clusters), std::vector<double>(d));
    for (auto& c : centres)
        for (auto& v : c) v = gauss(rng);
    std::vector<double> data(n * d);
    for (size_t i = 0; i < n; ++i) {
        double norm = 0;
        for (size_t k = 0; k < d; ++k) {
            data[i * d + k] = centres[i % size_t(clusters)][k] + 0.5 * gauss(rng);
            norm += data[i * d + k] * data[i * d + k];
        }
        for (size_t k = 0; k < d; ++k) data[i * d + k] /= std::sqrt(norm);
    }
    return data;
}

}  // namespace

void printClusteringFigures() {
    const auto der = syntheticDer();
    std::printf("synthetic_cluster_der=%.6f\n", der.cluster);
    std::printf("oracle_der=%.6f\n", der.oracle);
    std::printf("der_one_speaker=%.6f\n", der.oneSpeaker);
    std::printf("cluster_vs_oracle=%.3f\n", der.oracle > 0 ? der.cluster / der.oracle : 0.0);

    // Linkage against one pass over all pairwise squared distances with the same FMA loop.
    const size_t n = 3000, d = 256;
    const auto data = clusteredUnitVectors(n, d, 8, 11);
    std::vector<double> rows(4 * (n - 1));
    auto t0 = Clock::now();
    const int status = ahcLinkage(data.data(), n, d, rows.data(), rows.size());
    auto t1 = Clock::now();
    double checksum = 0;
    for (size_t j = 1; j < n; ++j)
        for (size_t i = 0; i < j; ++i) {
            double acc = 0;
            for (size_t k = 0; k < d; ++k) {
                const double diff = data[i * d + k] - data[j * d + k];
                acc = std::fma(diff, diff, acc);
            }
            checksum += acc;
        }
    auto t2 = Clock::now();
    std::printf("ahc_status=%d\n", status);
    std::printf("ahc_seconds=%.4f\n", seconds(t0, t1));
    std::printf("pairwise_loop_seconds=%.4f\n", seconds(t1, t2));
    std::printf("pairwise_checksum=%.6g\n", checksum);
    std::printf("ahc_vs_pairwise_loop=%.3f\n", seconds(t0, t1) / seconds(t1, t2));

    // VBx against its three BLAS products alone.
    const int T = 3000, D = 128, S = 20, iterations = 20;
    std::mt19937 rng(3);
    std::normal_distribution<double> gauss;
    std::vector<double> X(size_t(T * D)), gamma(size_t(T * S), 0.0), phi(size_t(D), 1.0);
    for (auto& v : X) v = gauss(rng);
    for (int t = 0; t < T; ++t) gamma[size_t(t * S + t % S)] = 1.0;
    t0 = Clock::now();
    const auto result = VBxClustering::runVBx(X, T, D, phi, gamma, S, iterations, 0.0, 0.07, 0.8, 7.0);
    t1 = Clock::now();
    std::vector<double> ones(size_t(T), 1.0), N(static_cast<size_t>(S)), F(size_t(S * D)), alpha(size_t(S * D), 0.01), logp(size_t(T * S));
    for (int i = 0; i < iterations; ++i) {
        cblas_dgemv(CblasRowMajor, CblasTrans, T, S, 1.0, gamma.data(), S, ones.data(), 1, 0.0, N.data(), 1);
        cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, S, D, T, 1.0, gamma.data(), S, X.data(), D, 0.0, F.data(), D);
        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, T, S, D, 1.0, X.data(), D, alpha.data(), D, 0.0, logp.data(), S);
    }
    t2 = Clock::now();
    std::printf("vbx_iterations=%zu\n", result.elbos.size());
    std::printf("vbx_seconds=%.4f\n", seconds(t0, t1));
    std::printf("gemm_seconds=%.4f\n", seconds(t1, t2));
    std::printf("vbx_vs_gemm=%.3f\n", seconds(t0, t1) / seconds(t1, t2));
}
