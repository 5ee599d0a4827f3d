#include <gtest/gtest.h>

#include "../Store/StoreTestSupport.hpp"
#include "QuillmereApp/Shell/OnboardingStartupPoll.hpp"

using namespace quillmere;

namespace {

struct CountingOnboarding final : OnboardingWindowShowing {
    int shown = 0;
    void showWindow() override { ++shown; }
};

struct StartupPoll : ::testing::Test {
    quillmere::testing::StoreHarness t;
    std::shared_ptr<CountingOnboarding> onboarding = std::make_shared<CountingOnboarding>();

    void SetUp() override {
        t.settle();
        t.store->setHasLoadedInitialData(false);
    }
    void completed(bool value) {
        t.store->mutateConfig([value](AppConfig& config) { config.onboardingCompleted = value; });
    }
};

} // namespace

TEST_F(StartupPoll, AlreadyLoadedOpensOnboardingWithoutSleeping) {
    completed(false);
    t.store->setHasLoadedInitialData(true);
    auto task = startOnboardingStartupPoll(onboarding, t.store, t.clock);
    t.main->runUntilIdle();
    EXPECT_EQ(onboarding->shown, 1);
    EXPECT_TRUE(task.isDone());
    EXPECT_EQ(t.clock->sleeperCount(), 0u);
}

TEST_F(StartupPoll, ChecksEveryTwelveHundredthsUntilLoadedAndOpensOnce) {
    completed(false);
    auto task = startOnboardingStartupPoll(onboarding, t.store, t.clock);
    t.main->runUntilIdle();
    for (int tick = 0; tick < 5; ++tick) {
        ASSERT_EQ(t.clock->sleeperCount(), 1u) << tick;
        t.clock->advanceBy(std::chrono::milliseconds(119));
        t.main->runUntilIdle();
        ASSERT_EQ(t.clock->sleeperCount(), 1u) << "woke early at " << tick;
        t.clock->advanceBy(std::chrono::milliseconds(1));
        t.main->runUntilIdle();
    }
    EXPECT_EQ(onboarding->shown, 0);
    t.store->setHasLoadedInitialData(true);
    t.clock->advanceBy(std::chrono::milliseconds(120));
    t.main->runUntilIdle();
    EXPECT_EQ(onboarding->shown, 1);
    EXPECT_TRUE(task.isDone());
    t.clock->advanceBy(std::chrono::seconds(5));
    t.main->runUntilIdle();
    EXPECT_EQ(onboarding->shown, 1);
}

TEST_F(StartupPoll, CompletedOnboardingOrAGoneControllerOpensNothing) {
    completed(true);
    t.store->setHasLoadedInitialData(true);
    auto finished = startOnboardingStartupPoll(onboarding, t.store, t.clock);
    std::weak_ptr<OnboardingWindowShowing> gone = std::make_shared<CountingOnboarding>();
    auto orphan = startOnboardingStartupPoll(gone, t.store, t.clock);
    t.main->runUntilIdle();
    EXPECT_EQ(onboarding->shown, 0);
    EXPECT_TRUE(finished.isDone());
    EXPECT_TRUE(orphan.isDone());
}
