#pragma once
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Audio/AudioFileReader.hpp"
#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Services/Audio/SileroVADService.hpp"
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

// A voice-activity detector answering from a script: per window its probability, speech state and
// event, a failure, or a stall until released.
class ScriptedDetector final : public quillmere::VADStreamInferencing {
public:
    struct Step {
        float probability = 0.05f;
        bool speechActive = false;
        std::optional<brooksound::VadStreamEvent::Kind> event;
        std::int64_t eventOffset = 0; // within the window
        bool fail = false;
        bool stall = false;
    };
    // Called with the window's index and its position in the detector's stream.
    std::function<Step(size_t, std::int64_t)> script = [](size_t, std::int64_t) { return Step{}; };
    std::vector<size_t> windowSizes;

    void releaseStalls() {
        for (auto& gate : gates_) gate->wake();
        gates_.clear();
    }

    asio::awaitable<brooksound::VadStreamResult> processStreamingChunk(std::vector<float> samples,
                                                                       brooksound::VadStreamState state,
                                                                       quillmere::VadProfile, std::int64_t) override {
        const size_t index = windowSizes.size();
        windowSizes.push_back(samples.size());
        const Step step = script(index, state.processedSamples);
        if (step.stall) {
            auto gate = quill::OneShot::make();
            gates_.push_back(gate);
            co_await gate->waitIgnoringCancellation();
        }
        if (step.fail) throw std::runtime_error("scripted detector failure");
        brooksound::VadStreamResult result;
        result.probability = step.probability;
        result.state = state;
        result.state.triggered = step.speechActive;
        result.state.processedSamples += std::int64_t(samples.size());
        if (step.event) result.event = brooksound::VadStreamEvent{*step.event, state.processedSamples + step.eventOffset, {}};
        co_return result;
    }

private:
    std::vector<std::shared_ptr<quill::OneShot>> gates_;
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
