#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/Diarization/VBxClustering.hpp"
#include "../Models/FakeHub.hpp"

using namespace brooksound;
using Rows = std::vector<std::vector<double>>;
using Labels = std::vector<int64_t>;

namespace {

VBxClustering makeVBx(int64_t maxIterations, double tolerance = 1e-4, std::vector<double> psi = {}) {
    OfflineDiarizerConfig config;
    config.vbx.maxIterations = maxIterations;
    config.vbx.convergenceTolerance = tolerance;
    return VBxClustering{config, PLDATransform(std::shared_ptr<PldaRhoPredicting>{}, std::move(psi))};
}

Rows randomRows(size_t t, size_t d, std::mt19937& rng, double spread = 1.0) {
    std::normal_distribution<double> gauss(0.0, spread);
    Rows rows(t, std::vector<double>(d));
    for (auto& r : rows)
        for (auto& v : r) v = gauss(rng);
    return rows;
}

// The iteration written with plain loops, as the formulas read, for comparison with the BLAS form.
VBxClustering::Iterations plainVBx(const Rows& X, const std::vector<double>& Phi, Rows gamma, int64_t maxIterations,
                                   double tolerance, double Fa, double Fb, double sharpness) {
    const size_t T = X.size(), D = X[0].size(), S = gamma[0].size();
    auto normalize = [&](std::vector<double>& row) {
        double sum = 0;
        for (double v : row) sum += v;
        for (double& v : row) v = (sum > 0 && std::isfinite(sum)) ? v / sum : 1.0 / double(S);
    };
    for (auto& row : gamma) {
        double top = -INFINITY;
        for (double& v : row) top = std::max(top, v *= sharpness);
        for (double& v : row) v = std::exp(v - top);
        normalize(row);
        normalize(row);
    }
    std::vector<double> pi(S, 1.0 / double(S)), phi(D);
    for (size_t d = 0; d < D; ++d) phi[d] = std::max(Phi[d], 1e-12);
    Rows rho = X;
    std::vector<double> G(T);
    for (size_t t = 0; t < T; ++t) {
        double sq = 0;
        for (size_t d = 0; d < D; ++d) {
            rho[t][d] *= std::sqrt(phi[d]);
            sq += X[t][d] * X[t][d];
        }
        G[t] = -0.5 * (double(D) * std::log(2 * M_PI) + sq);
    }
    VBxClustering::Iterations out;
    double previous = 0;
    for (int64_t i = 0; i < maxIterations; ++i) {
        Rows invL(S, std::vector<double>(D)), alpha(S, std::vector<double>(D));
        std::vector<double> A(S, 0.0);
        double elboTerms = 0;
        for (size_t s = 0; s < S; ++s) {
            double N = 0;
            for (size_t t = 0; t < T; ++t) N += gamma[t][s];
            for (size_t d = 0; d < D; ++d) {
                double weighted = 0;
                for (size_t t = 0; t < T; ++t) weighted += gamma[t][s] * rho[t][d];
                invL[s][d] = 1.0 / (1.0 + Fa / Fb * N * phi[d]);
                alpha[s][d] = Fa / Fb * invL[s][d] * weighted;
                A[s] += phi[d] * (invL[s][d] + alpha[s][d] * alpha[s][d]);
                elboTerms += std::log(invL[s][d]) - invL[s][d] - alpha[s][d] * alpha[s][d];
            }
        }
        double sumL = 0;
        for (size_t t = 0; t < T; ++t) {
            std::vector<double> lp(S);
            double top = -INFINITY;
            for (size_t s = 0; s < S; ++s) {
                double dot = 0;
                for (size_t d = 0; d < D; ++d) dot += rho[t][d] * alpha[s][d];
                lp[s] = Fa * (dot - 0.5 * A[s] + G[t]) + std::log(std::max(pi[s], 1e-8));
                top = std::max(top, lp[s]);
            }
            double z = 0;
            for (size_t s = 0; s < S; ++s) z += std::exp(lp[s] - top);
            for (size_t s = 0; s < S; ++s) gamma[t][s] = std::exp(lp[s] - top) / z;
            sumL += top + std::log(z);
        }
        double total = 0;
        for (size_t s = 0; s < S; ++s) {
            pi[s] = 0;
            for (size_t t = 0; t < T; ++t) pi[s] += gamma[t][s];
            total += pi[s];
        }
        for (double& p : pi) p /= total;
        const double elbo = sumL + Fb / 2 * (elboTerms + double(S * D));
        out.elbos.push_back(elbo);
        if (i > 0 && std::fabs(elbo - previous) < tolerance) break;
        previous = elbo;
    }
    for (const auto& row : gamma) out.gamma.insert(out.gamma.end(), row.begin(), row.end());
    out.pi = pi;
    return out;
}

const double kHigh = std::exp(7.0) / (std::exp(7.0) + 1), kLow = 1 / (std::exp(7.0) + 1);

} // namespace

