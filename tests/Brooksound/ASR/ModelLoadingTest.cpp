#include <gtest/gtest.h>
#include <atomic>
#include <fstream>
#include <future>
#include "Brooksound/ASR/AsrManager.hpp"
#include "Brooksound/ASR/ChunkProcessor.hpp"
#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/ModelLoader.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Support/AudioFixtures.hpp"
#include "Support/TempDir.hpp"
#include "TinyAsrFamily.hpp"

using namespace brooksound;
namespace fs = std::filesystem;

namespace {
struct Offline {
    Offline() { ModelHub::setOfflineMode(true); }
    ~Offline() { ModelHub::setOfflineMode(false); }
};
} // namespace

TEST(AsrModelLoadingTest, LoadsACachedSetThroughTheHubLoader) {
    quill::testing::TempDir dir("asr-load-");
    auto repoFolder = dir / "Models" / repoFolderName(Repo::parakeetV2);
    asrtest::writeTinyFamily(repoFolder, asrtest::helloOptions(AsrModelVersion::v2));
    EXPECT_TRUE(AsrModels::modelsExist(repoFolder, AsrModelVersion::v2, ParakeetEncoderPrecision::int8));
    Offline offline;
    audiotest::LogCapture logs;
    // Any folder inside the models directory resolves to the version's repository folder.
    auto models = asrtest::await(AsrModels::load(dir / "Models" / "custom", std::nullopt, AsrModelVersion::v2));
    EXPECT_TRUE(models.encoder && models.preprocessor && models.decoder && models.joint);
    EXPECT_FALSE(models.ctcHead);
    EXPECT_EQ(models.vocabulary.at(12), "\u2581world");
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, quill::ml::MLComputeUnits::cpuOnly);
    auto info = logs.messages("AsrModels", quill::LogType::info);
    EXPECT_NE(std::find(info.begin(), info.end(), "Loaded Encoder.mlmodelc with compute units: cpuAndNeuralEngine"), info.end());

    AsrManager manager(ASRConfig::defaultConfig(), models);
    TdtDecoderState state(2);
    auto r = asrtest::await(manager.transcribeSamples(asrtest::ToneClip().tone(0, 8000).tone(1, 8000).silence(8000).tone(2, 8000).samples, state));
    EXPECT_EQ(r.text, "hello world");
}

TEST(AsrModelLoadingTest, MissingPiecesFailWithTheirErrors) {
    quill::testing::TempDir dir("asr-load-");
    auto repoFolder = dir / "Models" / repoFolderName(Repo::parakeetV2);
    asrtest::writeTinyFamily(repoFolder, asrtest::helloOptions(AsrModelVersion::v2));
    fs::remove(repoFolder / "parakeet_vocab.json");
    EXPECT_FALSE(AsrModels::modelsExist(repoFolder, AsrModelVersion::v2, ParakeetEncoderPrecision::int8));
    Offline offline;
    try {
        asrtest::await(AsrModels::load(repoFolder, std::nullopt, AsrModelVersion::v2));
        FAIL();
    } catch (const AsrModelsError& e) {
        EXPECT_EQ(e.kind(), AsrModelsError::Kind::modelNotFound);
    }
    // Local loads check the vocabulary against the blank id.
    std::ofstream(repoFolder / "parakeet_vocab.json") << R"(["a", "b", "c"])";
    try {
        AsrModels::loadLocal(repoFolder, AsrModelVersion::v2);
        FAIL();
    } catch (const AsrModelsError& e) {
        EXPECT_STREQ(e.what(), "Failed to load ASR models: Local vocabulary must contain every token before the blank ID");
    }
    EXPECT_EQ(AsrModels::loadVocabulary(repoFolder / "parakeet_vocab.json").size(), 3u);
    std::ofstream(repoFolder / "v.json") << R"({"0": "a", "+1": "b", "x": "c"})";
    auto keyed = AsrModels::loadVocabulary(repoFolder / "v.json");
    EXPECT_EQ(keyed.size(), 2u);
    EXPECT_EQ(keyed.at(1), "b");
    std::ofstream(repoFolder / "n.json") << "42";
    EXPECT_THROW(AsrModels::loadVocabulary(repoFolder / "n.json"), AsrModelsError);
    std::ofstream(repoFolder / "bad.json") << "{";
    try {
        AsrModels::loadVocabulary(repoFolder / "bad.json");
        FAIL();
    } catch (const AsrModelsError& e) {
        EXPECT_STREQ(e.what(), "Failed to load ASR models: Vocabulary parsing failed");
    }
}

TEST(AsrModelLoadingTest, RequiredModelsAreTheV2Set) {
    EXPECT_EQ(AsrModels::requiredModels, AsrModels::requiredModelNames(AsrModelVersion::v2, ParakeetEncoderPrecision::int8));
}

