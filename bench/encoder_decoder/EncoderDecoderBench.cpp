// Times the two encoder-decoder recognizers on random-weight models (bench/models/EncoderDecoderModels):
//
//   Cohere decoder: 8 layers of width 1024 (8 heads of 128), self-attention over the 108 cache positions
//     that the loop hands in and out as fp16 "k_cache_<i>"/"v_cache_<i>", cross-attention to 438 encoder
//     frames of width 1024, feed-forward 4096, logits over 16384 ids (the end token never wins).
//   Canary decoder: L = 128 positions of width 1024, 4 layers (causal self-attention under the decoder
//     mask, cross-attention to 188 frames under the [1, 1, 1, 188] encoder mask, feed-forward 4096); the
//     projection maps one 1024 row to 16384 ids.
//   Encoders: FastConformer stacks (macaron feed-forward 4096, 8-head self-attention, depthwise convolution
//     of 9) of width 1024 behind 8x subsampling of the 128-band mel: Canary 32 layers over 188 frames of a
//     15 s window, Cohere 48 layers over 438 frames of a 35 s window.
//
// Decoder loops against bare predictions:
//   cohere_loop_vs_predict = seconds of CoherePipeline::decode with budget 200 (108 predictions, 99 tokens:
//     cache hand-over, masks, half-precision conversion, penalties) / seconds of 108 bare predictions.
//   canary_loop_vs_predict = seconds of CanaryManager::decodeGreedy with the default prompt (118 decoder and
//     projection predictions, buffer updates, hidden-row copy) / seconds of 118 bare prediction pairs.
//   Target <= 1.10 for both. Each side runs four times, back to back with the other (order swapped every
//   round); the figure is the least loop time over the least bare time (*_seconds), and
//   *_median_round_ratio the median of the rounds' own ratios.
//
// Transcription of the same speech-like audio (default 300 s) by each recognizer, one call each on the
// whole audio through its public interface, model writing and loading outside the timing:
//   batch_rtfx = audio seconds / wall seconds of the batch recognizer's default family as bench/asr builds
//     it (long-audio path: overlapping windows, transducer search, merge);
//   canary_rtfx = the same for CanaryManager::transcribe (15 s windows every 12 s, greedy decoding over the
//     128-token buffer; the decoder ends each window after 55 tokens, speech's rate of word pieces);
//   cohere_rtfx = the same for CoherePipeline::transcribeLong (35 s windows every 30 s, up to 99 tokens in
//     the 108-position cache; the end token never wins, so each window fills it: about 3 pieces a second);
//   canary_vs_batch_rtfx, cohere_vs_batch_rtfx = canary_rtfx and cohere_rtfx over batch_rtfx, target >= 0.25.
//   No warm-up run for any of the three: each pays its first use alike. The three run one after the
//   other, so on a shared machine compare them only at like load (load_average_* lines).
//   Memory: the Cohere encoder (about 1.2 billion fp16 weights) takes the run to 12 to 15 GiB while it
//   is written and loaded; the folder needs about 5 GB.
//
// Arguments: [--transcription-only] [model folder] [audio seconds]. Models are written on every run; a folder the bench created
// (the default is a fresh one under the temporary directory) is removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

#include "BenchModels.hpp"
#include "EncoderDecoderModels.hpp"
#include "Brooksound/ASR/AsrModels.hpp"
#include "Brooksound/ASR/EncoderDecoder/CanaryManager.hpp"
#include "Brooksound/ASR/EncoderDecoder/CoherePipeline.hpp"
#include "Brooksound/ASR/Streaming/Tokenizer.hpp"
#include "Platform/Concurrency.hpp"
#include "Platform/MLRuntime/Float16.hpp"

namespace fs = std::filesystem;
using namespace benchmodels;
namespace CanaryConfig = brooksound::CanaryConfig;
using brooksound::CanaryManager;
using brooksound::CanaryModels;
using brooksound::CoherePipeline;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;

