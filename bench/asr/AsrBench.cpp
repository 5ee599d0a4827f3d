// Transcribes five minutes of speech-like audio with a random-weight model family of the default
// recognizer's size and shapes (FastConformer encoder, 24 layers of width 1024 with 8x subsampling; two-layer
// LSTM prediction network of width 640; joint over 8192 tokens plus blank and five durations) and prints:
//
//   asr_rtfx = audio seconds / wall seconds of one transcribeSamples call on the whole audio, which takes
//     the long-audio path (overlapping windows on the worker pool, greedy decoding, chunk merge, seam-gap
//     repair, text and timings). Model writing, loading and the encoder measurement below are outside it.
//   encoder_vs_sgemm = encoder GFLOP/s / sgemm GFLOP/s, where
//     encoder GFLOP/s = FLOPs of one encoder window x windows run / seconds of those encoder predictions
//       (FLOPs = 2 x multiply-adds of every linear, convolution and attention product of the program,
//       counted while it is written; elementwise ops, norms and copies count nothing), and
//     sgemm GFLOP/s = the kernel library's sgemm (the runtime's own pool) on the encoder's biggest products (the feed-forward pair, 188 x 1024 x
//       4096 and back, fp32 with weights stored [out, in]), run right after each encoder window for as long
//       as that window took, so that both figures see the same machine load.
//
//   fma_peak_gflops_1t, fma_peak_gflops = the machine's fp32 vector peak (FMA loop on the widest ISA, one
//     thread and every core), measured in the same run; encoder_vs_peak_1t and encoder_vs_peak = encoder
//     GFLOP/s with the runtime's budget at one thread and at every core, over those peaks.
//   asr_rtfx_1t, asr_rtfx_2t = asr_rtfx with the runtime's thread budget at one and two threads.
//   stage_* = where the long-audio path's time goes (per-op profile of the all-core run): thread-seconds
//     of mel, encoder products (linear, matmul, convolution, attention), other encoder ops, decoder and
//     joint; and the wall seconds in which no model ran (chunk merge, seam repair, waiting).
//   transcript_same_across_threads = 1 when the three runs give the same text.
//
// The joint's weights are fitted to the random encoder and prediction network so that the greedy search
// emits a speech-like token stream (3-4 tokens per second, mixed durations, confidences mostly above 0.6)
// over real-looking word pieces; tokens and words emitted are printed next to the figures.
// Arguments: [model folder] [audio seconds]; the generated models are cached in the folder.
#include <dnnl.h>
#include <sys/resource.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>
#include "BenchModels.hpp"
#include "FmaPeak.hpp"
#include "Brooksound/ASR/AsrManager.hpp"
#include "Platform/Concurrency.hpp"
#include "Platform/MLRuntime/MLCompute.hpp"

namespace fs = std::filesystem;
using benchmodels::randomWeights;

namespace {

constexpr int kT = benchmodels::defaultAsrShape.T, kD = benchmodels::defaultAsrShape.D,
              kFF = benchmodels::defaultAsrShape.FF;

// The encoder's biggest products: the feed-forward pair over one window, with weights [out, in] as the
// runtime stores them.
struct SgemmPair {
    std::vector<float> x, w1, h, w2, y;
    SgemmPair() : x(randomWeights(size_t(kT) * kD, 1)), w1(randomWeights(size_t(kFF) * kD, kD)), h(size_t(kT) * kFF),
                  w2(randomWeights(size_t(kD) * kFF, kFF)), y(size_t(kT) * kD) {}
    static constexpr double flops = 2.0 * 2.0 * kT * kD * kFF;
    void run() {
        dnnl_sgemm('N', 'T', kT, kFF, kD, 1.0f, x.data(), kD, w1.data(), kD, 0.0f, h.data(), kFF);
        dnnl_sgemm('N', 'T', kT, kD, kFF, 1.0f, h.data(), kFF, w2.data(), kFF, 0.0f, y.data(), kD);
    }
};

double since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

struct EncoderFigures {
    int windows = 0;
    double encoderSeconds = 0, encoderGflops = 0, sgemmGflops = 0;
};

// Runs the encoder on distinct windows of the audio and, after each, the sgemm pair for about as long,
// so that load from other processes weighs on both figures alike.
EncoderFigures measureEncoder(const brooksound::AsrModels& models, const std::vector<float>& audio, double encoderFlops,
                              int windows) {
    auto melOf = [&](size_t start) {
        std::vector<float> window(audio.begin() + long(start), audio.begin() + long(start + 240000));
        quill::ml::MLDictionaryFeatureProvider pre{
            {"audio_signal", quill::ml::MLMultiArray::fromFloats(window, {1, 240000})},
            {"audio_length", quill::ml::MLMultiArray::make({1}, quill::ml::MLMultiArrayDataType::int32)}};
        pre.multiArray("audio_length")->setValue(0, 240000);
        return models.preprocessor->prediction(pre);
    };
    SgemmPair blas;
    models.encoder->prediction(*melOf(0));  // warm-up: first-touch of buffers and thread start
    blas.run();
    EncoderFigures f;
    f.windows = windows;
    double blasSeconds = 0, blasFlops = 0;
    for (int i = 0; i < windows; ++i) {
        auto mel = melOf(size_t(i + 1) * 207360 % (audio.size() - 240000));
        auto t = std::chrono::steady_clock::now();
        models.encoder->prediction(*mel);
        const double e = since(t);
        f.encoderSeconds += e;
        t = std::chrono::steady_clock::now();
        do {
            blas.run();
            blasFlops += SgemmPair::flops;
        } while (since(t) < e);
        blasSeconds += since(t);
    }
    f.encoderGflops = encoderFlops * windows / f.encoderSeconds / 1e9;
    f.sgemmGflops = blasFlops / blasSeconds / 1e9;
    return f;
}

} // namespace

