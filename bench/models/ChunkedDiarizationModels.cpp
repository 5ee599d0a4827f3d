// The chunked diarizer's segmentation and embedding networks at their real sizes, with random weights.
#include "ChunkedDiarizationModels.hpp"

#include <cstdio>
#include <fstream>

#include "ModelBuilder.hpp"

namespace fs = std::filesystem;

namespace benchmodels {

namespace {

constexpr int kGeneration = 1;
constexpr int kSamples = 160000, kFrames = 589, kClasses = 7, kHidden = 128;
constexpr int kMelBands = 80, kFft = 400, kHop = 160, kBins = 201, kMelFrames = (kSamples - kFft) / kHop + 1;  // 998


std::string conv1d(Builder& b, const std::string& x, int batch, int cin, int cout, int k, int stride, int tIn, int& tOut) {
    tOut = (tIn - k) / stride + 1;
    auto wt = b.weight({cout, cin, k}, cin * k);
    auto y = b.tmp();
    b.body += op(f32({batch, cout, tOut}), y,
                 "conv(x = " + x + ", weight = " + wt + ", strides = " + ints({stride}) + ", pad_type = string(\"valid\"), dilations = " +
                     ints({1}) + ", groups = int32(1))");
    b.flops += 2.0 * batch * cout * cin * k * tOut;
    return y;
}

std::string maxPool3(Builder& b, const std::string& x, int channels, int& t) {
    t /= 3;
    auto y = b.tmp();
    b.body += op(f32({1, channels, t}), y,
                 "max_pool(x = " + x + ", kernel_sizes = " + ints({3}) + ", strides = " + ints({3}) +
                     ", pad_type = string(\"valid\"), pad = " + ints({0, 0}) + ", ceil_mode = bool(false))");
    return y;
}

std::string leaky(Builder& b, const std::string& x, const std::string& type) {
    auto y = b.tmp();
    b.body += op(type, y, "leaky_relu(x = " + x + ", alpha = fp32(0.01))");
    return y;
}

void writeSegmentation(const fs::path& model) {
    rng.seed(63);
    Builder b;
    int t = 0;
    auto x = conv1d(b, "audio", 1, 1, 80, 251, 10, kSamples, t);  // 15975
    x = b.unary("abs", x, f32({1, 80, t}));
    x = maxPool3(b, x, 80, t);                                    // 5325
    x = leaky(b, x, f32({1, 80, t}));
    x = conv1d(b, x, 1, 80, 60, 5, 1, t, t);                      // 5321
    x = maxPool3(b, x, 60, t);                                    // 1773
    x = leaky(b, x, f32({1, 60, t}));
    x = conv1d(b, x, 1, 60, 60, 5, 1, t, t);                      // 1769
    x = maxPool3(b, x, 60, t);                                    // 589
    x = leaky(b, x, f32({1, 60, t}));
    if (t != kFrames) std::fprintf(stderr, "segmentation front end gives %d frames\n", t);
    auto seq = b.tmp();
    b.body += op(f32({t, 1, 60}), seq, "transpose(x = " + x + ", perm = " + ints({2, 0, 1}) + ")");
    x = seq;
    int in = 60;
    for (int l = 0; l < 4; ++l) {
        auto wf = b.weight({4 * kHidden, in}, in), rf = b.weight({4 * kHidden, kHidden}, kHidden);
        auto wb = b.weight({4 * kHidden, in}, in), rb = b.weight({4 * kHidden, kHidden}, kHidden);
        auto bf = b.zeros({4 * kHidden}), bb = b.zeros({4 * kHidden});
        auto y = b.tmp(), h = b.tmp(), c = b.tmp();
        b.body += "        (" + f32({t, 1, 2 * kHidden}) + " " + y + ", " + f32({1, 2 * kHidden}) + " " + h + ", " +
                  f32({1, 2 * kHidden}) + " " + c + ") = lstm(x = " + x + ", weight_ih = " + wf + ", weight_hh = " + rf +
                  ", bias = " + bf + ", weight_ih_back = " + wb + ", weight_hh_back = " + rb + ", bias_back = " + bb +
                  ", direction = string(\"bidirectional\"), output_sequence = bool(true), recurrent_activation = "
                  "string(\"sigmoid\"), cell_activation = string(\"tanh\"), activation = string(\"tanh\"))[name = string(\"" +
                  y + "\")];\n";
        b.flops += 2.0 * 2 * t * 4 * kHidden * (in + kHidden);
        x = y;
        in = 2 * kHidden;
    }
    auto rows = b.tmp();
    b.body += op(f32({1, t, in}), rows, "reshape(x = " + x + ", shape = " + ints({1, t, in}) + ")");
    x = leaky(b, b.linear(rows, t, in, kHidden), f32({1, t, kHidden}));
    x = leaky(b, b.linear(x, t, kHidden, kHidden), f32({1, t, kHidden}));
    auto logits = b.linear(x, t, kHidden, kClasses);
    b.body += op(f32({1, t, kClasses}), "segments", "softmax(x = " + logits + ", axis = int32(-1))");
    b.w.setProgram(MLProgramWriter::program(f32({1, 1, kSamples}) + " audio", b.body, "segments"));
    b.w.write(model);
    std::ofstream(model / "coremldata.bin") << "compiled";
}

struct Conv2d {
    Builder& b;
    int batch;
    // x [batch, cin, f, t] -> [batch, cout, fOut, tOut], 3x3 (or 1x1) with padding k/2.
    std::string operator()(const std::string& x, int cin, int cout, int k, int stride, int f, int t, int& fOut, int& tOut) {
        const int pad = k / 2;
        fOut = (f + 2 * pad - k) / stride + 1;
        tOut = (t + 2 * pad - k) / stride + 1;
        auto wt = b.weight({cout, cin, k, k}, cin * k * k);
        auto bias = b.zeros({cout});
        auto y = b.tmp();
        b.body += op(f32({batch, cout, fOut, tOut}), y,
                     "conv(x = " + x + ", weight = " + wt + ", bias = " + bias + ", strides = " + ints({stride, stride}) +
                         ", pad_type = string(\"custom\"), pad = " + ints({pad, pad, pad, pad}) + ", dilations = " + ints({1, 1}) +
                         ", groups = int32(1))");
        b.flops += 2.0 * batch * cout * cin * k * k * fOut * tOut;
        return y;
    }
};

void writeEmbedding(const fs::path& model) {
    rng.seed(64);
    Builder b;
    constexpr int B = 3;
    // Log-mel: the frames' spectrum as a strided convolution with a (random) basis of the real size.
    b.body += op(f32({B, 1, kSamples}), "wave", "reshape(x = waveform, shape = " + ints({B, 1, kSamples}) + ")");
    int t = 0;
    auto spectrum = conv1d(b, "wave", B, 1, 2 * kBins, kFft, kHop, kSamples, t);
    auto power = b.unary("square", spectrum, f32({B, 2 * kBins, t}));
    std::vector<float> mel(size_t(kMelBands) * 2 * kBins);
    for (size_t i = 0; i < mel.size(); ++i) mel[i] = float((i * 2654435761u) % 1000) / 1000.0f + 0.001f;  // positive weights
    auto melW = b.blob({kMelBands, 2 * kBins}, mel);
    auto melOut = b.tmp();
    b.body += op(f32({B, kMelBands, t}), melOut, "matmul(x = " + melW + ", y = " + power + ")");
    b.flops += 2.0 * B * kMelBands * 2 * kBins * t;
    auto floored = b.binary("add", melOut, "fp32(0.000001)", f32({B, kMelBands, t}));
    auto logMel = b.unary("log", floored, f32({B, kMelBands, t}));
    auto image = b.tmp();
    b.body += op(f32({B, 1, kMelBands, t}), image, "reshape(x = " + logMel + ", shape = " + ints({B, 1, kMelBands, t}) + ")");

    Conv2d conv{b, B};
    int f = kMelBands, fo = 0, to = 0;
    auto x = b.unary("relu", conv(image, 1, 32, 3, 1, f, t, fo, to), f32({B, 32, fo, to}));
    int channels = 32;
    const int blocks[4] = {3, 4, 6, 3};
    for (int stage = 0; stage < 4; ++stage) {
        const int out = 32 << stage;
        for (int k = 0; k < blocks[stage]; ++k) {
            const int stride = (stage > 0 && k == 0) ? 2 : 1;
            int f1 = 0, t1 = 0, f2 = 0, t2 = 0;
            auto h = b.unary("relu", conv(x, channels, out, 3, stride, f, t, f1, t1), f32({B, out, f1, t1}));
            auto h2 = conv(h, out, out, 3, 1, f1, t1, f2, t2);
            std::string shortcut = x;
            if (stride != 1 || channels != out) shortcut = conv(x, channels, out, 1, stride, f, t, f2, t2);
            x = b.unary("relu", b.binary("add", h2, shortcut, f32({B, out, f2, t2})), f32({B, out, f2, t2}));
            f = f2;
            t = t2;
            channels = out;
        }
    }
    // Statistics pooling over time, weighted by the mask resampled from 589 frames to the map's columns.
    const int features = channels * f;
    auto flat = b.tmp();
    b.body += op(f32({B, features, t}), flat, "reshape(x = " + x + ", shape = " + ints({B, features, t}) + ")");
    std::vector<float> resample(size_t(kFrames) * t, 0.0f);
    for (int i = 0; i < kFrames; ++i) resample[size_t(i) * t + size_t(int64_t(i) * t / kFrames)] = 1.0f;
    auto resampleW = b.blob({kFrames, t}, resample);
    auto m = b.tmp();
    b.body += op(f32({B, t}), m, "matmul(x = mask, y = " + resampleW + ")");
    auto m3 = b.tmp();
    b.body += op(f32({B, t, 1}), m3, "reshape(x = " + m + ", shape = " + ints({B, t, 1}) + ")");
    auto total = b.tmp();
    b.body += op(f32({B, 1, 1}), total, "reduce_sum(x = " + m3 + ", axes = " + ints({1}) + ", keep_dims = bool(true))");
    auto safeTotal = b.binary("maximum", total, "fp32(0.000001)", f32({B, 1, 1}));
    auto sum1 = b.tmp(), sum2 = b.tmp();
    b.body += op(f32({B, features, 1}), sum1, "matmul(x = " + flat + ", y = " + m3 + ")");
    auto sq = b.unary("square", flat, f32({B, features, t}));
    b.body += op(f32({B, features, 1}), sum2, "matmul(x = " + sq + ", y = " + m3 + ")");
    auto mean = b.binary("real_div", sum1, safeTotal, f32({B, features, 1}));
    auto second = b.binary("real_div", sum2, safeTotal, f32({B, features, 1}));
    auto var = b.binary("sub", second, b.unary("square", mean, f32({B, features, 1})), f32({B, features, 1}));
    auto sd = b.unary("sqrt", b.binary("maximum", var, "fp32(0.00001)", f32({B, features, 1})), f32({B, features, 1}));
    auto stats = b.tmp();
    b.body += op(f32({B, 2 * features, 1}), stats, "concat(values = (" + mean + ", " + sd + "), axis = int32(1), interleave = bool(false))");
    auto pooled = b.tmp();
    b.body += op(f32({B, 2 * features}), pooled, "reshape(x = " + stats + ", shape = " + ints({B, 2 * features}) + ")");
    auto wOut = b.weight({256, 2 * features}, 2 * features);
    auto bOut = b.zeros({256});
    b.body += op(f32({B, 256}), "embedding", "linear(x = " + pooled + ", weight = " + wOut + ", bias = " + bOut + ")");
    b.flops += 2.0 * B * 256 * 2 * features;
    b.w.setProgram(MLProgramWriter::program(f32({B, kSamples}) + " waveform, " + f32({B, kFrames}) + " mask", b.body, "embedding"));
    b.w.write(model);
    std::ofstream(model / "coremldata.bin") << "compiled";
}

} // namespace

void prepareChunkedDiarizationModels(const fs::path& folder) {
    fs::create_directories(folder);
    const std::string seg = "pyannote_segmentation.mlmodelc", emb = "wespeaker_v2.mlmodelc";
    if (!current(folder, seg, kGeneration)) {
        std::fprintf(stderr, "writing random-weight segmentation to %s\n", (folder / seg).c_str());
        writeSegmentation(folder / seg);
        stamp(folder, seg, kGeneration);
    }
    if (!current(folder, emb, kGeneration)) {
        std::fprintf(stderr, "writing random-weight embedding to %s\n", (folder / emb).c_str());
        writeEmbedding(folder / emb);
        stamp(folder, emb, kGeneration);
    }
}

} // namespace benchmodels
