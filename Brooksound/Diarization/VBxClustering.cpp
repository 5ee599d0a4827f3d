#include "Brooksound/Diarization/VBxClustering.hpp"

#include <cblas.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/Audio/DecimalText.hpp"

namespace brooksound {
namespace {

constexpr double kLog2Pi = 1.8378770664093453;

const AppLogger& boundsLogger() {
    static const AppLogger logger("OfflineVBx");
    return logger;
}

bool positiveFinite(double v) { return v > 0 && std::isfinite(v); }

// Divides a row by its sum, or makes it uniform when the sum is not positive and finite.
void normalizeRow(double* row, size_t s) {
    double sum = 0;
    for (size_t j = 0; j < s; ++j) sum += row[j];
    if (positiveFinite(sum)) {
        for (size_t j = 0; j < s; ++j) row[j] /= sum;
    } else {
        for (size_t j = 0; j < s; ++j) row[j] = 1.0 / double(s);
    }
}

} // namespace

VBxClustering::Iterations VBxClustering::runVBx(std::span<const double> X, int64_t T, int64_t D, std::span<const double> Phi,
                                                std::span<const double> initialGamma, int64_t S, int64_t maxIterations,
                                                double tolerance, double Fa, double Fb, double sharpness) {
    constexpr int64_t blasLimit = std::numeric_limits<int32_t>::max();
    if (T < 0 || T > blasLimit) throw ASRError::processingFailed("VBx frame count exceeds supported range");
    if (S < 0 || S > blasLimit) throw ASRError::processingFailed("VBx speaker count exceeds supported range");
    if (D < 0 || D > blasLimit) throw ASRError::processingFailed("VBx feature dimension exceeds supported range");
    const size_t t_ = size_t(T), s_ = size_t(S), d_ = size_t(D);
    if (X.size() != t_ * d_ || initialGamma.size() != t_ * s_ || Phi.size() != d_ || S < 1)
        throw ASRError::processingFailed("VBx buffers do not match T=" + std::to_string(T) + ", D=" + std::to_string(D) +
                                         ", S=" + std::to_string(S));
    if (maxIterations < 0) throw ASRError::processingFailed("VBx iteration count must not be negative");
    const int t32 = int(T), s32 = int(S), d32 = int(D);

    Iterations out;
    out.gamma.assign(initialGamma.begin(), initialGamma.end());
    auto& gamma = out.gamma;
    if (!(sharpness < 0)) {
        for (size_t t = 0; t < t_; ++t) {
            double* row = gamma.data() + t * s_;
            double top = -std::numeric_limits<double>::infinity();
            for (size_t j = 0; j < s_; ++j) {
                row[j] *= sharpness;
                if (row[j] > top) top = row[j];
            }
            for (size_t j = 0; j < s_; ++j) row[j] = std::exp(row[j] - top);
            normalizeRow(row, s_);
        }
    }
    for (size_t t = 0; t < t_; ++t) normalizeRow(gamma.data() + t * s_, s_);
    out.pi.assign(s_, 1.0 / double(S));

    std::vector<double> phi(d_), rho(t_ * d_), G(t_);
    for (size_t d = 0; d < d_; ++d) phi[d] = std::isnan(Phi[d]) ? Phi[d] : std::max(Phi[d], 1e-12);
    for (size_t t = 0; t < t_; ++t) {
        double squares = 0;
        for (size_t d = 0; d < d_; ++d) {
            const double x = X[t * d_ + d];
            rho[t * d_ + d] = x * std::sqrt(phi[d]);
            squares += x * x;
        }
        G[t] = -0.5 * (double(D) * kLog2Pi + squares);
    }

    const double ratio = Fa / Fb;
    std::vector<double> ones(t_, 1.0), N(s_), invL(s_ * d_), F(s_ * d_), alpha(s_ * d_), A(s_), logp(t_ * s_), lpi(s_);
    std::vector<double> L(t_), e(s_);
    double previous = 0;
    for (int64_t i = 0; i < maxIterations; ++i) {
        cblas_dgemv(CblasRowMajor, CblasTrans, t32, s32, 1.0, gamma.data(), s32, ones.data(), 1, 0.0, N.data(), 1);
        cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, s32, d32, t32, 1.0, gamma.data(), s32, rho.data(), d32, 0.0,
                    F.data(), d32);
        double sumLogInvL = 0, sumInvL = 0, sumAlpha2 = 0;
        for (size_t s = 0; s < s_; ++s) {
            double a = 0;
            for (size_t d = 0; d < d_; ++d) {
                const double denominator = 1.0 + ratio * N[s] * phi[d];
                const double il = denominator <= 1e-12 ? 1e12 : 1.0 / denominator;
                const double al = ratio * il * F[s * d_ + d];
                invL[s * d_ + d] = il;
                alpha[s * d_ + d] = al;
                a += phi[d] * (il + al * al);
                sumLogInvL += std::log(il);
                sumInvL += il;
                sumAlpha2 += al * al;
            }
            A[s] = a;
            const double w = out.pi[s];
            lpi[s] = std::log(std::isnan(w) ? 1e-8 : std::max(w, 1e-8));
        }
        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, t32, s32, d32, 1.0, rho.data(), d32, alpha.data(), d32, 0.0,
                    logp.data(), s32);
        double sumL = 0;
        for (size_t t = 0; t < t_; ++t) {
            double* lp = logp.data() + t * s_;
            double top = -std::numeric_limits<double>::infinity();
            for (size_t s = 0; s < s_; ++s) {
                lp[s] = Fa * (lp[s] - 0.5 * A[s] + G[t]) + lpi[s];
                if (lp[s] > top) top = lp[s];
            }
            double z = 0;
            for (size_t s = 0; s < s_; ++s) {
                e[s] = std::exp(lp[s] - top);
                z += e[s];
            }
            double* row = gamma.data() + t * s_;
            if (positiveFinite(z)) {
                for (size_t s = 0; s < s_; ++s) row[s] = e[s] / z;
                L[t] = top + std::log(z);
            } else {
                for (size_t s = 0; s < s_; ++s) row[s] = 1.0 / double(S);
                L[t] = top;
            }
            sumL += L[t];
        }
        cblas_dgemv(CblasRowMajor, CblasTrans, t32, s32, 1.0, gamma.data(), s32, ones.data(), 1, 0.0, N.data(), 1);
        double total = 0;
        for (double n : N) total += n;
        for (size_t s = 0; s < s_; ++s) out.pi[s] = positiveFinite(total) ? N[s] / total : 1.0 / double(S);

