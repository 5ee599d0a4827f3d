#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include <nlohmann/json.hpp>

#include "../../Models/FakeHub.hpp"
#include "Brooksound/Diarization/Offline/OfflineDiarizerModels.hpp"
#include "Brooksound/Diarization/OfflineDiarizationError.hpp"
#include "Brooksound/Models/ModelLoader.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Support/TempDir.hpp"
#include "TinyOfflineModels.hpp"

using namespace brooksound;
using namespace offlinetest;
namespace fs = std::filesystem;

namespace {

void writeJson(const fs::path& file, const nlohmann::json& j) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << j.dump();
}
nlohmann::json psiJson(const nlohmann::json& data) { return {{"tensors", {{"psi", {{"data_base64", data}}}}}, {"other", 1}}; }

class OfflineModelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        quill::setApplicationSupportOverride(dir.path() / "Support");
        ModelRegistry::setBaseURL(hub.baseURL());
        writeToneRepository(dir.path() / "source");
        hub.addFolder(repoRepositoryId(Repo::diarizer), kDiarizerPinnedRevision, dir.path() / "source" / "speaker-diarization");
    }
    void TearDown() override {
        ModelHub::setModelLoadFunction({});
        ModelRegistry::setBaseURL(std::nullopt);
        quill::setApplicationSupportOverride(std::nullopt);
    }
    size_t programDownloads() const {
        size_t n = 0;
        for (const auto& r : hub.requestsFor("/resolve/")) n += r.path.ends_with("model.mil");
        return n;
    }
    fs::path models() const { return dir.path() / "Models"; }

    quill::testing::TempDir dir{"wt-diar-offline-models-"};
    quill::testing::FakeHub hub;
};

} // namespace

TEST_F(OfflineModelsTest, PsiIsReadFromTheFirstParametersFileFound) {
    struct Case {
        const char* name;
        nlohmann::json file;
        std::vector<double> values;  // empty: an error with `error`
        const char* error;
    };
    const std::vector<Case> cases{
        {"ten bytes", psiJson("AACAPwAAAEAAAA=="), {1.0, 2.0}, ""},
        {"line breaks", psiJson("AACA\nPwAA\r\nAEA="), {1.0, 2.0}, ""},
        {"three bytes", psiJson("AACA"), {}, "Processing failed: PLDA psi tensor is empty"},
        {"no data", nlohmann::json{{"tensors", {{"psi", {{"shape", {2}}}}}}}, {}, "Processing failed: Failed to decode PLDA psi parameters"},
        {"numeric data", psiJson(12), {}, "Processing failed: Failed to decode PLDA psi parameters"},
        {"no tensors", nlohmann::json{{"psi", 1}}, {}, "Processing failed: Failed to decode PLDA psi parameters"},
    };
    for (const auto& c : cases) {
        const fs::path d = dir.path() / c.name;
        writeJson(d / "plda-parameters.json", c.file);
        if (c.values.empty()) {
            try {
                OfflineDiarizerModels::loadPldaPsi(d);
                ADD_FAILURE() << c.name << ": no error";
            } catch (const OfflineDiarizationError& e) {
                EXPECT_STREQ(e.what(), c.error) << c.name;
            }
        } else {
            EXPECT_EQ(OfflineDiarizerModels::loadPldaPsi(d), c.values) << c.name;
        }
    }
    // The directory's own file wins over the repository folder's.
    const fs::path both = dir.path() / "both";
    writeJson(both / "plda-parameters.json", psiJson("AACAPw=="));
    writeJson(both / "speaker-diarization" / "plda-parameters.json", psiJson("AAAAQA=="));
    EXPECT_EQ(OfflineDiarizerModels::loadPldaPsi(both), std::vector<double>{1.0});
    fs::remove(both / "plda-parameters.json");
    EXPECT_EQ(OfflineDiarizerModels::loadPldaPsi(both), std::vector<double>{2.0});
    try {
        OfflineDiarizerModels::loadPldaPsi(dir.path() / "nowhere");
        ADD_FAILURE() << "no error";
    } catch (const OfflineDiarizationError& e) {
        EXPECT_EQ(std::string(e.what()), "Processing failed: PLDA parameters file not found in " + (dir.path() / "nowhere").string());
    }
}

