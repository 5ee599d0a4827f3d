// The offline diarizer's four networks at their real sizes, with random weights.
#include "OfflineBenchModels.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "ModelBuilder.hpp"

namespace fs = std::filesystem;
using namespace benchmodels;

namespace {

constexpr int kGeneration = 2;
constexpr int kSamples = 160000, kFrames = 589, kClasses = 7, kHidden = 128;
constexpr int kMelBands = 80, kFft = 400, kHop = 160, kBins = 201, kMelFrames = (kSamples - kFft) / kHop + 1;  // 998

// A float tensor type whose first dimension is the flexible batch.
std::string fb(std::initializer_list<int64_t> rest) {
    std::string s = "tensor<fp32, [?";
    for (auto d : rest) s += ", " + std::to_string(d);
    return s + "]>";
}

void finish(Builder& b, const fs::path& model) {
    b.w.write(model);
    std::ofstream(model / "coremldata.bin") << "compiled";
}

std::string conv1d(Builder& b, const std::string& x, const std::string& type, int cin, int cout, int k, int stride, int tIn, int& tOut) {
    tOut = (tIn - k) / stride + 1;
    auto wt = b.weight({cout, cin, k}, cin * k);
    auto y = b.tmp();
    b.body += op(type, y,
                 "conv(x = " + x + ", weight = " + wt + ", strides = " + ints({stride}) + ", pad_type = string(\"valid\"), dilations = " +
                     ints({1}) + ", groups = int32(1))");
    b.flops += 2.0 * cout * cin * k * tOut;
    return y;
}

std::string maxPool3(Builder& b, const std::string& x, int channels, int& t) {
    t /= 3;
    auto y = b.tmp();
    b.body += op(fb({channels, t}), y,
                 "max_pool(x = " + x + ", kernel_sizes = " + ints({3}) + ", strides = " + ints({3}) +
                     ", pad_type = string(\"valid\"), pad = " + ints({0, 0}) + ", ceil_mode = bool(false))");
    return y;
}

void writeSegmentation(const fs::path& model) {
    rng.seed(73);
    Builder b;
    int t = 0;
    auto x = conv1d(b, "audio", fb({80, (kSamples - 251) / 10 + 1}), 1, 80, 251, 10, kSamples, t);
    x = b.unary("abs", x, fb({80, t}));
    x = maxPool3(b, x, 80, t);
    x = b.unary("relu", x, fb({80, t}));
    int t2 = 0;
    x = conv1d(b, x, fb({60, t - 4}), 80, 60, 5, 1, t, t2);
    t = t2;
    x = maxPool3(b, x, 60, t);
    x = b.unary("relu", x, fb({60, t}));
    x = conv1d(b, x, fb({60, t - 4}), 60, 60, 5, 1, t, t2);
    t = t2;
    x = maxPool3(b, x, 60, t);
    x = b.unary("relu", x, fb({60, t}));
    if (t != kFrames) std::fprintf(stderr, "segmentation front end gives %d frames\n", t);
    // [n, 60, t] -> [t, n, 60] for the recurrent layers.
    auto seq = b.tmp();
    b.body += op("tensor<fp32, [" + std::to_string(t) + ", ?, 60]>", seq, "transpose(x = " + x + ", perm = " + ints({2, 0, 1}) + ")");
    x = seq;
    int in = 60;
    for (int l = 0; l < 4; ++l) {
        auto wf = b.weight({4 * kHidden, in}, in), rf = b.weight({4 * kHidden, kHidden}, kHidden);
        auto wbk = b.weight({4 * kHidden, in}, in), rb = b.weight({4 * kHidden, kHidden}, kHidden);
        auto bf = b.zeros({4 * kHidden}), bb = b.zeros({4 * kHidden});
        auto y = b.tmp(), h = b.tmp(), c = b.tmp();
        b.body += "        (tensor<fp32, [" + std::to_string(t) + ", ?, " + std::to_string(2 * kHidden) + "]> " + y + ", " +
                  fb({2 * kHidden}) + " " + h + ", " + fb({2 * kHidden}) + " " + c + ") = lstm(x = " + x + ", weight_ih = " + wf +
                  ", weight_hh = " + rf + ", bias = " + bf + ", weight_ih_back = " + wbk + ", weight_hh_back = " + rb +
                  ", bias_back = " + bb +
                  ", direction = string(\"bidirectional\"), output_sequence = bool(true), recurrent_activation = "
                  "string(\"sigmoid\"), cell_activation = string(\"tanh\"), activation = string(\"tanh\"))[name = string(\"" +
                  y + "\")];\n";
        b.flops += 2.0 * 2 * t * 4 * kHidden * (in + kHidden);
        x = y;
        in = 2 * kHidden;
    }
    auto rows = b.tmp();
    b.body += op(fb({t, in}), rows, "transpose(x = " + x + ", perm = " + ints({1, 0, 2}) + ")");
    x = rows;
    for (auto [from, to] : {std::pair{in, kHidden}, std::pair{kHidden, kHidden}, std::pair{kHidden, kClasses}}) {
        auto wt = b.weight({to, from}, from);
        // The head leans towards the single-speaker classes, so that random weights still give speakers
        // long enough to embed.
        auto bias = to == kClasses ? b.blob({kClasses}, {0, 3, 2.5f, 0, 0, 0, 0}) : b.zeros({to});
        auto y = to == kClasses ? std::string("logits") : b.tmp();
        b.body += op(fb({t, to}), y, "linear(x = " + x + ", weight = " + wt + ", bias = " + bias + ")");
        b.flops += 2.0 * t * from * to;
        x = to == kClasses ? y : b.unary("relu", y, fb({t, to}));
    }
    b.body += op(fb({t, kClasses}), "segments", "softmax(x = logits, axis = int32(-1))");
    b.w.setProgram(MLProgramWriter::program(fb({1, kSamples}) + " audio", b.body, "segments"));
    finish(b, model);
}

void writeFbank(const fs::path& model) {
    rng.seed(74);
    Builder b;
    int t = 0;
    auto spectrum = conv1d(b, "audio", f32({1, 2 * kBins, kMelFrames}), 1, 2 * kBins, kFft, kHop, kSamples, t);
    auto power = b.unary("square", spectrum, f32({1, 2 * kBins, t}));
    std::vector<float> mel(size_t(kMelBands) * 2 * kBins);
    for (size_t i = 0; i < mel.size(); ++i) mel[i] = float((i * 2654435761u) % 1000) / 1000.0f + 0.001f;
    auto melW = b.blob({kMelBands, 2 * kBins}, mel);
    auto melOut = b.tmp();
    b.body += op(f32({1, kMelBands, t}), melOut, "matmul(x = " + melW + ", y = " + power + ")");
    auto floored = b.binary("add", melOut, "fp32(0.000001)", f32({1, kMelBands, t}));
    auto logMel = b.unary("log", floored, f32({1, kMelBands, t}));
    b.body += op(f32({1, 1, kMelBands, t}), "fbank_features", "reshape(x = " + logMel + ", shape = " + ints({1, 1, kMelBands, t}) + ")");
    b.w.setProgram(MLProgramWriter::program(f32({1, 1, kSamples}) + " audio", b.body, "fbank_features"));
    finish(b, model);
}

void writeEmbedding(const fs::path& model) {
    rng.seed(75);
    Builder b;
    auto conv = [&](const std::string& x, int cin, int cout, int k, int stride, int f, int t, int& fOut, int& tOut) {
        const int pad = k / 2;
        fOut = (f + 2 * pad - k) / stride + 1;
        tOut = (t + 2 * pad - k) / stride + 1;
        auto wt = b.weight({cout, cin, k, k}, cin * k * k);
        auto bias = b.zeros({cout});
        auto y = b.tmp();
        b.body += op(f32({1, cout, fOut, tOut}), y,
                     "conv(x = " + x + ", weight = " + wt + ", bias = " + bias + ", strides = " + ints({stride, stride}) +
                         ", pad_type = string(\"custom\"), pad = " + ints({pad, pad, pad, pad}) + ", dilations = " + ints({1, 1}) +
                         ", groups = int32(1))");
        b.flops += 2.0 * cout * cin * k * k * fOut * tOut;
        return y;
    };
    int f = kMelBands, t = kMelFrames, fo = 0, to = 0;
    auto x = b.unary("relu", conv("fbank_features", 1, 32, 3, 1, f, t, fo, to), f32({1, 32, fo, to}));
    int channels = 32;
    const int blocks[4] = {3, 4, 6, 3};
    for (int stage = 0; stage < 4; ++stage) {
        const int out = 32 << stage;
        for (int k = 0; k < blocks[stage]; ++k) {
            const int stride = (stage > 0 && k == 0) ? 2 : 1;
            int f1 = 0, t1 = 0, f2 = 0, t2 = 0;
            auto h = b.unary("relu", conv(x, channels, out, 3, stride, f, t, f1, t1), f32({1, out, f1, t1}));
            auto h2 = conv(h, out, out, 3, 1, f1, t1, f2, t2);
            std::string shortcut = x;
            if (stride != 1 || channels != out) shortcut = conv(x, channels, out, 1, stride, f, t, f2, t2);
            x = b.unary("relu", b.binary("add", h2, shortcut, f32({1, out, f2, t2})), f32({1, out, f2, t2}));
            f = f2;
            t = t2;
            channels = out;
        }
    }
    const int features = channels * f;
    auto flat = b.tmp();
    b.body += op(f32({1, features, t}), flat, "reshape(x = " + x + ", shape = " + ints({1, features, t}) + ")");
    std::vector<float> resample(size_t(kFrames) * t, 0.0f);
    for (int i = 0; i < kFrames; ++i) resample[size_t(i) * t + size_t(int64_t(i) * t / kFrames)] = 1.0f;
    auto resampleW = b.blob({kFrames, t}, resample);
    auto m = b.tmp();
    b.body += op(f32({1, t}), m, "matmul(x = weights, y = " + resampleW + ")");
    auto m3 = b.tmp();
    b.body += op(f32({1, t, 1}), m3, "reshape(x = " + m + ", shape = " + ints({1, t, 1}) + ")");
    auto total = b.tmp();
    b.body += op(f32({1, 1, 1}), total, "reduce_sum(x = " + m3 + ", axes = " + ints({1}) + ", keep_dims = bool(true))");
    auto safeTotal = b.binary("maximum", total, "fp32(0.000001)", f32({1, 1, 1}));
    auto sum1 = b.tmp(), sum2 = b.tmp();
    b.body += op(f32({1, features, 1}), sum1, "matmul(x = " + flat + ", y = " + m3 + ")");
    auto sq = b.unary("square", flat, f32({1, features, t}));
    b.body += op(f32({1, features, 1}), sum2, "matmul(x = " + sq + ", y = " + m3 + ")");
    auto mean = b.binary("real_div", sum1, safeTotal, f32({1, features, 1}));
    auto second = b.binary("real_div", sum2, safeTotal, f32({1, features, 1}));
    auto var = b.binary("sub", second, b.unary("square", mean, f32({1, features, 1})), f32({1, features, 1}));
    auto sd = b.unary("sqrt", b.binary("maximum", var, "fp32(0.00001)", f32({1, features, 1})), f32({1, features, 1}));
    auto stats = b.tmp();
    b.body += op(f32({1, 2 * features, 1}), stats, "concat(values = (" + mean + ", " + sd + "), axis = int32(1), interleave = bool(false))");
    auto pooled = b.tmp();
    b.body += op(f32({1, 2 * features}), pooled, "reshape(x = " + stats + ", shape = " + ints({1, 2 * features}) + ")");
    auto wOut = b.weight({256, 2 * features}, 2 * features);
    auto bOut = b.zeros({256});
    b.body += op(f32({1, 256}), "embedding", "linear(x = " + pooled + ", weight = " + wOut + ", bias = " + bOut + ")");
    b.w.setProgram(MLProgramWriter::program(f32({1, 1, kMelBands, kMelFrames}) + " fbank_features, " + f32({1, kFrames}) + " weights",
                                            b.body, "embedding"));
    finish(b, model);
}

void writePldaRho(const fs::path& model) {
    rng.seed(76);
    Builder b;
    auto wt = b.weight({128, 256}, 256);
    auto bias = b.zeros({128});
    b.body += op(fb({128}), "rho", "linear(x = embeddings, weight = " + wt + ", bias = " + bias + ")");
    b.w.setProgram(MLProgramWriter::program(fb({256}) + " embeddings", b.body, "rho"));
    finish(b, model);
}

void writePldaParameters(const fs::path& file) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes(128 * 4, '\0');
    const float one = 1.0f;
    for (size_t i = 0; i < 128; ++i) std::memcpy(bytes.data() + i * 4, &one, 4);
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 2]));
        text += alphabet[(v >> 18) & 63];
        text += alphabet[(v >> 12) & 63];
        text += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    std::ofstream(file) << nlohmann::json{{"tensors", {{"psi", {{"data_base64", text}}}}}}.dump();
}

} // namespace

void prepareOfflineDiarizationModels(const fs::path& root) {
    const fs::path folder = root / "speaker-diarization";
    fs::create_directories(folder);
    const std::pair<const char*, void (*)(const fs::path&)> models[] = {{"Segmentation.mlmodelc", writeSegmentation},
                                                                        {"FBank.mlmodelc", writeFbank},
                                                                        {"Embedding.mlmodelc", writeEmbedding},
                                                                        {"PldaRho.mlmodelc", writePldaRho}};
    for (const auto& [name, write] : models) {
        if (current(folder, name, kGeneration)) continue;
        std::fprintf(stderr, "writing random-weight %s to %s\n", name, (folder / name).c_str());
        write(folder / name);
        stamp(folder, name, kGeneration);
    }
    writePldaParameters(folder / "plda-parameters.json");
}