TEST(VBxTest, WarmStartSharpensTheAgglomerativeLabels) {
    std::mt19937 rng(1);
    const auto X = randomRows(3, 4, rng);
    const auto out = makeVBx(0).cluster(X, {0, 0, 1});
    ASSERT_EQ(out.gamma.size(), 3u);
    EXPECT_NEAR(kHigh, 0.99909, 1e-5);
    const Rows expected{{kHigh, kLow}, {kHigh, kLow}, {kLow, kHigh}};
    for (size_t t = 0; t < 3; ++t)
        for (size_t s = 0; s < 2; ++s) EXPECT_NEAR(out.gamma[t][s], expected[t][s], 1e-15);
    EXPECT_EQ(out.pi, (std::vector<double>{0.5, 0.5}));
    EXPECT_TRUE(out.elbos.empty());
    EXPECT_EQ(out.hardClusters, (std::vector<Labels>{{0, 0, 1}}));
    EXPECT_EQ(out.numClusters, 2);
    EXPECT_TRUE(out.centroids.empty());
    EXPECT_FALSE(out.wasAdjusted);
    EXPECT_FALSE(out.originalClusterCount);

    // Labels [3, 3, 9]: two clusters, every embedding starts in cluster 1, limited to [0, S − 1].
    const auto limited = makeVBx(0).cluster(X, {3, 3, 9});
    EXPECT_EQ(limited.numClusters, 2);
    EXPECT_EQ(limited.hardClusters, (std::vector<Labels>{{1, 1, 1}}));
    EXPECT_NEAR(limited.gamma[2][1], kHigh, 1e-15);

    // No labels: one uniform cluster.
    const auto none = makeVBx(0).cluster(X, {});
    EXPECT_EQ(none.numClusters, 1);
    EXPECT_EQ(none.gamma, (Rows{{1.0}, {1.0}, {1.0}}));
    EXPECT_EQ(none.hardClusters, (std::vector<Labels>{{0, 0, 0}}));
    // Fewer labels than rows: the rows past the last label start uniform.
    const auto fewer = makeVBx(0).cluster(X, {1, 0});
    EXPECT_EQ(fewer.gamma[2], (std::vector<double>{0.5, 0.5}));
}

