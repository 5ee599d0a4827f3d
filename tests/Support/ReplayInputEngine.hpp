#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Sound/InputEngine.hpp"

namespace quill::testing {

// An input engine for tests that need exact buffers: it hands queued blocks to the tap on a thread of
// its own, exactly as given (also oversize ones, so callers' own limits are tested), and can be told to
// fail its start, change its format or report a configuration change.
class ReplayInputEngine final : public sound::InputEngine {
public:
    struct Block {
        std::vector<float> interleaved;
        sound::InputFormat format;
    };

    explicit ReplayInputEngine(sound::InputFormat format = {48000, 1});
    ~ReplayInputEngine() override;

    // Queues a block; it is delivered once the engine runs (and `gate` is open).
    void push(Block block);
    void push(std::vector<float> interleaved) { push({std::move(interleaved), format()}); }
    // Holds delivery until opened (a start the caller has not finished yet, a stalled input).
    void setGateOpen(bool open);
    // Blocks until every queued block was handed to the tap (or the time-out passes).
    bool waitUntilDrained(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void failNextStart() { failStart_ = true; }
    void setFormat(sound::InputFormat format);
    // Calls the configuration change handler on the engine's thread.
    void simulateConfigurationChange();
    int startCount() const { return starts_.load(); }

    bool hasInputUnit() const override { return hasInputUnit_; }
    void setHasInputUnit(bool value) { hasInputUnit_ = value; }
    void setInputDevice(std::optional<std::string> source) override;
    std::optional<std::string> inputDevice() const override;
    std::optional<sound::InputFormat> inputFormat() const override { return format(); }
    void installTap(uint32_t maxFrames, Tap tap) override;
    void removeTap() override;
    void start() override;
    void stop() override;
    bool isRunning() const override;
    void setConfigurationChangeHandler(std::function<void()> handler) override;

private:
    sound::InputFormat format() const;
    void run();

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Block> queue_;
    std::deque<std::function<void()>> events_;
    sound::InputFormat format_;
    std::optional<std::string> device_;
    Tap tap_;
    std::function<void()> onChange_;
    bool running_ = false;
    bool gateOpen_ = true;
    bool quitting_ = false;
    size_t delivering_ = 0;
    std::atomic<bool> failStart_{false};
    std::atomic<bool> hasInputUnit_{true};
    std::atomic<int> starts_{0};
    std::thread thread_;
};

} // namespace quill::testing
