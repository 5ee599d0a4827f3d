#pragma once
#include <exception>
#include <memory>
#include <utility>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/OneShot.hpp"

namespace quill {

// A result handed from a library's callback thread (a bus or sound-server loop) to one awaiting
// coroutine, which resumes on its own executor. Hold it by shared pointer in the callback, so a waiter
// cancelled meanwhile leaves nothing dangling. complete() counts once.
template <typename T>
class Handoff {
public:
    static std::shared_ptr<Handoff> make() { return std::make_shared<Handoff>(); }

    void complete(std::exception_ptr error, T value = {}) {
        if (done_) return;
        done_ = true;
        error_ = error;
        value_ = std::move(value);
        shot_->wake();
    }
    // Throws the handed error, or CancellationError when the awaiting task is cancelled first.
    asio::awaitable<T> result() {
        co_await shot_->wait();
        if (error_) std::rethrow_exception(error_);
        co_return std::move(value_);
    }

private:
    std::shared_ptr<OneShot> shot_ = OneShot::make();
    bool done_ = false;
    std::exception_ptr error_;
    T value_{};
};

} // namespace quill
