#pragma once
#include <deque>
#include <memory>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/OneShot.hpp"
#include "Platform/Foundation/UUID.hpp"

namespace quillmere {

// An asynchronous lock that lets one operation at a time use a loaded recognizer; the others wait in
// arrival order without holding a thread. A waiter that is cancelled leaves the queue with
// quill::CancellationError. Not reentrant; whoever acquired must release exactly once.
class BrookModelOperationGate final : public quill::Actor {
public:
    explicit BrookModelOperationGate(quill::Executor executor = quill::makeSerialExecutor())
        : quill::Actor(std::move(executor)) {}

    asio::awaitable<void> acquire();
    // Hands the gate straight to the oldest waiter (no newcomer overtakes the queue), or frees it.
    asio::awaitable<void> release();

    // For inspection.
    asio::awaitable<bool> isHeld();
    asio::awaitable<size_t> waiterCount();

private:
    struct Waiter {
        quill::UUID id;
        std::shared_ptr<quill::OneShot> wake;
    };
    bool held_ = false;
    std::deque<Waiter> waiters_;
};

} // namespace quillmere
