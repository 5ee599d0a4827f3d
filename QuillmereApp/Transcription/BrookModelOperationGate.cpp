#include "QuillmereApp/Transcription/BrookModelOperationGate.hpp"

#include <algorithm>
#include <optional>

#include "Platform/Concurrency/Cancellation.hpp"

namespace quillmere {

asio::awaitable<void> BrookModelOperationGate::acquire() {
    co_await quill::checkCancellation();
    const quill::UUID id;
    auto enqueue = [this, id]() -> std::shared_ptr<quill::OneShot> {
        if (!held_) {
            held_ = true;
            return nullptr;
        }
        auto wake = quill::OneShot::make();
        waiters_.push_back({id, wake});
        return wake;
    };
    auto wake = co_await isolated(enqueue);
    if (!wake) co_return;
    bool cancelled = false;
    try {
        co_await wake->wait();
    } catch (const quill::CancellationError&) {
        cancelled = true;
    }
    if (!cancelled) co_return;
    // A wait that lost its race with a hand-over was skipped by release(); otherwise leave the queue.
    auto leave = [this, id] {
        auto it = std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.id == id; });
        if (it != waiters_.end()) waiters_.erase(it);
    };
    co_await isolated(leave);
    throw quill::CancellationError();
}

asio::awaitable<void> BrookModelOperationGate::release() {
    auto handOver = [this] {
        while (!waiters_.empty()) {
            auto next = waiters_.front();
            waiters_.pop_front();
            // false: that waiter was cancelled meanwhile and never owns the gate.
            if (next.wake->wake()) return;
        }
        held_ = false;
    };
    co_await isolated(handOver);
}

asio::awaitable<bool> BrookModelOperationGate::isHeld() {
    co_return co_await isolated([this] { return held_; });
}

asio::awaitable<size_t> BrookModelOperationGate::waiterCount() {
    co_return co_await isolated([this] { return waiters_.size(); });
}

} // namespace quillmere
