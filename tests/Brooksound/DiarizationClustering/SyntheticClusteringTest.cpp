#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "Brooksound/Diarization/AHCClustering.hpp"
#include "Brooksound/Diarization/DiarizationDER.hpp"
#include "Brooksound/Diarization/VBxClustering.hpp"
#include "Support/MLProgramWriter.hpp"
#include "Support/SyntheticSpeakers.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
using quill::testing::SyntheticRecording;
using Rows = std::vector<std::vector<double>>;
using Labels = std::vector<int64_t>;

namespace {

constexpr double kNoise = 0.02;
constexpr size_t kWindowSteps = 4;  // a window never holds more than two turns: turns last ≥ 4 steps

// The local speakers of each window: one timed embedding per contiguous turn, the mean of its steps.
struct Windowed {
    std::vector<TimedEmbedding> timed;
    std::vector<int> truth;
};

Windowed localSpeakers(const SyntheticRecording& r) {
    Windowed w;
    for (size_t start = 0; start < r.speaker.size(); start += kWindowSteps) {
        const size_t end = std::min(r.speaker.size(), start + kWindowSteps);
        int64_t local = 0;
        for (size_t i = start; i < end;) {
            size_t j = i;
            while (j < end && r.speaker[j] == r.speaker[i]) ++j;
            TimedEmbedding e;
            e.chunkIndex = int64_t(start / kWindowSteps);
            e.speakerIndex = local++;
            e.startTime = r.startTime(i);
            e.endTime = r.endTime(j - 1);
            e.embedding256.assign(r.embeddings[i].size(), 0.0f);
            for (size_t k = i; k < j; ++k)
                for (size_t d = 0; d < e.embedding256.size(); ++d) e.embedding256[d] += r.embeddings[k][d] / float(j - i);
            w.timed.push_back(std::move(e));
            w.truth.push_back(r.speaker[i]);
            i = j;
        }
    }
    return w;
}

// True when the labels split the items exactly as the truth does (names may differ).
::testing::AssertionResult samePartition(const Labels& labels, const std::vector<int>& truth) {
    if (labels.size() != truth.size()) return ::testing::AssertionFailure() << "sizes differ";
    std::map<int64_t, int> forward;
    std::map<int, int64_t> backward;
    for (size_t i = 0; i < labels.size(); ++i) {
        auto [f, fNew] = forward.try_emplace(labels[i], truth[i]);
        auto [b, bNew] = backward.try_emplace(truth[i], labels[i]);
        if (f->second != truth[i] || b->second != labels[i])
            return ::testing::AssertionFailure() << "item " << i << " labelled " << labels[i] << ", speaker " << truth[i];
    }
    return ::testing::AssertionSuccess();
}

Rows asDoubles(const std::vector<TimedEmbedding>& timed) {
    Rows rows;
    for (const auto& e : timed) rows.emplace_back(e.embedding256.begin(), e.embedding256.end());
    return rows;
}

// Cosine similarity of every embedding to the mean embedding of every cluster.
Rows centroidScores(const Rows& embeddings, const Labels& labels, int64_t clusters) {
    Rows centroids(size_t(clusters), std::vector<double>(embeddings[0].size(), 0.0));
    for (size_t i = 0; i < embeddings.size(); ++i)
        for (size_t d = 0; d < embeddings[i].size(); ++d) centroids[size_t(labels[i])][d] += embeddings[i][d];
    auto cosine = [](const std::vector<double>& a, const std::vector<double>& b) {
        double dot = 0, na = 0, nb = 0;
        for (size_t d = 0; d < a.size(); ++d) {
            dot += a[d] * b[d];
            na += a[d] * a[d];
            nb += b[d] * b[d];
        }
        return na > 0 && nb > 0 ? dot / std::sqrt(na * nb) : 0.0;
    };
    Rows scores;
    for (const auto& e : embeddings) {
        scores.emplace_back();
        for (const auto& c : centroids) scores.back().push_back(cosine(e, c));
    }
    return scores;
}

quill::ml::MLModelPtr tinyPldaRho(const std::filesystem::path& folder) {
    using W = quill::testing::MLProgramWriter;
    W writer;
    std::vector<float> matrix(256 * 128, 0.0f);
    for (int k = 0; k < 128; ++k) matrix[size_t(k * 128 + k)] = 2.0f;
    std::string body = writer.constBlob("projection", "fp32", {256, 128}, matrix);
    body += "        tensor<fp32, [?, 128]> rho = matmul(x = embeddings, y = projection)[name = string(\"rho\")];\n";
    writer.setProgram(W::program("tensor<fp32, [?, 256]> embeddings", body, "rho"));
    return quill::ml::MLModel::load(writer.write(folder));
}

} // namespace

