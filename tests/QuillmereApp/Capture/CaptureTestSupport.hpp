#pragma once
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Audio/AudioFileReader.hpp"
#include "Platform/Concurrency.hpp"
#include "Support/ReplayInputEngine.hpp"

namespace capturetest {

// The replay engine with a start that can be held until released (a stream still connecting).
class GatedStartEngine final : public quill::sound::InputEngine {
public:
    explicit GatedStartEngine(quill::sound::InputFormat format) : replay_(format) {}

    quill::testing::ReplayInputEngine& replay() { return replay_; }
    void holdStart() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void releaseStart() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        cv_.notify_all();
    }
    bool isStartWaiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

    bool hasInputUnit() const override { return replay_.hasInputUnit(); }
    void setInputDevice(std::optional<std::string> source) override { replay_.setInputDevice(std::move(source)); }
    std::optional<std::string> inputDevice() const override { return replay_.inputDevice(); }
    std::optional<quill::sound::InputFormat> inputFormat() const override { return replay_.inputFormat(); }
    void installTap(uint32_t maxFrames, Tap tap) override {
        hasTap = true;
        replay_.installTap(maxFrames, std::move(tap));
    }
    void removeTap() override {
        hasTap = false;
        replay_.removeTap();
    }
    void start() override {
        {
            std::unique_lock lock(mutex_);
            waiting_ = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return !held_; });
            waiting_ = false;
        }
        replay_.start();
    }
    void stop() override { replay_.stop(); }
    bool isRunning() const override { return replay_.isRunning(); }
    void setConfigurationChangeHandler(std::function<void()> handler) override {
        replay_.setConfigurationChangeHandler(std::move(handler));
    }

    std::atomic<bool> hasTap{false};

private:
    quill::testing::ReplayInputEngine replay_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false;
    bool waiting_ = false;
};

// Every sample of a mono file.
inline std::vector<float> readMono(const std::filesystem::path& path) {
    quill::audio::AudioFileReader reader(path);
    auto buffer = quill::audio::AudioBuffer::make(reader.processingFormat(), 4096);
    std::vector<float> out;
    for (;;) {
        reader.read(*buffer, 4096);
        if (buffer->frameLength() == 0) break;
        const float* data = buffer->floatChannelData(0);
        out.insert(out.end(), data, data + buffer->frameLength());
    }
    return out;
}

} // namespace capturetest
