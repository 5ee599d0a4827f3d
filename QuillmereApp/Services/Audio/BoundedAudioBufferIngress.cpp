#include "QuillmereApp/Services/Audio/BoundedAudioBufferIngress.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace quillmere {

using quill::audio::AudioBuffer;
using quill::audio::AudioFormat;
using quill::audio::SampleFormat;

BoundedAudioBufferIngress::BoundedAudioBufferIngress(int capacity)
    : capacity_(std::max(capacity, 1)), pendingIndices_(static_cast<size_t>(std::max(capacity, 1)), 0) {
    freeIndices_.reserve(static_cast<size_t>(capacity_));
}

bool BoundedAudioBufferIngress::prepare(const AudioFormat& format, uint32_t frameCapacity) {
    std::lock_guard guard(lock_);
    if (pendingCount_ != 0) return false;
    std::vector<AudioBuffer> buffers;
    buffers.reserve(static_cast<size_t>(capacity_));
    for (int i = 0; i < capacity_; ++i) {
        // A format we cannot copy (64-bit float) still gets its ring: every offer is then refused.
        auto buffer = AudioBuffer::make(format, std::max<uint32_t>(frameCapacity, 1));
        if (!buffer) return false;
        buffers.push_back(std::move(*buffer));
    }
    buffers_ = std::move(buffers);
    freeIndices_.clear();
    for (int i = 0; i < capacity_; ++i) freeIndices_.push_back(i);
    pendingReadIndex_ = pendingWriteIndex_ = pendingCount_ = 0;
    drainScheduled_ = rejectingInput_ = overrunReported_ = false;
    return true;
}

AudioIngressEnqueueResult BoundedAudioBufferIngress::refuse(AudioIngressEnqueueResult::Kind kind) {
    bool alreadyReported = overrunReported_;
    rejectingInput_ = true;
    overrunReported_ = true;
    return {kind, !alreadyReported};
}

namespace {

bool copyable(SampleFormat format) {
    return format == SampleFormat::float32 || format == SampleFormat::int16 || format == SampleFormat::int32;
}

} // namespace

AudioIngressEnqueueResult BoundedAudioBufferIngress::enqueue(const AudioFormat& format, uint32_t frames,
                                                             const void* const* planes) {
    using Kind = AudioIngressEnqueueResult::Kind;
    std::lock_guard guard(lock_);
    if (rejectingInput_) return {Kind::overrun, false};
    if (freeIndices_.empty()) return refuse(Kind::overrun);
    int index = freeIndices_.back();
    freeIndices_.pop_back();
    AudioBuffer& slot = buffers_[static_cast<size_t>(index)];
    if (!(slot.format() == format) || slot.frameCapacity() < frames || !copyable(format.commonFormat) ||
        planes == nullptr) {
        freeIndices_.push_back(index);
        return refuse(Kind::incompatibleBuffer);
    }
    slot.setFrameLength(frames);
    size_t bytes = static_cast<size_t>(frames) * static_cast<size_t>(slot.stride()) *
                   quill::audio::bytesPerSample(format.commonFormat);
    for (int plane = 0; plane < slot.planeCount(); ++plane) {
        if (planes[plane] == nullptr) {
            slot.setFrameLength(0);
            freeIndices_.push_back(index);
            return refuse(Kind::incompatibleBuffer);
        }
        std::memcpy(slot.plane(plane), planes[plane], bytes);
    }
    pendingIndices_[static_cast<size_t>(pendingWriteIndex_)] = index;
    pendingWriteIndex_ = (pendingWriteIndex_ + 1) % capacity_;
    ++pendingCount_;
    bool wasScheduled = drainScheduled_;
    drainScheduled_ = true;
    return {Kind::accepted, !wasScheduled};
}

AudioIngressEnqueueResult BoundedAudioBufferIngress::enqueue(const AudioBuffer& buffer) {
    // At most 8 planes reach a slot without allocating; more channels than that is another format anyway.
    constexpr int kMaxPlanes = 8;
    const void* planes[kMaxPlanes] = {};
    if (buffer.planeCount() > kMaxPlanes) return enqueue(buffer.format(), buffer.frameLength(), nullptr);
    for (int i = 0; i < buffer.planeCount(); ++i) planes[i] = buffer.plane(i);
    return enqueue(buffer.format(), buffer.frameLength(), planes);
}

std::optional<std::pair<int, AudioBuffer*>> BoundedAudioBufferIngress::takePending() {
    std::lock_guard guard(lock_);
    if (pendingCount_ < 1) {
        drainScheduled_ = false;
        return std::nullopt;
    }
    int index = pendingIndices_[static_cast<size_t>(pendingReadIndex_)];
    pendingReadIndex_ = (pendingReadIndex_ + 1) % capacity_;
    --pendingCount_;
    return std::make_pair(index, &buffers_[static_cast<size_t>(index)]);
}

