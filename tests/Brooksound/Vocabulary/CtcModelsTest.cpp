#include <gtest/gtest.h>

#include <fstream>

#include "../Models/FakeHub.hpp"
#include "../Models/ModelsTestSupport.hpp"
#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/AsrModels.hpp"
#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Vocabulary/CtcModels.hpp"
#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Support/TempDir.hpp"
#include "TinyCtcFamily.hpp"

using namespace brooksound;
using namespace vocabtest;
namespace fs = std::filesystem;
using quill::testing::FakeHub;
using quill::testing::LoopbackRequest;
using quill::testing::LoopbackResponse;

namespace {

class CtcModelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        quill::setApplicationSupportOverride(dir.path() / "Support");
    }
    void TearDown() override {
        ModelHub::setOfflineMode(false);
        quill::setApplicationSupportOverride(std::nullopt);
    }
    // The tiny family on the hub; `corrupt` publishes an encoder that does not load.
    void publish(bool corrupt = false) {
        const fs::path source = dir.path() / "source";
        fs::remove_all(source);
        writeTinyCtcFamily(source);
        if (corrupt) std::ofstream(source / "AudioEncoder.mlmodelc" / "model.mil") << "not a program";
        hub.addFolder(repoRepositoryId(Repo::parakeetCtc110m), "main", source);
    }
    fs::path folder() const { return CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m); }

    quill::testing::TempDir dir{"wt-vocab-models-"};
    FakeHub hub;
    quill::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    HubSession session; // the system clock: a clock whose waits end at once would read every file as stalled
};

TEST(CtcVariantTest, NamesAndFolders) {
    quill::testing::TempDir dir{"wt-vocab-support-"};
    quill::setApplicationSupportOverride(dir.path());
    EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m),
              dir.path() / "Brooksound" / "Models" / "parakeet-ctc-110m-coreml");
    EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b).filename(), "parakeet-ctc-0.6b-coreml");
    quill::setApplicationSupportOverride(std::nullopt);
    EXPECT_EQ(rawValue(CtcModelVariant::ctc06b), "ctc06b");
    EXPECT_EQ(displayName(CtcModelVariant::ctc110m), "Parakeet CTC 110M (hybrid)");
    EXPECT_EQ(ctcModelVariantFromRawValue("ctc110m"), CtcModelVariant::ctc110m);
    EXPECT_FALSE(ctcModelVariantFromRawValue("CTC110M"));
    EXPECT_EQ(allCtcModelVariants().size(), 2u);
}