int main(int argc, char** argv) {
    fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "asr-bench-models" / "default-v3";
    const double audioSeconds = argc > 2 ? std::atof(argv[2]) : 300.0;
    if (audioSeconds < 30) {
        std::fprintf(stderr, "audio must be at least 30 seconds (the long-audio path)\n");
        return 2;
    }
    const auto audio = benchmodels::speechLikeAudio(audioSeconds, 7);
    const double encoderFlops = benchmodels::prepareDefaultAsrFamily(folder);
    auto models = brooksound::AsrModels::loadLocal(folder, brooksound::AsrModelVersion::v3);

    const double loadBefore = benchmodels::loadAverage();
    const auto peak = benchmodels::measureFmaPeak();
    std::printf("fma_isa=%s fma_threads=%d fma_peak_gflops_1t=%.1f fma_peak_gflops=%.1f\n", peak.isa.c_str(), peak.threads,
                peak.gflops1t, peak.gflopsAll);
    std::fflush(stdout);

    const int allThreads = quill::ml::computeThreads();
    quill::ml::setComputeThreads(1);
    const auto enc1 = measureEncoder(models, audio, encoderFlops, 2);
    quill::ml::setComputeThreads(allThreads);
    const auto enc = measureEncoder(models, audio, encoderFlops, 4);
    std::printf("encoder_gflop_per_window=%.1f windows=%d encoder_ms_per_window=%.0f encoder_gflops=%.1f sgemm_gflops=%.1f\n",
                encoderFlops / 1e9, enc.windows, enc.encoderSeconds / enc.windows * 1000, enc.encoderGflops, enc.sgemmGflops);
    std::printf("encoder_ms_per_window_1t=%.0f encoder_gflops_1t=%.1f\n", enc1.encoderSeconds / enc1.windows * 1000, enc1.encoderGflops);
    std::printf("encoder_vs_sgemm=%.3f\n", enc.encoderGflops / enc.sgemmGflops);
    if (peak.gflops1t > 0) {
        std::printf("encoder_vs_peak_1t=%.3f\n", enc1.encoderGflops / peak.gflops1t);
        std::printf("encoder_vs_peak=%.3f\n", enc.encoderGflops / peak.gflopsAll);
    }
    std::fflush(stdout);

    // The long-audio path at every core with the per-op profile on, then at one and two threads.
    quill::ml::resetProfile();
    quill::ml::setProfiling(true);
    auto t0 = std::chrono::steady_clock::now();
    const auto result = benchmodels::transcribe(models, audio);
    const double wall = since(t0);
    quill::ml::setProfiling(false);
    const double busy = quill::ml::profileBusySeconds();
    double mel = 0, products = 0, encoderOther = 0, decoderJoint = 0;
    const std::set<std::string> productOps = {"linear", "matmul", "conv", "conv_transpose", "einsum", "scaled_dot_product_attention"};
    std::string topEncoderOps;
    int listed = 0;
    for (const auto& e : quill::ml::profileTotals()) {
        if (e.model.rfind("Preprocessor", 0) == 0) mel += e.seconds;
        else if (e.model.rfind("Encoder", 0) == 0) {
            (productOps.count(e.op) ? products : encoderOther) += e.seconds;
            if (listed++ < 8) topEncoderOps += " " + e.op + "=" + std::to_string(int(e.seconds * 1000)) + "ms";
        } else decoderJoint += e.seconds;
    }
    std::printf("stage_mel_s=%.2f stage_encoder_products_s=%.2f stage_encoder_other_s=%.2f stage_decoder_joint_s=%.2f "
                "stage_models_busy_wall_s=%.2f stage_merge_and_waiting_s=%.2f\n",
                mel, products, encoderOther, decoderJoint, busy, std::max(0.0, wall - busy));
    std::printf("encoder_top_ops:%s\n", topEncoderOps.c_str());
    std::fflush(stdout);

    auto timedRun = [&](int threads, std::string& text) {
        quill::ml::setComputeThreads(threads);
        const auto t = std::chrono::steady_clock::now();
        text = benchmodels::transcribe(models, audio).text;
        const double w = since(t);
        quill::ml::setComputeThreads(allThreads);
        return w;
    };
    std::string text1, text2;
    const double wall1 = timedRun(1, text1);
    const double wall2 = timedRun(2, text2);

    const auto timings = result.tokenTimings.value_or(std::vector<brooksound::TokenTiming>{});
    const auto words = brooksound::WordTiming::fromTokenTimings(timings);
    double confidence = 0;
    for (const auto& t : timings) confidence += t.confidence;
    std::printf("tokens=%zu words=%zu tokens_per_second=%.2f mean_token_confidence=%.2f result_confidence=%.2f\n",
                timings.size(), words.size(), double(timings.size()) / audioSeconds,
                timings.empty() ? 0.0 : confidence / double(timings.size()), result.confidence);
    std::printf("text_start=\"%s\"\n", result.text.substr(0, std::min<size_t>(result.text.size(), 160)).c_str());
    std::printf("transcript_same_across_threads=%d\n", int(text1 == result.text && text2 == result.text));
    std::printf("audio_seconds=%.0f wall_seconds=%.1f threads=%d load_before=%.2f load_after=%.2f\n", audioSeconds, wall, allThreads,
                loadBefore, benchmodels::loadAverage());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_rss_mib=%ld\n", usage.ru_maxrss / 1024);
    std::printf("asr_rtfx=%.2f\n", audioSeconds / wall);
    std::printf("asr_rtfx_1t=%.2f\n", audioSeconds / wall1);
    std::printf("asr_rtfx_2t=%.2f\n", audioSeconds / wall2);
    return 0;
}