TEST(SyntheticClusteringTest, WideSeparationIsRecoveredExactly) {
    quill::testing::TempDir dir("wt-cluster-synthetic-");
    // Whitening for the tiny projection: rho = 2 × (e / 2σ) = e / σ on the first 128 values, so the noise
    // has unit variance and the centres' spread per dimension is 1 / (256 σ²).
    PLDATransform plda(tinyPldaRho(dir / "PldaRho.mlmodelc"), std::vector<double>(128, 1.0 / (256 * kNoise * kNoise)));
    for (int speakers = 2; speakers <= 5; ++speakers) {
        SCOPED_TRACE(std::to_string(speakers) + " speakers");
        const auto recording = quill::testing::makeSyntheticRecording(
            {.speakers = speakers, .seconds = 60, .centreCosine = 0.0, .noise = kNoise, .seed = uint64_t(100 + speakers)});
        auto [timed, truth] = localSpeakers(recording);
        std::vector<std::vector<float>> scaled;
        for (const auto& e : timed) {
            scaled.push_back(e.embedding256);
            for (auto& v : scaled.back()) v = float(v / (2 * kNoise));
        }
        const auto rho = plda.transform(scaled);
        for (size_t i = 0; i < timed.size(); ++i) timed[i].rho128 = rho[i];
        const Rows embeddings = asDoubles(timed);

        const auto ahcLabels = AHCClustering().cluster(embeddings, OfflineDiarizerConfig::defaults().clustering.threshold);
        EXPECT_TRUE(samePartition(ahcLabels, truth));

        const VBxClustering vbx{OfflineDiarizerConfig::defaults(), plda};
        const auto constraints = SpeakerCountConstraints::resolve(int64_t(timed.size()), std::nullopt, 2, 6);
        const auto out = VBxClustering::enforceSpeakerBounds(vbx.cluster(rho, ahcLabels), embeddings, constraints);
        EXPECT_FALSE(out.wasAdjusted);
        EXPECT_EQ(out.effectiveClusterCount(), speakers);
        ASSERT_EQ(out.hardClusters.size(), 1u);
        EXPECT_TRUE(samePartition(out.hardClusters[0], truth));

        std::vector<int64_t> chunks;
        for (const auto& e : timed) chunks.push_back(e.chunkIndex);
        const auto assigned =
            AHCClustering::constrainedAssignment(centroidScores(embeddings, out.hardClusters[0], out.numClusters), chunks);
        EXPECT_TRUE(samePartition(assigned, truth));

        // Labels become segments; scored against the true turns they give DER 0.
        std::vector<DERSpeakerSegment> reference, hypothesis;
        for (size_t i = 0; i < recording.speaker.size(); ++i)
            reference.push_back({"spk" + std::to_string(recording.speaker[i]), recording.startTime(i), recording.endTime(i)});
        for (const auto& c : makeLabelledChunkEmbeddings(timed, assigned))
            hypothesis.push_back({c.speakerId, c.startTimeSeconds, c.endTimeSeconds});
        const auto der = DiarizationDER::compute(reference, hypothesis, 0.01, 0.0);
        EXPECT_EQ(der.der, 0.0);
        EXPECT_EQ(der.mapping.size(), size_t(speakers));
    }
}

TEST(SyntheticClusteringTest, ForcingFewerSpeakersMergesTheClosestCentres) {
    for (int speakers = 3; speakers <= 5; ++speakers) {
        SCOPED_TRACE(std::to_string(speakers) + " speakers");
        auto recording = quill::testing::makeSyntheticRecording(
            {.speakers = speakers, .seconds = 120, .centreCosine = 0.0, .noise = kNoise, .seed = uint64_t(7 * speakers)});
        // Move speaker 1 next to speaker 2 (cosine 0.8): the closest pair of centres.
        const auto& c1 = recording.centres[1];
        const auto& c2 = recording.centres[2];
        for (size_t i = 0; i < recording.speaker.size(); ++i) {
            if (recording.speaker[i] != 1) continue;
            for (size_t d = 0; d < c1.size(); ++d)
                recording.embeddings[i][d] += float(-c1[d] + 0.8 * c2[d] + 0.6 * c1[d]);
        }
        auto [timed, truth] = localSpeakers(recording);
        const Rows embeddings = asDoubles(timed);

        // VBx kept every speaker; the forced count is below it.
        VBxOutput out;
        out.numClusters = speakers;
        out.hardClusters = {Labels(truth.begin(), truth.end())};
        for (int speaker : truth) {
            out.gamma.emplace_back(size_t(speakers), 0.0);
            out.gamma.back()[size_t(speaker)] = 1.0;
        }
        out.pi.assign(size_t(speakers), 1.0 / speakers);
        const auto forced = SpeakerCountConstraints::resolve(int64_t(timed.size()), speakers - 1, std::nullopt, std::nullopt);
        const auto merged = VBxClustering::enforceSpeakerBounds(out, embeddings, forced);
        ASSERT_TRUE(merged.wasAdjusted);
        EXPECT_EQ(merged.numClusters, speakers - 1);
        EXPECT_EQ(merged.originalClusterCount, speakers);
        std::vector<int> mergedTruth = truth;
        for (auto& t : mergedTruth)
            if (t == 1) t = 2;
        EXPECT_TRUE(samePartition(merged.hardClusters[0], mergedTruth));
    }
}
