#pragma once
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Concurrency/OneShot.hpp"

namespace quillmere {

// Runs `work(std::stop_token)` on a thread of its own and awaits it without holding the caller's
// executor, so an actor keeps taking calls meanwhile. Cancelling the awaiting task requests the stop
// and still waits for the work to end (nothing it owns outlives the call); its outcome is returned.
template <typename F>
auto awaitBlockingCall(F work) -> asio::awaitable<std::invoke_result_t<F, std::stop_token>> {
    using R = std::invoke_result_t<F, std::stop_token>;
    struct Shared {
        std::stop_source stop;
        std::shared_ptr<quill::OneShot> finished = quill::OneShot::make();
        std::shared_ptr<quill::OneShot> finishedAfterCancel = quill::OneShot::make();
        std::exception_ptr error;
        std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                work(shared->stop.get_token());
            } else {
                shared->value.emplace(work(shared->stop.get_token()));
            }
        } catch (...) {
            shared->error = std::current_exception();
        }
        shared->finished->wake();
        shared->finishedAfterCancel->wake();
    }).detach();

    bool cancelled = false;
    try {
        co_await shared->finished->wait();
    } catch (const quill::CancellationError&) {
        cancelled = true;
    }
    if (cancelled) {
        shared->stop.request_stop();
        co_await shared->finishedAfterCancel->waitIgnoringCancellation();
    }
    if (shared->error) std::rethrow_exception(shared->error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*shared->value);
}

} // namespace quillmere
