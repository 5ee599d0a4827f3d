// Prints the time to bring a 10-minute 44.1 kHz stereo file to 16 kHz mono through AudioConverter and
// through the ffmpeg command line, their ratio, and the mel spectrogram's speed.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Audio/AudioMelSpectrogram.hpp"
#include "Platform/Audio/AudioFileWriter.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void writeInput(const std::filesystem::path& path, int seconds) {
    const int rate = 44100;
    quill::audio::AudioFileWriter writer(path, {"wav", "pcm_s16le", rate, 2});
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    std::vector<float> left(rate), right(rate);
    for (int s = 0; s < seconds; ++s) {
        for (int i = 0; i < rate; ++i) {
            double t = s + static_cast<double>(i) / rate;
            left[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 220 * t)) + noise(rng);
            right[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 330 * t)) + noise(rng);
        }
        const float* planes[] = {left.data(), right.data()};
        writer.writePlanar(planes, rate);
    }
    writer.finish();
}

// Runs the command line converter without a shell; returns the exit status.
int runFfmpeg(const std::filesystem::path& input, const std::filesystem::path& output) {
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", input.string(),
                                     "-ac", "1", "-ar", "16000", "-f", "f32le", output.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int main() {
    auto folder = std::filesystem::temp_directory_path() / ("quill-audio-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto input = folder / "input.wav";
    auto output = folder / "output.f32";
    writeInput(input, 600);

    const int runs = 3;
    double ours = 1e30, cli = 1e30;
    size_t samples = 0;
    brooksound::AudioConverter converter;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        samples = converter.resampleAudioFile(input).size();
        ours = std::min(ours, secondsSince(start));
    }
    bool cliOK = true;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        if (runFfmpeg(input, output) != 0) {
            cliOK = false;
            break;
        }
        cli = std::min(cli, secondsSince(start));
    }
    std::printf("convert_samples=%zu\n", samples);
    std::printf("convert_s=%.3f\n", ours);
    if (cliOK) {
        std::printf("ffmpeg_cli_s=%.3f\n", cli);
        std::printf("convert_vs_ffmpeg_cli=%.3f\n", ours / cli);
    } else {
        std::printf("ffmpeg_cli_s=unavailable\n");
    }

    // Mel features of 60 s of 16 kHz audio in the recognizers' configuration.
    std::vector<float> audio(16000 * 60);
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<float>(0.3 * std::sin(0.05 * i) + 0.01 * std::sin(1.3 * i));
    brooksound::AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 1,
                                        brooksound::AudioMelSpectrogram::LogFloorMode::additive, false, 0.97f, 5.9604645e-8f);
    double best = 1e30;
    int64_t frames = 0;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        frames = mel.computeFlat(audio).frameCount;
        best = std::min(best, secondsSince(start));
    }
    std::printf("mel_frames=%lld\n", static_cast<long long>(frames));
    std::printf("mel_frames_per_s=%.0f\n", static_cast<double>(frames) / best);

    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
