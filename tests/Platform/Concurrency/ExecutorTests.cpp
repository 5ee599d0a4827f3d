#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <asio/io_context.hpp>

#include "Platform/Concurrency.hpp"
#include "Platform/Concurrency/RepeatedPost.hpp"

TEST(RunningInThisThread, TrueOnlyInsideTheStrandsOwnWork) {
    auto strand = quill::makeSerialExecutor();
    auto other = quill::makeSerialExecutor();
    EXPECT_FALSE(quill::runningInThisThread(strand));

    std::promise<std::pair<bool, bool>> seen;
    asio::post(strand, [&] { seen.set_value({quill::runningInThisThread(strand), quill::runningInThisThread(other)}); });
    auto [onOwn, onOther] = seen.get_future().get();
    EXPECT_TRUE(onOwn);
    EXPECT_FALSE(onOther);
}

TEST(RunningInThisThread, ManualMainLoopCountsOnlyWhileRunningItsWork) {
    quill::ScopedManualMainLoop loop;
    auto main = quill::mainExecutor();
    EXPECT_FALSE(quill::runningInThisThread(main));
    bool inside = false;
    bool nestedInside = false;
    asio::post(main, [&] {
        inside = quill::runningInThisThread(main);
        // Work queued by work runs in the same loop run.
        asio::post(main, [&] { nestedInside = quill::runningInThisThread(main); });
    });
    loop->runUntilIdle();
    EXPECT_TRUE(inside);
    EXPECT_TRUE(nestedInside);
    EXPECT_FALSE(quill::runningInThisThread(main));

    std::promise<bool> fromPool;
    asio::post(quill::makeSerialExecutor(), [&] { fromPool.set_value(quill::runningInThisThread(main)); });
    EXPECT_FALSE(fromPool.get_future().get());
}

TEST(RunningInThisThread, OtherExecutorsAreNeverCurrent) {
    asio::io_context context;
    quill::Executor plain = context.get_executor();
    bool inside = true;
    asio::post(context, [&] { inside = quill::runningInThisThread(plain); });
    context.run();
    EXPECT_FALSE(inside);
}

TEST(RepeatedPost, EveryPostRunsOnTheStrandOnceAlsoBeyondTheArena) {
    // Many posts in flight at once outrun the few preallocated blocks; the rest take the heap.
    for (int inFlight : {1, 3, 64}) {
        auto strand = quill::makeSerialExecutor();
        std::atomic<int> runs{0};
        std::atomic<int> offStrand{0};
        std::promise<void> gate;
        auto opened = gate.get_future().share();
        asio::post(strand, [opened] { opened.wait(); }); // holds the strand while posts pile up
        quill::RepeatedPost work(strand, [&] {
            if (!quill::runningInThisThread(strand)) ++offStrand;
            ++runs;
        });
        std::thread poster([&] {
            for (int i = 0; i < inFlight; ++i) work.post();
        });
        poster.join();
        gate.set_value();
        std::promise<void> done;
        asio::post(strand, [&] { done.set_value(); });
        done.get_future().get();
        EXPECT_EQ(runs.load(), inFlight);
        EXPECT_EQ(offStrand.load(), 0);
    }
}

TEST(RepeatedPost, TheMainExecutorTakesAnOrdinaryPost) {
    quill::ScopedManualMainLoop loop;
    int runs = 0;
    quill::RepeatedPost work(quill::mainExecutor(), [&] { ++runs; });
    work.post();
    work.post();
    EXPECT_EQ(runs, 0);
    loop->runUntilIdle();
    EXPECT_EQ(runs, 2);
}

// A thread of our own that hands work to strands while the process exits must have ended before the pool
// goes; the exit hooks stop it in time. Each case runs in a child process that calls exit().
TEST(PoolExitHooks, AThreadStoppedByItsHookNeverTouchesAGonePool) {
    // The child must start with a fresh pool: one forked from a process whose pool already runs has
    // none of its threads (and thread-checking builds refuse to start threads after such a fork).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto running = std::make_shared<std::atomic<bool>>(true);
            auto worker = std::make_shared<std::thread>([running] {
                while (running->load()) asio::post(quill::makeSerialExecutor(), [] {});
            });
            quill::beforeCooperativePoolEnds([running, worker] {
                running->store(false);
                worker->join();
                std::fputs("worker stopped\n", stderr);
            });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "worker stopped");
}

TEST(PoolExitHooks, AHookRegisteredByWorkRunningAtExitStillRuns) {
    // The child must start with a fresh pool: one forked from a process whose pool already runs has
    // none of its threads (and thread-checking builds refuse to start threads after such a fork).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> started{false};
            asio::post(quill::cooperativePool(), [&started] {
                started = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                quill::beforeCooperativePoolEnds([] { std::fputs("late hook ran\n", stderr); });
            });
            while (!started) std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "late hook ran");
}
