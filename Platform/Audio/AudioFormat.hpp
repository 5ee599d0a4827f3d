#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace quill::audio {

// Sample encodings a PCM buffer can hold; `other` stands for anything we cannot process.
enum class SampleFormat { other, float32, float64, int16, int32 };

size_t bytesPerSample(SampleFormat format);
const char* sampleFormatName(SampleFormat format);

// Layout of PCM audio: rate, channel count, sample encoding and whether channels share one plane.
struct AudioFormat {
    double sampleRate = 0;
    int channelCount = 0;
    SampleFormat commonFormat = SampleFormat::float32;
    bool interleaved = false;

    // The highest rate the decoders and the resampler are used with; a file declaring more is refused
    // rather than believed (its buffers would be sized by it).
    static constexpr double kMaxSampleRate = 768000;

    // A positive rate up to kMaxSampleRate, at least one channel and a known encoding.
    bool isValid() const;
    static AudioFormat monoFloat(double sampleRate) { return {sampleRate, 1, SampleFormat::float32, false}; }
    // "<rate> Hz, <n> ch, <encoding>, interleaved|deinterleaved"
    std::string description() const;
    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// Failure of the audio layer: decoding, encoding or file access. `code` is the library's status
// (a negative error number), or 0 when there is none.
class AudioError : public std::runtime_error {
public:
    AudioError(const std::string& message, int code = 0) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// The encoder refused the audio it was set up for (rate, channels or sample encoding), as opposed to a
// failure to create or write the file itself.
class AudioEncoderConfigurationError : public AudioError {
public:
    using AudioError::AudioError;
};

// Keeps the codec libraries' own chatter (warnings, statistics) off standard error; errors still show.
void quietLibraryLog();

// "<context>: <library's text for code>"
std::string describeStatus(const std::string& context, int code);

// A PCM buffer with a fixed format and frame capacity; `frameLength` frames at the front are valid.
// Planar buffers hold one plane per channel, interleaved buffers a single plane.
class AudioBuffer {
public:
    // Absent when the format is invalid or the capacity cannot be allocated.
    static std::optional<AudioBuffer> make(const AudioFormat& format, uint32_t frameCapacity);

    AudioBuffer(const AudioBuffer& other);
    AudioBuffer& operator=(const AudioBuffer& other);
    AudioBuffer(AudioBuffer&&) noexcept = default;
    AudioBuffer& operator=(AudioBuffer&&) noexcept = default;

    const AudioFormat& format() const { return format_; }
    uint32_t frameCapacity() const { return capacity_; }
    uint32_t frameLength() const { return length_; }
    // Clamped to the capacity.
    void setFrameLength(uint32_t frames) { length_ = frames < capacity_ ? frames : capacity_; }

    int planeCount() const { return format_.interleaved ? 1 : format_.channelCount; }
    // Samples per frame within one plane.
    int stride() const { return format_.interleaved ? format_.channelCount : 1; }
    std::byte* plane(int index) { return storage_.get() + static_cast<size_t>(index) * planeBytes_; }
    const std::byte* plane(int index) const { return storage_.get() + static_cast<size_t>(index) * planeBytes_; }
    template <typename T> T* planeAs(int index) { return reinterpret_cast<T*>(plane(index)); }
    template <typename T> const T* planeAs(int index) const { return reinterpret_cast<const T*>(plane(index)); }

    // Float samples are reachable directly only for 32-bit float buffers; step through them with stride().
    bool hasFloatChannelData() const { return format_.commonFormat == SampleFormat::float32; }
    float* floatChannelData(int channel);
    const float* floatChannelData(int channel) const;

    // One channel's first frameLength samples as float, whatever the encoding (integers scaled to -1...1).
    void copyChannelAsFloat(int channel, float* destination) const;
    // Writes frames of planar float samples (one pointer per channel) into the buffer at frame `offset`,
    // converting to the buffer's encoding. Frames beyond the capacity are not written.
    void storePlanarFloat(const float* const* channels, uint32_t frames, uint32_t offset = 0);

private:
    AudioBuffer() = default;
    AudioFormat format_;
    uint32_t capacity_ = 0;
    uint32_t length_ = 0;
    size_t planeBytes_ = 0;
    std::unique_ptr<std::byte[]> storage_;
};

} // namespace quill::audio
