#include <gtest/gtest.h>

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/App/KeyedTaskRegistry.hpp"

using quillmere::KeyedTaskRegistry;

namespace {
struct Gate {
    std::shared_ptr<quill::OneShot> shot = quill::OneShot::make();
    void open() { shot->wake(); }
};
} // namespace

TEST(KeyedTaskRegistry, SecondStartTakesTheKeyAndTheFirstLeavesItAlone) {
    quill::ScopedManualMainLoop main;
    KeyedTaskRegistry<std::string> registry;
    Gate first, second;
    registry.startTask("k", [g = first]() -> asio::awaitable<void> { co_await g.shot->wait(); });
    registry.startTask("k", [g = second]() -> asio::awaitable<void> { co_await g.shot->wait(); });
    auto secondID = registry.entryID("k");
    main->runUntilIdle();
    first.open();
    main->runUntilIdle();
    EXPECT_EQ(registry.entryID("k"), secondID) << "the finished first task must not remove the second's entry";
    second.open();
    main->runUntilIdle();
    EXPECT_FALSE(registry.contains("k"));
}

TEST(KeyedTaskRegistry, ReplaceCancelsTheRunningTask) {
    quill::ScopedManualMainLoop main;
    KeyedTaskRegistry<int> registry;
    bool oldCancelled = false;
    Gate never;
    registry.startTask(1, [&, g = never]() -> asio::awaitable<void> {
        try {
            co_await g.shot->wait();
        } catch (const quill::CancellationError&) {
            oldCancelled = true;
        }
    });
    main->runUntilIdle();
    bool newRan = false;
    registry.replaceTask(1, [&]() -> asio::awaitable<void> {
        newRan = true;
        co_return;
    });
    main->runUntilIdle();
    EXPECT_TRUE(oldCancelled);
    EXPECT_TRUE(newRan);
    EXPECT_FALSE(registry.contains(1));
}

TEST(KeyedTaskRegistry, EnqueueRunsAfterThePredecessorWithoutCancellingIt) {
    quill::ScopedManualMainLoop main;
    KeyedTaskRegistry<int> registry;
    std::vector<std::string> order;
    Gate gate;
    registry.startTask(7, [&, g = gate]() -> asio::awaitable<void> {
        co_await g.shot->wait();
        order.push_back("first");
    });
    registry.enqueueTask(7, [&]() -> asio::awaitable<void> {
        order.push_back("second");
        co_return;
    });
    main->runUntilIdle();
    EXPECT_TRUE(order.empty()) << "the queued operation waits for its predecessor";
    gate.open();
    main->runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));

    bool ranAtOnce = false;
    registry.enqueueTask(8, [&]() -> asio::awaitable<void> {
        ranAtOnce = true;
        co_return;
    });
    main->runUntilIdle();
    EXPECT_TRUE(ranAtOnce);
}

TEST(KeyedTaskRegistry, TaskEndingAfterCancelLeavesANewerEntry) {
    quill::ScopedManualMainLoop main;
    KeyedTaskRegistry<int> registry;
    Gate old;
    // The old task ignores cancellation and ends only when its gate opens.
    registry.startTask(3, [g = old]() -> asio::awaitable<void> { co_await g.shot->waitIgnoringCancellation(); });
    main->runUntilIdle();
    registry.cancel(3);
    EXPECT_FALSE(registry.contains(3));
    Gate fresh;
    registry.startTask(3, [g = fresh]() -> asio::awaitable<void> { co_await g.shot->wait(); });
    auto freshID = registry.entryID(3);
    old.open();
    main->runUntilIdle();
    EXPECT_EQ(registry.entryID(3), freshID);
    registry.cancel(3);
    registry.cancel(3); // no entry: nothing happens
    main->runUntilIdle();
}

TEST(KeyedTaskRegistry, TasksOutlivingTheRegistryDoNothingFurther) {
    quill::ScopedManualMainLoop main;
    Gate gate;
    bool finished = false;
    {
        KeyedTaskRegistry<int> registry;
        registry.startTask(1, [&, g = gate]() -> asio::awaitable<void> {
            co_await g.shot->waitIgnoringCancellation();
            finished = true;
        });
        main->runUntilIdle();
    }
    gate.open();
    main->runUntilIdle();
    EXPECT_TRUE(finished);
}
