#include "SoundTestSupport.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "Platform/Audio/AudioFileReader.hpp"
#include "Platform/Audio/AudioFileWriter.hpp"
#include "Platform/Concurrency.hpp"
#include "Support/PulseAudioEnvironment.hpp"
#include "Support/SessionBusEnvironment.hpp"

namespace {
// Every test process of this area gets its own sound server and session bus.
[[maybe_unused]] auto* const pulse = ::testing::AddGlobalTestEnvironment(new quill::testing::PulseAudioEnvironment);
[[maybe_unused]] auto* const bus = ::testing::AddGlobalTestEnvironment(new quill::testing::SessionBusEnvironment);
} // namespace

namespace soundtest {

void writeToneFile(const std::filesystem::path& file, double hz, double amplitude, double seconds) {
    const int rate = 48000;
    const size_t frames = size_t(seconds * rate);
    std::vector<float> tone(frames);
    for (size_t i = 0; i < frames; ++i) tone[i] = float(amplitude * std::sin(2 * M_PI * hz * double(i) / rate));
    quill::audio::AudioFileWriter writer(file, {"wav", "pcm_f32le", rate, 2, 0});
    const float* channels[2] = {tone.data(), tone.data()};
    writer.writePlanar(channels, frames);
    writer.finish();
}

std::vector<float> readMono(const std::filesystem::path& file, double* rate) {
    quill::audio::AudioFileReader reader(file);
    if (rate) *rate = reader.processingFormat().sampleRate;
    auto buffer = quill::audio::AudioBuffer::make(reader.processingFormat(), 4096);
    std::vector<float> out;
    for (;;) {
        reader.read(*buffer, 4096);
        if (buffer->frameLength() == 0) break;
        const float* first = buffer->floatChannelData(0);
        out.insert(out.end(), first, first + buffer->frameLength());
    }
    return out;
}

int toneWindows(const std::vector<float>& samples, double rate, double hz) {
    const size_t window = size_t(rate * 0.02);
    const double coefficient = 2 * std::cos(2 * M_PI * hz / rate);
    int count = 0;
    for (size_t start = 0; start + window <= samples.size(); start += window) {
        double s1 = 0, s2 = 0;
        for (size_t i = start; i < start + window; ++i) {
            const double s0 = samples[i] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        // Amplitude of the tone in the window: 2·sqrt(power)/N; count windows above 0.05.
        if (2 * std::sqrt(std::max(power, 0.0)) / double(window) > 0.05) ++count;
    }
    return count;
}

std::shared_ptr<quill::sound::SoundServer> connectedServer() {
    auto server = quill::sound::SoundServer::make();
    const bool ok = quill::runBlocking([server]() -> asio::awaitable<bool> { co_return co_await server->synchronize(); });
    EXPECT_TRUE(ok) << "no connection to the test's sound server";
    return server;
}

bool waitForRecordStream() {
    auto* pulse = quill::testing::PulseAudioEnvironment::instance();
    return quill::testing::waitUntil([&] {
        std::string out;
        pulse->pactl({"list", "short", "source-outputs"}, &out);
        return !out.empty();
    });
}

} // namespace soundtest
