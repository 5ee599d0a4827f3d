// Sortformer figures: the streaming diarizer's incremental log-mel against one pass over the whole audio.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "Brooksound/Audio/AudioMelSpectrogram.hpp"
#include "Brooksound/Diarization/SortformerDiarizer.hpp"
#include "DiarizationBench.hpp"

namespace {

// Speech-like audio: syllables of voiced harmonics and noise in phrases with short pauses.
std::vector<float> speechLike(double seconds, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> out;
    out.reserve(size_t(seconds * 16000));
    const auto total = size_t(seconds * 16000);
    while (out.size() < total) {
        const int syllables = 3 + int(u(random) * 6);
        for (int s = 0; s < syllables && out.size() < total; ++s) {
            const auto length = size_t(1600 + u(random) * 3200);
            const float pitch = 90.0f + u(random) * 160.0f;
            const bool voiced = u(random) < 0.7f;
            for (size_t i = 0; i < length && out.size() < total; ++i) {
                const float envelope = std::sin(float(M_PI) * float(i) / float(length));
                float v = 0;
                if (voiced)
                    for (int h = 1; h <= 8; ++h) v += std::sin(2 * float(M_PI) * pitch * float(h) * float(out.size()) / 16000.0f) / float(h);
                else
                    v = u(random) * 2 - 1;
                out.push_back(0.1f * envelope * v);
            }
        }
        out.insert(out.end(), std::min(total - out.size(), size_t(2400 + u(random) * 4000)), 0.0f);
    }
    return out;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

void printSortformerFigures() {
    const double seconds = 600;
    const auto audio = speechLike(seconds, 42);

    // The diarizer computes its features as audio arrives, also before a model is loaded.
    brooksound::SortformerDiarizer diarizer;
    auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < audio.size(); at += 320)
        diarizer.addAudio(std::span(audio.data() + at, std::min<size_t>(320, audio.size() - at)));
    const double streaming = secondsSince(start);

    brooksound::AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 1, brooksound::AudioMelSpectrogram::LogFloorMode::additive,
                                        false, 0.97f, 5.9604645e-8f);
    start = std::chrono::steady_clock::now();
    const auto batch = mel.computeFlat(audio);
    const double whole = secondsSince(start);

    std::printf("streaming_mel_audio_seconds=%.0f\n", seconds);
    std::printf("streaming_mel_frames=%lld\n", static_cast<long long>(batch.frameCount));
    std::printf("streaming_mel_seconds=%.3f\n", streaming);
    std::printf("batch_mel_seconds=%.3f\n", whole);
    std::printf("streaming_mel_vs_batch=%.3f\n", streaming / whole);
}
