#include <gtest/gtest.h>

#include <random>

#include "Brooksound/Diarization/OfflineDiarizationError.hpp"
#include "Brooksound/Diarization/PLDATransform.hpp"
#include "Support/MLProgramWriter.hpp"
#include "Support/TempDir.hpp"
#include "../Models/FakeHub.hpp"

using namespace brooksound;
namespace fs = std::filesystem;
using W = quill::testing::MLProgramWriter;

namespace {

// A tiny PldaRho: "embeddings" [b, 256] times a fixed matrix that keeps the first 128 values, doubled.
quill::ml::MLModelPtr writePldaRho(const fs::path& folder, const std::string& outputName = "rho") {
    W writer;
    std::vector<float> matrix(256 * 128, 0.0f);
    for (int k = 0; k < 128; ++k) matrix[size_t(k * 128 + k)] = 2.0f;
    std::string body = writer.constBlob("projection", "fp32", {256, 128}, matrix);
    body += "        tensor<fp32, [?, 128]> " + outputName + " = matmul(x = embeddings, y = projection)[name = string(\"" +
            outputName + "\")];\n";
    writer.setProgram(W::program("tensor<fp32, [?, 256]> embeddings", body, outputName));
    return quill::ml::MLModel::load(writer.write(folder));
}

// Forwards to the real runtime and records the rows of every call.
class CountingModel final : public PldaRhoPredicting {
public:
    explicit CountingModel(quill::ml::MLModelPtr model, int failingCall = -1) : inner_(std::move(model)), failingCall_(failingCall) {}
    std::shared_ptr<quill::ml::MLDictionaryFeatureProvider> prediction(const quill::ml::MLFeatureProvider& input) override {
        rows.push_back(input.multiArray("embeddings")->shape().at(0));
        if (int(rows.size()) - 1 == failingCall_) throw std::runtime_error("device busy");
        return inner_.prediction(input);
    }
    std::vector<int64_t> rows;

private:
    MLModelPldaRho inner_;
    int failingCall_;
};

std::vector<std::vector<float>> randomEmbeddings(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<std::vector<float>> out(n, std::vector<float>(256));
    for (auto& e : out)
        for (auto& v : e) v = value(rng);
    return out;
}

class PLDATransformTest : public ::testing::Test {
protected:
    quill::testing::TempDir dir{"wt-cluster-plda-"};
};

} // namespace

TEST_F(PLDATransformTest, ProjectsInBatchesOfThirtyTwoAfterAWarmUp) {
    auto counting = std::make_shared<CountingModel>(writePldaRho(dir / "PldaRho.mlmodelc"));
    PLDATransform plda(counting, std::vector<double>(128, 1.0));
    EXPECT_TRUE(plda.transform(std::vector<std::vector<float>>{}).empty());
    EXPECT_TRUE(counting->rows.empty()) << "no model call for an empty input, not even the warm-up";

    const auto embeddings = randomEmbeddings(33, 7);
    const auto rho = plda.transform(embeddings);
    EXPECT_EQ(counting->rows, (std::vector<int64_t>{1, 32, 1}));
    ASSERT_EQ(rho.size(), 33u);
    for (size_t i = 0; i < rho.size(); ++i) {
        ASSERT_EQ(rho[i].size(), 128u);
        for (size_t k = 0; k < 128; ++k) ASSERT_EQ(rho[i][k], 2.0 * double(embeddings[i][k])) << i << "," << k;
    }
    const auto single = plda.transform(embeddings[5]);
    EXPECT_EQ(single, rho[5]);
    EXPECT_EQ(plda.psi().size(), 128u);
}

TEST_F(PLDATransformTest, RefusesWrongLengthsAndMissingOutput) {
    auto counting = std::make_shared<CountingModel>(writePldaRho(dir / "PldaRho.mlmodelc"));
    PLDATransform plda(counting, {});
    auto embeddings = randomEmbeddings(5, 8);
    embeddings[3].pop_back();
    try {
        plda.transform(embeddings);
        ADD_FAILURE() << "no error";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.code(), OfflineDiarizationError::Code::invalidConfiguration);
        EXPECT_STREQ(error.what(), "Invalid configuration: Expected 256-dim embeddings, got 255");
    }
    try {
        plda.transform(embeddings[3]);
        ADD_FAILURE() << "no error";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_STREQ(error.what(), "Invalid configuration: Expected 256-dim embedding, got 255");
    }
    EXPECT_TRUE(counting->rows.empty());

    auto misnamed = std::make_shared<CountingModel>(writePldaRho(dir / "Misnamed.mlmodelc", "projected"));
    PLDATransform broken(misnamed, {});
    try {
        broken.transform(randomEmbeddings(2, 9));
        ADD_FAILURE() << "no error";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.code(), OfflineDiarizationError::Code::processingFailed);
        EXPECT_STREQ(error.what(), "Processing failed: PldaRho model did not produce rho output");
    }
    EXPECT_EQ(misnamed->rows, (std::vector<int64_t>{1, 2}));

    // A direct batch step beyond 32 rows is refused.
    EXPECT_THROW(plda.transformBatch(randomEmbeddings(33, 1), 0, 33), OfflineDiarizationError);
}

TEST_F(PLDATransformTest, AFailedWarmUpIsOnlyLogged) {
    quill::testing::LogCapture logs;
    auto flaky = std::make_shared<CountingModel>(writePldaRho(dir / "PldaRho.mlmodelc"), 0);
    PLDATransform plda(flaky, {});
    EXPECT_EQ(plda.transform(randomEmbeddings(3, 2)).size(), 3u);
    EXPECT_EQ(logs.lines("OfflinePLDA"), std::vector<std::string>{"PLDA warmup skipped due to error: device busy"});
}

TEST(PLDACosineTest, Cases) {
    PLDATransform plda(std::shared_ptr<PldaRhoPredicting>{}, {});
    std::vector<double> a(128), zero(128, 0.0);
    for (size_t k = 0; k < 128; ++k) a[k] = double(k % 7) - 3.0;
    std::vector<double> negated = a;
    for (auto& v : negated) v = -v;
    EXPECT_NEAR(plda.cosineSimilarity(a, a), 1.0, 1e-15);
    EXPECT_NEAR(plda.cosineSimilarity(a, negated), -1.0, 1e-15);
    EXPECT_EQ(plda.cosineSimilarity(zero, a), 0.0);
    EXPECT_EQ(plda.cosineSimilarity(std::vector<double>(127, 1.0), std::vector<double>(127, 1.0)), 0.0);
    EXPECT_EQ(plda.cosineSimilarity(a, std::vector<double>(127, 1.0)), 0.0);
}
