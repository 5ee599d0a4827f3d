#pragma once

#include <memory>
#include <utility>

#include "Platform/Concurrency/Task.hpp"

namespace benchmodels {

// Runs an awaitable to its end from plain bench code. The awaitable is moved into shared storage first:
// the blocking runner's coroutine may outlive this frame's temporaries.
template <typename T>
T await(asio::awaitable<T> operation) {
    auto held = std::make_shared<asio::awaitable<T>>(std::move(operation));
    return quill::runBlocking([held]() -> asio::awaitable<T> { co_return co_await std::move(*held); });
}

inline void await(asio::awaitable<void> operation) {
    auto held = std::make_shared<asio::awaitable<void>>(std::move(operation));
    quill::runBlocking([held]() -> asio::awaitable<void> { co_await std::move(*held); });
}

} // namespace benchmodels
