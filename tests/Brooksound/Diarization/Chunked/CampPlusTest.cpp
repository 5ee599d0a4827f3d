#include <gtest/gtest.h>

#include <cmath>

#include "../../Models/FakeHub.hpp"
#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/Diarization/CampPlusEmbedder.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Support/TempDir.hpp"
#include "TinyChunkedModels.hpp"

using namespace brooksound;
using namespace chunkedtest;
namespace fs = std::filesystem;

namespace {
std::string loadError(const fs::path& folder) {
    try {
        CampPlusModels::load(folder);
    } catch (const ASRError& e) {
        return e.what();
    }
    return "no error";
}
} // namespace

TEST(CampPlus, MissingAndPackageOnlyModels) {
    quill::testing::TempDir dir{"wt-diar-campplus-"};
    writeTinyCampPlus(dir.path() / "full");
    EXPECT_TRUE(CampPlusModels::modelsExist(dir.path() / "full"));

    fs::create_directories(dir.path() / "noNetwork");
    fs::rename(dir.path() / "full" / "CamPlusPreprocessor.mlmodelc", dir.path() / "noNetwork" / "CamPlusPreprocessor.mlmodelc");
    EXPECT_FALSE(CampPlusModels::modelsExist(dir.path() / "noNetwork"));
    EXPECT_NE(loadError(dir.path() / "noNetwork").find("CAM++ model not found: CamPlusPlus"), std::string::npos);

    // A package beside the compiled network: the clear error names the compiled folder it needs.
    fs::create_directories(dir.path() / "full" / "CamPlusPreprocessor.mlpackage");
    const auto packageOnly = loadError(dir.path() / "full");
    EXPECT_NE(packageOnly.find("CamPlusPreprocessor.mlmodelc"), std::string::npos) << packageOnly;
}

TEST(CampPlus, ScalingNormalizationAndSimilarity) {
    quill::testing::TempDir dir{"wt-diar-campplus-"};
    writeTinyCampPlus(dir.path() / "probe");
    CampPlusEmbedder probe(CampPlusModels::load(dir.path() / "probe"));
    std::vector<float> samples(16000, 0.0f);
    samples[0] = 0.5f;
    const auto e = probe.embed(samples);
    ASSERT_EQ(e.size(), 192u);
    EXPECT_NEAR(e[0], std::sqrt(0.5), 1e-5); // 0.5 * 32768 = 16384 equals the constant
    EXPECT_NEAR(e[1], std::sqrt(0.5), 1e-5);
    EXPECT_NEAR(CampPlusEmbedder::similarity(e, e), 1.0, 1e-5);

    writeTinyCampPlus(dir.path() / "zero", CampNetwork::zero);
    CampPlusEmbedder zero(CampPlusModels::load(dir.path() / "zero"));
    EXPECT_EQ(zero.embed(samples), std::vector<float>(192, 0.0f));

    quill::testing::LogCapture logs;
    EXPECT_EQ(CampPlusEmbedder::similarity(e, std::vector<float>(100, 1.0f)), 0.0f);
    EXPECT_TRUE(logs.contains("different lengths: 192 and 100"));
    EXPECT_EQ(CampPlusEmbedder::similarity({}, {}), 0.0f);
}

TEST(CampPlus, RandomNetworkGivesFiniteUnitEmbeddings) {
    quill::testing::TempDir dir{"wt-diar-campplus-"};
    writeTinyCampPlus(dir.path() / "random", CampNetwork::random);
    CampPlusEmbedder embedder(CampPlusModels::load(dir.path() / "random"));
    Clip a, b;
    a.tone(kToneA, 1.0);
    b.tone(kToneB, 1.0);
    for (const auto* clip : {&a, &b}) {
        const auto e = embedder.embed(clip->samples);
        ASSERT_EQ(e.size(), 192u);
        double sum = 0;
        for (float v : e) {
            ASSERT_TRUE(std::isfinite(v));
            sum += double(v) * v;
        }
        EXPECT_NEAR(sum, 1.0, 1e-4);
    }
}

TEST(CampPlus, DownloadOnlyWhenAModelIsMissing) {
    quill::testing::TempDir dir{"wt-diar-campplus-"};
    quill::setApplicationSupportOverride(dir.path() / "Support");
    quill::testing::FakeHub hub;
    ModelRegistry::setBaseURL(hub.baseURL());
    writeTinyCampPlus(dir.path() / "source");
    hub.addFolder(repoRepositoryId(Repo::campPlus), "main", dir.path() / "source");
    const fs::path root = dir.path() / "Models";
    writeTinyCampPlus(root / "campplus");
    quill::testing::LogCapture logs;
    EXPECT_EQ(CampPlusModels::download(false, {}, root, HubSession()), root / "campplus");
    EXPECT_TRUE(hub.requestsFor("/").empty());
    EXPECT_TRUE(logs.contains("CAM++ models already present at: " + (root / "campplus").string()));

    fs::remove_all(root / "campplus" / "CamPlusPlus.mlmodelc");
    CampPlusModels::download(false, {}, root, HubSession());
    EXPECT_FALSE(hub.requestsFor("/resolve/").empty());
    EXPECT_TRUE(CampPlusModels::modelsExist(root / "campplus"));
    EXPECT_TRUE(CampPlusModels::load(root / "campplus").model);
    ModelRegistry::setBaseURL(std::nullopt);
    quill::setApplicationSupportOverride(std::nullopt);
}
