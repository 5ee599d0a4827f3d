// Runs speech-like audio (default five minutes) through the streaming recognizers and the batch recognizer,
// each on a random-weight family of the real model's size (bench/models), and prints:
//
//   eou_chunk_ms_p50/p95: wall time of each processBufferedAudio call that runs one window of the
//     end-of-utterance recognizer (320 ms shift, 630 ms window), audio appended in 20 ms pieces;
//   unified_chunk_ms_p50/p95: the same for the 70/7/1 unified streaming recognizer (560 ms chunks);
//   eou_first_partial_ms, unified_first_partial_ms: wall time from the start of the append (and its
//     processing call) that completes the window giving the first partial transcript to that callback;
//   eou_rtfx, unified_stream_rtfx: audio seconds / wall seconds of the whole feed and finish;
//   unified_offline_rtfx: audio seconds / wall seconds of the offline unified transcribe;
//   batch_rtfx: the same for the batch recognizer (long-audio path) in this run; the *_vs_batch_rtfx
//     figures are their ratios to it;
//   unified_frame_cost_vs_batch: encoder time per encoder frame, the 70/7/1 streaming encoder (79 frames
//     per window) over the batch encoder (188 frames per 15 s window), predictions of both interleaved so
//     that they see the same load: what a short window costs beyond its share of frames.
// On a machine shared with other work, OpenBLAS's own threads (one per core) spend most of their time
// yielding to each other instead of multiplying; OPENBLAS_NUM_THREADS=1 shows what the products cost.
// Arguments: [model folder] [audio seconds] [parts: any of "eou", "unified", "offline", "batch", "frames"
// joined by commas; default all]. A ratio to the batch recognizer needs "batch" in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "BenchModels.hpp"
#include "Brooksound/ASR/Streaming/StreamingEouAsrManager.hpp"
#include "Brooksound/ASR/Streaming/StreamingUnifiedAsrManager.hpp"
#include "Brooksound/ASR/Streaming/UnifiedAsrManager.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Platform/Concurrency.hpp"

namespace fs = std::filesystem;
using namespace brooksound;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

struct StreamFigures {
    std::vector<double> windowMs;
    double firstPartialMs = -1;
    double wallSeconds = 0;
    size_t partials = 0;
    std::string text;
};

// Feeds 20 ms pieces; `windowsRun` tells how many windows the recognizer has run so far.
template <typename Manager, typename WindowsRun>
StreamFigures feed(Manager& manager, const std::vector<float>& audio, WindowsRun windowsRun) {
    StreamFigures f;
    Clock::time_point partialAt{};
    bool partialSeen = false;
    quill::runBlocking([&]() -> asio::awaitable<void> {
        co_await manager.setPartialCallback([&](const std::string&) {
            ++f.partials;
            if (!partialSeen) partialAt = Clock::now(), partialSeen = true;
        });
    });
    const auto start = Clock::now();
    int windows = 0;
    for (size_t at = 0; at < audio.size(); at += 320) {
        std::vector<float> piece(audio.begin() + long(at), audio.begin() + long(std::min(audio.size(), at + 320)));
        const auto t0 = Clock::now();
        const bool hadPartial = partialSeen;
        quill::runBlocking([&]() -> asio::awaitable<void> { co_await manager.appendSamples(std::move(piece)); });
        const auto t1 = Clock::now();
        quill::runBlocking([&]() -> asio::awaitable<void> { co_await manager.processBufferedAudio(); });
        const double processMs = since(t1) * 1000;
        const int now = windowsRun();
        if (now == windows + 1) f.windowMs.push_back(processMs);
        windows = now;
        if (!hadPartial && partialSeen) f.firstPartialMs = std::chrono::duration<double>(partialAt - t0).count() * 1000;
    }
    f.text = quill::runBlocking([&]() -> asio::awaitable<std::string> { co_return co_await manager.finish(); });
    f.wallSeconds = since(start);
    return f;
}

