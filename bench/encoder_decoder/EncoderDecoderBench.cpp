// Times the decoder loops of the two encoder-decoder recognizers on random-weight decoders of the
// contract shapes, each against the same number of bare predictions on inputs prepared once:
//
//   Cohere decoder: 8 layers of width 1024 (8 heads of 128), self-attention over the 108 cache positions
//     that the loop hands in and out as fp16 "k_cache_<i>"/"v_cache_<i>", cross-attention to 438 encoder
//     frames of width 1024, feed-forward 4096, logits over 16384 ids (the end token never wins).
//   Canary decoder: L = 128 positions of width 1024, 4 layers (causal self-attention under the decoder
//     mask, cross-attention to 188 frames under the [1, 1, 1, 188] encoder mask, feed-forward 4096); the
//     projection maps one 1024 row to 16384 ids (the end token never wins).
//
//   cohere_loop_vs_predict = seconds of CoherePipeline::decode with budget 200 (108 predictions, 99 tokens:
//     cache hand-over, masks, half-precision conversion, penalties) / seconds of 108 bare predictions.
//   canary_loop_vs_predict = seconds of CanaryManager::decodeGreedy with the default prompt (118 decoder and
//     projection predictions, buffer updates, hidden-row copy) / seconds of 118 bare prediction pairs.
//   Target <= 1.10 for both. Each side runs four times, back to back with the other (order swapped every
//   round); the figure is the least loop time over the least bare time (*_seconds), and
//   *_median_round_ratio the median of the rounds' own ratios.
//
// Not measured here: the five-minute transcription figures (canary_rtfx, cohere_rtfx against the batch
// family) need random-weight encoders of both families as well.
// Arguments: [model folder] (default: a temporary folder; models are written on every run).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "BenchModels.hpp"
#include "ModelBuilder.hpp"
#include "Brooksound/ASR/EncoderDecoder/CanaryManager.hpp"
#include "Brooksound/ASR/EncoderDecoder/CoherePipeline.hpp"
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

constexpr int kVocab = 16384, kD = 1024, kHeads = 8, kDh = 128, kFF = 4096;
constexpr int kCohereLayers = 8, kCacheRows = 108, kCohereFrames = 438;
constexpr int kCanaryLayers = 4, kL = 128, kCanaryFrames = 188;

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string f16(std::initializer_list<int64_t> dims) { return "tensor<fp16, " + shape(dims) + ">"; }

// [1, rows, D] -> [1, heads, rows, dh]
std::string heads(Builder& b, const std::string& x, int rows) {
    auto r = b.tmp(), t = b.tmp();
    b.body += op(f32({1, rows, kHeads, kDh}), r, "reshape(x = " + x + ", shape = " + ints({1, rows, kHeads, kDh}) + ")");
    b.body += op(f32({1, kHeads, rows, kDh}), t, "transpose(x = " + r + ", perm = " + ints({0, 2, 1, 3}) + ")");
    return t;
}

// [1, heads, rows, dh] -> [1, rows, D]
std::string merge(Builder& b, const std::string& a, int rows) {
    auto t = b.tmp(), m = b.tmp();
    b.body += op(f32({1, rows, kHeads, kDh}), t, "transpose(x = " + a + ", perm = " + ints({0, 2, 1, 3}) + ")");
    b.body += op(f32({1, rows, kD}), m, "reshape(x = " + t + ", shape = " + ints({1, rows, kD}) + ")");
    return m;
}

std::string attend(Builder& b, const std::string& q, const std::string& k, const std::string& v, const std::string& mask,
                   int rows, int keys) {
    auto a = b.tmp();
    b.body += op(f32({1, kHeads, rows, kDh}), a,
                 "scaled_dot_product_attention(query = " + q + ", key = " + k + ", value = " + v + ", attn_mask = " + mask + ")");
    b.flops += 2.0 * 2.0 * kHeads * double(rows) * keys * kDh;
    return a;
}

std::string feedForward(Builder& b, const std::string& x, int rows) {
    auto h = b.linear(b.layerNorm(x, rows), rows, kD, kFF);
    auto a = b.unary("silu", h, f32({1, rows, kFF}));
    return b.binary("add", x, b.linear(a, rows, kFF, kD, 0.5f), f32({1, rows, kD}));
}

// Logits bias: 0 except the end token, which never wins, so the loops run to their limits.
std::string logitsBias(Builder& b) {
    std::vector<float> bias(kVocab, 0.0f);
    bias[CanaryConfig::eosTokenId] = -10000.0f;
    return b.blob({kVocab}, bias);
}

