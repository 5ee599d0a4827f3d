#include <gtest/gtest.h>

#include "Brooksound/Shared/ProgressEmitter.hpp"

using brooksound::ProgressEmitter;

namespace {
asio::awaitable<std::vector<double>> collect(ProgressEmitter::Stream stream) {
    std::vector<double> values;
    for (;;) {
        auto v = co_await stream.next();
        if (!v) break;
        values.push_back(*v);
    }
    co_return values;
}
} // namespace

TEST(ProgressEmitter, RunStartsAtZeroClampsAndEndsAtOneOnce) {
    ProgressEmitter emitter;
    auto values = quill::runBlocking([&]() -> asio::awaitable<std::vector<double>> {
        co_await emitter.report(0.5); // before a session: nothing
        auto stream = co_await emitter.ensureSession();
        co_await emitter.report(0.25);
        co_await emitter.report(1.7);
        co_await emitter.report(-0.2);
        co_await emitter.finish();
        co_await emitter.finish();
        co_return co_await collect(stream);
    });
    EXPECT_EQ(values, (std::vector<double>{0.0, 0.25, 1.0, 0.0, 1.0}));
}

TEST(ProgressEmitter, FailEndsTheStreamWithTheErrorAndANewSessionStartsAgain) {
    ProgressEmitter emitter;
    std::vector<double> seen;
    bool threw = false;
    quill::runBlocking([&]() -> asio::awaitable<void> {
        auto stream = co_await emitter.ensureSession();
        co_await emitter.report(0.4);
        co_await emitter.fail(std::make_exception_ptr(std::runtime_error("decoder failed")));
        try {
            for (;;) {
                auto v = co_await stream.next();
                if (!v) break;
                seen.push_back(*v);
            }
        } catch (const std::runtime_error& e) {
            threw = std::string(e.what()) == "decoder failed";
        }
    });
    EXPECT_EQ(seen, (std::vector<double>{0.0, 0.4}));
    EXPECT_TRUE(threw);

    auto again = quill::runBlocking([&]() -> asio::awaitable<std::vector<double>> {
        auto stream = co_await emitter.ensureSession();
        auto same = co_await emitter.ensureSession();
        (void)same;
        co_await emitter.finish();
        co_return co_await collect(stream);
    });
    EXPECT_EQ(again, (std::vector<double>{0.0, 1.0})) << "a second ensureSession keeps the stream and sends no second 0";
}
