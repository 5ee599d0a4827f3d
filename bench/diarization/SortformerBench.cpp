// Sortformer figures, on a random-weight model of the real size (the fast preset's shapes) over speech-like
// audio:
//   sortformer_rtfx = audio seconds / wall seconds of the streaming diarizer fed in 20 ms pieces (features,
//     model steps, cache and FIFO updates, timeline), finalized at the end;
//   sortformer_model_vs_sgemm = the model's GFLOP/s through the runtime (FLOPs of one chunk counted while it
//     is written, over the seconds of its predictions) / OpenBLAS sgemm GFLOP/s on the model's largest
//     products (the conformer's feed-forward pair over the 242 rows), each sgemm run right after a
//     prediction for as long as that took, so that both see the same machine load;
//   sortformer_stream_vs_batch = the streaming wall seconds / processComplete wall seconds on the same audio
//     (and _cpu: the same with the process's processor seconds, steadier on a loaded machine);
//   streaming_mel_vs_batch = the diarizer's incremental log-mel fed in 20 ms pieces (no model loaded) / one
//     computeFlat over the whole audio (600 s of it whatever the Sortformer length).
// On a machine shared with other work, OpenBLAS's own threads (one per core) spend most of their time
// yielding to each other instead of multiplying; OPENBLAS_NUM_THREADS=1 shows what the products cost.
#include <cblas.h>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <vector>

#include "BenchModels.hpp"
#include "Brooksound/Audio/AudioMelSpectrogram.hpp"
#include "Brooksound/Diarization/SortformerDiarizer.hpp"
#include "DiarizationBench.hpp"
#include "ModelVsSgemm.hpp"

namespace fs = std::filesystem;
using namespace brooksound;

namespace {

// Processor seconds of the whole process: with single-threaded BLAS, the work itself, whatever else runs.
double cpuSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each figure is the least of three runs, the two kinds interleaved: on a shared machine the least is the
// run the least disturbed by other work, and interleaving gives both kinds the same chances.
void printMelFigures(const std::vector<float>& audio, double seconds) {
    double streaming = 1e30, whole = 1e30;
    int64_t frames = 0;
    for (int run = 0; run < 3; ++run) {
        // The diarizer computes its features as audio arrives, also before a model is loaded.
        SortformerDiarizer diarizer;
        auto start = std::chrono::steady_clock::now();
        for (size_t at = 0; at < audio.size(); at += 320)
            diarizer.addAudio(std::span(audio.data() + at, std::min<size_t>(320, audio.size() - at)));
        streaming = std::min(streaming, secondsSince(start));

        AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 1, AudioMelSpectrogram::LogFloorMode::additive, false, 0.97f,
                                5.9604645e-8f);
        start = std::chrono::steady_clock::now();
        frames = mel.computeFlat(audio).frameCount;
        whole = std::min(whole, secondsSince(start));
    }
    std::printf("streaming_mel_audio_seconds=%.0f\n", seconds);
    std::printf("streaming_mel_frames=%lld\n", static_cast<long long>(frames));
    std::printf("streaming_mel_seconds=%.3f\n", streaming);
    std::printf("batch_mel_seconds=%.3f\n", whole);
    std::printf("streaming_mel_vs_batch=%.3f\n", streaming / whole);
    std::fflush(stdout);
}

void printModelVsSgemm(const SortformerModels& models, const SortformerConfig& config, double chunkFlops) {
    const int64_t chunkValues = config.chunkMelFramesWithContext() * 128;
    const auto chunk = benchmodels::randomWeights(size_t(chunkValues), 1);
    const auto cache = benchmodels::randomWeights(size_t(config.spkcacheLen() * 512), 1);
    const auto fifo = benchmodels::randomWeights(size_t(config.fifoLen() * 512), 1);
    diarizationbench::printModelVsSgemm(
        "sortformer",
        [&] { models.runMainModel(chunk, config.chunkMelFramesWithContext(), cache, config.spkcacheLen(), fifo, config.fifoLen()); },
        chunkFlops, int(config.spkcacheLen() + config.fifoLen() + config.chunkMelFramesWithContext() / 8));
}

} // namespace

void printSortformerFigures(double seconds, const fs::path& folder) {
    printMelFigures(benchmodels::speechLikeAudio(600, 42), 600);
    if (seconds <= 0) return;  // the log-mel figures only
    const auto audio = benchmodels::speechLikeAudio(seconds, 42);

    const auto config = SortformerConfig::fastV2_1();
    const fs::path model = folder / "Sortformer_fast.mlmodelc";
    const double chunkFlops = benchmodels::prepareSortformer(
        model, {int(config.chunkMelFramesWithContext()), int(config.spkcacheLen()), int(config.fifoLen())});
    const auto units = quill::ml::MLComputeUnits::cpuOnly;
    printModelVsSgemm(SortformerModels::load(config, model, units), config, chunkFlops);

    SortformerDiarizer streaming(config);
    streaming.initialize(SortformerModels::load(config, model, units));
    auto start = std::chrono::steady_clock::now();
    double cpu = cpuSeconds();
    for (size_t at = 0; at < audio.size(); at += 320)
        streaming.process(std::span(audio.data() + at, std::min<size_t>(320, audio.size() - at)));
    streaming.finalizeSession();
    const double streamingSeconds = secondsSince(start), streamingCpu = cpuSeconds() - cpu;
    const auto streamingFrames = streaming.timeline()->numFinalizedFrames();

    SortformerDiarizer whole(config);
    whole.initialize(SortformerModels::load(config, model, units));
    start = std::chrono::steady_clock::now();
    cpu = cpuSeconds();
    const auto timeline = whole.processComplete(std::span<const float>(audio), std::nullopt, std::nullopt, true);
    const double wholeSeconds = secondsSince(start), wholeCpu = cpuSeconds() - cpu;

    std::printf("sortformer_audio_seconds=%.0f sortformer_frames=%lld complete_frames=%lld stream_seconds=%.1f complete_seconds=%.1f\n",
                seconds, static_cast<long long>(streamingFrames), static_cast<long long>(timeline->numFinalizedFrames()),
                streamingSeconds, wholeSeconds);
    std::printf("sortformer_rtfx=%.2f\n", seconds / streamingSeconds);
    std::printf("sortformer_stream_vs_batch=%.3f\n", streamingSeconds / wholeSeconds);
    std::printf("sortformer_stream_vs_batch_cpu=%.3f\n", streamingCpu / wholeCpu);
}
