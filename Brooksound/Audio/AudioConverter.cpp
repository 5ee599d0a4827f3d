#include "Brooksound/Audio/AudioConverter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Brooksound/Audio/DecimalText.hpp"
#include "Platform/Audio/SampleRateConverter.hpp"

namespace brooksound {

using quill::audio::AudioBuffer;
using quill::audio::AudioFormat;
using quill::audio::SampleFormat;

namespace {

std::string describe(AudioConverterError::Kind kind, const std::optional<std::string>& detail) {
    switch (kind) {
    case AudioConverterError::Kind::conversionFailed: return "Audio conversion failed: " + detail.value_or("Unknown error");
    case AudioConverterError::Kind::failedToCreateConverter: return "Failed to create audio converter";
    case AudioConverterError::Kind::failedToCreateBuffer: return "Failed to create conversion buffer";
    case AudioConverterError::Kind::failedToCreateSourceFormat:
        return "Failed to create a source audio format description for CMSampleBuffer.";
    }
    return {};
}

constexpr double kMaxFrames = static_cast<double>(std::numeric_limits<uint32_t>::max());
// Reading a file: one block of at most this many frames, and at most this many result samples reserved
// up front from the length the file declares.
constexpr double kMaxBlockFrames = 65536;
constexpr double kMaxReservedFrames = 16000.0 * 300;

// The buffer's channels averaged into `mono` (sum in channel order, then times 1/channels), whatever
// the encoding and layout. `scratch` is reused between calls.
void mixToMonoInto(const AudioBuffer& buffer, std::vector<float>& mono, std::vector<float>& scratch) {
    const uint32_t frames = buffer.frameLength();
    const int channels = buffer.format().channelCount;
    mono.resize(frames);
    const bool direct = buffer.hasFloatChannelData() && !buffer.format().interleaved;
    if (direct) std::memcpy(mono.data(), buffer.floatChannelData(0), sizeof(float) * frames);
    else buffer.copyChannelAsFloat(0, mono.data());
    if (channels == 1) return;
    if (!direct) scratch.resize(frames);
    for (int c = 1; c < channels; ++c) {
        const float* channel = buffer.floatChannelData(c);
        if (!direct) {
            buffer.copyChannelAsFloat(c, scratch.data());
            channel = scratch.data();
        }
        for (uint32_t i = 0; i < frames; ++i) mono[i] += channel[i];
    }
    const float scale = 1.0f / static_cast<float>(channels);
    for (uint32_t i = 0; i < frames; ++i) mono[i] = scale * mono[i];
}

std::vector<float> mixToMono(const AudioBuffer& buffer) {
    std::vector<float> mono, scratch;
    mixToMonoInto(buffer, mono, scratch);
    return mono;
}

// Band-limited rate conversion at the resampler's mastering quality; the library's failure becomes
// conversionFailed.
std::vector<float> masteringResample(const float* samples, size_t count, double from, double to) {
    if (count == 0) return {};
    if (from == to) return std::vector<float>(samples, samples + count);
    try {
        return quill::audio::resampleMono(samples, count, from, to, quill::audio::ResamplerQuality::mastering);
    } catch (const quill::audio::AudioError& error) {
        throw AudioConverterError::conversionFailed(std::string(error.what()));
    }
}

} // namespace

AudioConverterError::AudioConverterError(Kind kind, std::optional<std::string> detail)
    : kind_(kind), description_(describe(kind, detail)) {}

AudioConverter::AudioConverter(std::optional<AudioFormat> targetFormat, bool debug)
    : logger_("AudioConverter"), targetFormat_(targetFormat.value_or(AudioFormat::monoFloat(16000))), debug_(debug) {}

AudioConverter AudioConverter::initWithSampleRate(double sampleRate, bool debug) {
    return AudioConverter(AudioFormat::monoFloat(sampleRate), debug);
}

bool AudioConverter::matchesTargetFormat(const AudioFormat& format) const {
    return format.sampleRate == targetFormat_.sampleRate && format.channelCount == targetFormat_.channelCount &&
           format.commonFormat == targetFormat_.commonFormat && format.interleaved == targetFormat_.interleaved;
}

std::vector<float> AudioConverter::resampleBuffer(const AudioBuffer& buffer) const {
    if (matchesTargetFormat(buffer.format())) {
        if (!buffer.hasFloatChannelData() || buffer.frameLength() == 0) return {};
        const float* first = buffer.floatChannelData(0);
        return std::vector<float>(first, first + buffer.frameLength());
    }
    return convertBuffer(buffer, targetFormat_);
}

std::vector<float> AudioConverter::convertBuffer(const AudioBuffer& buffer, const AudioFormat& destination) const {
    const AudioFormat& source = buffer.format();
    if (source.channelCount >= 3) return manualResample(buffer, destination);
    if (!source.isValid() || !destination.isValid()) throw AudioConverterError::failedToCreateConverter();
    uint32_t frames = buffer.frameLength();
    double capacity = std::ceil(destination.sampleRate / source.sampleRate * frames);
    if (capacity > kMaxFrames) throw AudioConverterError::failedToCreateBuffer();
    std::vector<float> mono = mixToMono(buffer);
    std::vector<float> result = masteringResample(mono.data(), mono.size(), source.sampleRate, destination.sampleRate);
    if (debug_) {
        logger_.debug("Audio conversion: " + std::to_string(frames) + " samples → " + std::to_string(result.size()) +
                      " samples, ratio: " + shortestDecimal(static_cast<double>(result.size()) / frames));
    }
    return result;
}

std::vector<float> AudioConverter::manualResample(const AudioBuffer& buffer, const AudioFormat& destination) const {
    const AudioFormat& source = buffer.format();
    if (source.commonFormat == SampleFormat::other) throw AudioConverterError::failedToCreateBuffer();
    std::vector<float> mono = mixToMono(buffer);
    if (source.sampleRate == destination.sampleRate) return mono;
    double ratio = source.sampleRate / destination.sampleRate;
    size_t length = mono.size();
    size_t count = static_cast<size_t>(static_cast<double>(length) / ratio);
    std::vector<float> out(count, 0.0f);
    for (size_t i = 0; i < count; ++i) {
        double position = ratio * static_cast<double>(i);
        size_t k = static_cast<size_t>(position);
        float f = static_cast<float>(position - static_cast<double>(k));
        if (k + 1 < length) out[i] = mono[k] * (1 - f) + mono[k + 1] * f;
        else if (k + 1 == length) out[i] = mono[k];
    }
    if (debug_) {
        logger_.debug("Manual resampling: " + std::to_string(source.channelCount) + " channels → mono, " +
                      shortestDecimal(source.sampleRate) + "Hz → " + shortestDecimal(destination.sampleRate) + "Hz");
    }
    return out;
}

std::vector<float> AudioConverter::resample(const std::vector<float>& samples, double sampleRate) const {
    if (samples.empty()) return {};
    if (sampleRate == targetFormat_.sampleRate) return samples;
    return resampleSamples(samples, sampleRate, targetFormat_.sampleRate);
}

std::vector<float> AudioConverter::resampleSamples(const std::vector<float>& samples, double sourceRate,
                                                   double destinationRate) const {
    if (!AudioFormat::monoFloat(sourceRate).isValid()) throw AudioConverterError::failedToCreateSourceFormat();
    if (static_cast<double>(samples.size()) > kMaxFrames) throw AudioConverterError::failedToCreateBuffer();
    if (!AudioFormat::monoFloat(destinationRate).isValid()) throw AudioConverterError::failedToCreateSourceFormat();
    if (std::ceil(destinationRate / sourceRate * static_cast<double>(samples.size())) > kMaxFrames) {
        throw AudioConverterError::failedToCreateBuffer();
    }
    // Same result as wrapping the samples in a mono buffer for convertBuffer, without copying them.
    std::vector<float> result = masteringResample(samples.data(), samples.size(), sourceRate, destinationRate);
    if (debug_) {
        logger_.debug("Audio conversion: " + std::to_string(samples.size()) + " samples → " + std::to_string(result.size()) +
                      " samples, ratio: " + shortestDecimal(static_cast<double>(result.size()) / samples.size()));
    }
    return result;
}

std::vector<float> AudioConverter::resampleAudioFile(quill::audio::AudioFileReading& file) const {
    const AudioFormat& format = file.processingFormat();
    const double fileRate = format.sampleRate;
    const double targetRate = targetFormat_.sampleRate;
    // A declared rate is the file's claim: one that no decoder or resampler supports is refused before
    // any buffer is sized by it.
    if (!format.isValid()) throw AudioConverterError::failedToCreateConverter();
    uint32_t blockSize = static_cast<uint32_t>(std::clamp(std::trunc(fileRate), 4096.0, kMaxBlockFrames));
    auto block = AudioBuffer::make(format, blockSize);
    if (!block) throw AudioConverterError::failedToCreateBuffer();

    // The whole signal goes through one rate converter, fed block by block as the file is read, so the
    // decoded audio at the file's rate is never held at once.
    std::optional<quill::audio::StreamingResampler> resampler;
    if (fileRate != targetRate) {
        if (!AudioFormat::monoFloat(targetRate).isValid()) throw AudioConverterError::failedToCreateSourceFormat();
        try {
            resampler.emplace(fileRate, targetRate, quill::audio::ResamplerQuality::mastering);
        } catch (const quill::audio::AudioError&) {
            throw AudioConverterError::failedToCreateConverter();
        }
    }
    std::vector<float> result, mono, scratch;
    const double expected = static_cast<double>(std::max<int64_t>(file.length(), 0)) * (resampler ? targetRate / fileRate : 1.0);
    // The container's length is a claim too: reserve at most a few minutes, then grow as samples arrive.
    result.reserve(static_cast<size_t>(std::min(expected, kMaxReservedFrames)) + 64);
    size_t collected = 0;
    // Reads until the decoder runs dry rather than trusting the container's length, which some
    // formats only estimate.
    for (;;) {
        try {
            file.read(*block, blockSize);
        } catch (...) {
            if (collected == 0) throw;
            break; // keep the audio read so far
        }
        if (block->frameLength() == 0) break;
        if (!block->format().isValid()) throw AudioConverterError::failedToCreateConverter();
        mixToMonoInto(*block, mono, scratch);
        collected += mono.size();
        if (!resampler) {
            result.insert(result.end(), mono.begin(), mono.end());
            continue;
        }
        try {
            resampler->process(mono.data(), mono.size(), result);
        } catch (const quill::audio::AudioError& error) {
            throw AudioConverterError::conversionFailed(std::string(error.what()));
        }
    }
    if (collected == 0) return {};
    if (resampler) {
        try {
            resampler->flush(result);
        } catch (const quill::audio::AudioError& error) {
            throw AudioConverterError::conversionFailed(std::string(error.what()));
        }
        if (debug_) {
            logger_.debug("Audio conversion: " + std::to_string(collected) + " samples → " + std::to_string(result.size()) +
                          " samples, ratio: " + shortestDecimal(static_cast<double>(result.size()) / collected));
        }
    }
    return result;
}

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& url) const {
    quill::audio::AudioFileReader file(url);
    return resampleAudioFile(file);
}

std::vector<float> AudioConverter::resampleAudioFileAtPath(const std::string& path) const {
    return resampleAudioFile(std::filesystem::path(path));
}

} // namespace brooksound
