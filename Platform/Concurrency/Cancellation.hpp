#pragma once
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

} // namespace quill
