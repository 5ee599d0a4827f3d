#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Platform/Concurrency.hpp"

using namespace std::chrono_literals;
using quill::CancellationError;
using quill::OneShot;

TEST(OneShot, WakeBeforeWaitIsNotLost) {
    auto w = OneShot::make();
    EXPECT_TRUE(w->wake());
    EXPECT_FALSE(w->wake()) << "a second wake must report that nothing was delivered";
    quill::runBlocking([w]() -> asio::awaitable<void> { co_await w->wait(); });
    EXPECT_TRUE(w->isWoken());
}

TEST(OneShot, WakeFromAnotherThreadResumesTheWaiter) {
    for (int i = 0; i < 200; ++i) {
        auto w = OneShot::make();
        auto task = quill::spawn([w]() -> asio::awaitable<int> {
            co_await w->wait();
            co_return 7;
        });
        std::thread waker([w] { w->wake(); });
        EXPECT_EQ(task.get(), 7);
        waker.join();
    }
}

// Whichever of cancel and wake wins, the loser learns it: a wake that reports success was seen by
// the waiter, and a cancelled waiter throws.
TEST(OneShot, CancellationRacingAWakeHasExactlyOneWinner) {
    int woken = 0, cancelled = 0;
    for (int i = 0; i < 300; ++i) {
        auto w = OneShot::make();
        auto task = quill::spawn([w]() -> asio::awaitable<bool> {
            try {
                co_await w->wait();
                co_return true;
            } catch (const CancellationError&) {
                co_return false;
            }
        });
        std::atomic<bool> wakeDelivered{false};
        std::thread waker([&] { wakeDelivered = w->wake(); });
        task.cancel();
        bool sawWake = task.get();
        waker.join();
        EXPECT_EQ(sawWake, wakeDelivered.load()) << "iteration " << i;
        (sawWake ? woken : cancelled)++;
    }
    EXPECT_EQ(woken + cancelled, 300);
}

TEST(Task, ManyAwaitersShareOneResult) {
    std::atomic<int> runs{0};
    auto gate = OneShot::make();
    auto shared = quill::spawn([&runs, gate]() -> asio::awaitable<int> {
        co_await gate->wait();
        ++runs;
        co_return 42;
    });
    std::vector<quill::Task<int>> awaiters;
    for (int i = 0; i < 5; ++i) {
        awaiters.push_back(quill::spawn([shared]() -> asio::awaitable<int> { co_return co_await shared.value() + 1; }));
    }
    gate->wake();
    for (auto& a : awaiters) EXPECT_EQ(a.get(), 43);
    EXPECT_EQ(runs.load(), 1);
}

TEST(Task, ErrorsReachEveryAwaiter) {
    auto failing = quill::spawn([]() -> asio::awaitable<int> {
        throw std::runtime_error("boom");
        co_return 0;
    });
    EXPECT_THROW(failing.get(), std::runtime_error);
    auto viaValue = quill::spawn([failing]() -> asio::awaitable<int> { co_return co_await failing.value(); });
    EXPECT_THROW(viaValue.get(), std::runtime_error);
}

