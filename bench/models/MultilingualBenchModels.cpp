#include "MultilingualBenchModels.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <nlohmann/json.hpp>
#include "BenchModels.hpp"
#include "Support/MLProgramWriter.hpp"

using quill::testing::MLProgramWriter;
namespace fs = std::filesystem;

namespace benchmodels {

extern std::mt19937 rng;  // the writers' shared generator (BenchModels.cpp)

namespace {

constexpr int L = kMultilingualLayers, D = kMultilingualWidth, FF = 4096, heads = 8, P = 640, H = 640,
              V = kMultilingualIds, K = kMultilingualBatchK;
constexpr int kAttentionCache = 56, kConvCache = 8, kConvKernel = 9, kPreEncode = 9, kPrompts = 128;
// Of n normal logits of one spread s, the largest stays below 4.14 s in four draws out of five when
// n = 13,087; the blank logit is that multiple of the spread of the others at the same step.
constexpr double kBlankQuantile = 4.14;
constexpr int kGeneration = 1;

std::string dims(const std::vector<int64_t>& d) {
    std::string s = "[";
    for (size_t i = 0; i < d.size(); ++i) s += (i ? ", " : "") + std::to_string(d[i]);
    return s + "]";
}
std::string f32(const std::vector<int64_t>& d) { return "tensor<fp32, " + dims(d) + ">"; }
std::string i32s(const std::vector<int64_t>& v) { return "tensor<int32, [" + std::to_string(v.size()) + "]>(" + dims(v) + ")"; }

// A program under construction: statements, fp16 weight blobs and fresh names.
struct Program {
    MLProgramWriter w;
    std::string body;
    int next = 0;
    std::string fresh() { return "v" + std::to_string(next++); }
    std::string put(const std::string& type, const std::string& call) {
        auto name = fresh();
        body += "        " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
        return name;
    }
    void named(const std::string& type, const std::string& name, const std::string& call) {
        body += "        " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
    }
    std::string weight(const std::vector<int64_t>& shape, const std::vector<float>& values) {
        auto name = "w" + std::to_string(next++);
        body += w.constBlob(name, "fp16", shape, values);
        return name;
    }
    std::string zeros(int n) { return weight({n}, std::vector<float>(size_t(n), 0.0f)); }
    // x [1, rows, in] -> [1, rows, out] with weights [out, in].
    std::string linear(const std::string& x, int rows, int in, int out, const std::vector<float>& weights) {
        return put(f32({1, rows, out}), "linear(x = " + x + ", weight = " + weight({out, in}, weights) + ", bias = " + zeros(out) + ")");
    }
    std::string randomLinear(const std::string& x, int rows, int in, int out, float gain = 1.0f) {
        return linear(x, rows, in, out, randomWeights(size_t(out) * size_t(in), in, gain));
    }
    std::string norm(const std::string& x, int rows) {
        auto g = fresh();
        body += MLProgramWriter::constInline(g + "g", "fp32", {D}, std::vector<double>(D, 1.0));
        body += MLProgramWriter::constInline(g + "b", "fp32", {D}, std::vector<double>(D, 0.0));
        return put(f32({1, rows, D}), "layer_norm(x = " + x + ", axes = " + i32s({-1}) + ", gamma = " + g + "g, beta = " + g +
                                          "b, epsilon = fp32(1e-5))");
    }
    std::string add(const std::string& a, const std::string& b, const std::vector<int64_t>& shape) {
        return put(f32(shape), "add(x = " + a + ", y = " + b + ")");
    }
};

// The weights every decode model shares, drawn once.
struct DecodeWeights {
    std::vector<float> embedding, lstm[2][2], projection, predictionProjection, output;
};

DecodeWeights& decodeWeights() {
    static DecodeWeights w = [] {
        std::mt19937 seeded(7);
        DecodeWeights d;
        auto draw = [&](size_t n, int fanIn, float gain) {
            std::normal_distribution<float> dist(0.0f, gain / std::sqrt(float(fanIn)));
            std::vector<float> v(n);
            for (auto& x : v) x = dist(seeded);
            return v;
        };
        d.embedding = draw(size_t(V) * H, 1, 1.0f);
        for (auto& layer : d.lstm)
            for (auto& m : layer) m = draw(size_t(4 * H) * H, H, 3.0f);
        d.projection = draw(size_t(P) * D, D, 1.0f);
        d.predictionProjection = draw(size_t(P) * H, H, 1.0f);
        d.output = draw(size_t(V - 1) * P, P, 1.0f);
        return d;
    }();
    return w;
}

// One cache-aware conformer layer over T new frames: macaron feed-forward halves, attention over the
// 56 cached frames and the new ones, a depthwise convolution continuing the 8 cached frames.
std::string cacheAwareLayer(Program& p, const std::string& x, int T, int layer, const std::string& channelCache,
                            const std::string& timeCache, std::string& channelOut, std::string& timeOut) {
    const std::vector<int64_t> seq{1, T, D};
    auto feedForward = [&](const std::string& in) {
        auto h = p.put(f32({1, T, FF}), "silu(x = " + p.randomLinear(p.norm(in, T), T, D, FF) + ")");
        auto half = p.put(f32(seq), "mul(x = " + p.randomLinear(h, T, FF, D) + ", y = fp32(0.5))");
        return p.add(in, half, seq);
    };
    std::string y = feedForward(x);

    // Attention: keys and values over the cached frames and the new ones.
    const int S = kAttentionCache + T, dh = D / heads;
    auto n1 = p.norm(y, T);
    auto cached = p.put(f32({1, 1, kAttentionCache, D}), "slice_by_index(x = " + channelCache + ", begin = " + i32s({0, layer, 0, 0}) +
                                                              ", end = " + i32s({1, layer + 1, kAttentionCache, D}) + ")");
    auto cached3 = p.put(f32({1, kAttentionCache, D}), "reshape(x = " + cached + ", shape = " + i32s({1, kAttentionCache, D}) + ")");
    auto context = p.put(f32({1, S, D}), "concat(values = (" + cached3 + ", " + n1 + "), axis = int32(1))");
    auto keep = p.put(f32({1, kAttentionCache, D}), "slice_by_index(x = " + context + ", begin = " + i32s({0, T, 0}) +
                                                        ", end = " + i32s({1, S, D}) + ")");
    channelOut = p.put(f32({1, 1, kAttentionCache, D}), "reshape(x = " + keep + ", shape = " + i32s({1, 1, kAttentionCache, D}) + ")");
    auto split = [&](const std::string& v, int rows) {
        auto r = p.put(f32({1, rows, heads, dh}), "reshape(x = " + v + ", shape = " + i32s({1, rows, heads, dh}) + ")");
        return p.put(f32({1, heads, rows, dh}), "transpose(x = " + r + ", perm = " + i32s({0, 2, 1, 3}) + ")");
    };
    auto q = split(p.randomLinear(n1, T, D, D), T);
    auto k = split(p.randomLinear(context, S, D, D), S);
    auto v = split(p.randomLinear(context, S, D, D), S);
    auto a = p.put(f32({1, heads, T, dh}), "scaled_dot_product_attention(query = " + q + ", key = " + k + ", value = " + v + ")");
    auto at = p.put(f32({1, T, heads, dh}), "transpose(x = " + a + ", perm = " + i32s({0, 2, 1, 3}) + ")");
    auto merged = p.put(f32(seq), "reshape(x = " + at + ", shape = " + i32s(seq) + ")");
    y = p.add(y, p.randomLinear(merged, T, D, D, 0.25f), seq);

    // Convolution: gated pointwise, then depthwise over the cached frames and the new ones.
    auto pw = p.randomLinear(p.norm(y, T), T, D, 2 * D);
    auto ga = p.fresh(), gb = p.fresh();
    p.body += "        (" + f32(seq) + " " + ga + ", " + f32(seq) + " " + gb + ") = split(x = " + pw +
              ", num_splits = int32(2), axis = int32(-1))[name = string(\"" + ga + "\")];\n";
    auto gated = p.put(f32(seq), "mul(x = " + ga + ", y = " + p.put(f32(seq), "sigmoid(x = " + gb + ")") + ")");
    auto channels = p.put(f32({1, D, T}), "transpose(x = " + gated + ", perm = " + i32s({0, 2, 1}) + ")");
    auto past = p.put(f32({1, 1, D, kConvCache}), "slice_by_index(x = " + timeCache + ", begin = " + i32s({0, layer, 0, 0}) +
                                                      ", end = " + i32s({1, layer + 1, D, kConvCache}) + ")");
    auto past3 = p.put(f32({1, D, kConvCache}), "reshape(x = " + past + ", shape = " + i32s({1, D, kConvCache}) + ")");
    auto stream = p.put(f32({1, D, kConvCache + T}), "concat(values = (" + past3 + ", " + channels + "), axis = int32(2))");
    auto tail = p.put(f32({1, D, kConvCache}), "slice_by_index(x = " + stream + ", begin = " + i32s({0, 0, T}) +
                                                  ", end = " + i32s({1, D, kConvCache + T}) + ")");
    timeOut = p.put(f32({1, 1, D, kConvCache}), "reshape(x = " + tail + ", shape = " + i32s({1, 1, D, kConvCache}) + ")");
    auto depthwise = p.weight({D, 1, kConvKernel}, randomWeights(size_t(D) * kConvKernel, kConvKernel));
    auto conv = p.put(f32({1, D, T}), "conv(x = " + stream + ", weight = " + depthwise + ", strides = " + i32s({1}) +
                                          ", pad_type = string(\"valid\"), dilations = " + i32s({1}) + ", groups = int32(" +
                                          std::to_string(D) + "))");
    auto back = p.put(f32(seq), "transpose(x = " + p.put(f32({1, D, T}), "silu(x = " + conv + ")") + ", perm = " + i32s({0, 2, 1}) + ")");
    y = p.add(y, p.randomLinear(back, T, D, D, 0.5f), seq);
    return p.norm(feedForward(y), T);
}

// `prompted`: the multilingual encoder's language prompt input; the English one has none.
void writeEncoder(const fs::path& target, int chunk, bool prompted = true) {
    rng.seed(11);  // the same layers at every chunk length
    Program p;
    const int T = chunk / 8, total = chunk + kPreEncode;
    // Subsampling: each 80 ms of log-mel frames (8 x 128 values) to one frame of the model's width.
    auto own = p.put(f32({1, 128, chunk}), "slice_by_index(x = mel, begin = " + i32s({0, 0, kPreEncode}) + ", end = " +
                                                i32s({1, 128, total}) + ")");
    auto grouped = p.put(f32({1, 128, T, 8}), "reshape(x = " + own + ", shape = " + i32s({1, 128, T, 8}) + ")");
    auto frames = p.put(f32({1, T, 128, 8}), "transpose(x = " + grouped + ", perm = " + i32s({0, 2, 1, 3}) + ")");
    auto flat = p.put(f32({1, T, 1024}), "reshape(x = " + frames + ", shape = " + i32s({1, T, 1024}) + ")");
    std::string x = p.randomLinear(flat, T, 1024, D, 1.0f);
    // The language prompt as a learned offset of every frame.
    auto prompts = p.weight({kPrompts, D}, randomWeights(size_t(kPrompts) * D, 1, 0.1f));
    if (prompted) {
        auto prompt = p.put(f32({1, D}), "gather(x = " + prompts + ", indices = prompt_id, axis = int32(0))");
        x = p.add(x, p.put(f32({1, 1, D}), "reshape(x = " + prompt + ", shape = " + i32s({1, 1, D}) + ")"), {1, T, D});
    }
    std::string channelOuts, timeOuts;
    for (int layer = 0; layer < L; ++layer) {
        std::string c, t;
        x = cacheAwareLayer(p, x, T, layer, "cache_channel", "cache_time", c, t);
        channelOuts += (layer ? ", " : "") + c;
        timeOuts += (layer ? ", " : "") + t;
    }
    p.named(f32({1, L, kAttentionCache, D}), "cache_channel_out", "concat(values = (" + channelOuts + "), axis = int32(1))");
    p.named(f32({1, L, D, kConvCache}), "cache_time_out", "concat(values = (" + timeOuts + "), axis = int32(1))");
    p.named("tensor<int32, [1]>", "cache_len_out", "add(x = cache_len, y = int32(" + std::to_string(T) + "))");
    p.named(f32({1, D, T}), "encoded", "transpose(x = " + x + ", perm = " + i32s({0, 2, 1}) + ")");
    p.named(f32({1, T, P}), "encoder_proj", "linear(x = " + x + ", weight = " + p.weight({P, D}, decodeWeights().projection) +
                                                ", bias = " + p.zeros(P) + ")");
    p.w.setProgram(MLProgramWriter::program(
        f32({1, 128, total}) + " mel, tensor<int32, [1]> mel_length, " + f32({1, L, kAttentionCache, D}) + " cache_channel, " +
            f32({1, L, D, kConvCache}) + " cache_time, tensor<int32, [1]> cache_len" +
            (prompted ? ", tensor<int32, [1]> prompt_id" : ""),
        p.body, "encoded, encoder_proj, cache_channel_out, cache_time_out, cache_len_out"));
    p.w.write(target);
}

// The prediction network: token -> "dout" [1, 1, H], "h_out", "c_out".
void decoderBody(Program& p) {
    const auto& w = decodeWeights();
    auto table = p.weight({V, H}, w.embedding);
    auto id = p.put("tensor<int32, [1]>", "reshape(x = token, shape = " + i32s({1}) + ")");
    auto embedded = p.put(f32({1, H}), "gather(x = " + table + ", indices = " + id + ", axis = int32(0))");
    std::string x = p.put(f32({1, 1, H}), "reshape(x = " + embedded + ", shape = " + i32s({1, 1, H}) + ")");
    std::string hs, cs;
    for (int l = 0; l < 2; ++l) {
        auto slice = [&](const std::string& state) {
            return p.put(f32({1, H}), "slice_by_index(x = " + state + ", begin = " + i32s({l, 0, 0}) + ", end = " + i32s({l + 1, 1, H}) +
                                          ", squeeze_mask = tensor<bool, [3]>([true, false, false]))");
        };
        auto h = slice("h_in"), c = slice("c_in");
        auto wih = p.weight({4 * H, H}, w.lstm[l][0]), whh = p.weight({4 * H, H}, w.lstm[l][1]);
        auto bias = p.zeros(4 * H);
        auto y = p.fresh(), ho = p.fresh(), co = p.fresh();
        p.body += "        (" + f32({1, 1, H}) + " " + y + ", " + f32({1, H}) + " " + ho + ", " + f32({1, H}) + " " + co +
                  ") = lstm(x = " + x + ", initial_h = " + h + ", initial_c = " + c + ", weight_ih = " + wih + ", weight_hh = " +
                  whh + ", bias = " + bias + ", direction = string(\"forward\"), output_sequence = bool(true), "
                  "recurrent_activation = string(\"sigmoid\"), cell_activation = string(\"tanh\"), activation = "
                  "string(\"tanh\"))[name = string(\"" + y + "\")];\n";
        x = y;
        hs += (l ? ", " : "") + ho;
        cs += (l ? ", " : "") + co;
    }
    p.named(f32({1, 1, H}), "dout", "identity(x = " + x + ")");
    auto hstack = p.put(f32({2, H}), "stack(values = (" + hs + "), axis = int32(0))");
    auto cstack = p.put(f32({2, H}), "stack(values = (" + cs + "), axis = int32(0))");
    p.named(f32({2, 1, H}), "h_out", "reshape(x = " + hstack + ", shape = " + i32s({2, 1, H}) + ")");
    p.named(f32({2, 1, H}), "c_out", "reshape(x = " + cstack + ", shape = " + i32s({2, 1, H}) + ")");
}

// Logits [1, rows, 1, V] of projected frames `e` [1, rows, P] against the prediction `d` [1, 1, H]: the
// ids' logits from relu(e + W d), blank last at kBlankQuantile times their spread at that step.
void jointBody(Program& p, const std::string& e, int rows, const std::string& d, const std::string& out) {
    const auto& w = decodeWeights();
    auto dp = p.linear(d, 1, H, P, w.predictionProjection);
    auto sum = p.add(e, dp, {1, rows, P});
    auto hidden = p.put(f32({1, rows, P}), "relu(x = " + sum + ")");
    auto ids = p.linear(hidden, rows, P, V - 1, w.output);
    // The spread of W h over ids for random W of variance 1/P is |h| / sqrt(P).
    auto length = p.put(f32({1, rows, 1}), "reduce_l2_norm(x = " + hidden + ", axes = " + i32s({-1}) + ", keep_dims = bool(true))");
    auto blank = p.put(f32({1, rows, 1}), "mul(x = " + length + ", y = fp32(" + std::to_string(kBlankQuantile / std::sqrt(double(P))) + "))");
    auto all = p.put(f32({1, rows, V}), "concat(values = (" + ids + ", " + blank + "), axis = int32(2))");
    p.named(f32({1, rows, 1, V}), out, "reshape(x = " + all + ", shape = " + i32s({1, rows, 1, V}) + ")");
}

// The bare joint's own projection of a raw encoder frame [1, D, 1] to [1, 1, P].
std::string projectFrame(Program& p) {
    auto frame = p.put(f32({1, 1, D}), "transpose(x = encoder, perm = " + i32s({0, 2, 1}) + ")");
    return p.linear(frame, 1, D, P, decodeWeights().projection);
}

const std::string kDecoderParams = "tensor<int32, [1, 1]> token, tensor<int32, [1]> token_length, " + f32({2, 1, H}) +
                                   " h_in, " + f32({2, 1, H}) + " c_in";

void writeDecodeModel(const std::string& name, const fs::path& folder) {
    Program p;
    std::string params, outputs;
    if (name == "decoder") {
        decoderBody(p);
        p.named(f32({1, H, 1}), "decoder_out", "transpose(x = dout, perm = " + i32s({0, 2, 1}) + ")");
        params = kDecoderParams;
        outputs = "decoder_out, h_out, c_out";
    } else if (name == "joint") {
        auto d = p.put(f32({1, 1, H}), "transpose(x = decoder, perm = " + i32s({0, 2, 1}) + ")");
        jointBody(p, projectFrame(p), 1, d, "logits");
        params = f32({1, D, 1}) + " encoder, " + f32({1, H, 1}) + " decoder";
        outputs = "logits";
    } else if (name == "joint_noencproj_batched") {
        auto d = p.put(f32({1, 1, H}), "transpose(x = decoder, perm = " + i32s({0, 2, 1}) + ")");
        jointBody(p, "encoder_proj", K, d, "logits");
        params = f32({1, K, P}) + " encoder_proj, " + f32({1, H, 1}) + " decoder";
        outputs = "logits";
    } else {  // the fused forms
        decoderBody(p);
        const bool projected = name == "decoder_joint_noencproj";
        jointBody(p, projected ? "encoder_proj" : projectFrame(p), 1, "dout", "logits");
        params = kDecoderParams + ", " + (projected ? f32({1, 1, P}) + " encoder_proj" : f32({1, D, 1}) + " encoder");
        outputs = "logits, h_out, c_out";
        if (name == "decoder_joint_argmax") {
            auto flat = p.put(f32({V}), "reshape(x = logits, shape = " + i32s({V}) + ")");
            p.named("tensor<int32, [1]>", "token_id", "reduce_argmax(x = " + flat + ", axis = int32(0), keep_dims = bool(true))");
            outputs = "token_id, h_out, c_out";
        }
    }
    p.w.setProgram(MLProgramWriter::program(params, p.body, outputs));
    p.w.write(folder / (name + ".mlmodelc"));
    std::ofstream(folder / (name + ".mlmodelc") / "coremldata.bin") << "bench";
}

void writeTokenFiles(const fs::path& folder, int chunk) {
    static const char* tags[] = {"<en-US>", "<de-DE>", "<fr-FR>", "<es-US>", "<it-IT>", "<pt-BR>", "<ja-JP>", "<zh-CN>"};
    nlohmann::json pieces = nlohmann::json::object();
    pieces["0"] = "<unk>";
    std::vector<int> tagIds;
    for (int i = 0; i < 8; ++i) {
        pieces[std::to_string(i + 1)] = tags[i];
        tagIds.push_back(i + 1);
    }
    for (int id = 9; id < V - 1; ++id) pieces[std::to_string(id)] = (id % 3 ? "\u2581w" : "s") + std::to_string(id);
    pieces[std::to_string(V - 1)] = "<blank>";
    std::ofstream(folder / "tokenizer.json") << pieces.dump();
    nlohmann::json prompts = {{"auto", 0}, {"en-US", 1}, {"de-DE", 2}, {"fr-FR", 3}};
    nlohmann::json metadata = {{"chunk_mel_frames", chunk},
                               {"sample_rate", 16000},
                               {"mel_features", 128},
                               {"chunk_ms", chunk * 10},
                               {"pre_encode_cache", kPreEncode},
                               {"total_mel_frames", chunk + kPreEncode},
                               {"vocab_size", V - 1},
                               {"blank_idx", V - 1},
                               {"encoder_dim", D},
                               {"decoder_hidden", H},
                               {"decoder_layers", 2},
                               {"cache_channel_shape", {1, L, kAttentionCache, D}},
                               {"cache_time_shape", {1, L, D, kConvCache}},
                               {"num_prompts", kPrompts},
                               {"default_prompt_id", 0},
                               {"prompt_dictionary", prompts},
                               {"lang_tag_token_ids", tagIds}};
    std::ofstream(folder / "metadata.json") << metadata.dump();
}

}  // namespace

void prepareMultilingualVariant(const fs::path& folder, int chunkMelFrames) {
    fs::create_directories(folder);
    int stamp = -1;
    std::ifstream(folder / "generation") >> stamp;
    if (stamp == kGeneration && fs::exists(folder / "encoder.mlmodelc" / "model.mil")) return;
    std::fprintf(stderr, "writing the random-weight multilingual variant to %s\n", folder.c_str());
    writeEncoder(folder / "encoder.mlmodelc", chunkMelFrames);
    std::ofstream(folder / "encoder.mlmodelc" / "coremldata.bin") << "bench";
    for (const char* name : {"decoder", "joint", "decoder_joint", "decoder_joint_argmax", "decoder_joint_noencproj",
                             "joint_noencproj_batched"})
        writeDecodeModel(name, folder);
    writeTokenFiles(folder, chunkMelFrames);
    std::ofstream(folder / "generation") << kGeneration;
}

void prepareEnglishStreamingVariant(const fs::path& folder, int chunkMelFrames) {
    fs::create_directories(folder);
    int stamp = -1;
    std::ifstream(folder / "generation") >> stamp;
    const fs::path encoder = folder / "encoder" / "encoder_int8.mlmodelc";
    if (stamp == kGeneration && fs::exists(encoder / "model.mil")) return;
    std::fprintf(stderr, "writing the random-weight English streaming variant to %s\n", folder.c_str());
    fs::create_directories(folder / "encoder");
    writeEncoder(encoder, chunkMelFrames, false);
    std::ofstream(encoder / "coremldata.bin") << "bench";
    for (const char* name : {"decoder", "joint", "decoder_joint"}) writeDecodeModel(name, folder);
    writeTokenFiles(folder, chunkMelFrames);
    std::ofstream(folder / "generation") << kGeneration;
}

fs::path multilingualPathView(const fs::path& variant, const fs::path& view, const std::vector<std::string>& models) {
    fs::remove_all(view);
    fs::create_directories(view);
    for (const std::string file : {"metadata.json", "tokenizer.json"}) fs::create_symlink(fs::absolute(variant / file), view / file);
    fs::create_directory_symlink(fs::absolute(variant / "encoder.mlmodelc"), view / "encoder.mlmodelc");
    for (const auto& model : models)
        fs::create_directory_symlink(fs::absolute(variant / (model + ".mlmodelc")), view / (model + ".mlmodelc"));
    return view;
}

} // namespace benchmodels
