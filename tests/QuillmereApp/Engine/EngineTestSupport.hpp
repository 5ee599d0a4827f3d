#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <asio/awaitable.hpp>
#include <gtest/gtest.h>

#include "../../Brooksound/ASR/TinyAsrFamily.hpp"
#include "../../Brooksound/Models/FakeHub.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"
#include "Support/TempDir.hpp"

namespace enginetest {

// Runs an operation of an actor to its end from plain test code.
template <typename T>
T run(asio::awaitable<T> operation) {
    return asrtest::await(std::move(operation));
}
inline void run(asio::awaitable<void> operation) { asrtest::await(std::move(operation)); }

// Starts an operation as a task of its own.
template <typename T>
quill::Task<T> start(asio::awaitable<T> operation) {
    auto held = std::make_shared<asio::awaitable<T>>(std::move(operation));
    return quill::spawn([held]() -> asio::awaitable<T> { co_return co_await std::move(*held); });
}
inline quill::Task<void> start(asio::awaitable<void> operation) {
    auto held = std::make_shared<asio::awaitable<void>>(std::move(operation));
    return quill::spawn([held]() -> asio::awaitable<void> { co_await std::move(*held); });
}

// Polls until the condition holds (work on the pool reaches its waits in its own time).
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

// A private data home ("data") and temporary folder ("tmp") under `dir`; model downloads reach only
// the fake hub on 127.0.0.1.
class PrivateDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        quill::setApplicationSupportOverride(dir / "data");
        std::filesystem::create_directories(dir / "tmp");
        quill::setProcessTemporaryDirectoryOverride(dir / "tmp");
        brooksound::ModelRegistry::setBaseURL(std::nullopt);
    }
    void TearDown() override {
        quill::setProcessTemporaryDirectoryOverride(std::nullopt);
        quill::setApplicationSupportOverride(std::nullopt);
    }

    quill::testing::TempDir dir{"engine-real-"};
    quill::testing::FakeHub hub;
    quill::testing::ScopedEnv noRegistry{"REGISTRY_URL", nullptr};
    quill::testing::ScopedEnv registry{"MODEL_REGISTRY_URL", hub.baseURL()};
};

} // namespace enginetest
