#pragma once
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/Audio/SampleRateConverter.hpp"

namespace quillmere {

class StreamingAudioConverterError : public std::exception {
public:
    enum class Kind { conversionFailed, failedToCreateConverter, failedToCreateBuffer };

    // `underlying`: the description of the converter's own error, if it gave one.
    static StreamingAudioConverterError conversionFailed(std::optional<std::string> underlying) {
        return {Kind::conversionFailed, std::move(underlying)};
    }
    static StreamingAudioConverterError failedToCreateConverter() { return {Kind::failedToCreateConverter, {}}; }
    static StreamingAudioConverterError failedToCreateBuffer() { return {Kind::failedToCreateBuffer, {}}; }

    Kind kind() const { return kind_; }
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    StreamingAudioConverterError(Kind kind, std::optional<std::string> underlying);
    Kind kind_;
    std::string description_;
};

// The converter's algorithm choice: `mastering` is the very-high-quality filter, `normal` the medium one.
enum class SampleRateConverterAlgorithm { normal, mastering };

// What the converter's input provider answers when asked for samples.
enum class AudioConverterInputAnswer { haveData, noDataNow, endOfStream };
// How one conversion call ended.
enum class AudioConverterOutputStatus { haveData, inputRanDry, endOfStream, error };

// Mono 32-bit float samples at one rate to another, keeping the filter state between batches; `flush`
// drains the held-back tail at the end of the stream. Used from one serial queue.
class StreamingAudioConverter {
public:
    static constexpr uint32_t kInitialInputCapacity = 4096;
    static constexpr uint32_t kInitialOutputCapacity = 5120;
    static constexpr uint32_t kOutputHeadroom = 1024;

    // None when a rate is not above 0 or the converter or its buffers cannot be made. `quality` is on
    // the 0...127 scale: mastering/127 selects the very-high filter, normal/64 the medium one.
    static std::unique_ptr<StreamingAudioConverter> make(double sourceSampleRate, double targetSampleRate,
                                                         SampleRateConverterAlgorithm algorithm, int quality);

    double sourceSampleRate() const { return sourceRate_; }
    double targetSampleRate() const { return targetRate_; }
    uint32_t inputCapacity() const { return inputBuffer_.frameCapacity(); }
    uint32_t outputCapacity() const { return outputBuffer_.frameCapacity(); }

    // Throws StreamingAudioConverterError.
    std::vector<float> convert(const std::vector<float>& samples);
    std::vector<float> flush();

private:
    StreamingAudioConverter(double source, double target, quill::audio::ResamplerQuality quality,
                            quill::audio::AudioBuffer input, quill::audio::AudioBuffer output);
    bool passesThrough() const;
    void ensureCapacity(uint32_t frames);
    // One conversion call: asks the input provider once, converts, fills outputBuffer_.
    AudioConverterOutputStatus convertOnce(AudioConverterInputAnswer answer, std::string& error);

    double sourceRate_;
    double targetRate_;
    std::unique_ptr<quill::audio::StreamingResampler> resampler_;
    quill::audio::AudioBuffer inputBuffer_;
    quill::audio::AudioBuffer outputBuffer_;
    // Samples produced beyond the output buffer in one call, handed out with the next one.
    std::vector<float> scratch_;
    bool ended_ = false;
};

// A system-audio chunk in any layout the format describes (interleaved or planar, integer or float) as
// planar 32-bit float at the same rate and channel count; a chunk already in that layout is copied.
// None for an invalid or empty chunk.
std::optional<quill::audio::AudioBuffer> makeFloatPCMBuffer(const quill::audio::AudioBuffer& chunk);

} // namespace quillmere
