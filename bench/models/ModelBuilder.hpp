#pragma once
// The program builder the random-weight model writers share: layers of the real models' shapes written
// as ML Program text with random fp16 weights, counting the FLOPs of their products.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "BenchModels.hpp"
#include "Support/MLProgramWriter.hpp"

namespace benchmodels {

// Each model writer seeds it, so that a model's weights do not depend on which others were cached.
extern std::mt19937 rng;

// Random attention over a stack this deep drives every frame to the same vector (each layer adds the
// frames' common part to all of them, which sharpens the next layer's attention on the same frames), so
// the residual branches that mix frames are damped; the products and their cost are unchanged.
inline constexpr float kAttentionOutGain = 0.25f, kConvOutGain = 0.5f;

std::string shape(std::initializer_list<int64_t> dims);
std::string f32(std::initializer_list<int64_t> dims);
std::string ints(std::initializer_list<int64_t> v);
std::string op(const std::string& type, const std::string& name, const std::string& call);

using quill::testing::MLProgramWriter;

struct Builder {
    explicit Builder(EncoderShape shape = defaultAsrShape) : sh(shape) {}
    EncoderShape sh;
    MLProgramWriter w;
    std::string body;
    double flops = 0;  // multiply-adds times two, per window
    int n = 0;
    std::string label(char prefix) {
        std::string s(1, prefix);
        s += std::to_string(n++);
        return s;
    }
    std::string tmp() { return label('v'); }
    std::string weight(std::initializer_list<int64_t> dims, int fanIn, float gain = 1.0f) {
        size_t count = 1;
        for (auto d : dims) count *= size_t(d);
        return blob(dims, randomWeights(count, fanIn, gain));
    }
    std::string blob(std::initializer_list<int64_t> dims, const std::vector<float>& values) {
        std::string name = label('w');
        body += w.constBlob(name, "fp16", std::vector<int64_t>(dims), values);
        return name;
    }
    std::string zeros(std::initializer_list<int64_t> dims) {
        size_t count = 1;
        for (auto d : dims) count *= size_t(d);
        std::string name = label('b');
        body += w.constBlob(name, "fp16", std::vector<int64_t>(dims), std::vector<float>(count, 0.0f));
        return name;
    }
    // x [1, T, in] -> [1, T, out]
    std::string linear(const std::string& x, int rows, int in, int out, float gain = 1.0f) {
        auto wt = weight({out, in}, in, gain);
        auto b = zeros({out});
        auto y = tmp();
        body += op(f32({1, rows, out}), y, "linear(x = " + x + ", weight = " + wt + ", bias = " + b + ")");
        flops += 2.0 * rows * in * out;
        return y;
    }
    std::string unary(const std::string& fn, const std::string& x, const std::string& type) {
        auto y = tmp();
        body += op(type, y, fn + "(x = " + x + ")");
        return y;
    }
    std::string binary(const std::string& fn, const std::string& a, const std::string& b, const std::string& type) {
        auto y = tmp();
        body += op(type, y, fn + "(x = " + a + ", y = " + b + ")");
        return y;
    }
    std::string layerNorm(const std::string& x, int rows = -1) {
        if (rows < 0) rows = sh.T;
        auto g = tmp();
        body += MLProgramWriter::constInline(g + "g", "fp32", {sh.D}, std::vector<double>(sh.D, 1.0));
        body += MLProgramWriter::constInline(g + "b", "fp32", {sh.D}, std::vector<double>(sh.D, 0.0));
        auto y = tmp();
        body += op(f32({1, rows, sh.D}), y,
                   "layer_norm(x = " + x + ", axes = " + ints({-1}) + ", gamma = " + g + "g, beta = " + g +
                       "b, epsilon = fp32(1e-5))");
        return y;
    }
    std::string feedForward(const std::string& x) {
        auto h = linear(layerNorm(x), sh.T, sh.D, sh.FF);
        auto a = unary("silu", h, f32({1, sh.T, sh.FF}));
        auto o = linear(a, sh.T, sh.FF, sh.D);
        auto half = binary("mul", o, "fp32(0.5)", f32({1, sh.T, sh.D}));
        return binary("add", x, half, f32({1, sh.T, sh.D}));
    }
    std::string attention(const std::string& x) {
        const int dh = sh.D / sh.heads;
        auto n1 = layerNorm(x);
        auto heads = [&](const std::string& v) {
            auto r = tmp();
            body += op(f32({1, sh.T, sh.heads, dh}), r, "reshape(x = " + v + ", shape = " + ints({1, sh.T, sh.heads, dh}) + ")");
            auto t = tmp();
            body += op(f32({1, sh.heads, sh.T, dh}), t, "transpose(x = " + r + ", perm = " + ints({0, 2, 1, 3}) + ")");
            return t;
        };
        auto q = heads(linear(n1, sh.T, sh.D, sh.D)), k = heads(linear(n1, sh.T, sh.D, sh.D)), v = heads(linear(n1, sh.T, sh.D, sh.D));
        auto a = tmp();
        body += op(f32({1, sh.heads, sh.T, dh}), a, "scaled_dot_product_attention(query = " + q + ", key = " + k + ", value = " + v + ")");
        flops += 2.0 * 2.0 * sh.heads * double(sh.T) * sh.T * dh;
        auto t = tmp();
        body += op(f32({1, sh.T, sh.heads, dh}), t, "transpose(x = " + a + ", perm = " + ints({0, 2, 1, 3}) + ")");
        auto m = tmp();
        body += op(f32({1, sh.T, sh.D}), m, "reshape(x = " + t + ", shape = " + ints({1, sh.T, sh.D}) + ")");
        return binary("add", x, linear(m, sh.T, sh.D, sh.D, kAttentionOutGain), f32({1, sh.T, sh.D}));
    }
    std::string convolution(const std::string& x) {
        auto p = linear(layerNorm(x), sh.T, sh.D, 2 * sh.D);
        auto a = tmp(), b = tmp();
        body += "        (" + f32({1, sh.T, sh.D}) + " " + a + ", " + f32({1, sh.T, sh.D}) + " " + b + ") = split(x = " + p +
                ", num_splits = int32(2), axis = int32(-1))[name = string(\"" + a + "\")];\n";
        auto g = binary("mul", a, unary("sigmoid", b, f32({1, sh.T, sh.D})), f32({1, sh.T, sh.D}));
        auto ct = tmp();
        body += op(f32({1, sh.D, sh.T}), ct, "transpose(x = " + g + ", perm = " + ints({0, 2, 1}) + ")");
        auto dw = weight({sh.D, 1, sh.convK}, sh.convK);
        auto c = tmp();
        body += op(f32({1, sh.D, sh.T}), c,
                   "conv(x = " + ct + ", weight = " + dw + ", strides = " + ints({1}) +
                       ", pad_type = string(\"custom\"), pad = " + ints({sh.convK / 2, sh.convK / 2}) + ", dilations = " +
                       ints({1}) + ", groups = int32(" + std::to_string(sh.D) + "))");
        flops += 2.0 * sh.D * sh.T * sh.convK;
        auto s = unary("silu", c, f32({1, sh.D, sh.T}));
        auto back = tmp();
        body += op(f32({1, sh.T, sh.D}), back, "transpose(x = " + s + ", perm = " + ints({0, 2, 1}) + ")");
        return binary("add", x, linear(back, sh.T, sh.D, sh.D, kConvOutGain), f32({1, sh.T, sh.D}));
    }
};

// A 15 s mel front end: "<audio>" [1, 240000] and "audio_length" -> "<features>" [1, 128, 1501] and
// "<length>" (frames of the audio), written to folder / file. `reflect` centres the frames on a
// reflect-padded signal.
struct FrontEnd {
    std::string file, audio, features;
    bool reflect = false;
    std::string length = "mel_length";
};
void writeFrontEnd(const std::filesystem::path& folder, const FrontEnd& f);
// Word pieces that read like text, `size` of them.
std::vector<std::string> makeVocabulary(int size);
// 8x subsampling (three stride-2 convolutions over time and frequency, then a projection to the width)
// of a mel-major [1, 128, melFrames] input; sets b.sh.T to the frames out and returns [1, T, D].
std::string subsample(Builder& b, const std::string& mel, int melFrames);
// The conformer layers over b.sh.T rows of [1, T, D].
std::string conformerLayers(Builder& b, std::string x);
// A two-layer-or-one LSTM prediction network: "targets", "target_length", "h_in"/"c_in" [layers, 1, 640]
// -> "decoder" [1, 640, 1], "h_out", "c_out", over `vocabulary` pieces and the blank.
void writeDecoder(const std::filesystem::path& model, int vocabulary, int layers);
// Cached models: whether `model` in `folder` was written by the writer's current generation.
bool current(const std::filesystem::path& folder, const std::string& model, int generation);
void stamp(const std::filesystem::path& folder, const std::string& model, int generation);

} // namespace benchmodels
