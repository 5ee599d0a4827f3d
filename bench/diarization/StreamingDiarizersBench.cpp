// LS-EEND and Nemotron-3 figures over speech-like audio fed in 20 ms pieces, on random-weight models:
//   lseend_rtfx = audio seconds / wall seconds of the LS-EEND diarizer streaming (features, steps, timeline);
//   lseend_stream_vs_batch = that streaming time / processComplete time on the same audio (target <= 1.1);
//   nemotron3_rtfx = audio seconds / wall seconds of the fused "fast32" Nemotron-3 diarizer streaming;
//   nemotron3_model_vs_sgemm = the model's GFLOP/s through the runtime / OpenBLAS sgemm GFLOP/s on the
//     conformer's feed-forward pair over the 340 packed rows, each sgemm run right after a prediction for as
//     long as that took (target >= 0.6);
//   nemotron3_frontend_vs_batch = the streaming frontend over the audio / one mel pass and the feature
//     loader (target <= 1.2);
//   split_projection_vs_sgemm = the split graph's pre-encode projection of one chunk / a bare sgemm of the
//     same size (target <= 1.1).
// Each timed figure is the least of alternating runs: on a shared machine the least is the least disturbed.
#include <cblas.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include "BenchModels.hpp"
#include "Brooksound/Diarization/LSEEND/LSEENDDiarizer.hpp"
#include "Brooksound/Diarization/Nemotron/Nemotron3Diarizer.hpp"
#include "DiarizationBench.hpp"
#include "ModelVsSgemm.hpp"
#include "StreamingDiarizerModels.hpp"

namespace fs = std::filesystem;
using namespace brooksound;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <class F>
double timed(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return secondsSince(start);
}

// The metadata the bench writes; change it to a real model's "config" when one is at hand.
LSEENDMetadata benchMetadata() {
    LSEENDMetadata m;
    m.chunkSize = 10;
    m.frameDurationSeconds = 0.1f;
    m.maxSpeakers = 4;
    m.sampleRate = 16000;
    m.maxNspks = 4;
    m.hopLength = 160;
    m.winLength = 400;
    m.nMels = 23;
    m.contextSize = 9;
    m.subsampling = 10;
    m.convDelay = 9;
    m.nUnits = 256;
    m.nHeads = 4;
    m.encNLayers = 4;
    m.decNLayers = 2;
    m.convKernelSize = 15;
    return m;
}

void printLSEEND(const std::vector<float>& audio, double seconds, const fs::path& folder) {
    const fs::path path = folder / "ls_eend_bench.mlmodelc";
    const double stepFlops = benchmodels::prepareLSEEND(path, benchMetadata());
    auto model = std::make_shared<LSEENDModel>(path, quill::ml::MLComputeUnits::cpuOnly);
    double streaming = 1e30, whole = 1e30;
    int64_t streamFrames = 0, wholeFrames = 0;
    for (int run = 0; run < 2; ++run) {
        LSEENDDiarizer stream(model);
        streaming = std::min(streaming, timed([&] {
            for (size_t at = 0; at < audio.size(); at += 320)
                stream.process(std::span(audio.data() + at, std::min<size_t>(320, audio.size() - at)));
            stream.finalizeSession();
        }));
        streamFrames = stream.numFramesProcessed();
        LSEENDDiarizer batch(model);
        whole = std::min(whole, timed([&] { batch.processComplete(audio, std::nullopt, false, true); }));
        wholeFrames = batch.numFramesProcessed();
    }
    std::printf("lseend_audio_seconds=%.0f lseend_step_mflop=%.2f lseend_frames=%lld lseend_complete_frames=%lld "
                "lseend_stream_seconds=%.2f lseend_complete_seconds=%.2f\n",
                seconds, stepFlops / 1e6, static_cast<long long>(streamFrames), static_cast<long long>(wholeFrames), streaming, whole);
    std::printf("lseend_rtfx=%.2f\n", seconds / streaming);
    std::printf("lseend_stream_vs_batch=%.3f\n", streaming / whole);
    std::fflush(stdout);
}