TEST(Task, CancelledSleepEndsPromptly) {
    auto task = quill::spawn([]() -> asio::awaitable<void> { co_await quill::Clock::system()->sleepFor(30s); });
    std::this_thread::sleep_for(20ms);
    auto start = std::chrono::steady_clock::now();
    task.cancel();
    EXPECT_THROW(task.get(), CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Task, CancellationBeforeTheFirstCheckIsSeenThere) {
    auto gate = OneShot::make();
    std::atomic<bool> passedCheck{false};
    auto task = quill::spawn([gate, &passedCheck]() -> asio::awaitable<void> {
        co_await gate->waitIgnoringCancellation();
        co_await quill::checkCancellation();
        passedCheck = true;
    });
    task.cancel();
    gate->wake();
    EXPECT_THROW(task.get(), CancellationError);
    EXPECT_FALSE(passedCheck.load());
    EXPECT_TRUE(task.isCancelled());
}

TEST(Task, ValueDoesNotCancelTheAwaitedTaskButJoinDoes) {
    auto gate = OneShot::make();
    auto worker = quill::spawn([gate]() -> asio::awaitable<std::string> {
        try {
            co_await gate->wait();
            co_return std::string("finished");
        } catch (const CancellationError&) {
            co_return std::string("cancelled");
        }
    });
    auto viaValue = quill::spawn([worker]() -> asio::awaitable<std::string> { co_return co_await worker.value(); });
    viaValue.cancel();
    EXPECT_THROW(viaValue.get(), CancellationError);
    EXPECT_FALSE(worker.isCancelled());

    auto viaJoin = quill::spawn([worker]() -> asio::awaitable<std::string> { co_return co_await worker.join(); });
    std::this_thread::sleep_for(10ms);
    viaJoin.cancel();
    EXPECT_EQ(viaJoin.get(), "cancelled") << "join hands back the cancelled task's own outcome";
    EXPECT_TRUE(worker.isCancelled());
}

TEST(TaskGroup, ResultsComeInCompletionOrder) {
    // Virtual time: each child is woken only after the previous result was collected, so the order
    // is the deadlines' whatever the machine's load.
    auto clock = std::make_shared<quill::VirtualClock>();
    std::atomic<int> collected{0};
    auto consumer = quill::spawn([clock, &collected]() -> asio::awaitable<std::vector<int>> {
        quill::TaskGroup<int> group;
        for (int ms : {60, 10, 30}) {
            group.add([clock, ms]() -> asio::awaitable<int> {
                co_await clock->sleepFor(std::chrono::milliseconds(ms));
                co_return ms;
            });
        }
        std::vector<int> order;
        for (;;) {
            auto outcome = co_await group.nextOutcome();
            if (!outcome) break;
            order.push_back(outcome->take());
            ++collected;
        }
        co_return order;
    });
    ASSERT_TRUE(clock->waitForSleepers(3));
    for (int k = 1; k <= 3; ++k) {
        ASSERT_TRUE(clock->advanceToNextDeadline());
        while (collected.load() < k) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(consumer.get(), (std::vector<int>{10, 30, 60}));
}

TEST(TaskGroup, FirstResultWinsAndTheRestAreCancelledAndAwaited) {
    std::atomic<int> cancelledLosers{0};
    auto clock = std::make_shared<quill::RealClock>();
    using Candidate = std::function<asio::awaitable<std::string>()>;
    std::vector<Candidate> candidates;
    for (int i = 0; i < 3; ++i) {
        candidates.push_back([clock, &cancelledLosers]() -> asio::awaitable<std::string> {
            try {
                co_await clock->sleepFor(30s);
            } catch (const CancellationError&) {
                ++cancelledLosers;
                throw;
            }
            co_return std::string("slow");
        });
    }
    candidates.push_back([]() -> asio::awaitable<std::string> { co_return std::string("fast"); });
    auto winner = quill::runBlocking([&]() -> asio::awaitable<std::string> {
        co_return co_await quill::firstOf<std::string>(std::move(candidates));
    });
    EXPECT_EQ(winner, "fast");
    EXPECT_EQ(cancelledLosers.load(), 3) << "firstOf returns only after the losers have ended";
}

TEST(TaskGroup, CancellingTheParentCancelsEveryChild) {
    std::atomic<int> cancelledChildren{0};
    auto parent = quill::spawn([&]() -> asio::awaitable<void> {
        auto clock = std::make_shared<quill::RealClock>();
        quill::TaskGroup<void> group;
        for (int i = 0; i < 4; ++i) {
            group.add([clock, &cancelledChildren]() -> asio::awaitable<void> {
                try {
                    co_await clock->sleepFor(30s);
                } catch (const CancellationError&) {
                    ++cancelledChildren;
                    throw;
                }
            });
        }
        co_await group.waitAll();
    });
    std::this_thread::sleep_for(20ms);
    parent.cancel();
    EXPECT_THROW(parent.get(), CancellationError);
    EXPECT_EQ(cancelledChildren.load(), 4);
}
