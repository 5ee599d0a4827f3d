#include "Support/TwoVoiceSpeech.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "Platform/Audio/AudioFileReader.hpp"
#include "Platform/Audio/AudioFileWriter.hpp"
#include "Platform/Audio/SampleRateConverter.hpp"
#include "Support/ServiceProcess.hpp"

namespace fs = std::filesystem;

namespace quill::testing {
namespace {

constexpr size_t kFrame = 160;  // 10 ms at 16 kHz
constexpr size_t kGap = 8000;   // 0.5 s

struct Part {
    const char* label;
    std::vector<std::string> voice;
    const char* text;
};

const std::vector<Part>& parts() {
    static const std::vector<Part> list{
        {"A", {"-v", "en-us+m3", "-p", "30", "-s", "160"}, "The quarterly report is ready for review on Monday morning."},
        {"B", {"-v", "en-us+f2", "-p", "75", "-s", "170"}, "Thanks, I will read it tonight and send my notes tomorrow."},
        {"A", {"-v", "en-us+m3", "-p", "30", "-s", "160"}, "Good, then we can meet after lunch and settle the plan."},
    };
    return list;
}

std::vector<float> readMono16k(const fs::path& path) {
    audio::AudioFileReader reader(path);
    const auto format = reader.processingFormat();
    std::vector<float> mono;
    std::vector<float> channel;
    for (;;) {
        auto buffer = audio::AudioBuffer::make(format, 4096);
        if (!buffer) throw std::runtime_error("cannot allocate an audio buffer for " + path.string());
        reader.read(*buffer, 4096);
        const uint32_t frames = buffer->frameLength();
        if (frames == 0) break;
        const size_t base = mono.size();
        mono.resize(base + frames, 0.0f);
        channel.resize(frames);
        for (int c = 0; c < format.channelCount; ++c) {
            buffer->copyChannelAsFloat(c, channel.data());
            for (uint32_t i = 0; i < frames; ++i) mono[base + i] += channel[i] / float(format.channelCount);
        }
    }
    if (format.sampleRate == 16000.0) return mono;
    return audio::resampleMono(mono.data(), mono.size(), format.sampleRate, 16000.0, audio::ResamplerQuality::standard);
}

// Drops leading and trailing 10 ms frames whose energy stays below 1 % of the loudest frame's (−20 dB
// in amplitude), then pads the rest to whole frames.
std::vector<float> trimSilence(const std::vector<float>& samples) {
    const size_t frames = samples.size() / kFrame;
    std::vector<double> energy(frames, 0.0);
    double loudest = 0;
    for (size_t f = 0; f < frames; ++f) {
        for (size_t i = 0; i < kFrame; ++i) energy[f] += double(samples[f * kFrame + i]) * samples[f * kFrame + i];
        loudest = std::max(loudest, energy[f]);
    }
    size_t first = 0, last = frames;
    while (first < frames && energy[first] < 0.01 * loudest) ++first;
    while (last > first && energy[last - 1] < 0.01 * loudest) --last;
    return {samples.begin() + ptrdiff_t(first * kFrame), samples.begin() + ptrdiff_t(last * kFrame)};
}

} // namespace

TwoVoiceSpeech TwoVoiceSpeech::render(const fs::path& workFolder) {
    TwoVoiceSpeech speech;
    size_t index = 0;
    for (const auto& part : parts()) {
        const fs::path wav = workFolder / ("voice-" + std::to_string(index++) + ".wav");
        std::vector<std::string> argv{"espeak-ng", "-w", wav.string()};
        argv.insert(argv.end(), part.voice.begin(), part.voice.end());
        argv.emplace_back(part.text);
        ServiceProcess process;
        process.start(argv, {});
        if (!process.waitForExit(std::chrono::seconds(120)) || process.exitStatus() != 0)
            throw std::runtime_error("espeak-ng did not render " + wav.string());
        const auto clip = trimSilence(readMono16k(wav));
        if (clip.empty()) throw std::runtime_error("espeak-ng wrote no audible speech to " + wav.string());
        if (!speech.samples.empty()) speech.samples.insert(speech.samples.end(), kGap, 0.0f);
        const double start = double(speech.samples.size()) / sampleRate;
        speech.samples.insert(speech.samples.end(), clip.begin(), clip.end());
        speech.segments.push_back({part.label, start, double(speech.samples.size()) / sampleRate});
    }
    return speech;
}

void TwoVoiceSpeech::writeWav(const fs::path& path) const {
    audio::AudioFileWriter writer(path, {"wav", "pcm_s16le", sampleRate, 1, 0});
    const float* channels[] = {samples.data()};
    writer.writePlanar(channels, samples.size());
    writer.finish();
}

} // namespace quill::testing
