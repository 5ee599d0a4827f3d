#include "Support/ReplayInputEngine.hpp"

namespace quill::testing {

ReplayInputEngine::ReplayInputEngine(sound::InputFormat format) : format_(format), thread_([this] { run(); }) {}

ReplayInputEngine::~ReplayInputEngine() {
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void ReplayInputEngine::push(Block block) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(block));
    }
    cv_.notify_all();
}

void ReplayInputEngine::setGateOpen(bool open) {
    {
        std::lock_guard lock(mutex_);
        gateOpen_ = open;
    }
    cv_.notify_all();
}

bool ReplayInputEngine::waitUntilDrained(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return queue_.empty() && delivering_ == 0; });
}

void ReplayInputEngine::setFormat(sound::InputFormat format) {
    std::lock_guard lock(mutex_);
    format_ = format;
}

sound::InputFormat ReplayInputEngine::format() const {
    std::lock_guard lock(mutex_);
    return format_;
}

void ReplayInputEngine::simulateConfigurationChange() {
    {
        std::lock_guard lock(mutex_);
        events_.push_back([this] {
            std::function<void()> handler;
            {
                std::lock_guard inner(mutex_);
                handler = onChange_;
            }
            if (handler) handler();
        });
    }
    cv_.notify_all();
}

void ReplayInputEngine::setInputDevice(std::optional<std::string> source) {
    std::lock_guard lock(mutex_);
    device_ = std::move(source);
}

std::optional<std::string> ReplayInputEngine::inputDevice() const {
    std::lock_guard lock(mutex_);
    return device_;
}

void ReplayInputEngine::installTap(uint32_t, Tap tap) {
    std::lock_guard lock(mutex_);
    tap_ = std::move(tap);
}

void ReplayInputEngine::removeTap() {
    std::lock_guard lock(mutex_);
    tap_ = nullptr;
}

void ReplayInputEngine::start() {
    ++starts_;
    if (failStart_.exchange(false)) throw sound::InputEngineError("The replayed input refused to start");
    {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    cv_.notify_all();
}

void ReplayInputEngine::stop() {
    std::unique_lock lock(mutex_);
    running_ = false;
    // After stop returns no block is delivered any more.
    cv_.wait(lock, [&] { return delivering_ == 0; });
}

bool ReplayInputEngine::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void ReplayInputEngine::setConfigurationChangeHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    onChange_ = std::move(handler);
}

void ReplayInputEngine::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [&] { return quitting_ || !events_.empty() || (running_ && gateOpen_ && !queue_.empty()); });
        if (quitting_) return;
        if (!events_.empty()) {
            auto event = std::move(events_.front());
            events_.pop_front();
            lock.unlock();
            event();
            lock.lock();
            continue;
        }
        Block block = std::move(queue_.front());
        queue_.pop_front();
        Tap tap = tap_;
        ++delivering_;
        lock.unlock();
        if (tap && block.format.channelCount > 0) {
            tap(block.interleaved.data(), uint32_t(block.interleaved.size() / size_t(block.format.channelCount)), block.format);
        }
        lock.lock();
        --delivering_;
        cv_.notify_all();
    }
}

} // namespace quill::testing
