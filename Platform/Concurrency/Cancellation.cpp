#include "Platform/Concurrency/Cancellation.hpp"

#include <system_error>

#include <asio/error.hpp>
#include <asio/this_coro.hpp>

namespace quill {

bool isCancellation(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (const std::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

asio::awaitable<bool> isCancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

asio::awaitable<void> checkCancellation() {
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) throw CancellationError();
}

namespace {
thread_local const std::atomic<bool>* currentPlainFlag = nullptr;
}

bool cancellationRequested() noexcept {
    return currentPlainFlag && currentPlainFlag->load(std::memory_order_relaxed);
}

void throwIfCancellationRequested() {
    if (cancellationRequested()) throw CancellationError();
}

namespace detail {
PlainCancellationScope::PlainCancellationScope(const std::atomic<bool>* flag) noexcept : previous_(currentPlainFlag) {
    currentPlainFlag = flag;
}
PlainCancellationScope::~PlainCancellationScope() { currentPlainFlag = previous_; }
} // namespace detail

} // namespace quill