void printNemotron3(const std::vector<float>& audio, double seconds, const fs::path& folder) {
    const auto config = Nemotron3Config::fast32();
    const fs::path dir = folder / "nemotron3";
    const double chunkFlops = benchmodels::prepareNemotron3(dir / config.modelFileName, config);
    {
        const auto silence = benchmodels::randomWeights(512, 1);
        std::ofstream(dir / "learnable_sil_emb.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(silence.data()), std::streamsize(silence.size() * sizeof(float)));
    }
    auto models = Nemotron3Models::load(config, dir, quill::ml::MLComputeUnits::cpuOnly);

    // Model against sgemm, one chunk at a time, over a full cache and FIFO.
    const auto chunk = benchmodels::randomWeights(size_t(config.chunkMelFramesWithContext() * 128), 1);
    Nemotron3StreamingState state(config);
    state.spkcacheLength = config.spkcacheLen;
    state.fifoLength = config.fifoLen;
    diarizationbench::printModelVsSgemm(
        "nemotron3", [&] { models.runFused(chunk, config.chunkMelFramesWithContext(), state, config); }, chunkFlops,
        int(config.totalSequenceFrames()));

    Nemotron3Diarizer diarizer(config, std::move(models));
    int64_t rows = 0;
    const double streaming = timed([&] {
        for (size_t at = 0; at < audio.size(); at += 320) {
            diarizer.addAudio(std::span(audio.data() + at, std::min<size_t>(320, audio.size() - at)));
            for (const auto& r : diarizer.process()) rows += r.frameCount;
        }
        for (const auto& r : diarizer.finish()) rows += r.frameCount;
    });
    std::printf("nemotron3_audio_seconds=%.0f nemotron3_rows=%lld nemotron3_stream_seconds=%.2f\n", seconds,
                static_cast<long long>(rows), streaming);
    std::printf("nemotron3_rtfx=%.2f\n", seconds / streaming);
    std::fflush(stdout);
}

void printFrontend(const std::vector<float>& audio, double seconds) {
    const auto config = Nemotron3Config::fast32();
    double streaming = 1e30, whole = 1e30;
    int64_t streamChunks = 0, wholeChunks = 0;
    for (int run = 0; run < 3; ++run) {
        streaming = std::min(streaming, timed([&] {
            Nemotron3StreamingFrontend frontend(config);
            streamChunks = 0;
            for (size_t at = 0; at < audio.size(); at += 320) {
                frontend.appendAudio(std::span(audio.data() + at, std::min<size_t>(320, audio.size() - at)));
                while (frontend.nextChunk(false)) ++streamChunks;
            }
            while (frontend.nextChunk(true)) ++streamChunks;
        }));
        whole = std::min(whole, timed([&] {
            auto mel = makeNemotron3MelSpectrogram(Nemotron3StreamingFrontend::kPreemphasis);
            auto features = mel.computeFlat(audio);
            Nemotron3FeatureLoader loader(config, std::move(features.features), features.frameCount, features.frameCount);
            wholeChunks = 0;
            while (loader.next()) ++wholeChunks;
        }));
    }
    std::printf("nemotron3_frontend_audio_seconds=%.0f nemotron3_frontend_chunks=%lld nemotron3_batch_chunks=%lld "
                "nemotron3_frontend_seconds=%.3f nemotron3_batch_frontend_seconds=%.3f\n",
                seconds, static_cast<long long>(streamChunks), static_cast<long long>(wholeChunks), streaming, whole);
    std::printf("nemotron3_frontend_vs_batch=%.3f\n", streaming / whole);
    std::fflush(stdout);
}

void printSplitProjection() {
    const auto config = *Nemotron3Config::preset("fast32-split");
    const int w = int(config.chunkFramesWithContext()), d = int(config.preEncoderDims), k = 1024;
    const auto chunk = benchmodels::randomWeights(size_t(w) * k, 1);
    const auto projection = benchmodels::randomWeights(size_t(k) * d, k);
    std::vector<float> out(size_t(w) * d);
    const int repeats = 200;
    double projected = 1e30, bare = 1e30;
    for (int run = 0; run < 5; ++run) {
        projected = std::min(projected, timed([&] {
            for (int i = 0; i < repeats; ++i) Nemotron3Models::preEncode(chunk, projection, w, d, out.data());
        }));
        bare = std::min(bare, timed([&] {
            for (int i = 0; i < repeats; ++i)
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, w, d, k, 1.0f, chunk.data(), k, projection.data(), d, 0.0f,
                            out.data(), d);
        }));
    }
    std::printf("split_projection_us=%.1f split_sgemm_us=%.1f\n", projected / repeats * 1e6, bare / repeats * 1e6);
    std::printf("split_projection_vs_sgemm=%.3f\n", projected / bare);
    std::fflush(stdout);
}

} // namespace

void printStreamingDiarizerFigures(double seconds, const fs::path& folder) {
    const auto audio = benchmodels::speechLikeAudio(seconds, 42);
    std::printf("load_average=%.2f\n", benchmodels::loadAverage());
    printFrontend(audio, seconds);
    printSplitProjection();
    printLSEEND(audio, seconds, folder);
    printNemotron3(audio, seconds, folder);
}