void writeCohereDecoder(const fs::path& model) {
    rng.seed(41);
    EncoderShape sh = defaultAsrShape;
    sh.D = kD;
    Builder b(sh);
    const auto cache = f16({1, kHeads, kCacheRows, kDh});
    auto table = b.weight({kVocab, kD}, 1), positions = b.weight({kCacheRows, kD}, 1);
    b.body += op(f32({1, 1, kD}), "emb", "gather(x = " + table + ", indices = input_id, axis = int32(0))");
    b.body += op(f32({1, 1, kD}), "pe", "gather(x = " + positions + ", indices = position_id, axis = int32(0))");
    std::string x = b.binary("add", "emb", "pe", f32({1, 1, kD}));
    b.body += op(f32({1, 1, 1, kCacheRows}), "am", "cast(x = attention_mask, dtype = string(\"fp32\"))");
    b.body += op(f32({1, 1, 1, kCohereFrames}), "cm", "cast(x = cross_attention_mask, dtype = string(\"fp32\"))");
    std::vector<double> slotValues(kCacheRows);
    for (int i = 0; i < kCacheRows; ++i) slotValues[size_t(i)] = i;
    b.body += MLProgramWriter::constInline("slots", "fp32", {1, 1, kCacheRows, 1}, slotValues);
    b.body += op(f32({1, 1}), "posF", "cast(x = position_id, dtype = string(\"fp32\"))");
    b.body += op(f32({1, 1, 1, 1}), "pos4", "reshape(x = posF, shape = " + ints({1, 1, 1, 1}) + ")");
    b.body += op("tensor<bool, " + shape({1, 1, kCacheRows, 1}) + ">", "isHere", "equal(x = slots, y = pos4)");
    b.body += op(f32({1, 1, kCacheRows, 1}), "here", "cast(x = isHere, dtype = string(\"fp32\"))");
    b.body += op(f32({1, 1, kCacheRows, 1}), "keep", "sub(x = fp32(1.0), y = here)");
    std::string params = "tensor<int32, [1, 1]> input_id, tensor<int32, [1, 1]> position_id, " + f32({1, kCohereFrames, kD}) +
                         " encoder_hidden_states, " + f16({1, 1, 1, kCohereFrames}) + " cross_attention_mask, " +
                         f16({1, 1, 1, kCacheRows}) + " attention_mask";
    std::string outputs = "logits";
    for (int i = 0; i < kCohereLayers; ++i) {
        const std::string k = "k_cache_" + std::to_string(i), v = "v_cache_" + std::to_string(i);
        params += ", " + cache + " " + k + ", " + cache + " " + v;
        outputs += ", " + k + "_out, " + v + "_out";
        auto n = b.layerNorm(x, 1);
        auto q = heads(b, b.linear(n, 1, kD, kD), 1);
        auto kn = heads(b, b.linear(n, 1, kD, kD), 1), vn = heads(b, b.linear(n, 1, kD, kD), 1);
        // The step's key and value go into the position's slot of the handed-in cache.
        auto write = [&](const std::string& in, const std::string& fresh) {
            auto c = b.tmp(), kept = b.tmp(), put = b.tmp(), out = b.tmp();
            b.body += op(f32({1, kHeads, kCacheRows, kDh}), c, "cast(x = " + in + ", dtype = string(\"fp32\"))");
            b.body += op(f32({1, kHeads, kCacheRows, kDh}), kept, "mul(x = " + c + ", y = keep)");
            b.body += op(f32({1, kHeads, kCacheRows, kDh}), put, "mul(x = " + fresh + ", y = here)");
            b.body += op(f32({1, kHeads, kCacheRows, kDh}), out, "add(x = " + kept + ", y = " + put + ")");
            return out;
        };
        auto kAll = write(k, kn), vAll = write(v, vn);
        b.body += op(cache, k + "_out", "cast(x = " + kAll + ", dtype = string(\"fp16\"))");
        b.body += op(cache, v + "_out", "cast(x = " + vAll + ", dtype = string(\"fp16\"))");
        auto self = merge(b, attend(b, q, kAll, vAll, "am", 1, kCacheRows), 1);
        x = b.binary("add", x, b.linear(self, 1, kD, kD, kAttentionOutGain), f32({1, 1, kD}));
        auto n2 = b.layerNorm(x, 1);
        auto q2 = heads(b, b.linear(n2, 1, kD, kD), 1);
        auto ck = heads(b, b.linear("encoder_hidden_states", kCohereFrames, kD, kD), kCohereFrames);
        auto cv = heads(b, b.linear("encoder_hidden_states", kCohereFrames, kD, kD), kCohereFrames);
        auto cross = merge(b, attend(b, q2, ck, cv, "cm", 1, kCohereFrames), 1);
        x = b.binary("add", x, b.linear(cross, 1, kD, kD, kAttentionOutGain), f32({1, 1, kD}));
        x = feedForward(b, x, 1);
    }
    auto wt = b.weight({kVocab, kD}, kD);
    auto bias = logitsBias(b);
    b.body += op(f32({1, 1, kVocab}), "logits", "linear(x = " + b.layerNorm(x, 1) + ", weight = " + wt + ", bias = " + bias + ")");
    b.w.setProgram(MLProgramWriter::program(params, b.body, outputs));
    b.w.write(model);
}

