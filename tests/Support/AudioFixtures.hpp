#pragma once
#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "Platform/Audio/AudioFileReader.hpp"
#include "Platform/Audio/AudioFileWriter.hpp"
#include "Platform/Log/UnifiedLog.hpp"

namespace audiotest {

// Appends `seconds` of the sum of sines at `frequencies` (16 kHz), each at `amplitude`; phases run on
// from the samples already there, so appended stretches join without a click.
inline void appendTones(std::vector<float>& out, double seconds, const std::vector<double>& frequencies,
                        float amplitude) {
    const size_t n = size_t(std::lround(seconds * 16000));
    const size_t base = out.size();
    for (size_t i = 0; i < n; ++i) {
        double v = 0;
        for (double f : frequencies) v += amplitude * std::sin(2 * std::numbers::pi * f * double(base + i) / 16000.0);
        out.push_back(float(v));
    }
}

// One channel's content: a sine of `frequency` Hz at `amplitude` (0 Hz = silence), plus optional noise.
struct ChannelSignal {
    double frequency = 440;
    double amplitude = 0.5;
    double noise = 0;
};

inline std::vector<float> makeSignal(const ChannelSignal& signal, int sampleRate, size_t frames, unsigned seed = 7) {
    std::vector<float> out(frames);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (size_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / sampleRate;
        double v = signal.frequency > 0 ? signal.amplitude * std::sin(2 * std::numbers::pi * signal.frequency * t) : 0.0;
        out[i] = static_cast<float>(v + signal.noise * uniform(rng));
    }
    return out;
}

// Writes a fixture file through the audio layer's encoder.
inline void writeFixture(const std::filesystem::path& path, const quill::audio::AudioFileSettings& settings,
                         const std::vector<ChannelSignal>& channels, double seconds) {
    auto frames = static_cast<size_t>(std::llround(seconds * settings.sampleRate));
    std::vector<std::vector<float>> planes;
    std::vector<const float*> pointers;
    for (size_t c = 0; c < channels.size(); ++c) planes.push_back(makeSignal(channels[c], settings.sampleRate, frames, 7 + c));
    for (auto& p : planes) pointers.push_back(p.data());
    quill::audio::AudioFileWriter writer(path, settings);
    writer.writePlanar(pointers.data(), frames);
    writer.finish();
}

// Amplitude of the sine component at `frequency` over samples [from, to) (Goertzel, exact for whole cycles).
inline double toneAmplitude(const std::vector<float>& samples, double frequency, double sampleRate, size_t from, size_t to) {
    double re = 0, im = 0;
    for (size_t i = from; i < to; ++i) {
        double phase = 2 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate;
        re += samples[i] * std::cos(phase);
        im += samples[i] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(to - from);
}

// A reader of endless blocks whose read number `failAt` (1-based; 0 = never) throws. Every sample of
// block i holds the value i; after `blocks` blocks it reports the end.
class ScriptedReader : public quill::audio::AudioFileReading {
public:
    ScriptedReader(double rate, int channels, int failAt, int blocks = 1000)
        : failAt_(failAt), blocks_(blocks), format_{rate, channels, quill::audio::SampleFormat::float32, false} {}
    const quill::audio::AudioFormat& processingFormat() const override { return format_; }
    int64_t length() const override { return 0; }
    int64_t framePosition() const override { return position_; }
    void read(quill::audio::AudioBuffer& buffer, uint32_t frames) override {
        if (++reads_ == failAt_) throw quill::audio::AudioError("disk went away", -5);
        frames = reads_ > blocks_ ? 0 : std::min(frames, buffer.frameCapacity());
        for (int c = 0; c < format_.channelCount; ++c) {
            float* data = buffer.floatChannelData(c);
            for (uint32_t i = 0; i < frames; ++i) data[i] = static_cast<float>(reads_);
        }
        buffer.setFrameLength(frames);
        position_ += frames;
    }

private:
    int failAt_;
    int blocks_;
    int reads_ = 0;
    int64_t position_ = 0;
    quill::audio::AudioFormat format_;
};

// Captures log records of the audio components while alive; debug entries included.
class LogCapture {
public:
    LogCapture() {
        previous_ = quill::UnifiedLog::minimumEnabledType();
        quill::UnifiedLog::setMinimumEnabledType(quill::LogType::debug);
        quill::UnifiedLog::setSinkForTesting([this](const quill::LogRecord& record) {
            std::lock_guard lock(mutex_);
            records_.push_back(record);
        });
    }
    ~LogCapture() {
        quill::UnifiedLog::setSinkForTesting({});
        quill::UnifiedLog::setMinimumEnabledType(previous_);
    }
    std::vector<std::string> messages(const std::string& category, quill::LogType type) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (auto& r : records_) {
            if (r.category == category && r.type == type) out.push_back(r.message);
        }
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<quill::LogRecord> records_;
    quill::LogType previous_;
};

} // namespace audiotest