namespace {

namespace CohereAsrConfig = brooksound::CohereAsrConfig;
constexpr int kD = CanaryConfig::encoderHiddenSize, kHeads = CohereAsrConfig::numHeads, kDh = CohereAsrConfig::headDim;
constexpr int kCohereLayers = CohereAsrConfig::numDecoderLayers, kCacheRows = CohereAsrConfig::maxSeqLen,
              kCohereFrames = CohereAsrConfig::maxEncoderFrames;
constexpr int kL = CanaryConfig::maxDecoderLength, kCanaryFrames = CanaryConfig::maxEncoderFrames;
// Tokens the Canary decoder gives a 15 s window in the transcription run: speech's 3.7 pieces a second.
constexpr int kCanaryTokensPerWindow = 55;

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

quill::ml::MLMultiArrayPtr randomArray(std::vector<int64_t> shape, unsigned seed) {
    auto a = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
    std::mt19937 g(seed);
    std::normal_distribution<float> n(0.0f, 1.0f);
    for (int64_t i = 0; i < a->count(); ++i) a->data<float>()[i] = n(g);
    return a;
}

size_t wordCount(const std::string& text) {
    std::istringstream in(text);
    size_t n = 0;
    for (std::string word; in >> word;) ++n;
    return n;
}

template <class F>
double timed(F&& f) {
    const double t0 = seconds();
    f();
    return seconds() - t0;
}

// Loop and bare side run back to back in four rounds, the order swapped every round. Other processes
// only ever add time, so the figure is the least loop time over the least bare time; the median of the
// rounds' own ratios is printed beside it to show how much the load moved them.
struct Paired {
    double loopSeconds = 1e30, bareSeconds = 1e30, medianRoundRatio = 0;
    double ratio() const { return loopSeconds / bareSeconds; }
};
template <class Loop, class Bare>
Paired pairedRounds(Loop&& loop, Bare&& bare) {
    bare(); // warm-up: buffers, packed weights
    Paired p;
    std::vector<double> ratios;
    for (int round = 0; round < 4; ++round) {
        double l = 0, b = 0;
        if (round % 2 == 0) {
            b = timed(bare);
            l = timed(loop);
        } else {
            l = timed(loop);
            b = timed(bare);
        }
        p.loopSeconds = std::min(p.loopSeconds, l);
        p.bareSeconds = std::min(p.bareSeconds, b);
        ratios.push_back(l / b);
    }
    std::sort(ratios.begin(), ratios.end());
    p.medianRoundRatio = (ratios[1] + ratios[2]) / 2;
    return p;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool loops = !(argc > 1 && std::string(argv[1]) == "--transcription-only");
    if (!loops) {
        --argc;
        ++argv;
    }
    const fs::path folder = argc > 1 ? fs::path(argv[1])
                                     : fs::temp_directory_path() / ("encoder-decoder-bench-" + std::to_string(getpid()));
    const double audioSeconds = argc > 2 ? std::atof(argv[2]) : 300.0;
    if (audioSeconds < 30) {
        std::fprintf(stderr, "audio must be at least 30 seconds (several windows for every recognizer)\n");
        return 2;
    }
    const bool created = !fs::exists(folder);
    fs::create_directories(folder);
    std::printf("load_average_1m=%.2f\n", loadAverage());

    const fs::path cohereFolder = folder / "cohere", canaryFolder = folder / "canary", batchFolder = folder / "batch";
    const auto cohereDecoderPath = cohereFolder / CoherePipeline::fileName(CoherePipeline::DecoderVariant::v2);
    fs::create_directories(cohereFolder);
    fs::create_directories(canaryFolder);
    writeCohereDecoder(cohereDecoderPath);
    writeCanaryProjection(canaryFolder / "Projection.mlmodelc");

    if (loops) {
        // ---- Cohere
        auto cohere = quill::ml::MLModel::load(cohereDecoderPath);
        auto encoded = randomArray({1, kCohereFrames, kD}, 5);
        std::vector<int64_t> cohereTokens;
        const auto cohereLoop = [&] {
            cohereTokens = CoherePipeline::decode(encoded, 300, brooksound::CohereAsrConfig::Language::english, 200, 0, *cohere,
                                                  true, 1.0f);
        };
        // Bare predictions on inputs made once (the caches are not handed over).
        quill::ml::MLDictionaryFeatureProvider bare;
        {
            auto id = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
            id->data<int32_t>()[0] = 62;
            auto position = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
            position->data<int32_t>()[0] = 50;
            bare.set("input_id", id);
            bare.set("position_id", position);
            bare.set("encoder_hidden_states", encoded);
            bare.set("cross_attention_mask", CoherePipeline::crossAttentionMask(kCohereFrames, 300, MLMultiArrayDataType::float16));
            bare.set("attention_mask", CoherePipeline::selfAttentionMask(50, true, MLMultiArrayDataType::float16));
            for (int i = 0; i < kCohereLayers; ++i) {
                bare.set("k_cache_" + std::to_string(i), MLMultiArray::make({1, kHeads, kCacheRows, kDh}, MLMultiArrayDataType::float16));
                bare.set("v_cache_" + std::to_string(i), MLMultiArray::make({1, kHeads, kCacheRows, kDh}, MLMultiArrayDataType::float16));
            }
        }
        const auto coherePredict = [&] {
            for (int i = 0; i < kCacheRows; ++i) cohere->prediction(bare);
        };
        const Paired cohereTimes = pairedRounds(cohereLoop, coherePredict);
        std::printf("cohere_tokens=%zu\ncohere_predictions=%d\ncohere_loop_seconds=%.3f\ncohere_predict_seconds=%.3f\n",
                    cohereTokens.size(), kCacheRows, cohereTimes.loopSeconds, cohereTimes.bareSeconds);
        std::printf("cohere_loop_vs_predict=%.3f\ncohere_median_round_ratio=%.3f\n", cohereTimes.ratio(), cohereTimes.medianRoundRatio);
        cohere.reset();

        // ---- Canary
        writeCanaryDecoder(canaryFolder / "Decoder.mlmodelc");
        CanaryModels models;
        models.decoder = quill::ml::MLModel::load(canaryFolder / "Decoder.mlmodelc");
        models.projection = quill::ml::MLModel::load(canaryFolder / "Projection.mlmodelc");
        CanaryManager manager(models);
        auto embeddings = randomArray({1, kCanaryFrames, kD}, 9);
        auto mask = MLMultiArray::make({1, kCanaryFrames}, MLMultiArrayDataType::float32);
        for (int t = 0; t < 150; ++t) mask->data<float>()[t] = 1.0f;
        std::vector<int64_t> canaryTokens;
        const auto canaryLoop = [&] { canaryTokens = manager.decodeGreedy(embeddings, mask); };
        quill::ml::MLDictionaryFeatureProvider decoderInput, projectionInput;
        {
            auto ids = MLMultiArray::make({1, kL}, MLMultiArrayDataType::int32);
            auto filled = MLMultiArray::make({1, kL}, MLMultiArrayDataType::float32);
            for (int i = 0; i < 60; ++i) {
                ids->data<int32_t>()[i] = 100 + i;
                filled->data<float>()[i] = 1.0f;
            }
            decoderInput.set("input_ids", ids);
            decoderInput.set("decoder_mask", filled);
            decoderInput.set("encoder_embeddings", embeddings);
            decoderInput.set("encoder_mask", mask);
            projectionInput.set("hidden", randomArray({1, kD}, 11));
        }
        const int canarySteps = kL - int(CanaryConfig::defaultPrompt.size());
        const auto canaryPredict = [&] {
            for (int i = 0; i < canarySteps; ++i) {
                models.decoder->prediction(decoderInput);
                models.projection->prediction(projectionInput);
            }
        };
        const Paired canaryTimes = pairedRounds(canaryLoop, canaryPredict);
        std::printf("canary_tokens=%zu\ncanary_predictions=%d\ncanary_loop_seconds=%.3f\ncanary_predict_seconds=%.3f\n",
                    canaryTokens.size(), canarySteps, canaryTimes.loopSeconds, canaryTimes.bareSeconds);
        std::printf("canary_loop_vs_predict=%.3f\ncanary_median_round_ratio=%.3f\n", canaryTimes.ratio(), canaryTimes.medianRoundRatio);
    }

    // ---- Transcription of the same audio by the three recognizers
    const auto audio = speechLikeAudio(audioSeconds, 7);
    std::printf("audio_seconds=%.0f load_average_1m_before_transcription=%.2f\n", audioSeconds, loadAverage());

    double batchRtfx = 0;
    {
        prepareDefaultAsrFamily(batchFolder);
        auto batch = brooksound::AsrModels::loadLocal(batchFolder, brooksound::AsrModelVersion::v3);
        const double t0 = seconds();
        const auto result = transcribe(batch, audio);
        const double wall = seconds() - t0;
        batchRtfx = audioSeconds / wall;
        std::printf("batch_seconds=%.1f batch_words=%zu\nbatch_rtfx=%.2f\n", wall, wordCount(result.text), batchRtfx);
    }

    double canaryRtfx = 0;
    {
        const double encoderFlops = writeCanaryFrontEndAndEncoder(canaryFolder);
        writeCanaryDecoder(canaryFolder / "Decoder.mlmodelc", kCanaryTokensPerWindow);
        CanaryModels canary;
        canary.preprocessor = quill::ml::MLModel::load(canaryFolder / "Preprocessor.mlmodelc");
        canary.encoder = quill::ml::MLModel::load(canaryFolder / "Encoder.mlmodelc");
        canary.decoder = quill::ml::MLModel::load(canaryFolder / "Decoder.mlmodelc");
        canary.projection = quill::ml::MLModel::load(canaryFolder / "Projection.mlmodelc");
        canary.tokenizer = std::make_shared<brooksound::Tokenizer>(canaryFolder / "vocab.json");
        auto manager = std::make_shared<CanaryManager>(std::move(canary));
        const double t0 = seconds();
        const std::string text = quill::runBlocking([&]() -> asio::awaitable<std::string> { co_return co_await manager->transcribe(audio); });
        const double wall = seconds() - t0;
        canaryRtfx = audioSeconds / wall;
        std::printf("canary_encoder_gflop_per_window=%.1f canary_windows=%zu canary_seconds=%.1f canary_words=%zu\ncanary_rtfx=%.2f\n",
                    encoderFlops / 1e9, CanaryManager::windowPlan(int64_t(audio.size())).size(), wall, wordCount(text), canaryRtfx);
    }

    double cohereRtfx = 0;
    {
        const double encoderFlops = writeCohereEncoder(cohereFolder);
        auto loaded = CoherePipeline::loadModelsBlocking(cohereFolder, cohereFolder, cohereFolder, CoherePipeline::DecoderVariant::v2,
                                                         quill::ml::MLComputeUnits::cpuOnly);
        auto pipeline = std::make_shared<CoherePipeline>(
            std::make_shared<const brooksound::CohereMelSpectrogram>(CoherePipeline::defaultMelConfig()));
        const double t0 = seconds();
        const auto result = quill::runBlocking([&]() -> asio::awaitable<CoherePipeline::TranscriptionResult> {
            co_return co_await pipeline->transcribeLong(audio, loaded, brooksound::CohereAsrConfig::Language::english);
        });
        const double wall = seconds() - t0;
        cohereRtfx = audioSeconds / wall;
        std::printf("cohere_encoder_gflop_per_window=%.1f cohere_windows=%zu cohere_seconds=%.1f cohere_encoder_seconds=%.1f "
                    "cohere_decoder_seconds=%.1f cohere_tokens=%zu\ncohere_rtfx=%.2f\n",
                    encoderFlops / 1e9, CoherePipeline::windowPlan(int64_t(audio.size())).size(), wall, result.encoderSeconds,
                    result.decoderSeconds, result.tokenIds.size(), cohereRtfx);
    }

    std::printf("canary_vs_batch_rtfx=%.3f\ncohere_vs_batch_rtfx=%.3f\n", canaryRtfx / batchRtfx, cohereRtfx / batchRtfx);
    std::printf("load_average_1m_end=%.2f\n", loadAverage());
    if (created) fs::remove_all(folder);
    return 0;
}
