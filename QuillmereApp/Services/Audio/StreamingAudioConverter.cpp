#include "QuillmereApp/Services/Audio/StreamingAudioConverter.hpp"

#include <cmath>
#include <cstring>

namespace quillmere {

using quill::audio::AudioBuffer;
using quill::audio::AudioFormat;

StreamingAudioConverterError::StreamingAudioConverterError(Kind kind, std::optional<std::string> underlying) : kind_(kind) {
    switch (kind) {
    case Kind::conversionFailed: description_ = "Audio conversion failed: " + underlying.value_or("Unknown error"); break;
    case Kind::failedToCreateConverter: description_ = "Failed to create audio converter"; break;
    case Kind::failedToCreateBuffer: description_ = "Failed to create audio conversion buffer"; break;
    }
}

std::unique_ptr<StreamingAudioConverter> StreamingAudioConverter::make(double source, double target,
                                                                       SampleRateConverterAlgorithm algorithm, int quality) {
    if (!(source > 0) || !(target > 0)) return nullptr;
    auto input = AudioBuffer::make(AudioFormat::monoFloat(source), kInitialInputCapacity);
    auto output = AudioBuffer::make(AudioFormat::monoFloat(target), kInitialOutputCapacity);
    if (!input || !output) return nullptr;
    // The library has fewer steps than the 0...127 scale: the mastering algorithm at the top of the
    // scale takes its very-high filter, the rest of the upper half its high one, below that its medium one.
    auto filter = quill::audio::ResamplerQuality::medium;
    if (algorithm == SampleRateConverterAlgorithm::mastering && quality >= 127) {
        filter = quill::audio::ResamplerQuality::mastering;
    } else if (quality > 64) {
        filter = quill::audio::ResamplerQuality::standard;
    }
    try {
        return std::unique_ptr<StreamingAudioConverter>(
            new StreamingAudioConverter(source, target, filter, std::move(*input), std::move(*output)));
    } catch (const quill::audio::AudioError&) {
        return nullptr;
    }
}

StreamingAudioConverter::StreamingAudioConverter(double source, double target, quill::audio::ResamplerQuality quality,
                                                 AudioBuffer input, AudioBuffer output)
    : sourceRate_(source), targetRate_(target), inputBuffer_(std::move(input)), outputBuffer_(std::move(output)) {
    if (!passesThrough()) resampler_ = std::make_unique<quill::audio::StreamingResampler>(source, target, quality);
}

bool StreamingAudioConverter::passesThrough() const { return std::fabs(sourceRate_ - targetRate_) <= 0.5; }

void StreamingAudioConverter::ensureCapacity(uint32_t frames) {
    if (inputBuffer_.frameCapacity() < frames) {
        auto grown = AudioBuffer::make(inputBuffer_.format(), frames);
        if (!grown) throw StreamingAudioConverterError::failedToCreateBuffer();
        inputBuffer_ = std::move(*grown);
    }
    const double needed = std::ceil(targetRate_ / sourceRate_ * double(frames));
    if (!std::isfinite(needed) || needed < 0 || needed >= double(UINT32_MAX - kOutputHeadroom)) {
        throw StreamingAudioConverterError::failedToCreateBuffer();
    }
    const uint32_t wanted = uint32_t(needed) + kOutputHeadroom;
    if (outputBuffer_.frameCapacity() < wanted) {
        auto grown = AudioBuffer::make(outputBuffer_.format(), wanted);
        if (!grown) throw StreamingAudioConverterError::failedToCreateBuffer();
        outputBuffer_ = std::move(*grown);
    }
}

AudioConverterOutputStatus StreamingAudioConverter::convertOnce(AudioConverterInputAnswer answer, std::string& error) {
    try {
        if (answer == AudioConverterInputAnswer::haveData) {
            resampler_->process(inputBuffer_.floatChannelData(0), inputBuffer_.frameLength(), scratch_);
        } else if (answer == AudioConverterInputAnswer::endOfStream && !ended_) {
            resampler_->flush(scratch_);
            ended_ = true;
        }
    } catch (const std::exception& e) {
        error = e.what();
        return AudioConverterOutputStatus::error;
    }
    const uint32_t frames = uint32_t(std::min<size_t>(scratch_.size(), outputBuffer_.frameCapacity()));
    std::memcpy(outputBuffer_.floatChannelData(0), scratch_.data(), sizeof(float) * frames);
    outputBuffer_.setFrameLength(frames);
    scratch_.erase(scratch_.begin(), scratch_.begin() + frames);
    if (!scratch_.empty()) return AudioConverterOutputStatus::haveData;
    if (answer == AudioConverterInputAnswer::endOfStream) return AudioConverterOutputStatus::endOfStream;
    // The provider has nothing more for this call: the filter keeps its state for the next batch.
    return AudioConverterOutputStatus::inputRanDry;
}

std::vector<float> StreamingAudioConverter::convert(const std::vector<float>& samples) {
    if (passesThrough()) return samples;
    if (samples.empty()) return {};
    if (samples.size() > UINT32_MAX) throw StreamingAudioConverterError::failedToCreateBuffer();
    ensureCapacity(uint32_t(samples.size()));
    std::memcpy(inputBuffer_.floatChannelData(0), samples.data(), sizeof(float) * samples.size());
    inputBuffer_.setFrameLength(uint32_t(samples.size()));
    std::vector<float> result;
    std::string error;
    // The first request takes the batch; later ones in the same conversion answer "no data now".
    auto answer = AudioConverterInputAnswer::haveData;
    for (;;) {
        const auto status = convertOnce(answer, error);
        if (status == AudioConverterOutputStatus::error) {
            throw StreamingAudioConverterError::conversionFailed(error.empty() ? std::nullopt : std::optional(error));
        }
        const float* out = outputBuffer_.floatChannelData(0);
        result.insert(result.end(), out, out + outputBuffer_.frameLength());
        if (status != AudioConverterOutputStatus::haveData) break;
        answer = AudioConverterInputAnswer::noDataNow;
    }
    return result;
}

std::vector<float> StreamingAudioConverter::flush() {
    if (passesThrough()) return {};
    std::vector<float> result;
    result.reserve(1024);
    std::string error;
    for (;;) {
        outputBuffer_.setFrameLength(0);
        const auto status = convertOnce(AudioConverterInputAnswer::endOfStream, error);
        if (status == AudioConverterOutputStatus::error) {
            throw StreamingAudioConverterError::conversionFailed(error.empty() ? std::nullopt : std::optional(error));
        }
        const float* out = outputBuffer_.floatChannelData(0);
        result.insert(result.end(), out, out + outputBuffer_.frameLength());
        if (status == AudioConverterOutputStatus::endOfStream) break;
    }
    return result;
}

std::optional<AudioBuffer> makeFloatPCMBuffer(const AudioBuffer& chunk) {
    const AudioFormat& source = chunk.format();
    if (!source.isValid() || chunk.frameLength() == 0) return std::nullopt;
    const AudioFormat target{source.sampleRate, source.channelCount, quill::audio::SampleFormat::float32, false};
    auto copy = AudioBuffer::make(target, chunk.frameLength());
    if (!copy) return std::nullopt;
    copy->setFrameLength(chunk.frameLength());
    for (int channel = 0; channel < source.channelCount; ++channel) {
        if (source == target) {
            std::memcpy(copy->floatChannelData(channel), chunk.floatChannelData(channel), sizeof(float) * chunk.frameLength());
        } else {
            chunk.copyChannelAsFloat(channel, copy->floatChannelData(channel));
        }
    }
    return copy;
}

} // namespace quillmere
