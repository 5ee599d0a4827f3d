#include "EncoderDecoderModels.hpp"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "ModelBuilder.hpp"
#include "Brooksound/ASR/EncoderDecoder/CanaryModels.hpp"
#include "Brooksound/ASR/EncoderDecoder/CohereAsrConfig.hpp"

namespace fs = std::filesystem;
namespace CanaryConfig = brooksound::CanaryConfig;

namespace benchmodels {

namespace {

constexpr int kVocab = 16384, kD = 1024, kHeads = 8, kDh = 128, kFF = 4096;
constexpr int kCohereLayers = 8, kCacheRows = 108, kCohereFrames = 438;
constexpr int kCanaryLayers = 4, kL = 128, kCanaryFrames = 188;
// Channel 0 of the Canary decoder rows where the window has its tokens (layer-normed rows stay within a few units).
constexpr float kGate = 100.0f;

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

} // namespace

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

void writeCanaryDecoder(const fs::path& model, int tokensPerWindow) {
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
    std::string out = b.layerNorm(x, kL);
    if (tokensPerWindow >= 0) {
        // The row read for the next token carries the gate in channel 0 once the window has its tokens;
        // the projection's end row weighs only that channel.
        std::vector<float> gate(size_t(kL) * kD, 0.0f);
        for (int r = int(CanaryConfig::defaultPrompt.size()) + tokensPerWindow - 1; r < kL; ++r)
            gate[size_t(std::max(r, 0)) * kD] = kGate;
        out = b.binary("add", out, b.blob({1, kL, kD}, gate), f32({1, kL, kD}));
    }
    b.body += op(f32({1, kL, kD}), "decoder", "identity(x = " + out + ")");
    b.w.setProgram(MLProgramWriter::program("tensor<int32, [1, 128]> input_ids, tensor<fp32, [1, 128]> decoder_mask, " +
                                                f32({1, kCanaryFrames, kD}) + " encoder_embeddings, " + f32({1, kCanaryFrames}) +
                                                " encoder_mask",
                                            b.body, "decoder"));
    b.w.write(model);
}

void writeCanaryProjection(const fs::path& model) {
    rng.seed(47);
    Builder b;
    auto weights = randomWeights(size_t(kVocab) * kD, kD);
    float* end = weights.data() + size_t(CanaryConfig::eosTokenId) * kD;
    std::fill(end, end + kD, 0.0f);
    end[0] = 2 * 10000.0f / kGate;  // an open gate lifts the end logit from -10000 to about +10000
    auto wt = b.blob({kVocab, kD}, weights);
    auto bias = logitsBias(b);
    b.body += op(f32({1, kVocab}), "logits", "linear(x = hidden, weight = " + wt + ", bias = " + bias + ")");
    b.w.setProgram(MLProgramWriter::program(f32({1, kD}) + " hidden", b.body, "logits"));
    b.w.write(model);
}


namespace {

// Pieces by decimal id, the object form both recognizers read.
void writeVocabulary(const fs::path& file) {
    nlohmann::json v = nlohmann::json::object();
    const auto pieces = makeVocabulary(kVocab);
    for (size_t i = 0; i < pieces.size(); ++i) v[std::to_string(i)] = pieces[i];
    std::ofstream(file) << v.dump();
}

} // namespace

double writeCanaryFrontEndAndEncoder(const fs::path& folder) {
    fs::create_directories(folder);
    writeFrontEnd(folder, {"Preprocessor.mlmodelc", "audio_signal", "processed", false, "processed_length"});
    rng.seed(51);
    Builder b(canaryEncoderShape);
    std::string x = conformerLayers(b, subsample(b, "features", CanaryConfig::maxMelFrames));
    b.body += op(f32({1, kD, kCanaryFrames}), "encoder", "transpose(x = " + x + ", perm = " + ints({0, 2, 1}) + ")");
    b.body += op("tensor<int32, [1]>", "fl7", "add(x = features_length, y = int32(7))");
    b.body += op("tensor<int32, [1]>", "encoder_length", "floor_div(x = fl7, y = int32(8))");
    b.w.setProgram(MLProgramWriter::program("tensor<fp32, [1, 128, 1501]> features, tensor<int32, [1]> features_length", b.body,
                                            "encoder, encoder_length"));
    b.w.write(folder / "Encoder.mlmodelc");
    writeVocabulary(folder / "vocab.json");
    return b.flops;
}

double writeCohereEncoder(const fs::path& folder) {
    fs::create_directories(folder);
    rng.seed(53);
    Builder b(cohereEncoderShape);
    std::string x = conformerLayers(b, subsample(b, "input_features", brooksound::CohereAsrConfig::maxMelFrames));
    b.body += op(f32({1, kCohereFrames, kD}), "hidden_states", "identity(x = " + x + ")");
    b.body += op("tensor<int32, [1]>", "encoder_length", "floor_div(x = feature_length, y = int32(8))");
    b.w.setProgram(MLProgramWriter::program("tensor<fp32, [1, 128, 3500]> input_features, tensor<int32, [1]> feature_length",
                                            b.body, "hidden_states, encoder_length"));
    b.w.write(folder / "cohere_encoder.mlmodelc");
    writeVocabulary(folder / "vocab.json");
    return b.flops;
}

} // namespace benchmodels
