#pragma once
#include <atomic>
#include <exception>
#include <stdexcept>

#include <asio/awaitable.hpp>

namespace quill {

// Thrown where a cancelled task notices its cancellation (a cancelled wait, sleep or check).
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

// True for CancellationError and for asio's operation_aborted.
bool isCancellation(const std::exception_ptr& error);

// Cooperative cancellation points for the running task.
asio::awaitable<bool> isCancelled();
asio::awaitable<void> checkCancellation(); // throws CancellationError when cancelled

// Cancellation points for plain (non-coroutine) code that an actor runs through isolated() or that
// onMain() runs: long loops poll these so that cancelling the caller stops them early. Outside such
// a call they report nothing.
bool cancellationRequested() noexcept;
void throwIfCancellationRequested(); // throws CancellationError when requested

namespace detail {
// Makes `flag` the current thread's cancellation flag while a plain function runs.
class PlainCancellationScope {
public:
    explicit PlainCancellationScope(const std::atomic<bool>* flag) noexcept;
    ~PlainCancellationScope();
    PlainCancellationScope(const PlainCancellationScope&) = delete;
    PlainCancellationScope& operator=(const PlainCancellationScope&) = delete;

private:
    const std::atomic<bool>* previous_;
};
} // namespace detail

} // namespace quill
