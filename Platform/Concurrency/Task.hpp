#pragma once
#include <atomic>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Concurrency/Executors.hpp"
#include "Platform/Concurrency/OneShot.hpp"

namespace quill {

namespace detail {

template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    T take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
    T copy() const {
        if (error) std::rethrow_exception(error);
        return *value;
    }
};
template <>
struct Outcome<void> {
    std::exception_ptr error;
    void take() {
        if (error) std::rethrow_exception(error);
    }
    void copy() const {
        if (error) std::rethrow_exception(error);
    }
};

template <typename T>
struct TaskState {
    explicit TaskState(Executor ex) : executor(std::move(ex)) {}
    Executor executor;
    asio::cancellation_signal signal; // only touched on `executor`
    std::atomic<bool> cancelRequested{false};
    std::mutex mutex;
    bool done = false;
    Outcome<T> outcome;
    std::vector<std::shared_ptr<OneShot>> waiters;

    void finish(Outcome<T> result) {
        std::vector<std::shared_ptr<OneShot>> toWake;
        {
            std::lock_guard lock(mutex);
            outcome = std::move(result);
            done = true;
            toWake.swap(waiters);
        }
        for (auto& w : toWake) w->wake();
    }

    // Registers a waiter; returns false when the task is already done.
    bool addWaiter(const std::shared_ptr<OneShot>& w) {
        std::lock_guard lock(mutex);
        if (done) return false;
        waiters.push_back(w);
        return true;
    }
};

template <typename F>
using AwaitableResult = typename std::invoke_result_t<F>::value_type;

} // namespace detail

// A handle on a running coroutine. Copies share the task: any number of awaiters may wait for it.
// Cancellation is cooperative: the task sees it at its next cancellation point.
template <typename T>
class Task {
public:
    Task() = default;
    explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

    bool isValid() const { return static_cast<bool>(state_); }

    // Any thread. The signal is raised on the task's own executor, where its waits are armed.
    void cancel() const {
        if (!state_) return;
        if (state_->cancelRequested.exchange(true)) return;
        asio::post(state_->executor, [s = state_] { s->signal.emit(asio::cancellation_type::all); });
    }
    bool isCancelled() const { return state_ && state_->cancelRequested.load(); }
    bool isDone() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->done;
    }

    // The task's result for any number of awaiters. Cancelling the awaiter ends its wait with
    // CancellationError but leaves the task running.
    asio::awaitable<T> value() const { return valueOf(state_); }

    // Structured wait: cancelling the awaiter cancels the task, which is then still awaited to its end.
    asio::awaitable<T> join() const { return joinOf(state_); }

    // Waits for the task to end, whatever its outcome, and whether or not the awaiter is cancelled.
    asio::awaitable<void> completion() const { return completionOf(state_); }

    // Blocks the calling thread until the task ends. Never call it on the main thread or on a
    // serial executor the task needs.
    T get() const {
        std::promise<void> ready;
        auto future = ready.get_future();
        {
            std::unique_lock lock(state_->mutex);
            if (!state_->done) {
                auto w = OneShot::make();
                state_->waiters.push_back(w);
                lock.unlock();
                // Park a tiny coroutine on the pool that waits for the wake and fulfils the promise.
                asio::co_spawn(
                    makeSerialExecutor(),
                    [w, &ready]() -> asio::awaitable<void> {
                        co_await w->waitIgnoringCancellation();
                        ready.set_value();
                    },
                    [](std::exception_ptr) {});
                future.wait();
            }
        }
        std::lock_guard lock(state_->mutex);
        return state_->outcome.copy();
    }

private:
    // The coroutines hold the shared state, not `this`: a Task handle may be a temporary.
    static asio::awaitable<T> valueOf(std::shared_ptr<detail::TaskState<T>> state) {
        auto w = OneShot::make();
        if (state->addWaiter(w)) co_await w->wait();
        std::lock_guard lock(state->mutex);
        co_return state->outcome.copy();
    }

    static asio::awaitable<void> completionOf(std::shared_ptr<detail::TaskState<T>> state) {
        auto w = OneShot::make();
        if (state->addWaiter(w)) co_await w->waitIgnoringCancellation();
    }

    static asio::awaitable<T> joinOf(std::shared_ptr<detail::TaskState<T>> state) {
        auto w = OneShot::make();
        if (state->addWaiter(w)) {
            bool cancelled = false;
            try {
                co_await w->wait();
            } catch (const CancellationError&) {
                cancelled = true;
            }
            if (cancelled) {
                Task(state).cancel();
                auto rest = OneShot::make();
                if (state->addWaiter(rest)) co_await rest->waitIgnoringCancellation();
            }
        }
        std::lock_guard lock(state->mutex);
        co_return state->outcome.copy();
    }

    std::shared_ptr<detail::TaskState<T>> state_;
};

// Starts `factory()` (a function returning asio::awaitable<T>) as a new task on `executor`, which must
// be serial (a strand or the main executor). The function object is kept alive for the whole run.
template <typename F>
auto spawn(Executor executor, F factory) -> Task<detail::AwaitableResult<F>> {
    using T = detail::AwaitableResult<F>;
    auto state = std::make_shared<detail::TaskState<T>>(executor);
    if constexpr (requires { factory.cancelFlag; }) factory.cancelFlag = &state->cancelRequested;
    auto body = [factory = std::move(factory)]() mutable -> asio::awaitable<T> {
        // Cancellation is cooperative: only the kit's waits and explicit checks throw.
        co_await asio::this_coro::throw_if_cancelled(false);
        // Never run on the spawning thread: co_spawn starts a task inline when its executor is idle,
        // so a task spawned from the pool would run on the caller's thread up to its first suspension,
        // holding the caller's executor meanwhile (plain work handed to an actor would finish before
        // its caller could be cancelled, and tasks meant to run side by side would run in turn).
        auto own = co_await asio::this_coro::executor;
        co_await asio::post(own, asio::use_awaitable);
        if constexpr (std::is_void_v<T>) {
            co_await factory();
        } else {
            co_return co_await factory();
        }
    };
    auto slot = state->signal.slot();
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(executor, std::move(body),
                       asio::bind_cancellation_slot(slot, [state](std::exception_ptr e) {
                           state->finish(detail::Outcome<void>{e});
                       }));
    } else {
        asio::co_spawn(executor, std::move(body),
                       asio::bind_cancellation_slot(slot, [state](std::exception_ptr e, T value) {
                           detail::Outcome<T> outcome;
                           if (e) {
                               outcome.error = e;
                           } else {
                               outcome.value.emplace(std::move(value));
                           }
                           state->finish(std::move(outcome));
                       }));
    }
    return Task<T>(state);
}

// Starts a task on a serial executor of its own.
template <typename F>
auto spawn(F factory) {
    return spawn(makeSerialExecutor(), std::move(factory));
}

// Runs a coroutine to its end from plain code (tests, command-line tools). Blocks the caller.
template <typename F>
auto runBlocking(F factory) {
    return spawn(std::move(factory)).get();
}

} // namespace quill
