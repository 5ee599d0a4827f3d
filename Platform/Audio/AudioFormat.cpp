#include "Platform/Audio/AudioFormat.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
}

namespace quill::audio {

size_t bytesPerSample(SampleFormat format) {
    switch (format) {
    case SampleFormat::float32: return 4;
    case SampleFormat::float64: return 8;
    case SampleFormat::int16: return 2;
    case SampleFormat::int32: return 4;
    case SampleFormat::other: return 0;
    }
    return 0;
}

const char* sampleFormatName(SampleFormat format) {
    switch (format) {
    case SampleFormat::float32: return "Float32";
    case SampleFormat::float64: return "Float64";
    case SampleFormat::int16: return "Int16";
    case SampleFormat::int32: return "Int32";
    case SampleFormat::other: return "other";
    }
    return "other";
}

bool AudioFormat::isValid() const {
    return std::isfinite(sampleRate) && sampleRate > 0 && sampleRate <= kMaxSampleRate && channelCount > 0 && commonFormat != SampleFormat::other;
}

std::string AudioFormat::description() const {
    char rate[64];
    std::snprintf(rate, sizeof rate, "%g", sampleRate);
    return std::string(rate) + " Hz, " + std::to_string(channelCount) + " ch, " + sampleFormatName(commonFormat) +
           (interleaved ? ", interleaved" : ", deinterleaved");
}

std::string describeStatus(const std::string& context, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return context + ": " + text;
}

std::optional<AudioBuffer> AudioBuffer::make(const AudioFormat& format, uint32_t frameCapacity) {
    if (!format.isValid()) return std::nullopt;
    AudioBuffer buffer;
    buffer.format_ = format;
    buffer.capacity_ = frameCapacity;
    size_t perPlane = format.interleaved ? static_cast<size_t>(format.channelCount) : 1;
    // Round planes up to 64 bytes so each channel starts aligned.
    size_t bytes = static_cast<size_t>(frameCapacity) * perPlane * bytesPerSample(format.commonFormat);
    buffer.planeBytes_ = (bytes + 63) / 64 * 64;
    size_t total = buffer.planeBytes_ * static_cast<size_t>(buffer.planeCount());
    buffer.storage_.reset(new (std::nothrow) std::byte[std::max<size_t>(total, 1)]());
    if (!buffer.storage_) return std::nullopt;
    return buffer;
}

AudioBuffer::AudioBuffer(const AudioBuffer& other)
    : format_(other.format_), capacity_(other.capacity_), length_(other.length_), planeBytes_(other.planeBytes_) {
    size_t total = std::max<size_t>(planeBytes_ * static_cast<size_t>(planeCount()), 1);
    storage_.reset(new std::byte[total]);
    std::memcpy(storage_.get(), other.storage_.get(), total);
}

AudioBuffer& AudioBuffer::operator=(const AudioBuffer& other) {
    if (this != &other) *this = AudioBuffer(other);
    return *this;
}

float* AudioBuffer::floatChannelData(int channel) {
    if (!hasFloatChannelData()) return nullptr;
    return format_.interleaved ? planeAs<float>(0) + channel : planeAs<float>(channel);
}

const float* AudioBuffer::floatChannelData(int channel) const {
    return const_cast<AudioBuffer*>(this)->floatChannelData(channel);
}

namespace {
template <typename T>
void gather(const T* source, int stride, uint32_t frames, float scale, float* destination) {
    for (uint32_t i = 0; i < frames; ++i) destination[i] = static_cast<float>(source[static_cast<size_t>(i) * stride]) * scale;
}
template <typename T>
void scatter(const float* source, uint32_t frames, int stride, T* destination, double scale, double low, double high) {
    for (uint32_t i = 0; i < frames; ++i) {
        double v = static_cast<double>(source[i]) * scale;
        if constexpr (std::is_integral_v<T>) v = std::clamp(std::nearbyint(v), low, high);
        destination[static_cast<size_t>(i) * stride] = static_cast<T>(v);
    }
}
} // namespace

void AudioBuffer::copyChannelAsFloat(int channel, float* destination) const {
    int s = stride();
    int planeIndex = format_.interleaved ? 0 : channel;
    size_t first = format_.interleaved ? static_cast<size_t>(channel) : 0;
    switch (format_.commonFormat) {
    case SampleFormat::float32:
        if (s == 1) std::memcpy(destination, planeAs<float>(planeIndex), sizeof(float) * length_);
        else gather(planeAs<float>(planeIndex) + first, s, length_, 1.0f, destination);
        break;
    case SampleFormat::float64: gather(planeAs<double>(planeIndex) + first, s, length_, 1.0f, destination); break;
    case SampleFormat::int16: gather(planeAs<int16_t>(planeIndex) + first, s, length_, 1.0f / 32768.0f, destination); break;
    case SampleFormat::int32:
        gather(planeAs<int32_t>(planeIndex) + first, s, length_, 1.0f / 2147483648.0f, destination);
        break;
    case SampleFormat::other: std::fill(destination, destination + length_, 0.0f); break;
    }
}

void AudioBuffer::storePlanarFloat(const float* const* channels, uint32_t frames, uint32_t offset) {
    if (offset >= capacity_) return;
    frames = std::min(frames, capacity_ - offset);
    int s = stride();
    for (int c = 0; c < format_.channelCount; ++c) {
        int planeIndex = format_.interleaved ? 0 : c;
        size_t first = (format_.interleaved ? static_cast<size_t>(c) : 0) + static_cast<size_t>(offset) * s;
        switch (format_.commonFormat) {
        case SampleFormat::float32: scatter(channels[c], frames, s, planeAs<float>(planeIndex) + first, 1, 0, 0); break;
        case SampleFormat::float64: scatter(channels[c], frames, s, planeAs<double>(planeIndex) + first, 1, 0, 0); break;
        case SampleFormat::int16:
            scatter(channels[c], frames, s, planeAs<int16_t>(planeIndex) + first, 32768.0, -32768.0, 32767.0);
            break;
        case SampleFormat::int32:
            scatter(channels[c], frames, s, planeAs<int32_t>(planeIndex) + first, 2147483648.0, -2147483648.0, 2147483647.0);
            break;
        case SampleFormat::other: break;
        }
    }
}

} // namespace quill::audio
