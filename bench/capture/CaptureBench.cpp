// Feeds 10 minutes of 48 kHz stereo float into a fast-chunk capture through a tap-calling engine, with
// an instant scripted voice-activity detector, and the same samples through a bare loop of 16 kHz
// conversion and WAV writing. Prints capture_vs_bare=<ratio> and tap_enqueue_ns_p99=<ns>.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <optional>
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
        // The first cycle boundary (speech start or end) inside the window, if any.
        const std::int64_t cycleStart = from - from % kCycle;
        for (std::int64_t at : {cycleStart, cycleStart + kSpeech, cycleStart + kCycle}) {
            if (at < from || at >= to) continue;
            const auto kind = at % kCycle == 0 ? brooksound::VadStreamEvent::Kind::speechStart
                                               : brooksound::VadStreamEvent::Kind::speechEnd;
            result.event = brooksound::VadStreamEvent{kind, at, {}};
            break;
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

// CPU time of every thread of the process: the work done, without the waits for a busy machine.
double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct CaptureRun {
    double seconds = 0;
    double cpuSeconds = 0;
    std::vector<double> tapNanoseconds;
    int emittedChunks = 0;
    size_t flushedChunks = 0;
};

// The capture: the bench thread stands in for the stream's thread and never has more buffers pending than
// the ring holds; the session queue works while the next buffers arrive, as with a live input.
CaptureRun runCapture(const std::vector<std::vector<float>>& input, const std::filesystem::path& folder) {
    auto engine = std::make_shared<DirectEngine>();
    quillmere::RealtimeAudioCaptureService::Environment env;
    env.engine = engine;
    env.recordingVADInference = std::make_shared<InstantScriptedDetector>();
    auto service = quillmere::RealtimeAudioCaptureService::make(std::move(env));
    quillmere::RecordingCaptureSessionConfiguration config;
    config.fastChunkOptions = quillmere::FastChunkRecordingOptions{};
    config.fullSessionAudioURL = folder / "capture.wav";
    auto emitted = std::make_shared<std::atomic<int>>(0);
    quill::runBlocking([service, config, emitted]() -> asio::awaitable<void> {
        quillmere::RealtimeAudioCaptureService::LevelCallback none;
        quillmere::RealtimeAudioCaptureService::ChunkCallback chunks = [emitted](const quillmere::RealtimeAudioChunk&) {
            emitted->fetch_add(1);
        };
        co_await service->start(config, none, chunks, chunks);
    });
    CaptureRun run;
    run.tapNanoseconds.reserve(input.size());
    std::optional<quill::Task<void>> previousMark;
    const double cpuStart = processCpuSeconds();
    const auto start = SteadyClock::now();
    for (size_t i = 0; i < input.size(); ++i) {
        const auto before = SteadyClock::now();
        engine->tap(input[i].data(), kFrames, engine->format);
        run.tapNanoseconds.push_back(std::chrono::duration<double, std::nano>(SteadyClock::now() - before).count());
        if (i % 8 == 7) {
            // Every buffer before the previous mark is processed once its barrier has run, so at most 16
            // are ever pending.
            if (previousMark) previousMark->get();
            auto barrier = [] {};
            previousMark = quill::spawn(service->sessionExecutor(), quill::detail::asCoroutine(barrier));
        }
    }
    auto result = quill::runBlocking([service] { return service->stop(); });
    run.seconds = secondsSince(start);
    run.cpuSeconds = processCpuSeconds() - cpuStart;
    run.emittedChunks = emitted->load();
    run.flushedChunks = result.fastChunkFlushedChunks.size();
    return run;
}

struct BareRun {
    double seconds = 0;
    double cpuSeconds = 0;
};

// The bare loop: channel average, 16 kHz conversion, WAV writing.
BareRun runBare(const std::vector<std::vector<float>>& input, const std::filesystem::path& folder) {
    const double cpuStart = processCpuSeconds();
    const auto start = SteadyClock::now();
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
    return {secondsSince(start), processCpuSeconds() - cpuStart};
}

} // namespace

int main() {
    const size_t blocks = static_cast<size_t>(kSeconds * kRate / kFrames);
    std::vector<std::vector<float>> input;
    input.reserve(blocks);
    for (size_t i = 0; i < blocks; ++i) input.push_back(signalBlock(i));
    const auto folder = std::filesystem::temp_directory_path() / "quill-capture-bench";
    std::filesystem::create_directories(folder);

    // Alternating rounds; the fastest of each side counts, so a busy machine's stalls weigh less.
    constexpr int kRounds = 3;
    CaptureRun best;
    BareRun bare;
    for (int round = 0; round < kRounds; ++round) {
        auto run = runCapture(input, folder);
        if (round == 0 || run.seconds < best.seconds) best = std::move(run);
        const auto bareRun = runBare(input, folder);
        if (round == 0 || bareRun.seconds < bare.seconds) bare = bareRun;
    }

    std::sort(best.tapNanoseconds.begin(), best.tapNanoseconds.end());
    const double p99 =
        best.tapNanoseconds[static_cast<size_t>(0.99 * static_cast<double>(best.tapNanoseconds.size() - 1))];
    std::printf("audio_seconds=%d\n", kSeconds);
    std::printf("rounds=%d\n", kRounds);
    std::printf("capture_seconds=%.3f\n", best.seconds);
    std::printf("bare_seconds=%.3f\n", bare.seconds);
    std::printf("capture_vs_bare=%.3f\n", best.seconds / bare.seconds);
    std::printf("capture_cpu_vs_bare=%.3f\n", best.cpuSeconds / bare.cpuSeconds);
    std::printf("tap_enqueue_ns_p99=%.0f\n", p99);
    std::printf("fast_chunks_emitted=%d\n", best.emittedChunks);
    std::printf("fast_chunks_flushed=%zu\n", best.flushedChunks);
    std::filesystem::remove_all(folder);
    return 0;
}