TEST_F(CtcModelsTest, DownloadThenLoadThroughTheHub) {
    publish();
    quill::testing::LogCapture logs;
    EXPECT_EQ(CtcModels::downloadBlocking(std::nullopt, CtcModelVariant::ctc110m, false, session), folder());
    EXPECT_TRUE(CtcModels::modelsExist(folder()));
    EXPECT_TRUE(fs::exists(folder() / "tokenizer.json"));
    EXPECT_TRUE(logs.contains("Preparing CTC models (Parakeet CTC 110M (hybrid)) at: " + folder().string()));
    EXPECT_TRUE(logs.contains("Successfully downloaded CTC models (Parakeet CTC 110M (hybrid))"));

    auto models = CtcModels::loadBlocking(folder(), CtcModelVariant::ctc110m, session);
    ASSERT_TRUE(models.melSpectrogram && models.encoder);
    EXPECT_EQ(models.vocabulary.size(), pieces().size());
    EXPECT_EQ(models.configuration.computeUnits, quill::ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(logs.contains("Successfully loaded CTC models (Parakeet CTC 110M (hybrid)) and vocabulary"));

    // Present: no hub request, even though the tokenizer is gone.
    fs::remove(folder() / "tokenizer.json");
    hub.server.clearRequests();
    EXPECT_EQ(CtcModels::downloadBlocking(std::nullopt, CtcModelVariant::ctc110m, false, session), folder());
    EXPECT_EQ(hub.server.requestCount(), 0u);
}

TEST_F(CtcModelsTest, ForcedDownloadDeletesOnlyInsideTheModelsFolder) {
    publish();
    CtcModels::downloadBlocking(std::nullopt, CtcModelVariant::ctc110m, false, session);
    std::ofstream(folder() / "stale.txt") << "old";
    CtcModels::downloadBlocking(std::nullopt, CtcModelVariant::ctc110m, true, session);
    EXPECT_FALSE(fs::exists(folder() / "stale.txt"));
    EXPECT_TRUE(CtcModels::modelsExist(folder()));

    // A target elsewhere, or one that leads out through a link, is refused and kept.
    const fs::path outside = dir.path() / "Documents";
    fs::create_directories(outside);
    std::ofstream(outside / "keep.txt") << "mine";
    fs::create_directory_symlink(outside, folder().parent_path() / "link");
    for (const fs::path& target : {outside, folder().parent_path() / "link", folder().parent_path() / ".." / ".." / ".." / "Documents"}) {
        EXPECT_THROW(CtcModels::downloadBlocking(target, CtcModelVariant::ctc110m, true, session), AsrModelsError)
            << target;
        EXPECT_TRUE(fs::exists(outside / "keep.txt")) << target;
    }
    // The models folder itself is not "inside" it.
    EXPECT_THROW(CtcModels::downloadBlocking(folder().parent_path(), CtcModelVariant::ctc110m, true, session),
                 AsrModelsError);
    EXPECT_TRUE(CtcModels::modelsExist(folder()));
}

TEST_F(CtcModelsTest, LoadRecovery) {
    publish();
    CtcModels::downloadBlocking(std::nullopt, CtcModelVariant::ctc110m, false, session);
    const std::string good = quill::testing::readFile(folder() / "AudioEncoder.mlmodelc" / "model.mil");
    auto damage = [&] { std::ofstream(folder() / "AudioEncoder.mlmodelc" / "model.mil") << "not a program"; };

    {   // Offline: reported, nothing deleted.
        damage();
        ModelHub::setOfflineMode(true);
        quill::testing::LogCapture logs;
        EXPECT_ANY_THROW(CtcModels::loadBlocking(folder(), CtcModelVariant::ctc110m, session));
        ModelHub::setOfflineMode(false);
        EXPECT_TRUE(logs.contains("Offline mode: load failed and re-download blocked. "));
        EXPECT_EQ(quill::testing::readFile(folder() / "AudioEncoder.mlmodelc" / "model.mil"), "not a program");
    }
    {   // A damaged cache: deleted once, downloaded once more, loaded.
        quill::testing::LogCapture logs;
        hub.server.clearRequests();
        auto models = CtcModels::loadBlocking(folder(), CtcModelVariant::ctc110m, session);
        EXPECT_TRUE(models.encoder);
        EXPECT_TRUE(logs.contains("First load failed: "));
        EXPECT_TRUE(logs.contains("Deleting cache and re-downloading\u2026"));
        EXPECT_EQ(logs.count("Successfully deleted corrupted cache at "), 1u);
        EXPECT_EQ(hub.requestsFor("/resolve/main/AudioEncoder.mlmodelc/model.mil").size(), 1u);
        EXPECT_EQ(quill::testing::readFile(folder() / "AudioEncoder.mlmodelc" / "model.mil"), good);
    }
    {   // The hub serves the same damage: the second failure runs the size diagnosis.
        publish(true);
        damage();
        quill::testing::LogCapture logs;
        EXPECT_ANY_THROW(CtcModels::loadBlocking(folder(), CtcModelVariant::ctc110m, session));
        EXPECT_EQ(logs.count("Successfully deleted corrupted cache at "), 1u);
        EXPECT_TRUE(logs.contains("Load still failing but all "));
    }
}

TEST_F(CtcModelsTest, TransientAndCancelledFailuresKeepTheCache) {
    publish();
    CtcModels::downloadBlocking(std::nullopt, CtcModelVariant::ctc110m, false, session);
    // A missing bundle makes the cache incomplete, so the hub is asked again.
    fs::remove_all(folder() / "AudioEncoder.mlmodelc");
    std::ofstream(folder() / "marker.txt") << "kept";
    HubSession instant = session; // retry waits end at once; no file is transferred
    instant.clock = std::make_shared<quill::testing::RecordingClock>();
    for (int status : {503, 429}) {
        for (int i = 0; i < 10; ++i)
            hub.onNext("/tree/", [status](const LoopbackRequest&, LoopbackResponse& r) {
                r = LoopbackResponse::text(status, "busy");
            });
        quill::testing::LogCapture logs;
        EXPECT_ANY_THROW(CtcModels::downloadBlocking(std::nullopt, CtcModelVariant::ctc110m, false, instant)) << status;
        EXPECT_TRUE(logs.contains("Load failed with transient network error; preserving model cache for resume. "))
            << status;
        EXPECT_TRUE(fs::exists(folder() / "marker.txt")) << status;
    }
    HubSession cancelled = session;
    cancelled.cancellation = std::make_shared<quill::HttpCancellation>();
    cancelled.cancellation->cancel();
    quill::testing::LogCapture logs;
    EXPECT_ANY_THROW(CtcModels::downloadBlocking(std::nullopt, CtcModelVariant::ctc110m, false, cancelled));
    EXPECT_TRUE(logs.contains("Load cancelled; preserving model cache. "));
    EXPECT_TRUE(fs::exists(folder() / "marker.txt"));
}

TEST_F(CtcModelsTest, VocabularyShapes) {
    const fs::path f = dir.path() / "vocab";
    fs::create_directories(f);
    quill::testing::LogCapture logs;
    std::ofstream(f / "vocab.json") << R"(["a", "b"])";
    EXPECT_TRUE(CtcModels::loadVocabulary(f).empty());
    EXPECT_TRUE(logs.contains("Loaded CTC vocabulary with 0 tokens from " + (f / "vocab.json").string()));
    std::ofstream(f / "vocab.json") << R"({"+5": "five", "-1": "minus", "5a": "skip", "0": "zero"})";
    EXPECT_EQ(CtcModels::loadVocabulary(f), (std::map<int64_t, std::string>{{-1, "minus"}, {0, "zero"}, {5, "five"}}));
    // Ids that are not 0 ... count - 1 move the blank: a warning says so.
    EXPECT_TRUE(logs.contains("CTC vocabulary ids are not exactly 0 to 2"));
    std::ofstream(f / "vocab.json") << R"({"0": "a", "1": 2})";
    EXPECT_TRUE(CtcModels::loadVocabulary(f).empty());
    std::ofstream(f / "vocab.json") << "{";
    EXPECT_THROW(CtcModels::loadVocabulary(f), nlohmann::json::parse_error);
    fs::remove(f / "vocab.json");
    try {
        CtcModels::loadVocabulary(f);
        ADD_FAILURE();
    } catch (const AsrModelsError& e) {
        EXPECT_EQ(std::string(e.what()), "ASR model 'vocab.json' not found at: " + (f / "vocab.json").string());
    }
}

TEST_F(CtcModelsTest, DirectLoad) {
    const fs::path f = dir.path() / "direct";
    writeTinyCtcFamily(f);
    quill::testing::LogCapture logs;
    auto models = CtcModels::loadDirectBlocking(f, CtcModelVariant::ctc06b);
    EXPECT_EQ(models.variant, CtcModelVariant::ctc06b);
    EXPECT_TRUE(logs.contains("CTC models loaded with computeUnits: cpuAndNeuralEngine"));
    EXPECT_TRUE(logs.contains("Successfully loaded CTC models directly (40 vocab tokens)"));

    // A bundle that does not load: no compiler to fall back to.
    std::ofstream(f / "AudioEncoder.mlmodelc" / "model.mil") << "garbage";
    try {
        CtcModels::loadDirectBlocking(f, CtcModelVariant::ctc110m);
        ADD_FAILURE();
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::processingFailed);
        EXPECT_NE(std::string(e.what()).find("AudioEncoder.mlmodelc"), std::string::npos);
    }
    EXPECT_TRUE(logs.contains("Direct load failed, attempting compilation..."));

    fs::remove_all(f / "MelSpectrogram.mlmodelc");
    try {
        CtcModels::loadDirectBlocking(f, CtcModelVariant::ctc110m);
        ADD_FAILURE();
    } catch (const AsrModelsError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "ASR model 'MelSpectrogram' not found at: " + (f / "MelSpectrogram.mlmodelc").string());
    }
}

} // namespace