TEST(AsrModelLoadingTest, DefaultVersionIsV3FromTheGivenFolder) {
    quill::testing::TempDir dir("asr-load-");
    asrtest::writeTinyFamily(dir / "Models" / repoFolderName(Repo::parakeetV3), asrtest::helloOptions(AsrModelVersion::v3));
    Offline offline;
    auto models = asrtest::await(AsrModels::loadDefaultVersion(dir / "Models" / "anything"));
    EXPECT_EQ(models.version, AsrModelVersion::v3);
    EXPECT_TRUE(models.encoder && models.preprocessor && models.decoder && models.joint);
    EXPECT_EQ(models.encoder->configuration().computeUnits, quill::ml::MLComputeUnits::cpuAndNeuralEngine);
}

// The caller's executor goes on with other work while a model is still loading.
TEST(AsrModelLoadingTest, AwaitingALoadLeavesTheCallersExecutorFree) {
    quill::testing::TempDir dir("asr-load-");
    asrtest::writeTinyFamily(dir / "Models" / repoFolderName(Repo::parakeetV2), asrtest::helloOptions(AsrModelVersion::v2));
    Offline offline;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> loadingStarted;
    std::atomic<bool> startedOnce{false};
    auto runtimeLoader = ModelHub::modelLoadFunction();
    ModelHub::setModelLoadFunction([&](const fs::path& path, const quill::ml::MLModelConfiguration& configuration) {
        if (!startedOnce.exchange(true)) loadingStarted.set_value();
        released.wait();
        return runtimeLoader(path, configuration);
    });
    struct Restore {
        ~Restore() { ModelHub::setModelLoadFunction({}); }
    } restore;

    auto executor = quill::makeSerialExecutor();
    const fs::path folder = dir / "Models" / "custom";
    auto loading = quill::spawn(executor, [folder]() -> asio::awaitable<size_t> {
        auto models = co_await AsrModels::load(folder, std::nullopt, AsrModelVersion::v2);
        co_return models.vocabulary.size();
    });
    ASSERT_EQ(loadingStarted.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    std::promise<void> otherWorkRan;
    auto other = quill::spawn(executor, [&otherWorkRan]() -> asio::awaitable<void> {
        otherWorkRan.set_value();
        co_return;
    });
    EXPECT_EQ(otherWorkRan.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    release.set_value();
    EXPECT_GT(loading.get(), 0u);
    other.get();
}

TEST(SeamGapRepairTest, DecodesSpeechInsideAHoleBetweenTokens) {
    quill::testing::TempDir dir("asr-gap-");
    auto o = asrtest::helloOptions(AsrModelVersion::v2);
    asrtest::writeTinyFamily(dir / "m", o);
    AsrManager manager(ASRConfig::defaultConfig(), asrtest::loadTinyFamily(dir / "m", o));
    auto audio = asrtest::ToneClip().tone(0, 8000).silence(24000).tone(2, 16000).silence(16000).tone(3, 8000).silence(28000);
    auto source = std::make_shared<ArrayAudioSampleSource>(audio.samples);
    ChunkProcessor p(source, int64_t(audio.samples.size()), 2.0, 1280, 0);
    auto boundary = ChunkProcessor::boundaryTokenIds(manager.vocabulary());
    const float threshold = p.seamGapSpeechThreshold();
    // The hole from frame 2 to frame 50 holds the tone of ▁world at frame 25.
    std::vector<TokenTuple> tokens{{10, 0, 0.9f, 2}, {13, 50, 0.9f, 2}};
    audiotest::LogCapture logs;
    auto repaired = p.repairSeamGaps(tokens, manager, 2, 240000, boundary, manager.vocabulary(), std::nullopt, 1.5, threshold);
    ASSERT_EQ(repaired.size(), 3u);
    EXPECT_EQ(repaired[1].token, 12);
    EXPECT_EQ(repaired[1].timestamp, 25);
    auto info = logs.messages("ChunkProcessor", quill::LogType::info);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0], "Seam-gap repair: recovered 1 tokens in 0.16s\u20134.00s gap");

    // Holes shorter than the minimum, or without speech, are left alone.
    std::vector<TokenTuple> shortHole{{10, 0, 0.9f, 2}, {13, 19, 0.9f, 2}};
    EXPECT_EQ(p.repairSeamGaps(shortHole, manager, 2, 240000, boundary, manager.vocabulary(), std::nullopt, 1.5, threshold).size(), 2u);
    std::vector<TokenTuple> silentHole{{13, 50, 0.9f, 2}, {10, 85, 0.9f, 2}};
    EXPECT_EQ(p.repairSeamGaps(silentHole, manager, 2, 240000, boundary, manager.vocabulary(), std::nullopt, 1.5, threshold).size(), 2u);
    ChunkProcessor silent(std::make_shared<ArrayAudioSampleSource>(std::vector<float>(12800, 0.0f)), 12800, 2.0, 1280, 0);
    EXPECT_FLOAT_EQ(silent.seamGapSpeechThreshold(), 0.008f);
}
