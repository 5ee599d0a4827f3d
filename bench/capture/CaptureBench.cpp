// Feeds 10 minutes of 48 kHz stereo float into a fast-chunk capture through a tap-calling engine, with
// an instant scripted voice-activity detector, and the same samples through a bare loop of 16 kHz
// conversion and WAV writing. Prints capture_vs_bare=<ratio> and tap_enqueue_ns_p99=<ns>.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <vector>

#include "Platform/Audio/AudioFileWriter.hpp"
#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Services/Audio/RealtimeAudioCaptureService.hpp"

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr double kRate = 48000;
constexpr uint32_t kFrames = 1024;
constexpr int kSeconds = 600;

// An engine whose tap the bench calls itself, as a sound server's thread would.
class DirectEngine final : public quill::sound::InputEngine {
public:
    bool hasInputUnit() const override { return true; }
    void setInputDevice(std::optional<std::string>) override {}
    std::optional<std::string> inputDevice() const override { return std::nullopt; }
    std::optional<quill::sound::InputFormat> inputFormat() const override { return format; }
    void installTap(uint32_t, Tap t) override {
        std::lock_guard lock(mutex);
        tap = std::move(t);
    }
    void removeTap() override {
        std::lock_guard lock(mutex);
        tap = nullptr;
    }
    void start() override {}
    void stop() override {}
    bool isRunning() const override { return true; }
    void setConfigurationChangeHandler(std::function<void()>) override {}

    quill::sound::InputFormat format{kRate, 2};
    std::mutex mutex;
    Tap tap;
};

// Answers at once: speech for nine seconds of every ten, with its start and end events, so chunks are
// cut at speech ends as in a dictation.
class InstantScriptedDetector final : public quillmere::VADStreamInferencing {
public:
    asio::awaitable<brooksound::VadStreamResult> processStreamingChunk(std::vector<float> samples,
                                                                       brooksound::VadStreamState state,
                                                                       quillmere::VadProfile, std::int64_t) override {
        constexpr std::int64_t kCycle = 160000;
        constexpr std::int64_t kSpeech = 144000;
        const std::int64_t from = state.processedSamples;
        const std::int64_t to = from + static_cast<std::int64_t>(samples.size());
        brooksound::VadStreamResult result;
        result.state = state;
        result.state.processedSamples = to;
        const bool speech = (to - 1) % kCycle < kSpeech;
        result.state.triggered = speech;
        result.probability = speech ? 0.9f : 0.05f;
        for (std::int64_t at = from; at < to; ++at) {
            if (at % kCycle == 0) result.event = brooksound::VadStreamEvent{brooksound::VadStreamEvent::Kind::speechStart, at, {}};
            if (at % kCycle == kSpeech) result.event = brooksound::VadStreamEvent{brooksound::VadStreamEvent::Kind::speechEnd, at, {}};
        }
        co_return result;
    }
};

std::vector<float> signalBlock(size_t index) {
    std::vector<float> block(kFrames * 2);
    for (uint32_t i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(index * kFrames + i) / kRate;
        block[2 * i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t));
        block[2 * i + 1] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 330 * t));
    }
    return block;
}

double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

} // namespace

int main() {
    const size_t blocks = static_cast<size_t>(kSeconds * kRate / kFrames);
    std::vector<std::vector<float>> input;
    input.reserve(blocks);
    for (size_t i = 0; i < blocks; ++i) input.push_back(signalBlock(i));
    const auto folder = std::filesystem::temp_directory_path() / "quill-capture-bench";
    std::filesystem::create_directories(folder);

    // The capture: every twelfth buffer the bench waits for the session queue, as a live input's pace would.
    auto engine = std::make_shared<DirectEngine>();
    quillmere::RealtimeAudioCaptureService::Environment env;
    env.engine = engine;
    env.recordingVADInference = std::make_shared<InstantScriptedDetector>();
    auto service = quillmere::RealtimeAudioCaptureService::make(std::move(env));
    quillmere::RecordingCaptureSessionConfiguration config;
    config.fastChunkOptions = quillmere::FastChunkRecordingOptions{};
    config.fullSessionAudioURL = folder / "capture.wav";
    std::atomic<int> emittedChunks{0};
    auto* emitted = &emittedChunks;
    quill::runBlocking([service, config, emitted]() -> asio::awaitable<void> {
        quillmere::RealtimeAudioCaptureService::LevelCallback none;
        quillmere::RealtimeAudioCaptureService::ChunkCallback chunks = [emitted](const quillmere::RealtimeAudioChunk&) {
            emitted->fetch_add(1);
        };
        co_await service->start(config, none, chunks, chunks);
    });
    std::vector<double> tapNanoseconds;
    tapNanoseconds.reserve(blocks);
    const auto captureStart = SteadyClock::now();
    for (size_t i = 0; i < blocks; ++i) {
        const auto before = SteadyClock::now();
        engine->tap(input[i].data(), kFrames, engine->format);
        tapNanoseconds.push_back(std::chrono::duration<double, std::nano>(SteadyClock::now() - before).count());
        if (i % 12 == 11) {
            auto barrier = [] {};
            quill::spawn(service->sessionExecutor(), quill::detail::asCoroutine(barrier)).get();
        }
    }
    auto result = quill::runBlocking([service] { return service->stop(); });
    const double captureSeconds = secondsSince(captureStart);

    // The bare loop: channel average, 16 kHz conversion, WAV writing.
    const auto bareStart = SteadyClock::now();
    auto converter = quillmere::StreamingAudioConverter::make(kRate, 16000, quillmere::SampleRateConverterAlgorithm::mastering, 127);
    quill::audio::AudioFileWriter writer(folder / "bare.wav", {"wav", "pcm_f32le", 16000, 1, 0});
    std::vector<float> mono(kFrames);
    for (const auto& block : input) {
        for (uint32_t f = 0; f < kFrames; ++f) mono[f] = (block[2 * f] + block[2 * f + 1]) / 2;
        const auto out = converter->convert(mono);
        const float* plane = out.data();
        writer.writePlanar(&plane, out.size());
    }
    const auto tail = converter->flush();
    const float* tailPlane = tail.data();
    writer.writePlanar(&tailPlane, tail.size());
    writer.finish();
    const double bareSeconds = secondsSince(bareStart);

    std::sort(tapNanoseconds.begin(), tapNanoseconds.end());
    const double p99 = tapNanoseconds[static_cast<size_t>(0.99 * static_cast<double>(tapNanoseconds.size() - 1))];
    std::printf("audio_seconds=%d\n", kSeconds);
    std::printf("capture_seconds=%.3f\n", captureSeconds);
    std::printf("bare_seconds=%.3f\n", bareSeconds);
    std::printf("capture_vs_bare=%.3f\n", captureSeconds / bareSeconds);
    std::printf("tap_enqueue_ns_p99=%.0f\n", p99);
    std::printf("fast_chunks_emitted=%d\n", emittedChunks.load());
    std::printf("fast_chunks_flushed=%zu\n", result.fastChunkFlushedChunks.size());
    std::filesystem::remove_all(folder);
    return 0;
}
