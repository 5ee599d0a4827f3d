#pragma once
#include <memory>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace quillmere {

// A task that sleeps until `deadline` (a deadline, not a delay: the task may start a little later) and
// then awaits `fire()`; cancelled while asleep, it ends without firing.
template <typename Fire>
quill::Task<void> spawnAtDeadline(std::shared_ptr<quill::Clock> clock, quill::Clock::Instant deadline, Fire fire) {
    auto timer = [clock, deadline, fire]() -> asio::awaitable<void> {
        if (deadline > clock->now()) {
            try {
                co_await clock->sleep(deadline - clock->now());
            } catch (const quill::CancellationError&) {
                co_return;
            }
        }
        co_await fire();
    };
    return quill::spawn(timer);
}

} // namespace quillmere