TEST_F(OfflineModelsTest, LoadsFromTheHubAndNamesTheComputeUnits) {
    quill::testing::LogCapture logs;
    quill::ml::MLModelConfiguration neural;
    neural.computeUnits = quill::ml::MLComputeUnits::cpuAndNeuralEngine;
    const auto m = OfflineDiarizerModels::load(models(), neural, {}, HubSession());
    ASSERT_TRUE(m.segmentationModel && m.fbankModel && m.embeddingModel && m.pldaRhoModel);
    EXPECT_EQ(m.pldaPsi, std::vector<double>(128, 1.0));
    EXPECT_GE(m.compilationDuration, 0.0);
    EXPECT_EQ(m.fbankModel->configuration().computeUnits, quill::ml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(m.segmentationModel->configuration().computeUnits, quill::ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(fs::exists(models() / "speaker-diarization" / "FBank.mlmodelc" / "model.mil"));
    EXPECT_TRUE(logs.contains("computeUnits: segmentation/embedding/plda=.cpuAndNeuralEngine, fbank=.cpuOnly)"));
    EXPECT_TRUE(logs.contains("Loading offline diarization models from " + models().string()));
    OfflineDiarizerModels::load(models(), std::nullopt, {}, HubSession());
    EXPECT_TRUE(logs.contains("computeUnits: segmentation/embedding/plda=.all, fbank=.cpuOnly)"));
}

TEST_F(OfflineModelsTest, FailedLoadDeletesOnlyThisPipelinesFilesOnceAndRetries) {
    OfflineDiarizerModels::load(models(), std::nullopt, {}, HubSession());
    // The chunked diarizer's model shares the repository folder and must survive the recovery.
    writeToneSegmentation(models() / "speaker-diarization" / "pyannote_segmentation.mlmodelc");
    std::atomic<int> failures{1};
    ModelHub::setModelLoadFunction([&](const fs::path& folder, const quill::ml::MLModelConfiguration& c) {
        if (folder.filename() == "Segmentation.mlmodelc" && failures.fetch_sub(1) > 0) throw std::runtime_error("corrupt model");
        return quill::ml::MLModel::load(folder, c);
    });
    quill::testing::LogCapture logs;
    const auto m = OfflineDiarizerModels::load(models(), std::nullopt, {}, HubSession());
    EXPECT_TRUE(m.segmentationModel);
    EXPECT_TRUE(logs.contains("First load failed: corrupt model"));
    EXPECT_EQ(programDownloads(), 8u) << "the four models, then again after the deletion";
    EXPECT_EQ(logs.count("First load failed"), 1u);
    EXPECT_TRUE(fs::exists(models() / "speaker-diarization" / "pyannote_segmentation.mlmodelc" / "model.mil"));
}

TEST_F(OfflineModelsTest, CancelledLoadKeepsTheCache) {
    OfflineDiarizerModels::load(models(), std::nullopt, {}, HubSession());
    const size_t before = programDownloads();
    ModelHub::setModelLoadFunction([](const fs::path&, const quill::ml::MLModelConfiguration&) -> quill::ml::MLModelPtr {
        throw quill::CancellationError();
    });
    quill::testing::LogCapture logs;
    EXPECT_THROW(OfflineDiarizerModels::load(models(), std::nullopt, {}, HubSession()), quill::CancellationError);
    EXPECT_TRUE(logs.contains("Load cancelled; preserving model cache."));
    EXPECT_TRUE(fs::exists(models() / "speaker-diarization" / "Segmentation.mlmodelc" / "model.mil"));
    EXPECT_EQ(programDownloads(), before);
}

TEST_F(OfflineModelsTest, MissingFbankIsReportedAfterTheOtherModelsLoaded) {
    std::vector<std::string> loaded;
    std::mutex mutex;
    ModelHub::setModelLoadFunction([&](const fs::path& folder, const quill::ml::MLModelConfiguration& c) -> quill::ml::MLModelPtr {
        if (folder.filename() == "FBank.mlmodelc") return nullptr;
        std::lock_guard lock(mutex);
        loaded.push_back(folder.filename().string());
        return quill::ml::MLModel::load(folder, c);
    });
    try {
        OfflineDiarizerModels::load(models(), std::nullopt, {}, HubSession());
        ADD_FAILURE() << "no error";
    } catch (const OfflineDiarizationError& e) {
        EXPECT_EQ(e.code(), OfflineDiarizationError::Code::modelNotLoaded);
        EXPECT_STREQ(e.what(), "Model not loaded: FBank");
    }
    std::sort(loaded.begin(), loaded.end());
    EXPECT_EQ(loaded, (std::vector<std::string>{"Embedding.mlmodelc", "PldaRho.mlmodelc", "Segmentation.mlmodelc"}));
}
