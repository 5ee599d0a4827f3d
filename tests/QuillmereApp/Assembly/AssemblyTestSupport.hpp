#pragma once
#include <memory>

#include "Platform/Concurrency.hpp"

namespace assemblytest {

// Starts an operation as a task that wakes the manual main loop when it ends.
template <typename T>
quill::Task<T> startWaking(quill::ManualMainLoop& loop, asio::awaitable<T> operation) {
    auto held = std::make_shared<asio::awaitable<T>>(std::move(operation));
    auto task = quill::spawn(quill::makeSerialExecutor(), [held]() -> asio::awaitable<T> { co_return co_await std::move(*held); });
    auto* target = &loop;
    quill::spawn(quill::makeSerialExecutor(), [task, target]() -> asio::awaitable<void> {
        co_await task.completion();
        target->post([] {});
    });
    return task;
}

// Runs an operation to its end while the manual main loop serves the main-thread hops it makes.
template <typename T>
T drive(quill::ManualMainLoop& loop, asio::awaitable<T> operation) {
    auto task = startWaking(loop, std::move(operation));
    loop.runUntil([&] { return task.isDone(); }, std::chrono::seconds(30));
    return task.get();
}

} // namespace assemblytest
