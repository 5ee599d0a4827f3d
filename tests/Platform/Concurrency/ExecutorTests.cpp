#include <gtest/gtest.h>

#include <future>

#include <asio/io_context.hpp>

#include "Platform/Concurrency.hpp"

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