        const double elbo = sumL + (Fb / 2.0) * (sumLogInvL - sumInvL - sumAlpha2 + double(S) * double(D));
        out.elbos.push_back(elbo);
        if (i > 0 && std::fabs(elbo - previous) < tolerance) break;
        previous = elbo;
    }
    return out;
}

VBxOutput VBxClustering::cluster(const std::vector<std::vector<double>>& features, const std::vector<int64_t>& labels) const {
    const size_t T = features.size();
    if (T == 0) return {};
    const size_t D = features.front().size();
    if (D == 0) {
        logger.error("VBx received empty feature vectors");
        return {};
    }
    for (size_t t = 1; t < T; ++t) {
        if (features[t].size() < D) {
            logger.error("VBx feature row " + std::to_string(t) + " holds " + std::to_string(features[t].size()) +
                         " values, fewer than the first's " + std::to_string(D) + "; no clustering");
            return {};
        }
    }
    if (labels.size() > T) {
        logger.error("VBx got " + std::to_string(labels.size()) + " warm-start labels for " + std::to_string(T) +
                     " feature rows; no clustering");
        return {};
    }
    if (config.vbx.maxIterations < 0) {
        logger.error("VBx maxIterations must not be negative, got " + std::to_string(config.vbx.maxIterations) +
                     "; no clustering");
        return {};
    }
    Signposter::Scope interval(signposter, "VBx Clustering Algorithm");

    std::vector<double> phi = pldaTransform.psi();
    if (phi.size() != D) {
        logger.warning("PLDA psi dimension (" + std::to_string(phi.size()) + ") mismatches rho dimension (" +
                       std::to_string(D) + "); falling back to identity");
        phi.assign(D, 1.0);
    }
    std::map<int64_t, int64_t> histogram;
    for (int64_t label : labels) ++histogram[label];
    const size_t S = std::max<size_t>(1, histogram.size());
    std::string histogramText = "[";
    if (histogram.empty()) histogramText += ":";
    for (auto it = histogram.begin(); it != histogram.end(); ++it) {
        if (it != histogram.begin()) histogramText += ", ";
        histogramText += std::to_string(it->first) + ": " + std::to_string(it->second);
    }
    histogramText += "]";
    logger.debug("VBx warm start clusters: " + std::to_string(S) + " histogram: " + histogramText);

    std::vector<double> X(T * D);
    for (size_t t = 0; t < T; ++t) std::copy_n(features[t].begin(), D, X.begin() + ptrdiff_t(t * D));
    std::vector<double> initial(T * S, labels.empty() ? 1.0 / double(S) : 0.0);
    for (size_t k = 0; k < labels.size(); ++k)
        initial[k * S + size_t(std::clamp<int64_t>(labels[k], 0, int64_t(S) - 1))] = 1.0;

    Iterations result;
    try {
        result = runVBx(X, int64_t(T), int64_t(D), phi, initial, int64_t(S), config.vbx.maxIterations,
                        config.vbx.convergenceTolerance, config.clustering.warmStartFa, config.clustering.warmStartFb, 7.0);
    } catch (const std::exception& error) {
        logger.error(std::string("VBx failed to prepare BLAS arguments: ") + error.what());
        result.gamma = initial;
        result.pi.assign(S, 1.0 / double(S));
        result.elbos.clear();
    }

    VBxOutput output;
    output.gamma.reserve(T);
    std::vector<int64_t> hard(T, 0);
    for (size_t t = 0; t < T; ++t) {
        const double* row = result.gamma.data() + t * S;
        output.gamma.emplace_back(row, row + S);
        if (S < 2) continue;
        size_t best = 0;
        for (size_t s = 1; s < S; ++s)
            if (row[s] > row[best]) best = s;
        hard[t] = int64_t(best);
    }
    if (result.pi.empty()) {
        logger.debug("VBx mixture weights unavailable");
    } else {
        const auto [lo, hi] = std::minmax_element(result.pi.begin(), result.pi.end());
        logger.debug("VBx mixture weights \u2013 min: " + shortestDecimal(*lo) + ", max: " + shortestDecimal(*hi) +
                     ", count: " + std::to_string(S));
    }
    output.pi = std::move(result.pi);
    output.hardClusters = {std::move(hard)};
    output.numClusters = int64_t(S);
    output.elbos = std::move(result.elbos);
    return output;
}

VBxOutput VBxClustering::enforceSpeakerBounds(VBxOutput output, const std::vector<std::vector<double>>& points,
                                              const std::optional<SpeakerCountConstraints>& constraints) {
    if (!constraints) return output;
    const int64_t lo = constraints->minSpeakers, hi = constraints->maxSpeakers;
    const int64_t assigned = output.effectiveClusterCount();
    const int64_t count = (assigned < lo || assigned > hi) ? assigned : output.weightedClusterCount();
    if (count >= lo && count <= hi) return output;
    const int64_t target = count < lo ? lo : hi;
    boundsLogger().info("Speaker count " + std::to_string(count) + " outside bounds [" + std::to_string(lo) + ", " +
                        std::to_string(hi) + "]; re-clustering to " + std::to_string(target));
    auto km = KMeansClustering::cluster(points, target, 100, 10, 0);
    output.hardClusters = {std::move(km.labels)};
    output.centroids = std::move(km.centroids);
    output.numClusters = target;
    output.wasAdjusted = true;
    output.originalClusterCount = count;
    return output;
}

} // namespace brooksound
