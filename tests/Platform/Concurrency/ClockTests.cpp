#include <gtest/gtest.h>

#include "Platform/Concurrency.hpp"

using namespace std::chrono_literals;

TEST(VirtualClock, SleepersWakeInDeadlineOrderOnlyWhenTimeReachesThem) {
    quill::ScopedManualMainLoop main;
    quill::VirtualClock clock;
    std::vector<std::string> woke;
    auto sleeper = [&](std::string name, quill::Clock::Duration d) {
        quill::spawn(quill::mainExecutor(), [&, name, d]() -> asio::awaitable<void> {
            co_await clock.sleep(d);
            woke.push_back(name);
        });
    };
    sleeper("minute", 60s);
    sleeper("autosave", 300ms);
    sleeper("release", 120ms);
    sleeper("release-twin", 120ms);
    main->runUntilIdle();
    ASSERT_EQ(clock.sleeperCount(), 4u);

    clock.advanceBy(119ms);
    main->runUntilIdle();
    EXPECT_TRUE(woke.empty());

    clock.advanceBy(1ms);
    main->runUntilIdle();
    EXPECT_EQ(woke, (std::vector<std::string>{"release", "release-twin"}));

    clock.advanceBy(60s);
    main->runUntilIdle();
    EXPECT_EQ(woke, (std::vector<std::string>{"release", "release-twin", "autosave", "minute"}));
    EXPECT_EQ(clock.now().time_since_epoch(), 120ms + 60s);
}

TEST(VirtualClock, CancelledSleeperLeavesAndThrows) {
    quill::ScopedManualMainLoop main;
    quill::VirtualClock clock;
    bool cancelled = false;
    auto task = quill::spawn(quill::mainExecutor(), [&]() -> asio::awaitable<void> {
        try {
            co_await clock.sleepSeconds(0.3);
        } catch (const quill::CancellationError&) {
            cancelled = true;
        }
    });
    main->runUntilIdle();
    EXPECT_EQ(clock.sleeperCount(), 1u);
    task.cancel();
    main->runUntilIdle();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(VirtualClock, PoolTasksCanBeSynchronizedWith) {
    quill::VirtualClock clock;
    auto task = quill::spawn([&]() -> asio::awaitable<int> {
        co_await clock.sleepFor(15s);
        co_return 1;
    });
    ASSERT_TRUE(clock.waitForSleepers(1));
    EXPECT_TRUE(clock.advanceToNextDeadline());
    EXPECT_EQ(task.get(), 1);
    EXPECT_FALSE(clock.advanceToNextDeadline());
}

TEST(VirtualClock, WallTimeFollowsVirtualTime) {
    quill::VirtualClock clock(quill::Clock::WallTime(std::chrono::seconds(1000)));
    clock.advanceBy(2500ms);
    EXPECT_EQ(clock.wallNow().time_since_epoch(), std::chrono::milliseconds(1'002'500));
}

TEST(RealClock, SleepsAtLeastTheDuration) {
    auto start = std::chrono::steady_clock::now();
    quill::runBlocking([]() -> asio::awaitable<void> { co_await quill::Clock::system()->sleepFor(30ms); });
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}
