// Random-weight families of the streaming recognizers: the end-of-utterance family of 320 ms windows and
// the unified 0.6B family (offline and 70/7/1 encoders).
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "ModelBuilder.hpp"

namespace fs = std::filesystem;

namespace benchmodels {

namespace {

constexpr int kMel = 128, kPred = 640;
// The end-of-utterance encoder: 17 cache-aware layers of width 512; 70 cached attention frames and the
// last 8 columns of each depthwise convolution (kernel 9) are carried between windows.
constexpr EncoderShape kEouShape{17, 512, 8, 2048, 9, 256, 0, 1024};
constexpr int kEouMel = 64, kEouPreCache = 9, kEouChannelCache = 70, kEouTimeCache = 8;
// Joint logits: h = relu of a sum of two unit normals has a spread of about 0.8, so rows of gain 3 give
// token logits of spread 2.5 whose best of 1024 lies near 8; a blank bias of 10 lets about one step in
// four emit a token, as on fluent speech.
constexpr float kJointGain = 3.0f, kJointBlankBias = 10.0f;

std::string n(int64_t v) { return std::to_string(v); }

void markCompiled(const fs::path& model) { std::ofstream(model / "coremldata.bin") << "compiled"; }

// Queries over `rows` frames split into heads: [1, rows, D] -> [1, heads, rows, D / heads].
std::string heads(Builder& b, const std::string& v, int rows) {
    const int dh = b.sh.D / b.sh.heads;
    auto r = b.tmp(), t = b.tmp();
    b.body += op(f32({1, rows, b.sh.heads, dh}), r, "reshape(x = " + v + ", shape = " + ints({1, rows, b.sh.heads, dh}) + ")");
    b.body += op(f32({1, b.sh.heads, rows, dh}), t, "transpose(x = " + r + ", perm = " + ints({0, 2, 1, 3}) + ")");
    return t;
}

// One cache-aware conformer layer over T new frames: attention keys and values over the cached frames and
// the new ones, the depthwise convolution over the cached columns and the new ones. Returns the layer's
// output; the new caches are named `newChannel` [1, 70, D] and `newTime` [1, D, 8].
std::string cacheAwareLayer(Builder& b, std::string x, const std::string& channel, const std::string& time,
                            const std::string& newChannel, const std::string& newTime) {
    const int T = b.sh.T, D = b.sh.D, C = kEouChannelCache, K = kEouTimeCache, dh = D / b.sh.heads;
    x = b.feedForward(x);
    auto n1 = b.layerNorm(x);
    auto kv = b.tmp();
    b.body += op(f32({1, C + T, D}), kv, "concat(values = (" + channel + ", " + n1 + "), axis = int32(1), interleave = bool(false))");
    b.body += op(f32({1, C, D}), newChannel, "slice_by_index(x = " + kv + ", begin = " + ints({0, T, 0}) + ", end = " + ints({1, C + T, D}) + ")");
    auto q = heads(b, b.linear(n1, T, D, D), T), k = heads(b, b.linear(kv, C + T, D, D), C + T),
         v = heads(b, b.linear(kv, C + T, D, D), C + T);
    auto a = b.tmp();
    b.body += op(f32({1, b.sh.heads, T, dh}), a, "scaled_dot_product_attention(query = " + q + ", key = " + k + ", value = " + v + ")");
    b.flops += 2.0 * 2.0 * b.sh.heads * double(T) * (C + T) * dh;
    auto at = b.tmp(), m = b.tmp();
    b.body += op(f32({1, T, b.sh.heads, dh}), at, "transpose(x = " + a + ", perm = " + ints({0, 2, 1, 3}) + ")");
    b.body += op(f32({1, T, D}), m, "reshape(x = " + at + ", shape = " + ints({1, T, D}) + ")");
    x = b.binary("add", x, b.linear(m, T, D, D, kAttentionOutGain), f32({1, T, D}));

    auto p = b.linear(b.layerNorm(x), T, D, 2 * D);
    auto ga = b.tmp(), gb = b.tmp();
    b.body += "        (" + f32({1, T, D}) + " " + ga + ", " + f32({1, T, D}) + " " + gb + ") = split(x = " + p +
              ", num_splits = int32(2), axis = int32(-1))[name = string(\"" + ga + "\")];\n";
    auto g = b.binary("mul", ga, b.unary("sigmoid", gb, f32({1, T, D})), f32({1, T, D}));
    auto gt = b.tmp(), cat = b.tmp();
    b.body += op(f32({1, D, T}), gt, "transpose(x = " + g + ", perm = " + ints({0, 2, 1}) + ")");
    b.body += op(f32({1, D, K + T}), cat, "concat(values = (" + time + ", " + gt + "), axis = int32(2), interleave = bool(false))");
    b.body += op(f32({1, D, K}), newTime, "slice_by_index(x = " + cat + ", begin = " + ints({0, 0, T}) + ", end = " + ints({1, D, K + T}) + ")");
    auto dw = b.weight({D, 1, b.sh.convK}, b.sh.convK);
    auto c = b.tmp();
    b.body += op(f32({1, D, T}), c,
                 "conv(x = " + cat + ", weight = " + dw + ", strides = " + ints({1}) + ", pad_type = string(\"valid\"), dilations = " +
                     ints({1}) + ", groups = int32(" + n(D) + "))");
    b.flops += 2.0 * D * T * b.sh.convK;
    auto s = b.unary("silu", c, f32({1, D, T}));
    auto back = b.tmp();
    b.body += op(f32({1, T, D}), back, "transpose(x = " + s + ", perm = " + ints({0, 2, 1}) + ")");
    x = b.binary("add", x, b.linear(back, T, D, D, kConvOutGain), f32({1, T, D}));
    x = b.feedForward(x);
    return b.layerNorm(x);
}

double writeEouEncoder(const fs::path& model) {
    rng.seed(31);
    Builder b(kEouShape);
    const int L = kEouShape.layers, D = kEouShape.D, F = kEouMel, P = kEouPreCache, C = kEouChannelCache, K = kEouTimeCache;
    b.body += op(f32({1, kMel, P + F}), "melIn", "concat(values = (pre_cache, audio_signal), axis = int32(2), interleave = bool(false))");
    std::string x = subsample(b, "melIn", P + F);
    const int T = b.sh.T;
    std::string channels, times;
    for (int l = 0; l < L; ++l) {
        const std::string cc = "cc" + n(l), ct = "ct" + n(l), nc = "nc" + n(l), nt = "nt" + n(l);
        b.body += op(f32({1, C, D}), cc, "slice_by_index(x = cache_last_channel, begin = " + ints({l, 0, 0, 0}) + ", end = " +
                                             ints({l + 1, 1, C, D}) + ", squeeze_mask = tensor<bool, [4]>([true, false, false, false]))");
        b.body += op(f32({1, D, K}), ct, "slice_by_index(x = cache_last_time, begin = " + ints({l, 0, 0, 0}) + ", end = " +
                                             ints({l + 1, 1, D, K}) + ", squeeze_mask = tensor<bool, [4]>([true, false, false, false]))");
        x = cacheAwareLayer(b, x, cc, ct, nc, nt);
        channels += (l ? ", " : "") + nc;
        times += (l ? ", " : "") + nt;
    }
    b.body += op("tensor<fp32, [" + n(L) + ", 1, " + n(C) + ", " + n(D) + "]>", "new_cache_last_channel", "stack(values = (" + channels + "), axis = int32(0))");
    b.body += op("tensor<fp32, [" + n(L) + ", 1, " + n(D) + ", " + n(K) + "]>", "new_cache_last_time", "stack(values = (" + times + "), axis = int32(0))");
    b.body += op("tensor<int32, [1]>", "grown", "add(x = cache_last_channel_len, y = int32(" + n(T) + "))");
    b.body += op("tensor<int32, [1]>", "new_cache_last_channel_len", "minimum(x = grown, y = int32(" + n(C) + "))");
    b.body += op(f32({1, kMel, P}), "new_pre_cache", "slice_by_index(x = audio_signal, begin = " + ints({0, 0, F - P}) + ", end = " + ints({1, kMel, F}) + ")");
    b.body += op(f32({1, D, T}), "encoded_output", "transpose(x = " + x + ", perm = " + ints({0, 2, 1}) + ")");
    b.w.setProgram(MLProgramWriter::program(
        "tensor<fp32, [1, 128, " + n(F) + "]> audio_signal, tensor<int32, [1]> audio_length, tensor<fp32, [1, 128, " + n(P) +
            "]> pre_cache, tensor<fp32, [" + n(L) + ", 1, " + n(C) + ", " + n(D) + "]> cache_last_channel, tensor<fp32, [" + n(L) +
            ", 1, " + n(D) + ", " + n(K) + "]> cache_last_time, tensor<int32, [1]> cache_last_channel_len",
        b.body, "encoded_output, new_cache_last_channel, new_cache_last_time, new_cache_last_channel_len, new_pre_cache"));
    b.w.write(model);
    markCompiled(model);
    return b.flops;
}

// A joint that decides with the argmax inside: both inputs normalized and projected to 640, relu of their
// sum, random rows over `ids` outputs; the blank row is lifted, the rows in `suppressed` never win.
void writeJoint(const fs::path& model, int encoderWidth, int ids, int blank, const std::vector<int>& suppressed, bool withProbability) {
    rng.seed(uint32_t(41 + encoderWidth));
    EncoderShape shape = kEouShape;
    shape.T = 1;
    Builder b(shape);
    auto norm = [&](const std::string& in, int width, const std::string& name) {
        b.body += MLProgramWriter::constInline(name + "g", "fp32", {width}, std::vector<double>(size_t(width), 1.0));
        b.body += MLProgramWriter::constInline(name + "b", "fp32", {width}, std::vector<double>(size_t(width), 0.0));
        b.body += op(f32({1, 1, width}), name + "t", "transpose(x = " + in + ", perm = " + ints({0, 2, 1}) + ")");
        b.body += op(f32({1, 1, width}), name, "layer_norm(x = " + name + "t, axes = " + ints({-1}) + ", gamma = " + name + "g, beta = " + name +
                                                   "b, epsilon = fp32(1e-5))");
        return b.linear(name, 1, width, kPred);
    };
    auto e = norm("encoder_step", encoderWidth, "en");
    auto d = norm("decoder_step", kPred, "dn");
    auto h = b.unary("relu", b.binary("add", e, d, f32({1, 1, kPred})), f32({1, 1, kPred}));
    // Rows of zero sum: h is not negative, so a row's own mean would add a fixed offset to its logit and
    // could leave one row (blank or a token) winning every step.
    auto rows = randomWeights(size_t(ids) * kPred, kPred, kJointGain);
    for (int r = 0; r < ids; ++r) {
        float mean = 0;
        for (int k = 0; k < kPred; ++k) mean += rows[size_t(r) * kPred + size_t(k)] / float(kPred);
        for (int k = 0; k < kPred; ++k) rows[size_t(r) * kPred + size_t(k)] -= mean;
    }
    auto w = b.blob({ids, kPred}, rows);
    std::vector<float> bias(size_t(ids), 0.0f);
    bias[size_t(blank)] = kJointBlankBias;
    for (int s : suppressed) bias[size_t(s)] = -1000.0f;
    b.body += b.w.constBlob("jointBias", "fp32", {ids}, bias);
    b.body += op(f32({1, 1, ids}), "logits", "linear(x = " + h + ", weight = " + w + ", bias = jointBias)");
    b.body += op("tensor<int32, [1, 1, 1]>", "token_id", "reduce_argmax(x = logits, axis = int32(-1), keep_dims = bool(true))");
    std::string outputs = "token_id";
    if (withProbability) {
        b.body += op(f32({1, 1, ids}), "probs", "softmax(x = logits, axis = int32(-1))");
        b.body += op(f32({1, 1, 1}), "token_prob", "reduce_max(x = probs, axes = " + ints({-1}) + ", keep_dims = bool(true))");
        outputs += ", token_prob";
    }
    b.w.setProgram(MLProgramWriter::program("tensor<fp32, [1, " + n(encoderWidth) + ", 1]> encoder_step, tensor<fp32, [1, 640, 1]> decoder_step",
                                            b.body, outputs));
    b.w.write(model);
    markCompiled(model);
}

void writePieces(const fs::path& file, const std::map<int, std::string>& extra) {
    nlohmann::json vocab = nlohmann::json::object();
    const auto pieces = makeVocabulary(1024);
    for (size_t i = 0; i < pieces.size(); ++i) vocab[std::to_string(i)] = pieces[i];
    for (const auto& [id, piece] : extra) vocab[std::to_string(id)] = piece;
    std::ofstream(file) << vocab.dump();
}

// The unified streaming encoder: the batch encoder's layers and weights (same seed, same order) over a
// [1, 128, melFrames] window.
double writeUnifiedStreamingEncoder(const fs::path& model, int melFrames) {
    rng.seed(1);
    Builder b;
    std::string x = conformerLayers(b, subsample(b, "mel", melFrames));
    const int T = b.sh.T;
    b.body += op(f32({1, b.sh.D, T}), "encoder", "transpose(x = " + x + ", perm = " + ints({0, 2, 1}) + ")");
    b.body += op("tensor<int32, [1]>", "ml7", "add(x = mel_length, y = int32(7))");
    b.body += op("tensor<int32, [1]>", "encoder_length", "floor_div(x = ml7, y = int32(8))");
    b.w.setProgram(MLProgramWriter::program("tensor<fp32, [1, 128, " + n(melFrames) + "]> mel, tensor<int32, [1]> mel_length", b.body,
                                            "encoder, encoder_length"));
    b.w.write(model);
    markCompiled(model);
    return b.flops;
}

} // namespace

double prepareEouFamily(const fs::path& folder) {
    fs::create_directories(folder);
    double flops = 0;
    if (!current(folder, "streaming_encoder.mlmodelc", 1) || !fs::exists(folder / "encoder_flops.txt")) {
        std::fprintf(stderr, "writing random-weight end-of-utterance family to %s\n", folder.c_str());
        flops = writeEouEncoder(folder / "streaming_encoder.mlmodelc");
        std::ofstream(folder / "encoder_flops.txt") << flops;
        stamp(folder, "streaming_encoder.mlmodelc", 1);
    } else {
        std::ifstream(folder / "encoder_flops.txt") >> flops;
    }
    if (!current(folder, "decoder.mlmodelc", 1)) {
        writeDecoder(folder / "decoder.mlmodelc", 1026, 1);
        markCompiled(folder / "decoder.mlmodelc");
        stamp(folder, "decoder.mlmodelc", 1);
    }
    if (!current(folder, "joint_decision.mlmodelc", 2)) {
        writeJoint(folder / "joint_decision.mlmodelc", kEouShape.D, 1027, 1026, {1024, 1025}, false);
        stamp(folder, "joint_decision.mlmodelc", 2);
    }
    writePieces(folder / "vocab.json", {{1024, "<EOU>"}, {1025, "<EOB>"}});
    return flops;
}

UnifiedFamilyFlops prepareUnifiedFamily(const fs::path& folder, const fs::path& batchFolder, int streamingMelFrames) {
    fs::create_directories(folder);
    UnifiedFamilyFlops flops;
    std::ifstream(batchFolder / "encoder_flops.txt") >> flops.offline;
    // The offline encoder is the batch family's (same inputs, outputs and weights).
    const fs::path offline = folder / "parakeet_unified_encoder.mlmodelc";
    if (!fs::exists(offline)) fs::create_directory_symlink(fs::absolute(batchFolder / "Encoder.mlmodelc"), offline);
    markCompiled(batchFolder / "Encoder.mlmodelc");
    const std::string streaming = "parakeet_unified_encoder_streaming_70_7_1.mlmodelc";
    if (!current(folder, streaming, 1) || !fs::exists(folder / "streaming_flops.txt")) {
        std::fprintf(stderr, "writing random-weight unified streaming encoder to %s\n", folder.c_str());
        flops.streaming = writeUnifiedStreamingEncoder(folder / streaming, streamingMelFrames);
        std::ofstream(folder / "streaming_flops.txt") << flops.streaming;
        stamp(folder, streaming, 1);
    } else {
        std::ifstream(folder / "streaming_flops.txt") >> flops.streaming;
    }
    if (!current(folder, "parakeet_unified_decoder.mlmodelc", 1)) {
        writeDecoder(folder / "parakeet_unified_decoder.mlmodelc", 1024, 2);
        markCompiled(folder / "parakeet_unified_decoder.mlmodelc");
        stamp(folder, "parakeet_unified_decoder.mlmodelc", 1);
    }
    if (!current(folder, "parakeet_unified_joint_decision_single_step.mlmodelc", 2)) {
        writeJoint(folder / "parakeet_unified_joint_decision_single_step.mlmodelc", defaultAsrShape.D, 1025, 1024, {}, true);
        stamp(folder, "parakeet_unified_joint_decision_single_step.mlmodelc", 2);
    }
    writePieces(folder / "vocab.json", {});
    std::ofstream(folder / "metadata.json") << R"({"model": "random weights of the unified 0.6B shapes"})";
    return flops;
}

} // namespace benchmodels