// Encoder seconds per frame of each model, predictions interleaved.
double frameCostRatio(const fs::path& streamingEncoder, int streamingMel, int streamingFrames, const fs::path& batchEncoder) {
    auto streaming = quill::ml::MLModel::load(streamingEncoder);
    auto batch = quill::ml::MLModel::load(batchEncoder);
    auto input = [](int frames) {
        auto mel = quill::ml::MLMultiArray::fromFloats(benchmodels::randomWeights(size_t(128) * frames, 1), {1, 128, frames});
        auto length = quill::ml::MLMultiArray::make({1}, quill::ml::MLMultiArrayDataType::int32);
        length->setValue(0, frames);
        return quill::ml::MLDictionaryFeatureProvider{{"mel", mel}, {"mel_length", length}};
    };
    const auto s = input(streamingMel), b = input(1501);
    streaming->prediction(s);  // warm-up
    batch->prediction(b);
    double streamingSeconds = 0, batchSeconds = 0;
    const int rounds = 3;
    for (int i = 0; i < rounds; ++i) {
        auto t = Clock::now();
        for (int k = 0; k < 2; ++k) streaming->prediction(s);
        streamingSeconds += since(t) / 2;
        t = Clock::now();
        batch->prediction(b);
        batchSeconds += since(t);
    }
    std::printf("unified_stream_encoder_ms=%.0f batch_encoder_ms=%.0f\n", streamingSeconds / rounds * 1000, batchSeconds / rounds * 1000);
    return (streamingSeconds / streamingFrames) / (batchSeconds / 188);
}

} // namespace

