#include <gtest/gtest.h>

#include "ModelLibraryFakes.hpp"
#include "ModelLibraryTestSupport.hpp"
#include "Platform/Concurrency/Executors.hpp"

using namespace quillmere;
using modellibtest::model;
using Request = ModelPrewarmPlan::RealtimePreviewRequest;

namespace {

class Prewarm : public ::testing::Test {
protected:
    void SetUp() override { store->applyCatalogSnapshot({model("a"), model("b")}, {model("a"), model("b")}); }
    void TearDown() override {
        prewarmer->holdModels = false;
        for (int i = 0; i < 4; ++i) prewarmer->release.send(0);
        for (int i = 0; i < 3; ++i) main->runUntilIdle();
    }

    quill::ScopedManualMainLoop main;
    std::shared_ptr<modellibtest::RecordingPrewarmer> prewarmer = std::make_shared<modellibtest::RecordingPrewarmer>();
    std::shared_ptr<ModelLibraryStore> store = std::make_shared<ModelLibraryStore>(
        std::make_shared<modellibtest::ScriptedOperations>(), prewarmer, std::make_shared<quill::VirtualClock>());
    Request english{RealtimePreviewStrategy::brookStreamingEnglishPreview, "en"};
    Request multilingual{RealtimePreviewStrategy::nemotronMultilingualRealtimePreview, std::nullopt};
};

TEST_F(Prewarm, StepsRunModelFirstThenPreviewsThenTheOtherModels) {
    using Steps = std::vector<std::string>;
    const std::vector<std::pair<ModelPrewarmPlan, Steps>> cases{
        {{{"a"}, {english}}, {"model a", "preview brookStreamingEnglishPreview en"}},
        {{{"a", "b"}, {english}}, {"model a", "preview brookStreamingEnglishPreview en", "model b"}},
        {{{}, {english, multilingual}},
         {"preview brookStreamingEnglishPreview en", "preview nemotronMultilingualRealtimePreview none"}},
        {{{"b", "a"}, {}}, {"model b", "model a"}},
    };
    for (const auto& [plan, steps] : cases) {
        prewarmer->finished.clear();
        store->schedulePrewarmPlan(plan, ModelPrewarmTrigger::appLaunch);
        main->runUntilIdle();
        EXPECT_EQ(prewarmer->finished, steps);
    }
}

TEST_F(Prewarm, AnEmptyPlanLeavesTheRunningOneAlone) {
    prewarmer->holdModels = true;
    store->schedulePrewarmPlan({{"a"}, {english}}, ModelPrewarmTrigger::appLaunch);
    main->runUntilIdle();
    store->schedulePrewarmPlan({}, ModelPrewarmTrigger::profileSwitch);
    main->runUntilIdle();
    EXPECT_EQ(prewarmer->started, std::vector<std::string>{"model a"});
    prewarmer->holdModels = false;
    prewarmer->release.send(0);
    main->runUntilIdle();
    EXPECT_EQ(prewarmer->finished, (std::vector<std::string>{"model a", "preview brookStreamingEnglishPreview en"}));
}

TEST_F(Prewarm, ANewerPlanCancelsAfterTheLoadUnderWayFinishes) {
    prewarmer->holdModels = true;
    store->schedulePrewarmPlan({{"a", "b"}, {english}}, ModelPrewarmTrigger::appLaunch);
    main->runUntilIdle();
    store->schedulePrewarmPlan({{}, {multilingual}}, ModelPrewarmTrigger::activeProfileConfigChange);
    main->runUntilIdle();
    prewarmer->holdModels = false;
    prewarmer->release.send(0);
    main->runUntilIdle();
    EXPECT_EQ(prewarmer->finished, (std::vector<std::string>{"preview nemotronMultilingualRealtimePreview none", "model a"}));
}

TEST_F(Prewarm, RecordingPrewarmCancelsThePlanOnlyForAnInstalledModel) {
    prewarmer->holdModels = true;
    store->schedulePrewarmPlan({{"a", "b"}, {english}}, ModelPrewarmTrigger::appLaunch);
    main->runUntilIdle();
    EXPECT_FALSE(store->prewarmForRecording("missing"));
    prewarmer->holdModels = false;
    prewarmer->release.send(0);
    main->runUntilIdle();
    EXPECT_EQ(prewarmer->finished.size(), 3u);

    prewarmer->finished.clear();
    prewarmer->started.clear();
    prewarmer->holdModels = true;
    store->schedulePrewarmPlan({{"a", "b"}, {english}}, ModelPrewarmTrigger::profileSwitch);
    main->runUntilIdle();
    EXPECT_TRUE(store->prewarmForRecording("b"));
    main->runUntilIdle();
    prewarmer->holdModels = false;
    prewarmer->release.send(0);
    prewarmer->release.send(0);
    main->runUntilIdle();
    // The plan's load under way ends; nothing of the plan follows it.
    EXPECT_EQ(prewarmer->started, (std::vector<std::string>{"model a", "model b"}));
    auto finished = prewarmer->finished;
    std::sort(finished.begin(), finished.end());
    EXPECT_EQ(finished, (std::vector<std::string>{"model a", "model b"}));
}

TEST(PrewarmRequest, ComparesByStrategyAndLanguage) {
    EXPECT_EQ((Request{RealtimePreviewStrategy::brookStreamingEnglishPreview, std::nullopt}),
              (Request{RealtimePreviewStrategy::brookStreamingEnglishPreview, std::nullopt}));
    EXPECT_NE((Request{RealtimePreviewStrategy::brookStreamingEnglishPreview, "en"}),
              (Request{RealtimePreviewStrategy::brookStreamingEnglishPreview, std::nullopt}));
    EXPECT_NE((Request{RealtimePreviewStrategy::brookStreamingEnglishPreview, "en"}),
              (Request{RealtimePreviewStrategy::parakeetUnifiedEnglishPreview, "en"}));
}

} // namespace