void writeCanaryDecoder(const fs::path& model) {
    rng.seed(43);
    EncoderShape sh = defaultAsrShape;
    sh.D = kD;
    Builder b(sh);
    auto table = b.weight({kVocab, kD}, 1), positions = b.weight({1, kL, kD}, 1);
    b.body += op(f32({1, kL, kD}), "emb", "gather(x = " + table + ", indices = input_ids, axis = int32(0))");
    std::string x = b.binary("add", "emb", positions, f32({1, kL, kD}));
    // Causal mask plus the unfilled positions; the encoder mask as [1, 1, 1, 188] for every query row.
    std::vector<double> causal(size_t(kL) * kL);
    for (int i = 0; i < kL; ++i)
        for (int j = 0; j < kL; ++j) causal[size_t(i) * kL + size_t(j)] = j <= i ? 0.0 : -10000.0;
    b.body += MLProgramWriter::constInline("causal", "fp32", {1, 1, kL, kL}, causal);
    b.body += op(f32({1, kL}), "dm1", "sub(x = decoder_mask, y = fp32(1.0))");
    b.body += op(f32({1, kL}), "dmAdd", "mul(x = dm1, y = fp32(10000.0))");
    b.body += op(f32({1, 1, 1, kL}), "dm4", "reshape(x = dmAdd, shape = " + ints({1, 1, 1, kL}) + ")");
    b.body += op(f32({1, 1, kL, kL}), "selfMask", "add(x = causal, y = dm4)");
    b.body += op(f32({1, kCanaryFrames}), "em1", "sub(x = encoder_mask, y = fp32(1.0))");
    b.body += op(f32({1, kCanaryFrames}), "emAdd", "mul(x = em1, y = fp32(10000.0))");
    b.body += op(f32({1, 1, 1, kCanaryFrames}), "crossMask", "reshape(x = emAdd, shape = " + ints({1, 1, 1, kCanaryFrames}) + ")");
    for (int i = 0; i < kCanaryLayers; ++i) {
        auto n = b.layerNorm(x, kL);
        auto q = heads(b, b.linear(n, kL, kD, kD), kL), k = heads(b, b.linear(n, kL, kD, kD), kL),
             v = heads(b, b.linear(n, kL, kD, kD), kL);
        auto self = merge(b, attend(b, q, k, v, "selfMask", kL, kL), kL);
        x = b.binary("add", x, b.linear(self, kL, kD, kD, kAttentionOutGain), f32({1, kL, kD}));
        auto n2 = b.layerNorm(x, kL);
        auto q2 = heads(b, b.linear(n2, kL, kD, kD), kL);
        auto ck = heads(b, b.linear("encoder_embeddings", kCanaryFrames, kD, kD), kCanaryFrames);
        auto cv = heads(b, b.linear("encoder_embeddings", kCanaryFrames, kD, kD), kCanaryFrames);
        auto cross = merge(b, attend(b, q2, ck, cv, "crossMask", kL, kCanaryFrames), kL);
        x = b.binary("add", x, b.linear(cross, kL, kD, kD, kAttentionOutGain), f32({1, kL, kD}));
        x = feedForward(b, x, kL);
    }
    b.body += op(f32({1, kL, kD}), "decoder", "identity(x = " + b.layerNorm(x, kL) + ")");
    b.w.setProgram(MLProgramWriter::program("tensor<int32, [1, 128]> input_ids, tensor<fp32, [1, 128]> decoder_mask, " +
                                                f32({1, kCanaryFrames, kD}) + " encoder_embeddings, " + f32({1, kCanaryFrames}) +
                                                " encoder_mask",
                                            b.body, "decoder"));
    b.w.write(model);
}

void writeCanaryProjection(const fs::path& model) {
    rng.seed(47);
    Builder b;
    auto wt = b.weight({kVocab, kD}, kD);
    auto bias = logitsBias(b);
    b.body += op(f32({1, kVocab}), "logits", "linear(x = hidden, weight = " + wt + ", bias = " + bias + ")");
    b.w.setProgram(MLProgramWriter::program(f32({1, kD}) + " hidden", b.body, "logits"));
    b.w.write(model);
}

quill::ml::MLMultiArrayPtr randomArray(std::vector<int64_t> shape, unsigned seed) {
    auto a = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
    std::mt19937 g(seed);
    std::normal_distribution<float> n(0.0f, 1.0f);
    for (int64_t i = 0; i < a->count(); ++i) a->data<float>()[i] = n(g);
    return a;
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
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "wt-library-encdec-bench";
    fs::create_directories(folder);
    std::printf("load_average_1m=%.2f\n", loadAverage());

    // ---- Cohere
    writeCohereDecoder(folder / "cohere_decoder.mlmodelc");
    auto cohere = quill::ml::MLModel::load(folder / "cohere_decoder.mlmodelc");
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
    writeCanaryDecoder(folder / "DecoderInt8.mlmodelc");
    writeCanaryProjection(folder / "Projection.mlmodelc");
    CanaryModels models;
    models.decoder = quill::ml::MLModel::load(folder / "DecoderInt8.mlmodelc");
    models.projection = quill::ml::MLModel::load(folder / "Projection.mlmodelc");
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
    std::printf("load_average_1m_end=%.2f\n", loadAverage());
    return 0;
}
