#include <gtest/gtest.h>

#include <fstream>

#include "../../Models/FakeHub.hpp"
#include "Brooksound/Diarization/DiarizerError.hpp"
#include "Brooksound/Diarization/DiarizerModels.hpp"
#include "Brooksound/Models/ModelLoader.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Platform/Net/Http.hpp"
#include "Support/TempDir.hpp"
#include "TinyChunkedModels.hpp"

using namespace brooksound;
using namespace chunkedtest;
namespace fs = std::filesystem;

namespace {

class DiarizerModelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        quill::setApplicationSupportOverride(dir.path() / "Support");
        ModelRegistry::setBaseURL(hub.baseURL());
        const fs::path source = dir.path() / "source";
        writeToneSegmentation(source / "pyannote_segmentation.mlmodelc");
        writeToneEmbedding(source / "wespeaker_v2.mlmodelc");
        hub.addFolder(repoRepositoryId(Repo::diarizer), kDiarizerPinnedRevision, source);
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

    quill::testing::TempDir dir{"wt-diar-chunked-models-"};
    quill::testing::FakeHub hub;
};

} // namespace

TEST_F(DiarizerModelsTest, DownloadWorksInTheParentOfTheGivenDirectory) {
    EXPECT_EQ(DiarizerModels::requiredModelNames(),
              (std::set<std::string>{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}));
    const fs::path given = dir.path() / "Models" / "speaker-diarization";
    auto models = DiarizerModels::download(given, std::nullopt, {}, HubSession());
    ASSERT_TRUE(models.segmentationModel && models.embeddingModel);
    EXPECT_GE(models.compilationDuration, 0.0);
    EXPECT_TRUE(fs::exists(given / "wespeaker_v2.mlmodelc" / "model.mil"));
    // Every request names the pinned revision.
    for (const auto& r : hub.requestsFor("/resolve/")) EXPECT_NE(r.path.find(kDiarizerPinnedRevision), std::string::npos) << r.path;

    const auto defaults = DiarizerModels::download(std::nullopt, std::nullopt, {}, HubSession());
    EXPECT_TRUE(defaults.embeddingModel);
    EXPECT_TRUE(fs::exists(DiarizerModels::defaultModelsDirectory() / "pyannote_segmentation.mlmodelc" / "model.mil"));
    EXPECT_EQ(DiarizerModels::defaultModelsDirectory().filename(), "speaker-diarization");
}

TEST_F(DiarizerModelsTest, AbsentEmbeddingModelIsADownloadFailure) {
    ModelHub::setModelLoadFunction([](const fs::path& folder, const quill::ml::MLModelConfiguration& c) -> quill::ml::MLModelPtr {
        if (folder.filename() == "wespeaker_v2.mlmodelc") return nullptr;
        return quill::ml::MLModel::load(folder, c);
    });
    try {
        DiarizerModels::download(dir.path() / "Models" / "speaker-diarization", std::nullopt, {}, HubSession());
        ADD_FAILURE() << "no error";
    } catch (const DiarizerError& e) {
        EXPECT_EQ(e.code(), DiarizerError::Code::modelDownloadFailed);
    }
}

TEST_F(DiarizerModelsTest, RecoveryDeletesOnlyThisPipelinesFolders) {
    const fs::path root = dir.path() / "Models";
    DiarizerModels::download(root / "speaker-diarization", std::nullopt, {}, HubSession());
    const fs::path shared = root / "speaker-diarization" / "Segmentation.mlmodelc";
    fs::create_directories(shared);
    std::ofstream(shared / "keep.bin") << "the offline diarizer's";
    int loads = 0;
    ModelHub::setModelLoadFunction([&](const fs::path& folder, const quill::ml::MLModelConfiguration& c) {
        if (loads++ == 0) throw std::runtime_error("damaged model");
        return quill::ml::MLModel::load(folder, c);
    });
    quill::testing::LogCapture logs;
    auto models = DiarizerModels::download(root / "speaker-diarization", std::nullopt, {}, HubSession());
    EXPECT_TRUE(models.segmentationModel);
    EXPECT_EQ(logs.count("First load failed: "), 1u);
    EXPECT_EQ(logs.count("Deleting cache and re-downloading"), 1u);
    EXPECT_TRUE(fs::exists(shared / "keep.bin"));
    EXPECT_EQ(programDownloads(), 4u);
}

TEST_F(DiarizerModelsTest, SecondFailureIsDiagnosedOnceAndThrown) {
    ModelHub::setModelLoadFunction([](const fs::path&, const quill::ml::MLModelConfiguration&) -> quill::ml::MLModelPtr {
        throw std::runtime_error("still damaged");
    });
    quill::testing::LogCapture logs;
    EXPECT_THROW(DiarizerModels::download(dir.path() / "Models" / "speaker-diarization", std::nullopt, {}, HubSession()),
                 std::runtime_error);
    EXPECT_EQ(logs.count("Deleting cache and re-downloading"), 1u);
    EXPECT_EQ(logs.count("Load still failing"), 1u);
}

TEST_F(DiarizerModelsTest, CancelledAndTransientFailuresKeepTheCache) {
    const fs::path root = dir.path() / "Models";
    DiarizerModels::download(root / "speaker-diarization", std::nullopt, {}, HubSession());
    const auto before = programDownloads();
    struct Case {
        const char* name;
        std::function<void()> fail;
        const char* line;
    };
    const Case cases[] = {
        {"cancelled", [] { throw quill::CancellationError(); }, "Load cancelled; preserving model cache. "},
        {"transient", [] { throw quill::HttpError(quill::HttpErrorCode::timedOut, "timed out"); },
         "Load failed with transient network error; preserving model cache for resume. "},
    };
    for (const auto& c : cases) {
        int loads = 0;
        ModelHub::setModelLoadFunction([&](const fs::path&, const quill::ml::MLModelConfiguration&) -> quill::ml::MLModelPtr {
            ++loads;
            c.fail();
            return nullptr;
        });
        quill::testing::LogCapture logs;
        EXPECT_ANY_THROW(DiarizerModels::download(root / "speaker-diarization", std::nullopt, {}, HubSession())) << c.name;
        EXPECT_EQ(loads, 1) << c.name;
        EXPECT_TRUE(logs.contains(c.line)) << c.name;
        EXPECT_FALSE(logs.contains("Deleting cache")) << c.name;
        EXPECT_TRUE(fs::exists(root / "speaker-diarization" / "wespeaker_v2.mlmodelc" / "model.mil")) << c.name;
    }
    EXPECT_EQ(programDownloads(), before);
}