TEST(VBxTest, ToleranceDecidesWhenToStop) {
    std::mt19937 rng(2);
    const auto X = randomRows(20, 6, rng);
    const Labels labels{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
    EXPECT_EQ(makeVBx(9, 1e300).cluster(X, labels).elbos.size(), 2u);
    EXPECT_EQ(makeVBx(9, 0.0).cluster(X, labels).elbos.size(), 9u);
    EXPECT_EQ(makeVBx(1, 1e300).cluster(X, labels).elbos.size(), 1u);
}

TEST(VBxTest, PsiOfTheWrongLengthBehavesAsOnes) {
    std::mt19937 rng(3);
    const auto X = randomRows(12, 5, rng);
    const Labels labels{0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2};
    quill::testing::LogCapture logs;
    const auto wrong = makeVBx(6, 0.0, std::vector<double>(128, 3.0)).cluster(X, labels);
    const auto ones = makeVBx(6, 0.0, std::vector<double>(5, 1.0)).cluster(X, labels);
    EXPECT_EQ(wrong.gamma, ones.gamma);
    EXPECT_EQ(wrong.pi, ones.pi);
    EXPECT_EQ(wrong.elbos, ones.elbos);
    EXPECT_EQ(logs.count("PLDA psi dimension (128) mismatches rho dimension (5); falling back to identity"), 1u);
    EXPECT_EQ(logs.count("VBx warm start clusters: 3 histogram: [0: 4, 1: 4, 2: 4]"), 2u);
    EXPECT_EQ(logs.count("VBx mixture weights \u2013 min: "), 2u);
}

TEST(VBxTest, MatchesAPlainLoopImplementation) {
    std::mt19937 rng(62);
    for (int trial = 0; trial < 25; ++trial) {
        const size_t T = 1 + rng() % 40, D = 1 + rng() % 12, S = 1 + rng() % 5;
        const auto X = randomRows(T, D, rng, 2.0);
        std::vector<double> phi(D);
        std::uniform_real_distribution<double> positive(0.05, 4.0);
        for (auto& p : phi) p = positive(rng);
        Rows gamma(T, std::vector<double>(S, 0.0));
        std::vector<double> flatX, flatGamma;
        for (size_t t = 0; t < T; ++t) {
            gamma[t][rng() % S] = 1.0;
            flatX.insert(flatX.end(), X[t].begin(), X[t].end());
            flatGamma.insert(flatGamma.end(), gamma[t].begin(), gamma[t].end());
        }
        const double Fa = trial % 2 ? 0.07 : 0.4, Fb = trial % 3 ? 0.8 : 2.0;
        const auto blas = VBxClustering::runVBx(flatX, int64_t(T), int64_t(D), phi, flatGamma, int64_t(S), 10, 0.0, Fa, Fb, 7.0);
        const auto plain = plainVBx(X, phi, gamma, 10, 0.0, Fa, Fb, 7.0);
        SCOPED_TRACE("trial " + std::to_string(trial));
        ASSERT_EQ(blas.elbos.size(), plain.elbos.size());
        for (size_t i = 0; i < plain.elbos.size(); ++i)
            EXPECT_NEAR(blas.elbos[i], plain.elbos[i], 1e-9 * std::max(1.0, std::fabs(plain.elbos[i])));
        for (size_t i = 0; i < plain.gamma.size(); ++i) EXPECT_NEAR(blas.gamma[i], plain.gamma[i], 1e-9);
        for (size_t s = 0; s < S; ++s) EXPECT_NEAR(blas.pi[s], plain.pi[s], 1e-9);
    }
}

TEST(VBxTest, SizesBeyondThirtyTwoBitsAreRefused) {
    const int64_t big = int64_t(1) << 31;
    struct Case {
        int64_t T, D, S;
        std::string message;
    };
    const std::vector<Case> cases{
        {big, 1, 1, "ASR processing failed: VBx frame count exceeds supported range"},
        {1, 1, big, "ASR processing failed: VBx speaker count exceeds supported range"},
        {1, big, 1, "ASR processing failed: VBx feature dimension exceeds supported range"},
        {big, big, big, "ASR processing failed: VBx frame count exceeds supported range"},
    };
    for (const auto& c : cases) {
        try {
            VBxClustering::runVBx({}, c.T, c.D, {}, {}, c.S, 1, 0.0, 0.07, 0.8, 7.0);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const ASRError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(VBxTest, EmptyAndBadInputsGiveTheEmptyResult) {
    quill::testing::LogCapture logs;
    auto vbx = makeVBx(5);
    auto isEmpty = [](const VBxOutput& o) {
        return o.gamma.empty() && o.pi.empty() && o.hardClusters.empty() && o.numClusters == 0 && o.elbos.empty() &&
               !o.wasAdjusted && !o.originalClusterCount;
    };
    EXPECT_TRUE(isEmpty(vbx.cluster({}, {})));
    EXPECT_TRUE(logs.lines("OfflineVBx").empty());
    EXPECT_TRUE(isEmpty(vbx.cluster({{}, {}}, {0, 1})));
    EXPECT_EQ(logs.lines("OfflineVBx"), std::vector<std::string>{"VBx received empty feature vectors"});
    EXPECT_TRUE(isEmpty(vbx.cluster({{1, 2}, {1}}, {0, 1})));
    EXPECT_TRUE(isEmpty(vbx.cluster({{1, 2}, {3, 4}}, {0, 1, 1})));
    EXPECT_TRUE(isEmpty(makeVBx(-1).cluster({{1, 2}, {3, 4}}, {0, 1})));
    EXPECT_EQ(logs.lines("OfflineVBx").size(), 4u);
}

TEST(VBxTest, EnforcesSpeakerBounds) {
    const Rows points{{1, 0}, {0.9, 0.1}, {0, 1}, {0.1, 0.9}, {-1, 0}, {-0.9, -0.1}};
    VBxOutput threeHard;
    threeHard.gamma = {{0.9, 0.05, 0.05}, {0.1, 0.8, 0.1}, {0.1, 0.1, 0.8}, {0.9, 0.05, 0.05}, {0.1, 0.8, 0.1}, {0.1, 0.1, 0.8}};
    threeHard.pi = {1.0, 1e-9, 0.0};
    threeHard.hardClusters = {{0, 1, 2, 0, 1, 2}};
    threeHard.numClusters = 3;
    EXPECT_EQ(threeHard.effectiveClusterCount(), 3);

    quill::testing::LogCapture logs;
    // (2, 4): three hard clusters lie inside, but only one weight counts.
    const auto adjusted = VBxClustering::enforceSpeakerBounds(threeHard, points, SpeakerCountConstraints{std::nullopt, 2, 4});
    EXPECT_TRUE(adjusted.wasAdjusted);
    EXPECT_EQ(adjusted.originalClusterCount, 1);
    EXPECT_EQ(adjusted.numClusters, 2);
    EXPECT_EQ(adjusted.hardClusters, (std::vector<Labels>{KMeansClustering::cluster(points, 2, 100, 10, 0).labels}));
    EXPECT_EQ(adjusted.centroids.size(), 2u);
    EXPECT_EQ(adjusted.gamma, threeHard.gamma);
    EXPECT_EQ(adjusted.pi, threeHard.pi);
    EXPECT_EQ(logs.lines("OfflineVBx"), std::vector<std::string>{"Speaker count 1 outside bounds [2, 4]; re-clustering to 2"});

    auto threeWeights = threeHard;
    threeWeights.pi = {0.4, 0.3, 0.3};
    const auto kept = VBxClustering::enforceSpeakerBounds(threeWeights, points, SpeakerCountConstraints{std::nullopt, 2, 4});
    EXPECT_FALSE(kept.wasAdjusted);
    EXPECT_EQ(kept.hardClusters, threeHard.hardClusters);
    EXPECT_FALSE(VBxClustering::enforceSpeakerBounds(threeHard, points, std::nullopt).wasAdjusted);

    // (3, 5): one hard cluster is below the bounds; K-means makes three.
    VBxOutput oneHard;
    oneHard.gamma = Rows(6, {0.7, 0.3});
    oneHard.pi = {0.7, 0.3};
    oneHard.hardClusters = {{0, 0, 0, 0, 0, 0}};
    oneHard.numClusters = 2;
    const auto three = VBxClustering::enforceSpeakerBounds(oneHard, points, SpeakerCountConstraints{std::nullopt, 3, 5});
    EXPECT_TRUE(three.wasAdjusted);
    EXPECT_EQ(three.originalClusterCount, 1);
    EXPECT_EQ(three.numClusters, 3);
    ASSERT_EQ(three.hardClusters.size(), 1u);
    const auto& l = three.hardClusters[0];
    EXPECT_EQ(l[0], l[1]);
    EXPECT_EQ(l[2], l[3]);
    EXPECT_EQ(l[4], l[5]);
    EXPECT_EQ((std::set<int64_t>{l[0], l[2], l[4]}).size(), 3u);
}
