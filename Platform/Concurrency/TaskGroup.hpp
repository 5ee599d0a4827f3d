#pragma once
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/Task.hpp"

namespace quill {

// Children run concurrently, each on a serial executor of its own; next() hands their results back
// in the order they finish. Cancelling the awaiting task cancels every child, and the group still
// waits for them before the cancellation reaches the awaiter. Children still running when the group
// is destroyed are cancelled.
template <typename T>
class TaskGroup {
public:
    TaskGroup() : shared_(std::make_shared<Shared>()) {}
    ~TaskGroup() { cancelAll(); }
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    template <typename F>
    void add(F factory) {
        {
            std::lock_guard lock(shared_->mutex);
            ++shared_->running;
        }
        auto shared = shared_;
        tasks_.push_back(spawn([shared, factory = std::move(factory)]() mutable -> asio::awaitable<void> {
            detail::Outcome<T> outcome;
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await factory();
                } else {
                    outcome.value.emplace(co_await factory());
                }
            } catch (...) {
                outcome.error = std::current_exception();
            }
            shared->deliver(std::move(outcome));
        }));
    }

    void cancelAll() {
        for (auto& t : tasks_) t.cancel();
    }

    // The next finished child's result (its error is rethrown); none when no child is left.
    asio::awaitable<std::optional<detail::Outcome<T>>> nextOutcome() {
        for (;;) {
            std::shared_ptr<OneShot> w;
            {
                std::lock_guard lock(shared_->mutex);
                if (!shared_->finished.empty()) {
                    auto outcome = std::move(shared_->finished.front());
                    shared_->finished.pop_front();
                    co_return outcome;
                }
                if (shared_->running == 0) co_return std::nullopt;
                w = OneShot::make();
                shared_->waiter = w;
            }
            bool cancelled = false;
            try {
                co_await w->wait();
            } catch (const CancellationError&) {
                cancelled = true;
            }
            if (cancelled) {
                cancelAll();
                co_await waitAllIgnoringCancellation();
                throw CancellationError();
            }
        }
    }

    // Waits for every child to end; results not taken are dropped.
    asio::awaitable<void> waitAll() {
        // GCC 12 miscompiles co_await inside a loop condition; keep it in the body.
        for (;;) {
            auto outcome = co_await nextOutcome();
            if (!outcome) break;
        }
    }

private:
    struct Shared {
        std::mutex mutex;
        size_t running = 0;
        std::deque<detail::Outcome<T>> finished;
        std::shared_ptr<OneShot> waiter;
        void deliver(detail::Outcome<T> outcome) {
            std::shared_ptr<OneShot> w;
            {
                std::lock_guard lock(mutex);
                --running;
                finished.push_back(std::move(outcome));
                w = std::move(waiter);
            }
            if (w) w->wake();
        }
    };

    asio::awaitable<void> waitAllIgnoringCancellation() {
        for (auto& t : tasks_) {
            // Each child's task ends right after it delivered; wait for every one of them.
            if (!t.isDone()) co_await t.join();
        }
    }

    std::shared_ptr<Shared> shared_;
    std::vector<Task<void>> tasks_;
};

// Runs the candidates concurrently; the first to finish (with a value or an error) decides, and the
// others are cancelled and awaited.
template <typename T, typename F>
asio::awaitable<T> firstOf(std::vector<F> candidates) {
    TaskGroup<T> group;
    for (auto& c : candidates) group.add(std::move(c));
    auto first = co_await group.nextOutcome();
    group.cancelAll();
    co_await group.waitAll();
    if (!first) throw std::logic_error("firstOf needs at least one candidate");
    co_return first->take();
}

} // namespace quill
