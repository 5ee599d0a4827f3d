#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Concurrency.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"
#include "QuillmereApp/App/CompositionRoot.hpp"
#include "QuillmereApp/Services/Audio/SileroVADService.hpp"
#include "Support/TempDir.hpp"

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

// Calls noted in order, from any thread.
struct OrderLog {
    std::mutex mutex;
    std::vector<std::string> lines;
    void note(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// The live services, built once per test program in temporary folders and kept until the process ends,
// as in the application: the voice-activity prewarm they start may outlast a test and returns to the
// main loop, which is kept too. The model hub is a loopback port where nothing listens.
class LiveServicesSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (live) return;
        ::setenv("MODEL_REGISTRY_URL", "http://127.0.0.1:9", 1);
        dir = new quill::testing::TempDir();
        main = new quill::ScopedManualMainLoop();
        quill::setApplicationSupportOverride(*dir / "data");
        quill::setProcessTemporaryDirectoryOverride(dir->path());
        live = new quillmere::LiveServices(quillmere::makeLiveServices(quillmere::LivePlatform{}));
        deps = new quillmere::TranscriptionSessionCoordinatorDependencies(
            quillmere::liveCoordinatorDependencies(live->coordinatorServices));
    }
    // The voice-activity load the services started ends before the process does.
    static void TearDownTestSuite() {
        try {
            drive(main->loop(), live->vad->prepareManager());
        } catch (...) {
        }
    }

    static inline quill::testing::TempDir* dir = nullptr;
    static inline quill::ScopedManualMainLoop* main = nullptr;
    static inline quillmere::LiveServices* live = nullptr;
    static inline quillmere::TranscriptionSessionCoordinatorDependencies* deps = nullptr;
};

} // namespace assemblytest