int main(int argc, char** argv) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    const fs::path root = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "streaming-asr-bench-models";
    const double seconds = argc > 2 ? std::atof(argv[2]) : 300.0;
    if (seconds < 30) {
        std::fprintf(stderr, "audio must be at least 30 seconds (the batch recognizer's long-audio path)\n");
        return 2;
    }
    const std::string parts = argc > 3 ? argv[3] : "eou,unified,offline,batch,frames";
    auto wants = [&](const char* part) { return parts.find(part) != std::string::npos; };
    const auto audio = benchmodels::speechLikeAudio(seconds, 7);
    const auto unified = UnifiedConfig::streaming(70, 7, 1);
    const int streamingMel = int(unified.windowSamples() / 160 + 1), streamingFrames = (streamingMel + 7) / 8;

    const fs::path batchFolder = root / "default-v3", eouFolder = root / "eou-320", unifiedFolder = root / "unified";
    benchmodels::prepareDefaultAsrFamily(batchFolder);
    const double eouFlops = benchmodels::prepareEouFamily(eouFolder);
    const auto unifiedFlops = wants("unified") || wants("offline") || wants("frames")
                                  ? benchmodels::prepareUnifiedFamily(unifiedFolder, batchFolder, streamingMel)
                                  : benchmodels::UnifiedFamilyFlops{};
    std::printf("eou_encoder_gflop_per_window=%.2f unified_stream_gflop_per_window=%.1f unified_offline_gflop_per_window=%.1f\n",
                eouFlops / 1e9, unifiedFlops.streaming / 1e9, unifiedFlops.offline / 1e9);
    std::fflush(stdout);
    quill::ml::MLModelConfiguration cpu;
    cpu.computeUnits = quill::ml::MLComputeUnits::cpuOnly;

    // End of utterance, 320 ms shift.
    StreamFigures e, u;
    if (wants("eou")) {
        StreamingEouAsrManager eou(cpu, StreamingChunkSize::ms320);
        quill::runBlocking([&]() -> asio::awaitable<void> { co_await eou.loadModels(eouFolder); });
        size_t lastBuffered = 0;
        int eouWindows = 0;
        // A window ran when the buffer shrank by a shift.
        auto eouRun = [&] {
            const size_t buffered = quill::runBlocking([&]() -> asio::awaitable<size_t> { co_return co_await eou.bufferedSampleCount(); });
            if (buffered < lastBuffered) ++eouWindows;
            lastBuffered = buffered;
            return eouWindows;
        };
        e = feed(eou, audio, eouRun);
        std::printf("eou_windows=%zu eou_partials=%zu eou_words=%zu\n", e.windowMs.size(), e.partials,
                    size_t(std::count(e.text.begin(), e.text.end(), ' ')));
        std::printf("eou_chunk_ms_p50=%.1f\neou_chunk_ms_p95=%.1f\neou_first_partial_ms=%.1f\neou_rtfx=%.2f\n", percentile(e.windowMs, 0.5),
                    percentile(e.windowMs, 0.95), e.firstPartialMs, seconds / e.wallSeconds);
        std::fflush(stdout);
    }

    // Unified streaming 70/7/1.
    if (wants("unified")) {
        StreamingUnifiedAsrManager stream(cpu, unified, UnifiedEncoderPrecision::fp16);
        quill::runBlocking([&]() -> asio::awaitable<void> { co_await stream.loadModels(unifiedFolder); });
        auto streamRun = [&] { return quill::runBlocking([&]() -> asio::awaitable<int> { co_return co_await stream.processedChunks(); }); };
        u = feed(stream, audio, streamRun);
        std::printf("unified_windows=%zu unified_partials=%zu unified_words=%zu\n", u.windowMs.size(), u.partials,
                    size_t(std::count(u.text.begin(), u.text.end(), ' ')));
        std::printf("unified_chunk_ms_p50=%.1f\nunified_chunk_ms_p95=%.1f\nunified_first_partial_ms=%.1f\nunified_stream_rtfx=%.2f\n",
                    percentile(u.windowMs, 0.5), percentile(u.windowMs, 0.95), u.firstPartialMs, seconds / u.wallSeconds);
        std::fflush(stdout);
    }

    // Unified offline, 15 s windows.
    double offlineSeconds = 0;
    if (wants("offline")) {
        UnifiedAsrManager offline(cpu, UnifiedConfig{}, UnifiedEncoderPrecision::fp16);
        quill::runBlocking([&]() -> asio::awaitable<void> { co_await offline.loadModels(unifiedFolder); });
        const auto t = Clock::now();
        const auto text = quill::runBlocking([&]() -> asio::awaitable<std::string> { co_return co_await offline.transcribe(audio); });
        offlineSeconds = since(t);
        std::printf("unified_offline_words=%zu\n", size_t(std::count(text.begin(), text.end(), ' ')));
    }

    // Batch, same run.
    double batchSeconds = 0;
    if (wants("batch")) {
        auto models = AsrModels::loadLocal(batchFolder, AsrModelVersion::v3);
        const auto t = Clock::now();
        const auto result = benchmodels::transcribe(models, audio);
        batchSeconds = since(t);
        std::printf("batch_tokens=%zu\n", result.tokenTimings ? result.tokenTimings->size() : size_t(0));
    }
    if (offlineSeconds > 0) std::printf("unified_offline_rtfx=%.2f\n", seconds / offlineSeconds);
    if (batchSeconds > 0) {
        const double batchRtfx = seconds / batchSeconds;
        std::printf("batch_rtfx=%.2f\n", batchRtfx);
        if (e.wallSeconds > 0) std::printf("eou_vs_batch_rtfx=%.2f\n", seconds / e.wallSeconds / batchRtfx);
        if (u.wallSeconds > 0) std::printf("unified_stream_vs_batch_rtfx=%.3f\n", seconds / u.wallSeconds / batchRtfx);
        if (offlineSeconds > 0) std::printf("unified_offline_vs_batch_rtfx=%.3f\n", seconds / offlineSeconds / batchRtfx);
    }
    std::fflush(stdout);
    if (wants("frames"))
        std::printf("unified_frame_cost_vs_batch=%.3f\n",
                    frameCostRatio(unifiedFolder / "parakeet_unified_encoder_streaming_70_7_1.mlmodelc", streamingMel, streamingFrames,
                                   batchFolder / "Encoder.mlmodelc"));
    return 0;
}
