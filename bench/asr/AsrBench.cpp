// Transcribes five minutes of audio with a random-weight model family shaped like the default
// recognizer (FastConformer encoder 24 x 1024 with 8x subsampling, two-layer LSTM prediction network of
// width 640, joint over 8192 tokens plus blank and five durations) and prints:
//   asr_rtfx=<audio seconds / wall seconds>
//   encoder_vs_sgemm=<encoder GFLOP/s / OpenBLAS sgemm GFLOP/s measured in this run>
#include <cblas.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>
#include "Brooksound/ASR/AsrManager.hpp"
#include "Platform/Concurrency.hpp"
#include "Support/MLProgramWriter.hpp"

using quill::testing::MLProgramWriter;
namespace fs = std::filesystem;

namespace {

constexpr int kLayers = 24, kD = 1024, kHeads = 8, kFF = 4096, kConvK = 9, kSubCh = 256, kMel = 128;
constexpr int kT = 188, kMelT = 1501, kVocab = 8192, kPred = 640;

std::mt19937 rng(1234);

std::vector<float> randomWeights(size_t n, int fanIn) {
    std::normal_distribution<float> d(0.0f, 1.0f / std::sqrt(float(fanIn)));
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

std::string shape(std::initializer_list<int64_t> dims) {
    std::string s = "[";
    size_t i = 0;
    for (auto d : dims) s += (i++ ? ", " : "") + std::to_string(d);
    return s + "]";
}
std::string f32(std::initializer_list<int64_t> dims) { return "tensor<fp32, " + shape(dims) + ">"; }
std::string ints(std::initializer_list<int64_t> v) {
    std::string s = "tensor<int32, [" + std::to_string(v.size()) + "]>([";
    size_t i = 0;
    for (auto x : v) s += (i++ ? ", " : "") + std::to_string(x);
    return s + "])";
}
std::string op(const std::string& type, const std::string& name, const std::string& call) {
    return "        " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
}

struct Builder {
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
    std::string weight(std::initializer_list<int64_t> dims, int fanIn) {
        size_t count = 1;
        for (auto d : dims) count *= size_t(d);
        std::string name = label('w');
        body += w.constBlob(name, "fp16", std::vector<int64_t>(dims), randomWeights(count, fanIn));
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
    std::string linear(const std::string& x, int rows, int in, int out) {
        auto wt = weight({out, in}, in);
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
    std::string layerNorm(const std::string& x) {
        auto g = tmp();
        body += MLProgramWriter::constInline(g + "g", "fp32", {kD}, std::vector<double>(kD, 1.0));
        body += MLProgramWriter::constInline(g + "b", "fp32", {kD}, std::vector<double>(kD, 0.0));
        auto y = tmp();
        body += op(f32({1, kT, kD}), y,
                   "layer_norm(x = " + x + ", axes = " + ints({-1}) + ", gamma = " + g + "g, beta = " + g +
                       "b, epsilon = fp32(1e-5))");
        return y;
    }
    std::string feedForward(const std::string& x) {
        auto h = linear(layerNorm(x), kT, kD, kFF);
        auto a = unary("silu", h, f32({1, kT, kFF}));
        auto o = linear(a, kT, kFF, kD);
        auto half = binary("mul", o, "fp32(0.5)", f32({1, kT, kD}));
        return binary("add", x, half, f32({1, kT, kD}));
    }
    std::string attention(const std::string& x) {
        const int dh = kD / kHeads;
        auto n1 = layerNorm(x);
        auto heads = [&](const std::string& v) {
            auto r = tmp();
            body += op(f32({1, kT, kHeads, dh}), r, "reshape(x = " + v + ", shape = " + ints({1, kT, kHeads, dh}) + ")");
            auto t = tmp();
            body += op(f32({1, kHeads, kT, dh}), t, "transpose(x = " + r + ", perm = " + ints({0, 2, 1, 3}) + ")");
            return t;
        };
        auto q = heads(linear(n1, kT, kD, kD)), k = heads(linear(n1, kT, kD, kD)), v = heads(linear(n1, kT, kD, kD));
        auto a = tmp();
        body += op(f32({1, kHeads, kT, dh}), a, "scaled_dot_product_attention(query = " + q + ", key = " + k + ", value = " + v + ")");
        flops += 2.0 * 2.0 * kHeads * double(kT) * kT * dh;
        auto t = tmp();
        body += op(f32({1, kT, kHeads, dh}), t, "transpose(x = " + a + ", perm = " + ints({0, 2, 1, 3}) + ")");
        auto m = tmp();
        body += op(f32({1, kT, kD}), m, "reshape(x = " + t + ", shape = " + ints({1, kT, kD}) + ")");
        return binary("add", x, linear(m, kT, kD, kD), f32({1, kT, kD}));
    }
    std::string convolution(const std::string& x) {
        auto p = linear(layerNorm(x), kT, kD, 2 * kD);
        auto a = tmp(), b = tmp();
        body += "        (" + f32({1, kT, kD}) + " " + a + ", " + f32({1, kT, kD}) + " " + b + ") = split(x = " + p +
                ", num_splits = int32(2), axis = int32(-1))[name = string(\"" + a + "\")];\n";
        auto g = binary("mul", a, unary("sigmoid", b, f32({1, kT, kD})), f32({1, kT, kD}));
        auto ct = tmp();
        body += op(f32({1, kD, kT}), ct, "transpose(x = " + g + ", perm = " + ints({0, 2, 1}) + ")");
        auto dw = weight({kD, 1, kConvK}, kConvK);
        auto c = tmp();
        body += op(f32({1, kD, kT}), c,
                   "conv(x = " + ct + ", weight = " + dw + ", strides = " + ints({1}) +
                       ", pad_type = string(\"custom\"), pad = " + ints({kConvK / 2, kConvK / 2}) + ", dilations = " +
                       ints({1}) + ", groups = int32(" + std::to_string(kD) + "))");
        flops += 2.0 * kD * kT * kConvK;
        auto s = unary("silu", c, f32({1, kD, kT}));
        auto back = tmp();
        body += op(f32({1, kT, kD}), back, "transpose(x = " + s + ", perm = " + ints({0, 2, 1}) + ")");
        return binary("add", x, linear(back, kT, kD, kD), f32({1, kT, kD}));
    }
};

void writeVocabulary(const fs::path& file) {
    nlohmann::json v = nlohmann::json::array();
    for (int i = 0; i < kVocab; ++i) v.push_back((i % 3 == 0 ? "\u2581t" : "t") + std::to_string(i));
    std::ofstream(file) << v.dump();
}

double writePreprocessor(const fs::path& folder) {
    // Short-time spectrum as a strided convolution (257 bins, cosine and sine), power, mel weights, log.
    Builder b;
    const int bins = 257;
    auto basis = b.weight({2 * bins, 1, 400}, 400);
    auto melW = b.weight({kMel, 2 * bins}, 2 * bins);
    b.body += op(f32({1, 1, 240000}), "x", "reshape(x = audio_signal, shape = " + ints({1, 1, 240000}) + ")");
    b.body += op(f32({1, 2 * bins, kMelT}), "spectrum",
                 "conv(x = x, weight = " + basis + ", strides = " + ints({160}) + ", pad_type = string(\"custom\"), pad = " +
                     ints({200, 200}) + ", dilations = " + ints({1}) + ", groups = int32(1))");
    b.body += op(f32({1, 2 * bins, kMelT}), "pw", "square(x = spectrum)");
    b.body += op(f32({1, kMelT, 2 * bins}), "pt", "transpose(x = pw, perm = " + ints({0, 2, 1}) + ")");
    b.body += op(f32({1, kMelT, kMel}), "mw", "linear(x = pt, weight = " + melW + ")");
    b.body += op(f32({1, kMelT, kMel}), "mp", "add(x = mw, y = fp32(1e-6))");
    b.body += op(f32({1, kMelT, kMel}), "ml", "log(x = mp)");
    b.body += op(f32({1, kMel, kMelT}), "mel", "transpose(x = ml, perm = " + ints({0, 2, 1}) + ")");
    b.body += op("tensor<int32, [1]>", "hops", "floor_div(x = audio_length, y = int32(160))");
    b.body += op("tensor<int32, [1]>", "mel_length", "add(x = hops, y = int32(1))");
    b.w.setProgram(MLProgramWriter::program("tensor<fp32, [1, 240000]> audio_signal, tensor<int32, [1]> audio_length", b.body,
                                            "mel, mel_length"));
    b.w.write(folder / "Preprocessor.mlmodelc");
    return 0;
}

double writeEncoder(const fs::path& folder) {
    Builder b;
    // 8x subsampling: three stride-2 convolutions over (time, frequency), then a projection.
    b.body += op(f32({1, kMel, 1504}), "mp", "pad(x = mel, pad = " + ints({0, 3}) + ", mode = string(\"constant\"), constant_val = fp32(0))");
    b.body += op(f32({1, 1504, kMel}), "mt", "transpose(x = mp, perm = " + ints({0, 2, 1}) + ")");
    b.body += op(f32({1, 1, 1504, kMel}), "m4", "reshape(x = mt, shape = " + ints({1, 1, 1504, kMel}) + ")");
    auto conv2d = [&](const std::string& x, int cin, int cout, int groups, int k, int stride, int tOut, int fOut) {
        auto wt = b.weight({cout, cin / groups, k, k}, cin / groups * k * k);
        auto y = b.tmp();
        int pad = k / 2;
        b.body += op(f32({1, cout, tOut, fOut}), y,
                     "conv(x = " + x + ", weight = " + wt + ", strides = " + ints({stride, stride}) +
                         ", pad_type = string(\"custom\"), pad = " + ints({pad, pad, pad, pad}) +
                         ", dilations = " + ints({1, 1}) + ", groups = int32(" + std::to_string(groups) + "))");
        b.flops += 2.0 * cout * (cin / groups) * k * k * tOut * fOut;
        return y;
    };
    auto c1 = b.unary("relu", conv2d("m4", 1, kSubCh, 1, 3, 2, 752, 64), f32({1, kSubCh, 752, 64}));
    auto c2 = conv2d(c1, kSubCh, kSubCh, kSubCh, 3, 2, 376, 32);
    auto p2 = b.unary("relu", conv2d(c2, kSubCh, kSubCh, 1, 1, 1, 376, 32), f32({1, kSubCh, 376, 32}));
    auto c3 = conv2d(p2, kSubCh, kSubCh, kSubCh, 3, 2, 188, 16);
    auto p3 = b.unary("relu", conv2d(c3, kSubCh, kSubCh, 1, 1, 1, 188, 16), f32({1, kSubCh, 188, 16}));
    b.body += op(f32({1, kT, kSubCh, 16}), "st", "transpose(x = " + p3 + ", perm = " + ints({0, 2, 1, 3}) + ")");
    b.body += op(f32({1, kT, kSubCh * 16}), "sf", "reshape(x = st, shape = " + ints({1, kT, kSubCh * 16}) + ")");
    std::string x = b.linear("sf", kT, kSubCh * 16, kD);
    for (int l = 0; l < kLayers; ++l) {
        x = b.feedForward(x);
        x = b.attention(x);
        x = b.convolution(x);
        x = b.feedForward(x);
        x = b.layerNorm(x);
    }
    b.body += op(f32({1, kD, kT}), "encoder", "transpose(x = " + x + ", perm = " + ints({0, 2, 1}) + ")");
    b.body += op("tensor<int32, [1]>", "ml7", "add(x = mel_length, y = int32(7))");
    b.body += op("tensor<int32, [1]>", "encoder_length", "floor_div(x = ml7, y = int32(8))");
    b.w.setProgram(MLProgramWriter::program("tensor<fp32, [1, 128, 1501]> mel, tensor<int32, [1]> mel_length", b.body,
                                            "encoder, encoder_length"));
    b.w.write(folder / "Encoder.mlmodelc");
    return b.flops;
}

void writeDecoder(const fs::path& folder) {
    Builder b;
    auto embedding = b.weight({kVocab + 1, kPred}, kPred);
    b.body += op("tensor<int32, [1]>", "tf", "reshape(x = targets, shape = " + ints({1}) + ")");
    b.body += op(f32({1, kPred}), "emb", "gather(x = " + embedding + ", indices = tf, axis = int32(0))");
    b.body += op(f32({1, 1, kPred}), "x0", "reshape(x = emb, shape = " + ints({1, 1, kPred}) + ")");
    std::string x = "x0";
    std::string hs, cs;
    for (int l = 0; l < 2; ++l) {
        auto L = std::to_string(l);
        auto wih = b.weight({4 * kPred, kPred}, kPred), whh = b.weight({4 * kPred, kPred}, kPred), bias = b.zeros({4 * kPred});
        b.body += op(f32({1, kPred}), "h" + L, "slice_by_index(x = h_in, begin = " + ints({l, 0, 0}) + ", end = " + ints({l + 1, 1, kPred}) +
                                                   ", squeeze_mask = tensor<bool, [3]>([true, false, false]))");
        b.body += op(f32({1, kPred}), "c" + L, "slice_by_index(x = c_in, begin = " + ints({l, 0, 0}) + ", end = " + ints({l + 1, 1, kPred}) +
                                                   ", squeeze_mask = tensor<bool, [3]>([true, false, false]))");
        b.body += "        (" + f32({1, 1, kPred}) + " y" + L + ", " + f32({1, kPred}) + " ho" + L + ", " + f32({1, kPred}) + " co" + L +
                  ") = lstm(x = " + x + ", initial_h = h" + L + ", initial_c = c" + L + ", weight_ih = " + wih + ", weight_hh = " + whh +
                  ", bias = " + bias + ", direction = string(\"forward\"), output_sequence = bool(true), recurrent_activation = "
                  "string(\"sigmoid\"), cell_activation = string(\"tanh\"), activation = string(\"tanh\"))[name = string(\"l" + L + "\")];\n";
        x = "y" + L;
        hs += (l ? ", " : "") + std::string("ho") + L;
        cs += (l ? ", " : "") + std::string("co") + L;
    }
    b.body += op(f32({2, kPred}), "hcat", "stack(values = (" + hs + "), axis = int32(0))");
    b.body += op(f32({2, kPred}), "ccat", "stack(values = (" + cs + "), axis = int32(0))");
    b.body += op(f32({2, 1, kPred}), "h_out", "reshape(x = hcat, shape = " + ints({2, 1, kPred}) + ")");
    b.body += op(f32({2, 1, kPred}), "c_out", "reshape(x = ccat, shape = " + ints({2, 1, kPred}) + ")");
    b.body += op(f32({1, kPred, 1}), "decoder", "transpose(x = " + x + ", perm = " + ints({0, 2, 1}) + ")");
    b.w.setProgram(MLProgramWriter::program("tensor<int32, [1, 1]> targets, tensor<int32, [1]> target_length, tensor<fp32, [2, 1, 640]> h_in, "
                                            "tensor<fp32, [2, 1, 640]> c_in",
                                            b.body, "decoder, h_out, c_out"));
    b.w.write(folder / "Decoder.mlmodelc");
}

void writeJoint(const fs::path& folder) {
    Builder b;
    b.body += op(f32({1, 1, kD}), "et", "transpose(x = encoder_step, perm = " + ints({0, 2, 1}) + ")");
    b.body += op(f32({1, 1, kPred}), "dt", "transpose(x = decoder_step, perm = " + ints({0, 2, 1}) + ")");
    auto e = b.linear("et", 1, kD, kPred);
    auto d = b.linear("dt", 1, kPred, kPred);
    auto h = b.unary("relu", b.binary("add", e, d, f32({1, 1, kPred})), f32({1, 1, kPred}));
    // Random logits would pick a token at nearly every frame; a blank bias and a duration bias give a
    // speech-like rate of a few tokens per second so the loop does the work it does on real audio.
    std::vector<float> bias(size_t(kVocab + 6), 0.0f);
    bias[size_t(kVocab)] = 6.0f;
    bias[size_t(kVocab + 2)] = 1.5f;
    bias[size_t(kVocab + 3)] = 1.0f;
    auto outW = b.weight({kVocab + 6, kPred}, kPred);
    b.body += b.w.constBlob("outBias", "fp32", {kVocab + 6}, bias);
    b.body += op(f32({1, 1, kVocab + 6}), "out", "linear(x = " + h + ", weight = " + outW + ", bias = outBias)");
    b.flops += 2.0 * kPred * (kVocab + 6);
    const std::string out = "out";
    b.body += op(f32({1, 1, kVocab + 1}), "tok", "slice_by_index(x = " + out + ", begin = " + ints({0, 0, 0}) + ", end = " + ints({1, 1, kVocab + 1}) + ")");
    b.body += op(f32({1, 1, 5}), "dur", "slice_by_index(x = " + out + ", begin = " + ints({0, 0, kVocab + 1}) + ", end = " + ints({1, 1, kVocab + 6}) + ")");
    b.body += op(f32({1, 1, kVocab + 1}), "probs", "softmax(x = tok, axis = int32(-1))");
    b.body += op("tensor<int32, [1, 1, 1]>", "token_id", "reduce_argmax(x = tok, axis = int32(-1), keep_dims = bool(true))");
    b.body += op(f32({1, 1, 1}), "token_prob", "reduce_max(x = probs, axes = " + ints({-1}) + ", keep_dims = bool(true))");
    b.body += op("tensor<int32, [1, 1, 1]>", "duration", "reduce_argmax(x = dur, axis = int32(-1), keep_dims = bool(true))");
    b.w.setProgram(MLProgramWriter::program("tensor<fp32, [1, 1024, 1]> encoder_step, tensor<fp32, [1, 640, 1]> decoder_step", b.body,
                                            "token_id, token_prob, duration"));
    b.w.write(folder / "JointDecisionv3.mlmodelc");
}

double sgemmGflops() {
    const int M = kT, K = kD, N = kFF;
    std::vector<float> a(size_t(M) * K, 0.5f), bm(size_t(K) * N, 0.25f), c(size_t(M) * N);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, M, N, K, 1, a.data(), K, bm.data(), K, 0, c.data(), N);
    int reps = 0;
    auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    while (elapsed < 2.0) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, M, N, K, 1, a.data(), K, bm.data(), K, 0, c.data(), N);
        ++reps;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return 2.0 * M * K * N * reps / elapsed / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "asr-bench-models" / "parakeet-tdt-0.6b-v3-coreml";
    const double audioSeconds = argc > 2 ? std::atof(argv[2]) : 300.0;
    fs::create_directories(folder);
    double encoderFlops = 0;
    auto missing = [&](const char* model) { return !fs::exists(folder / model / "model.mil"); };
    if (missing("Preprocessor.mlmodelc")) writePreprocessor(folder);
    if (missing("Decoder.mlmodelc")) writeDecoder(folder);
    if (missing("JointDecisionv3.mlmodelc")) writeJoint(folder);
    if (!fs::exists(folder / "parakeet_vocab.json")) writeVocabulary(folder / "parakeet_vocab.json");
    if (missing("Encoder.mlmodelc") || !fs::exists(folder / "encoder_flops.txt")) {
        std::fprintf(stderr, "writing random-weight encoder to %s\n", folder.c_str());
        encoderFlops = writeEncoder(folder);
        std::ofstream(folder / "encoder_flops.txt") << encoderFlops;
    } else {
        std::ifstream(folder / "encoder_flops.txt") >> encoderFlops;
    }
    auto models = brooksound::AsrModels::loadLocal(folder, brooksound::AsrModelVersion::v3);

    // Encoder throughput on one window, measured apart from the rest.
    brooksound::AsrManager manager(brooksound::ASRConfig::defaultConfig(), models);
    std::vector<float> window(240000);
    std::mt19937 audioRng(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (auto& s : window) s = noise(audioRng);
    quill::ml::MLDictionaryFeatureProvider pre{
        {"audio_signal", quill::ml::MLMultiArray::fromFloats(window, {1, 240000})},
        {"audio_length", quill::ml::MLMultiArray::make({1}, quill::ml::MLMultiArrayDataType::int32)}};
    pre.multiArray("audio_length")->setValue(0, 240000);
    auto mel = models.preprocessor->prediction(pre);
    models.encoder->prediction(*mel);  // warm-up
    const int encoderRuns = 3;
    auto e0 = std::chrono::steady_clock::now();
    for (int i = 0; i < encoderRuns; ++i) models.encoder->prediction(*mel);
    double encoderSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - e0).count() / encoderRuns;
    double encoderGflops = encoderFlops / encoderSeconds / 1e9;
    double blasGflops = sgemmGflops();
    std::printf("encoder_gflops=%.1f sgemm_gflops=%.1f encoder_ms_per_window=%.0f\n", encoderGflops, blasGflops,
                encoderSeconds * 1000);
    std::printf("encoder_vs_sgemm=%.3f\n", encoderGflops / blasGflops);
    std::fflush(stdout);

    std::vector<float> audio(size_t(audioSeconds * 16000));
    for (auto& s : audio) s = noise(audioRng);
    brooksound::TdtDecoderState state(2);
    auto t0 = std::chrono::steady_clock::now();
    auto result = quill::runBlocking([&]() -> asio::awaitable<brooksound::ASRResult> {
        co_return co_await manager.transcribeSamples(audio, state);
    });
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    std::printf("tokens=%zu\n", result.tokenTimings ? result.tokenTimings->size() : size_t(0));
    std::printf("asr_rtfx=%.2f\n", audioSeconds / wall);
    return 0;
}
