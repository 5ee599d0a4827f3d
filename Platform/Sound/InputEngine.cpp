#include "Platform/Sound/InputEngine.hpp"

#include <algorithm>

namespace quill::sound {

SoundServerInputEngine::SoundServerInputEngine(std::shared_ptr<SoundServer> server) : server_(std::move(server)) {}

SoundServerInputEngine::~SoundServerInputEngine() { stop(); }

bool SoundServerInputEngine::hasInputUnit() const { return server_->isConnected(); }

std::optional<std::string> SoundServerInputEngine::inputDevice() const {
    std::lock_guard lock(mutex_);
    return device_;
}

void SoundServerInputEngine::setInputDevice(std::optional<std::string> source) {
    std::unique_ptr<RecordStream> old;
    {
        std::lock_guard lock(mutex_);
        if (device_ == source) return;
        device_ = source;
        old = std::move(stream_);
    }
    if (!old) return;
    // Switching a running input: a new stream on the new source.
    old->stop();
    auto stream = openStream(source);
    std::lock_guard lock(mutex_);
    stream_ = std::move(stream);
}

std::optional<InputFormat> SoundServerInputEngine::inputFormat() const {
    std::optional<std::string> device;
    {
        std::lock_guard lock(mutex_);
        device = device_;
    }
    const auto snapshot = server_->snapshot();
    const auto* source = snapshot.source(device.value_or(snapshot.defaultSourceName));
    if (!source || source->sampleRate == 0 || source->channelCount <= 0) return std::nullopt;
    return InputFormat{double(source->sampleRate), source->channelCount};
}

void SoundServerInputEngine::installTap(uint32_t maxFrames, Tap tap) {
    std::lock_guard lock(mutex_);
    maxFrames_ = std::max<uint32_t>(maxFrames, 1);
    tap_ = tap ? std::make_shared<const Tap>(std::move(tap)) : nullptr;
}

void SoundServerInputEngine::removeTap() {
    std::lock_guard lock(mutex_);
    tap_ = nullptr;
}

void SoundServerInputEngine::setConfigurationChangeHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    onChange_ = std::move(handler);
}

void SoundServerInputEngine::start() {
    std::optional<std::string> device;
    {
        std::lock_guard lock(mutex_);
        if (stream_) return;
        device = device_;
    }
    auto stream = openStream(device);
    std::lock_guard lock(mutex_);
    stream_ = std::move(stream);
}

// Never called with mutex_ held: the wait for the stream would block the delivering thread.
std::unique_ptr<RecordStream> SoundServerInputEngine::openStream(const std::optional<std::string>& device) {
    const auto snapshot = server_->snapshot();
    if (!snapshot.connected) throw InputEngineError("No connection to the sound server");
    const auto* source = snapshot.source(device.value_or(snapshot.defaultSourceName));
    if (!source) throw InputEngineError("The input source is not available");
    {
        std::lock_guard lock(mutex_);
        format_ = InputFormat{double(source->sampleRate), source->channelCount};
    }
    RecordStreamSpec spec{SampleEncoding::float32, source->sampleRate, source->channelCount, device, 20};
    auto onData = [this](const void* data, uint32_t frames) { deliver(data, frames); };
    auto onEnd = [this](RecordStreamEnd) {
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex_);
            handler = onChange_;
        }
        if (handler) handler();
    };
    auto stream = std::make_unique<RecordStream>(server_, spec, onData, onEnd);
    if (!stream->start() || !stream->waitUntilRecording()) {
        stream->stop();
        throw InputEngineError("The sound server refused the input stream");
    }
    return stream;
}

void SoundServerInputEngine::deliver(const void* data, uint32_t frames) {
    std::shared_ptr<const Tap> tap;
    uint32_t maxFrames;
    InputFormat format;
    {
        std::lock_guard lock(mutex_);
        tap = tap_;
        maxFrames = maxFrames_;
        format = format_;
    }
    if (!tap) return;
    const auto* samples = static_cast<const float*>(data);
    for (uint32_t offset = 0; offset < frames; offset += maxFrames) {
        const uint32_t count = std::min(maxFrames, frames - offset);
        (*tap)(samples + size_t(offset) * size_t(format.channelCount), count, format);
    }
}

void SoundServerInputEngine::stop() {
    std::unique_ptr<RecordStream> stream;
    {
        std::lock_guard lock(mutex_);
        stream = std::move(stream_);
    }
    if (stream) stream->stop();
}

bool SoundServerInputEngine::isRunning() const {
    std::lock_guard lock(mutex_);
    return stream_ && stream_->isRecording();
}

} // namespace quill::sound
