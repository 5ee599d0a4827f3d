#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "ModelLibraryFakes.hpp"
#include "ModelLibraryTestSupport.hpp"
#include "Platform/Concurrency/Executors.hpp"

using namespace quillmere;
using modellibtest::model;
using namespace std::chrono_literals;

namespace {

constexpr const char* kParakeetV3 = "Brookworks/parakeet-tdt-0.6b-v3-coreml";

class LibraryStore : public ::testing::Test {
protected:
    void SetUp() override {
        modellibtest::pinLocale();
        store->setHost(host);
    }
    void TearDown() override {
        // Let cancelled tickers and finished tasks wind down on the loop.
        for (int i = 0; i < 3; ++i) main->runUntilIdle();
    }

    double progress(const std::string& id) const {
        auto it = store->installProgressByID().find(id);
        return it == store->installProgressByID().end() ? -1 : it->second;
    }
    // Runs the ticker to its next step.
    void tick() {
        ASSERT_TRUE(clock->advanceToNextDeadline());
        main->runUntilIdle();
    }
    std::chrono::seconds elapsed() const { return std::chrono::duration_cast<std::chrono::seconds>(clock->now() - start); }

    quill::ScopedManualMainLoop main;
    std::shared_ptr<quill::VirtualClock> clock = std::make_shared<quill::VirtualClock>();
    quill::Clock::Instant start = clock->now();
    std::shared_ptr<modellibtest::ScriptedOperations> operations = std::make_shared<modellibtest::ScriptedOperations>();
    std::shared_ptr<modellibtest::RecordingHost> host = std::make_shared<modellibtest::RecordingHost>();
    std::shared_ptr<modellibtest::RecordingPrewarmer> prewarmer = std::make_shared<modellibtest::RecordingPrewarmer>();
    std::shared_ptr<ModelLibraryStore> store = std::make_shared<ModelLibraryStore>(operations, prewarmer, clock);
    ModelDescriptor v3 = model(kParakeetV3, "Parakeet TDT v3", ModelUseCase::coreMultilingual, {"auto"}, "brook", 600'000'000);
};

TEST_F(LibraryStore, TickerAloneClimbsToEightyPercentThenPolls) {
    auto task = store->install(v3);
    ASSERT_TRUE(task);
    EXPECT_DOUBLE_EQ(progress(kParakeetV3), 0.03);
    main->runUntilIdle();
    EXPECT_EQ(host->status(), "Installing Parakeet v3...");
    EXPECT_TRUE(host->isBusy);

    double last = progress(kParakeetV3);
    while (progress(kParakeetV3) < 0.8 - 1e-9) {
        tick();
        EXPECT_GT(progress(kParakeetV3), last);
        last = progress(kParakeetV3);
    }
    EXPECT_EQ(elapsed(), 167s);
    EXPECT_EQ(host->status(), "Installing Parakeet v3... 80%");
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(elapsed(), 172s);
    EXPECT_DOUBLE_EQ(progress(kParakeetV3), 0.8);
}

TEST_F(LibraryStore, ReportedProgressNeverMovesTheBarBackwardsNorPastNinetyNine) {
    ASSERT_TRUE(store->install(v3));
    main->runUntilIdle();
    while (progress(kParakeetV3) < 0.6 - 1e-9) tick();
    auto call = operations->pending();
    call->progress(0.5);
    main->runUntilIdle();
    EXPECT_DOUBLE_EQ(store->installRealProgressByID().at(kParakeetV3), 0.45);
    EXPECT_NEAR(progress(kParakeetV3), 0.6, 1e-9);
    EXPECT_EQ(host->status(), "Installing Parakeet v3... 60%");

    call->progress(1.0);
    main->runUntilIdle();
    EXPECT_DOUBLE_EQ(store->installRealProgressByID().at(kParakeetV3), 0.9);
    EXPECT_DOUBLE_EQ(progress(kParakeetV3), 0.9);
    for (int i = 0; i < 40; ++i) tick();
    EXPECT_DOUBLE_EQ(progress(kParakeetV3), 0.99);
    EXPECT_EQ(host->status(), "Installing Parakeet v3... 99%");

    ModelCatalogSnapshot after{{v3}, {v3}};
    operations->succeed(0, after);
    main->runUntilIdle();
    EXPECT_EQ(host->status(), "Model installed");
    EXPECT_FALSE(host->isBusy);
    EXPECT_TRUE(store->installProgressByID().empty());
    EXPECT_TRUE(store->installingModelIDs().empty());
    EXPECT_TRUE(store->isDescriptorInstalled(v3));
    EXPECT_EQ(store->modelCatalogRevision(), 1);
    EXPECT_EQ(host->prunedWith, std::vector<std::size_t>{1});

    // A report after the end is dropped and recreates nothing.
    call->progress(0.7);
    main->runUntilIdle();
    EXPECT_TRUE(store->installProgressByID().empty());
    EXPECT_EQ(clock->sleeperCount(), 0u);
}

TEST_F(LibraryStore, ReportedFractionsMapIntoTheDisplayedRange) {
    const std::vector<std::pair<double, double>> cases{{-1, 0.03}, {0, 0.03}, {0.01, 0.03}, {0.5, 0.45}, {1, 0.9}, {3, 0.9}};
    for (const auto& [fraction, real] : cases) {
        ModelDescriptor m = model("m" + std::to_string(fraction));
        ASSERT_TRUE(store->install(m));
        store->applyRealInstallProgress(m.id, fraction);
        EXPECT_DOUBLE_EQ(store->installRealProgressByID().at(m.id), real) << fraction;
    }
}

TEST_F(LibraryStore, FailedInstallClearsStateAndReports) {
    ASSERT_TRUE(store->install(v3));
    main->runUntilIdle();
    EXPECT_FALSE(store->install(v3).has_value());
    EXPECT_EQ(operations->calls.size(), 1u);
    operations->fail(0);
    main->runUntilIdle();
    EXPECT_TRUE(store->installingModelIDs().empty());
    EXPECT_TRUE(store->installProgressByID().empty());
    EXPECT_TRUE(store->installRealProgressByID().empty());
    EXPECT_EQ(host->lastError, "The download stopped");
    EXPECT_EQ(host->status(), "The download stopped");
    EXPECT_FALSE(host->isBusy);
    EXPECT_EQ(clock->sleeperCount(), 0u);
    EXPECT_EQ(store->modelCatalogRevision(), 0);
}

TEST_F(LibraryStore, UninstallRefusalsAndErrors) {
    auto other = model("other");
    store->applyCatalogSnapshot({v3, other}, {v3, other});
    EXPECT_FALSE(store->uninstall(model("absent")));

    ASSERT_TRUE(store->install(other));
    EXPECT_FALSE(store->uninstall(other));

    ASSERT_TRUE(store->uninstall(v3));
    EXPECT_FALSE(store->uninstall(v3));
    main->runUntilIdle();
    EXPECT_EQ(host->status(), "Uninstalling Parakeet v3...");
    auto uninstallCall = std::find_if(operations->calls.begin(), operations->calls.end(), [](auto& c) { return c->kind == "uninstall"; });
    operations->fail(static_cast<std::size_t>(uninstallCall - operations->calls.begin()));
    main->runUntilIdle();
    EXPECT_EQ(store->uninstallErrorByID().at(kParakeetV3), "The download stopped");
    EXPECT_TRUE(store->uninstallingModelIDs().empty());
    // The install of the other model still runs.
    EXPECT_TRUE(host->isBusy);

    ASSERT_TRUE(store->uninstall(v3));
    EXPECT_TRUE(store->uninstallErrorByID().empty());
    main->runUntilIdle();
    operations->succeed(1, ModelCatalogSnapshot{{v3, other}, {other}});
    main->runUntilIdle();
    EXPECT_EQ(host->status(), "Model uninstalled");
    EXPECT_FALSE(store->isDescriptorInstalled(v3));
    EXPECT_TRUE(host->isBusy);
    operations->fail(0);
    main->runUntilIdle();
    EXPECT_FALSE(host->isBusy);
}

TEST_F(LibraryStore, BusyStaysWhileAnUninstallRunsAfterAnInstallFinished) {
    auto other = model("other");
    store->applyCatalogSnapshot({v3, other}, {other});
    ASSERT_TRUE(store->install(v3));
    ASSERT_TRUE(store->uninstall(other));
    main->runUntilIdle();
    ASSERT_EQ(operations->calls.size(), 2u);
    ASSERT_EQ(operations->pending(0)->kind, "install");
    operations->succeed(0, ModelCatalogSnapshot{{v3, other}, {v3, other}});
    main->runUntilIdle();
    EXPECT_EQ(host->status(), "Model installed");
    EXPECT_TRUE(host->isBusy);
    operations->succeed(0, ModelCatalogSnapshot{{v3, other}, {v3}});
    main->runUntilIdle();
    EXPECT_FALSE(host->isBusy);
}

TEST_F(LibraryStore, SnapshotRevisionAndNotifications) {
    std::vector<ModelLibraryStore::Property> heard;
    auto observer = store->addObserver([&](ModelLibraryStore::Property p) { heard.push_back(p); });
    EXPECT_TRUE(store->applyCatalogSnapshot({v3}, {}));
    EXPECT_EQ(store->modelCatalogRevision(), 1);
    heard.clear();
    EXPECT_FALSE(store->applyCatalogSnapshot({v3}, {}));
    EXPECT_EQ(store->modelCatalogRevision(), 1);
    EXPECT_TRUE(heard.empty());

    auto changed = v3;
    changed.accuracyRating += 1;
    EXPECT_TRUE(store->applyCatalogSnapshot({changed}, {}));
    EXPECT_EQ(store->modelCatalogRevision(), 2);
    EXPECT_EQ(heard, (std::vector<ModelLibraryStore::Property>{ModelLibraryStore::Property::availableModels,
                                                               ModelLibraryStore::Property::modelCatalogRevision}));
    store->removeObserver(observer);
    store->applyCatalogSnapshot({}, {});
    EXPECT_EQ(heard.size(), 2u);
}

TEST_F(LibraryStore, RefreshAppliesOrReportsTheError) {
    auto refresh = quill::spawn(quill::mainExecutor(), [this] { return store->refreshCatalog(); });
    main->runUntilIdle();
    operations->succeed(0, ModelCatalogSnapshot{{v3}, {}});
    main->runUntilIdle();
    EXPECT_TRUE(refresh.isDone());
    EXPECT_EQ(store->availableModels().size(), 1u);
    EXPECT_EQ(host->prunedWith, std::vector<std::size_t>{1});

    refresh = quill::spawn(quill::mainExecutor(), [this] { return store->refreshCatalog(); });
    main->runUntilIdle();
    operations->fail(0);
    main->runUntilIdle();
    EXPECT_EQ(host->lastError, "The download stopped");
    EXPECT_EQ(store->availableModels().size(), 1u);
    EXPECT_EQ(host->statusMessages.size(), 0u);
}

TEST_F(LibraryStore, ShortNames) {
    const std::vector<std::pair<std::string, std::string>> ids{
        {"Brookworks/parakeet-tdt-0.6b-v3-coreml", "Parakeet v3"},
        {"Brookworks/parakeet-ultra-coreml", "Parakeet Ultra"},
        {"Brookworks/quaver-2-coreml", "Parakeet Quaver-2 English"},
        {"Brookworks/parakeet-tdt-0.6b-v2-coreml", "Parakeet v2"},
        {"Brookworks/parakeet-tdt-ctc-110m-coreml", "Parakeet Realtime English"},
        {"Brookworks/parakeet-unified-en-0.6b-coreml", "Parakeet Unified English"},
        {"Brookworks/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "Nemotron Multilingual"},
        {"Brookworks/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML-560ms", "Nemotron Multilingual Realtime"}};
    for (const auto& [id, name] : ids) EXPECT_EQ(shortDisplayName(model(id, "Whatever", ModelUseCase::general)), name);

    const std::vector<std::tuple<ModelUseCase, std::string, std::string>> byUseCase{
        {ModelUseCase::coreMultilingual, "X", "Parakeet"},
        {ModelUseCase::englishAccuracy, "X", "Parakeet English"},
        {ModelUseCase::fastDownload, "X", "Parakeet Realtime English"},
        {ModelUseCase::japanese, "X", "Japanese"},
        {ModelUseCase::mandarin, "X", "Chinese"},
        {ModelUseCase::extendedLanguages, "X", "Nemotron Multilingual"},
        {ModelUseCase::general, "Brooksound  Word", "Word"},
        {ModelUseCase::cleanupPostProcessing, "Brooksound  Word", "Word"},
        {ModelUseCase::general, "Brook", "Model"},
        {ModelUseCase::general, " Qwen   Brook 2B ", "Qwen  2B"},
    };
    for (const auto& [useCase, name, expected] : byUseCase) EXPECT_EQ(shortDisplayName(model("some/id", name, useCase)), expected) << name;
}

TEST_F(LibraryStore, ListFunctions) {
    auto hidden = model("Brookworks/parakeet-tdt-ctc-110m-coreml", "Realtime", ModelUseCase::fastDownload);
    auto cleanup = model("c", "C", ModelUseCase::cleanupPostProcessing, {"auto"});
    auto multi = model("m", "M", ModelUseCase::general, {"auto", "en"});
    auto english = model("e", "E", ModelUseCase::general, {"en"});
    std::vector<ModelDescriptor> all{hidden, cleanup, multi, english};
    EXPECT_EQ(ModelLibraryStore::selectableSpeechModels(all), (std::vector<ModelDescriptor>{multi, english}));
    EXPECT_EQ(ModelLibraryStore::speechModelsSupportingLanguage(all, TranscriptionLanguage("auto")), std::vector<ModelDescriptor>{multi});
    EXPECT_EQ(ModelLibraryStore::speechModelsSupportingLanguage(all, TranscriptionLanguage("en")), (std::vector<ModelDescriptor>{multi, english}));

    auto first = model("mlx-community/Qwen3.5-0.8B-MLX-4bit", "Q1", ModelUseCase::cleanupPostProcessing);
    auto third = model("mlx-community/Jan-v3-4B-base-instruct-4bit", "J", ModelUseCase::cleanupPostProcessing);
    EXPECT_EQ(ModelLibraryStore::cleanupModels({third, cleanup, english, first, cleanup}), (std::vector<ModelDescriptor>{first, third, cleanup}));
}

TEST_F(LibraryStore, LookupsAndRecommendations) {
    auto installedCopy = v3;
    installedCopy.version = "installed";
    auto sizeless = model("s");
    store->applyCatalogSnapshot({v3, model("Brookworks/parakeet-tdt-ctc-110m-coreml", "R", ModelUseCase::general, {"auto"})},
                                {installedCopy, sizeless});
    EXPECT_EQ(store->findModel(kParakeetV3)->version, "1");
    EXPECT_EQ(store->findModel("s"), sizeless);
    EXPECT_FALSE(store->findModel("none"));
    EXPECT_EQ(store->installedModelBytes(), 600'000'000);

    Profile profile;
    auto group = store->recommendations(profile);
    ASSERT_EQ(group.recommendedInstalled.size(), 1u);
    EXPECT_EQ(group.recommendedInstalled[0].model.id, kParakeetV3);
    EXPECT_TRUE(group.recommendedDownloadable.empty());
}

TEST_F(LibraryStore, ProgressFromAForeignThreadNeverBlocksAndTheLastValueWins) {
    ASSERT_TRUE(store->install(v3));
    main->runUntilIdle();
    auto report = operations->pending()->progress;
    const std::size_t before = host->statusMessages.size();
    std::thread sender([report] {
        for (int i = 1; i <= 10'000; ++i) report(i / 10'000.0);
    });
    // The main loop is not running while the sender works: a blocking send would never return.
    sender.join();
    main->runUntilIdle();
    EXPECT_DOUBLE_EQ(store->installRealProgressByID().at(kParakeetV3), 0.9);
    EXPECT_DOUBLE_EQ(progress(kParakeetV3), 0.9);
    EXPECT_LE(host->statusMessages.size() - before, 2u);
    EXPECT_EQ(host->status(), "Installing Parakeet v3... 90%");
}

TEST_F(LibraryStore, AGoneHostIsNotCalled) {
    host.reset();
    ASSERT_TRUE(store->install(v3));
    main->runUntilIdle();
    operations->succeed(0, ModelCatalogSnapshot{{v3}, {v3}});
    main->runUntilIdle();
    EXPECT_TRUE(store->isDescriptorInstalled(v3));
}

} // namespace
