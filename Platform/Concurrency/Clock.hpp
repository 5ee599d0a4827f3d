#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/OneShot.hpp"

namespace quill {

// Time as the code sees it. Services take a Clock so that tests can run 0.3 s or 60 s behaviours at once.
class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using Instant = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    virtual WallTime wallNow() const = 0;
    // Suspends the calling task; throws CancellationError when the task is cancelled meanwhile.
    virtual asio::awaitable<void> sleep(Duration duration) = 0;

    template <typename Rep, typename Period>
    asio::awaitable<void> sleepFor(std::chrono::duration<Rep, Period> d) {
        return sleep(std::chrono::duration_cast<Duration>(d));
    }
    asio::awaitable<void> sleepSeconds(double seconds) {
        return sleep(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)));
    }

    // The real clock, shared by the process.
    static std::shared_ptr<Clock> system();
};

class RealClock final : public Clock {
public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }
    asio::awaitable<void> sleep(Duration duration) override;
};

// A clock that moves only when a test advances it. Sleepers wake in order of their deadline (ties in
// the order they began to sleep) on their own executors.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(WallTime wallStart = WallTime(std::chrono::seconds(1'700'000'000)));

    Instant now() const override;
    WallTime wallNow() const override;
    asio::awaitable<void> sleep(Duration duration) override;

    void advance(Duration duration);
    template <typename Rep, typename Period>
    void advanceBy(std::chrono::duration<Rep, Period> d) {
        advance(std::chrono::duration_cast<Duration>(d));
    }
    // Moves to the earliest deadline, if any sleeper waits; returns whether one was woken.
    bool advanceToNextDeadline();
    size_t sleeperCount() const;
    // Blocks until at least `count` sleepers wait (tasks on the pool reach their sleeps on their own time).
    bool waitForSleepers(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    mutable std::mutex mutex_;
    Instant now_{};
    WallTime wallStart_;
    std::multimap<Instant, std::shared_ptr<OneShot>> sleepers_;
};

} // namespace quill
