#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Platform/Concurrency.hpp"

using namespace std::chrono_literals;

namespace {

class Counter : public quill::Actor {
public:
    asio::awaitable<int> increment() {
        co_return co_await isolated([this] {
            // Two callers inside at once would show here.
            if (inside_.exchange(true)) overlapped_ = true;
            int v = ++count_;
            inside_ = false;
            return v;
        });
    }
    // A method that suspends inside the actor and finds its state unchanged by others' plain calls
    // only through the actor's own executor.
    asio::awaitable<int> slowAdd(quill::Clock& clock, int amount) {
        co_return co_await isolated([this, &clock, amount]() -> asio::awaitable<int> {
            co_await clock.sleepFor(1ms);
            count_ += amount;
            co_return count_;
        });
    }
    asio::awaitable<int> value() {
        co_return co_await isolated([this] { return count_; });
    }
    // Captures with destructors: the lambda is named before it is passed.
    asio::awaitable<size_t> appendName(std::string name) {
        auto append = [this, name] {
            names_.push_back(name);
            return names_.size();
        };
        co_return co_await isolated(append);
    }
    // Work that throws after capturing an owning value.
    asio::awaitable<void> rejectName(std::string name) {
        auto reject = [this, name] {
            if (!names_.empty() || !name.empty()) throw std::invalid_argument("rejected " + name);
        };
        co_await isolated(reject);
    }
    // A long plain loop that polls for cancellation; returns the rounds it ran.
    asio::awaitable<int> spin(std::atomic<bool>& started) {
        co_return co_await isolated([&started] {
            int rounds = 0;
            for (; rounds < 100000; ++rounds) {
                started = true;
                quill::throwIfCancellationRequested();
                std::this_thread::sleep_for(1ms);
            }
            return rounds;
        });
    }
    bool overlapped() const { return overlapped_; }

private:
    int count_ = 0;
    std::vector<std::string> names_;
    std::atomic<bool> inside_{false};
    std::atomic<bool> overlapped_{false};
};

} // namespace

TEST(Actor, SerializesCallersFromManyTasks) {
    Counter counter;
    std::vector<quill::Task<void>> tasks;
    for (int t = 0; t < 8; ++t) {
        tasks.push_back(quill::spawn([&counter]() -> asio::awaitable<void> {
            for (int i = 0; i < 500; ++i) co_await counter.increment();
        }));
    }
    for (auto& t : tasks) t.get();
    EXPECT_EQ(quill::runBlocking([&] { return counter.value(); }), 4000);
    EXPECT_FALSE(counter.overlapped());
}

TEST(Actor, SuspendingMethodsKeepTheirUpdates) {
    Counter counter;
    auto clock = quill::Clock::system();
    std::vector<quill::Task<int>> tasks;
    for (int t = 0; t < 4; ++t) {
        tasks.push_back(quill::spawn([&counter, clock]() -> asio::awaitable<int> {
            int last = 0;
            for (int i = 0; i < 10; ++i) last = co_await counter.slowAdd(*clock, 1);
            co_return last;
        }));
    }
    for (auto& t : tasks) t.get();
    EXPECT_EQ(quill::runBlocking([&] { return counter.value(); }), 40);
}

TEST(Actor, CallerResumesOnItsOwnExecutor) {
    quill::ScopedManualMainLoop main;
    Counter counter;
    std::thread::id mainThread = std::this_thread::get_id();
    std::thread::id resumedOn;
    bool done = false;
    quill::spawn(quill::mainExecutor(), [&]() -> asio::awaitable<void> {
        co_await counter.increment();
        resumedOn = std::this_thread::get_id();
        done = true;
    });
    ASSERT_TRUE(main->runUntil([&] { return done; }));
    EXPECT_EQ(resumedOn, mainThread);
}

TEST(MainExecutor, OnMainRunsOnTheMainLoop) {
    quill::ScopedManualMainLoop main;
    std::thread::id mainThread = std::this_thread::get_id();
    auto task = quill::spawn([]() -> asio::awaitable<std::thread::id> {
        co_return co_await quill::onMain([] { return std::this_thread::get_id(); });
    });
    ASSERT_TRUE(main->runUntil([&] { return task.isDone(); }));
    EXPECT_EQ(task.get(), mainThread);
}

TEST(Actor, NamedLambdasWithOwningCapturesAreCopiedSafely) {
    Counter counter;
    auto total = quill::runBlocking([&]() -> asio::awaitable<size_t> {
        size_t last = 0;
        for (int i = 0; i < 500; ++i) {
            std::string name(64, static_cast<char>('a' + i % 26));
            last = co_await counter.appendName(name);
        }
        co_return last;
    });
    EXPECT_EQ(total, 500u);
}

TEST(Actor, ErrorsFromWorkWithOwningCapturesReachTheCaller) {
    Counter counter;
    int caught = 0;
    quill::runBlocking([&]() -> asio::awaitable<void> {
        for (int i = 0; i < 200; ++i) {
            std::string name(48, 'n');
            try {
                co_await counter.rejectName(name);
            } catch (const std::invalid_argument& e) {
                caught += std::string(e.what()) == "rejected " + name;
            }
        }
    });
    EXPECT_EQ(caught, 200);
}

TEST(Actor, CancellingTheCallerStopsPlainWorkThatPolls) {
    Counter counter;
    std::atomic<bool> started{false};
    auto task = quill::spawn([&]() -> asio::awaitable<int> { co_return co_await counter.spin(started); });
    while (!started) std::this_thread::sleep_for(1ms);
    auto begun = std::chrono::steady_clock::now();
    task.cancel();
    EXPECT_THROW(task.get(), quill::CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
    // The actor is free again, and plain code outside any task sees no request.
    EXPECT_EQ(quill::runBlocking([&]() -> asio::awaitable<int> { co_return co_await counter.increment(); }), 1);
    EXPECT_FALSE(quill::cancellationRequested());
    EXPECT_NO_THROW(quill::throwIfCancellationRequested());
}
