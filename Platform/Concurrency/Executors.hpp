#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <asio/any_io_executor.hpp>
#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include "Platform/Concurrency/UniqueFunction.hpp"

namespace quill {

using Executor = asio::any_io_executor;

// The shared pool every serial executor runs on (one thread per core).
asio::thread_pool& cooperativePool();
// Runs a hook when the process exits, before the pool's threads stop (latest registered first): a thread
// of our own that outlives main and hands results to strands must end while the pool still exists.
void beforeCooperativePoolEnds(std::function<void()> hook);
// A new serial executor (a strand of the pool): work posted to it never runs concurrently.
Executor makeSerialExecutor();
// Whether the calling thread is inside work of this serial executor (a strand of the pool or the main
// executor), so code already on it can run a step inline instead of queueing it behind itself.
// False for any other kind of executor.
bool runningInThisThread(const Executor& executor);

// Where main-thread work goes: the GUI thread in the application, a manual loop in tests.
class MainDispatcher {
public:
    virtual ~MainDispatcher() = default;
    virtual void post(UniqueFunction<void()> work) = 0;
    // Whether the calling thread is running this dispatcher's work right now. A dispatcher that cannot
    // tell answers false, so callers queue their step instead of running it inline.
    virtual bool isRunningInThisThread() const { return false; }
    asio::execution_context& context() { return context_; }

private:
    asio::execution_context context_;
};

// An asio executor that runs work through a MainDispatcher, so coroutines can live on the main thread.
class MainExecutor {
public:
    explicit MainExecutor(MainDispatcher* dispatcher) noexcept : dispatcher_(dispatcher) {}

    asio::execution_context& query(asio::execution::context_t) const noexcept { return dispatcher_->context(); }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.never;
    }
    MainExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    template <typename F>
    void execute(F f) const {
        dispatcher_->post(UniqueFunction<void()>(std::move(f)));
    }

    friend bool operator==(const MainExecutor& a, const MainExecutor& b) noexcept {
        return a.dispatcher_ == b.dispatcher_;
    }
    friend bool operator!=(const MainExecutor& a, const MainExecutor& b) noexcept { return !(a == b); }

    MainDispatcher* dispatcher() const noexcept { return dispatcher_; }

private:
    MainDispatcher* dispatcher_;
};

// Installs the process's main dispatcher (the application does this once at start; tests per test).
void setMainDispatcher(MainDispatcher* dispatcher);
MainDispatcher& mainDispatcher();
Executor mainExecutor();

// Main-thread work queue run by hand: tests drive it to run core logic without a display.
class ManualMainLoop final : public MainDispatcher {
public:
    void post(UniqueFunction<void()> work) override;
    bool isRunningInThisThread() const override;
    // Runs queued work, including work queued meanwhile, until the queue is empty. Returns items run.
    size_t runUntilIdle();
    // Runs work as it arrives (also from other threads) until the predicate holds or the time-out passes.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    size_t pending() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<UniqueFunction<void()>> queue_;
};

// A main "thread" of its own, for running without a GUI.
class ThreadMainDispatcher final : public MainDispatcher {
public:
    ThreadMainDispatcher();
    ~ThreadMainDispatcher() override;
    void post(UniqueFunction<void()> work) override;
    bool isRunningInThisThread() const override { return isMainThread(); }
    bool isMainThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<UniqueFunction<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

// Installs a ManualMainLoop as the main dispatcher for one scope (tests). The loop itself is never freed:
// work cancelled at the end of a test may still hop to it from the pool, and finds a queue, not freed memory.
class ScopedManualMainLoop {
public:
    ScopedManualMainLoop();
    ~ScopedManualMainLoop();
    ScopedManualMainLoop(const ScopedManualMainLoop&) = delete;
    ScopedManualMainLoop& operator=(const ScopedManualMainLoop&) = delete;
    ManualMainLoop& loop() { return *loop_; }
    ManualMainLoop* operator->() { return loop_; }

private:
    ManualMainLoop* loop_;
    MainDispatcher* previous_;
};

} // namespace quill