void BoundedAudioBufferIngress::recycle(int index) {
    std::lock_guard guard(lock_);
    if (index < 0 || static_cast<size_t>(index) >= buffers_.size()) return;
    buffers_[static_cast<size_t>(index)].setFrameLength(0);
    freeIndices_.push_back(index);
}

void BoundedAudioBufferIngress::reset() {
    std::lock_guard guard(lock_);
    buffers_.clear();
    freeIndices_.clear();
    pendingReadIndex_ = pendingWriteIndex_ = pendingCount_ = 0;
    drainScheduled_ = rejectingInput_ = overrunReported_ = false;
}

namespace {

// One channel sample as float in [-1, 1].
template <typename T>
float asFloat(T v) {
    if constexpr (std::is_same_v<T, float>) {
        return v;
    } else if constexpr (std::is_same_v<T, int16_t>) {
        return static_cast<float>(v) / 32767.0f;
    } else {
        return static_cast<float>(static_cast<double>(v) * 0x1p-31);
    }
}

// Averages the channels into `out`; with `Level` also returns the sum of squares of every channel
// sample. It runs for every buffer of a session, so each sample type, layout and the common channel
// counts get a loop of their own that the compiler can vectorise.
template <typename T, bool Level, int Channels>
double mixInterleaved(const T* data, int channels, uint32_t frames, float* out) {
    const int n = Channels > 0 ? Channels : channels;
    const float scale = 1.0f / static_cast<float>(n);
    float squares = 0;
    double sumSquares = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        const T* frame = data + static_cast<size_t>(f) * static_cast<size_t>(n);
        float sum = 0;
        for (int c = 0; c < n; ++c) {
            const float v = asFloat(frame[c]);
            sum += v;
            if constexpr (Level) squares += v * v;
        }
        out[f] = sum * scale;
        // Partial sums in float stay exact enough over one 1024-frame piece; the total is double.
        if constexpr (Level) {
            if ((f & 255) == 255) {
                sumSquares += squares;
                squares = 0;
            }
        }
    }
    return sumSquares + squares;
}

template <typename T, bool Level>
double mixPlanar(const quill::audio::AudioBuffer& buffer, int channels, uint32_t frames, float* out) {
    const float scale = 1.0f / static_cast<float>(channels);
    double sumSquares = 0;
    std::fill(out, out + frames, 0.0f);
    for (int c = 0; c < channels; ++c) {
        const T* data = buffer.planeAs<T>(c);
        float squares = 0;
        for (uint32_t f = 0; f < frames; ++f) {
            const float v = asFloat(data[f]);
            out[f] += v;
            if constexpr (Level) squares += v * v;
        }
        sumSquares += squares;
    }
    for (uint32_t f = 0; f < frames; ++f) out[f] *= scale;
    return sumSquares;
}

template <typename T, bool Level>
double mixDown(const quill::audio::AudioBuffer& buffer, int channels, uint32_t frames, bool interleaved, float* out) {
    if (!interleaved) return mixPlanar<T, Level>(buffer, channels, frames, out);
    const T* data = buffer.planeAs<T>(0);
    switch (channels) {
    case 1: return mixInterleaved<T, Level, 1>(data, channels, frames, out);
    case 2: return mixInterleaved<T, Level, 2>(data, channels, frames, out);
    default: return mixInterleaved<T, Level, 0>(data, channels, frames, out);
    }
}

template <typename T>
double mixDown(const quill::audio::AudioBuffer& buffer, int channels, uint32_t frames, bool interleaved,
               bool computeLevel, float* out) {
    return computeLevel ? mixDown<T, true>(buffer, channels, frames, interleaved, out)
                        : mixDown<T, false>(buffer, channels, frames, interleaved, out);
}

} // namespace

MonoSamplesAndLevel monoSamplesAndLevel(const AudioBuffer& buffer, bool computeLevel) {
    MonoSamplesAndLevel out;
    const AudioFormat& format = buffer.format();
    const int channels = format.channelCount;
    const uint32_t frames = buffer.frameLength();
    if (channels <= 0 || frames == 0) return out;
    if (!copyable(format.commonFormat)) return out;
    out.samples.resize(frames);
    double sumSquares = 0;
    switch (format.commonFormat) {
    case SampleFormat::float32:
        sumSquares = mixDown<float>(buffer, channels, frames, format.interleaved, computeLevel, out.samples.data());
        break;
    case SampleFormat::int16:
        sumSquares = mixDown<int16_t>(buffer, channels, frames, format.interleaved, computeLevel, out.samples.data());
        break;
    default:
        sumSquares = mixDown<int32_t>(buffer, channels, frames, format.interleaved, computeLevel, out.samples.data());
        break;
    }
    if (computeLevel) {
        double mean = sumSquares / (static_cast<double>(channels) * frames);
        double level = mean > 0 ? std::min(std::sqrt(mean) * 12.0, 1.0) : 0.0;
        out.level = (level < 0 || std::isnan(level)) ? 0.0 : level;
    }
    return out;
}

} // namespace quillmere
