#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "Platform/Sound/RecordStream.hpp"
#include "Platform/Sound/SoundServer.hpp"

namespace quill::sound {

// The rate and channel count the engine delivers (32-bit float, interleaved).
struct InputFormat {
    double sampleRate = 0;
    int channelCount = 0;
    friend bool operator==(const InputFormat&, const InputFormat&) = default;
};

class InputEngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Live microphone input with a tap: blocks of at most the tap's frame count reach the tap on the
// engine's own thread, in the input's own rate and channel count.
class InputEngine {
public:
    using Tap = std::function<void(const float* interleaved, uint32_t frames, const InputFormat& format)>;

    virtual ~InputEngine() = default;
    // Whether the engine reaches an input at all (a sound server connection).
    virtual bool hasInputUnit() const = 0;
    // Records from this source (by name) from now on; none: the default source. Throws
    // InputEngineError when a running engine cannot switch to it.
    virtual void setInputDevice(std::optional<std::string> source) = 0;
    virtual std::optional<std::string> inputDevice() const = 0;
    // The format the tap will receive; none when the input is unknown.
    virtual std::optional<InputFormat> inputFormat() const = 0;
    virtual void installTap(uint32_t maxFrames, Tap tap) = 0;
    virtual void removeTap() = 0;
    // Throws InputEngineError when the input cannot be started. Blocks until it records: not on the
    // main thread.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // Called on the engine's thread when the running input is lost or changed (the device removed, the
    // stream moved or killed, the server gone); the owner restarts or fails its capture.
    virtual void setConfigurationChangeHandler(std::function<void()> handler) = 0;
};

// The engine on the sound server: one float record stream of the chosen source.
class SoundServerInputEngine final : public InputEngine {
public:
    explicit SoundServerInputEngine(std::shared_ptr<SoundServer> server = SoundServer::shared());
    ~SoundServerInputEngine() override;

    bool hasInputUnit() const override;
    void setInputDevice(std::optional<std::string> source) override;
    std::optional<std::string> inputDevice() const override;
    std::optional<InputFormat> inputFormat() const override;
    void installTap(uint32_t maxFrames, Tap tap) override;
    void removeTap() override;
    void start() override;
    void stop() override;
    bool isRunning() const override;
    void setConfigurationChangeHandler(std::function<void()> handler) override;

private:
    void deliver(const void* data, uint32_t frames);
    std::unique_ptr<RecordStream> openStream(const std::optional<std::string>& device);

    std::shared_ptr<SoundServer> server_;
    mutable std::mutex mutex_;
    std::optional<std::string> device_;
    uint32_t maxFrames_ = 4096;
    // Shared, so the stream's thread takes it without copying (and allocating) the function.
    std::shared_ptr<const Tap> tap_;
    std::function<void()> onChange_;
    InputFormat format_;
    std::unique_ptr<RecordStream> stream_;
};

} // namespace quill::sound
