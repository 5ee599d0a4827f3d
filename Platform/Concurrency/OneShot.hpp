#pragma once
#include <memory>
#include <mutex>
#include <system_error>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Concurrency/UniqueFunction.hpp"

namespace quill {

// A one-time wake-up for one suspended coroutine. wake() may come from any thread, before or after the
// wait begins; the waiter resumes on its own executor. The wait is a cancellation point: a cancelled
// waiter resumes with CancellationError, and a wake that loses that race reports false so the waker
// can keep what it meant to hand over.
class OneShot : public std::enable_shared_from_this<OneShot> {
public:
    static std::shared_ptr<OneShot> make() { return std::shared_ptr<OneShot>(new OneShot()); }

    bool wake() { return complete({}); }
    bool isWoken() const {
        std::lock_guard lock(mutex_);
        return state_ == State::woken;
    }

    // The raw asynchronous operation: completes with operation_aborted when cancelled. With
    // `alreadyCancelled`, a wait that is not yet woken ends at once as cancelled.
    template <typename Token>
    auto asyncWait(Token&& token, bool alreadyCancelled = false) {
        return asio::async_initiate<Token, void(std::error_code)>(
            [self = shared_from_this(), alreadyCancelled](auto handler) {
                self->arm(std::move(handler), alreadyCancelled);
            },
            token);
    }

    // Cancellable wait; throws CancellationError when the awaiting task is cancelled before the wake.
    asio::awaitable<void> wait() {
        // A cancellation that reached the task before this wait began (while it was queued or busy)
        // counts too; it would otherwise be lost and the wait never end.
        auto cancellation = co_await asio::this_coro::cancellation_state;
        const bool alreadyCancelled = cancellation.cancelled() != asio::cancellation_type::none;
        std::error_code ec;
        co_await asyncWait(asio::redirect_error(asio::use_awaitable, ec), alreadyCancelled);
        if (ec) throw CancellationError();
    }

    // Waits for the wake whatever happens to the awaiting task (used to finish structured work).
    asio::awaitable<void> waitIgnoringCancellation() {
        std::error_code ec;
        co_await asyncWait(asio::bind_cancellation_slot(asio::cancellation_slot(),
                                                        asio::redirect_error(asio::use_awaitable, ec)));
    }


private:
    enum class State { pending, woken, cancelled };
    OneShot() = default;

    template <typename Handler>
    void arm(Handler handler, bool alreadyCancelled) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto executor = asio::get_associated_executor(handler);
        std::unique_lock lock(mutex_);
        if (state_ != State::pending) {
            lock.unlock();
            std::error_code ec;
            if (state_ != State::woken) ec = asio::error::operation_aborted;
            asio::post(executor, [h = std::move(handler), ec]() mutable { h(ec); });
            return;
        }
        if (alreadyCancelled) {
            state_ = State::cancelled;  // a later wake reports that it was not delivered
            lock.unlock();
            std::error_code ec = asio::error::operation_aborted;
            asio::post(executor, [h = std::move(handler), ec]() mutable { h(ec); });
            return;
        }
        completion_ = [h = std::move(handler), slot, executor](std::error_code ec) mutable {
            asio::post(executor, [h = std::move(h), slot, ec]() mutable {
                if (slot.is_connected()) slot.clear();
                h(ec);
            });
        };
        if (slot.is_connected()) {
            std::weak_ptr<OneShot> weak = weak_from_this();
            slot.assign([weak](asio::cancellation_type) {
                if (auto self = weak.lock()) self->complete(asio::error::operation_aborted);
            });
        }
    }

    bool complete(std::error_code ec) {
        UniqueFunction<void(std::error_code)> completion;
        {
            std::lock_guard lock(mutex_);
            if (state_ != State::pending) return false;
            state_ = ec ? State::cancelled : State::woken;
            completion = std::move(completion_);
        }
        if (completion) completion(ec);
        return true;
    }

    mutable std::mutex mutex_;
    State state_ = State::pending;
    UniqueFunction<void(std::error_code)> completion_;
};

} // namespace quill
