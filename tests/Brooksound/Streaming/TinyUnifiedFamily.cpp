#include "TinyUnifiedFamily.hpp"

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>

#include <nlohmann/json.hpp>

#include "ProgramText.hpp"
#include "Support/MLProgramWriter.hpp"

namespace unifiedtest {

using brooksound::UnifiedEncoderPrecision;
using brooksound::UnifiedMelExtractor;
using quill::testing::MLProgramWriter;
using streamtest::ints;
using streamtest::markCompiled;
using streamtest::n;
namespace fs = std::filesystem;

namespace {
// The band where each tone stands out most after normalisation, from a calibration clip.
std::vector<int> peakBands(const std::vector<double>& frequencies) {
    UnifiedMelExtractor extractor(128, 240000);
    Clip clip;
    const int tones = int(frequencies.size());
    for (double hz : frequencies) clip.toneAt(hz, 8000).silence(8000);
    const int64_t valid = int64_t(clip.samples.size());
    clip.samples.resize(240000, 0.0f);
    auto features = extractor.computeFeatures(clip.samples, valid);
    const float* mel = features.mel->data<float>();
    const int64_t T = extractor.totalFrames;
    std::vector<int> bands;
    for (int k = 0; k < tones; ++k) {
        int best = 0;
        float bestValue = -1e30f;
        for (int b = 0; b < 128; ++b) {
            float sum = 0;
            for (int64_t t = k * 100 + 10; t < k * 100 + 40; ++t) sum += mel[b * T + t];
            if (sum > bestValue) bestValue = sum, best = b;
        }
        bands.push_back(best);
    }
    return bands;
}

void writeEncoder(const fs::path& folder, int64_t melFrames, const std::vector<int>& bands) {
    const int K = int(bands.size());
    const int64_t T = (melFrames + 7) / 8;
    MLProgramWriter w;
    // Three bands around each peak, averaged, then (z - 0.9) x 4 clipped to [0, 1].
    std::vector<float> weights(size_t(K * 128), 0.0f), bias(size_t(K), -3.6f);
    for (int k = 0; k < K; ++k)
        for (int b = bands[size_t(k)] - 1; b <= bands[size_t(k)] + 1; ++b)
            if (b >= 0 && b < 128) weights[size_t(k * 128 + b)] = 4.0f / 3.0f;
    std::string body = w.constBlob("w", "fp32", {K, 128}, weights) + w.constBlob("b", "fp32", {K}, bias) +
        "        tensor<fp32, [1, 128, " + n(T * 8) + "]> p = pad(x = mel, pad = tensor<int32, [2]>([0, " + n(T * 8 - melFrames) +
        "]), mode = string(\"constant\"), constant_val = fp32(0))[name = string(\"p\")];\n"
        "        tensor<fp32, [1, 128, " + n(T) + ", 8]> r = reshape(x = p, shape = tensor<int32, [4]>([1, 128, " + n(T) + ", 8]))[name = string(\"r\")];\n"
        "        tensor<fp32, [1, 128, " + n(T) + "]> m = reduce_mean(x = r, axes = tensor<int32, [1]>([3]), keep_dims = bool(false))[name = string(\"m\")];\n"
        "        tensor<fp32, [1, " + n(T) + ", 128]> t = transpose(x = m, perm = tensor<int32, [3]>([0, 2, 1]))[name = string(\"t\")];\n"
        "        tensor<fp32, [1, " + n(T) + ", " + n(K) + "]> l = linear(x = t, weight = w, bias = b)[name = string(\"l\")];\n"
        "        tensor<fp32, [1, " + n(T) + ", " + n(K) + "]> c = clip(x = l, alpha = fp32(0), beta = fp32(1))[name = string(\"c\")];\n"
        "        tensor<fp32, [1, " + n(K) + ", " + n(T) + "]> encoder = transpose(x = c, perm = tensor<int32, [3]>([0, 2, 1]))[name = string(\"encoder\")];\n"
        "        tensor<int32, [1]> ml7 = add(x = mel_length, y = int32(7))[name = string(\"ml7\")];\n"
        "        tensor<int32, [1]> encoder_length = floor_div(x = ml7, y = int32(8))[name = string(\"encoder_length\")];\n";
    w.setProgram(MLProgramWriter::program("tensor<fp32, [1, 128, " + n(melFrames) + "]> mel, tensor<int32, [1]> mel_length",
                                          body, "encoder, encoder_length"));
    w.write(folder);
    markCompiled(folder);
}
}  // namespace

void writeTinyUnifiedFamily(const fs::path& folder, const TinyUnifiedOptions& o) {
    const int K = int(o.tokenIds.size());
    fs::create_directories(folder);
    std::vector<double> frequencies = o.frequencies;
    for (int k = int(frequencies.size()); k < K; ++k) frequencies.push_back(toneFrequency(k));
    const auto bands = peakBands(frequencies);
    namespace U = brooksound::ModelNames::ParakeetUnified;
    for (auto precision : {UnifiedEncoderPrecision::int8, UnifiedEncoderPrecision::fp16}) {
        writeEncoder(folder / U::encoderFileName(precision), 1501, bands);
        for (const auto& config : o.streamingConfigs)
            writeEncoder(folder / U::streamingEncoderFileName(precision, config.streamingEncoderSuffix()),
                         config.windowSamples() / 160 + 1, bands);
    }
    {  // decoder: one-hot of the previous token; h counts predictions
        std::string body =
            "        tensor<bool, [1, " + n(K) + "]> eq = equal(x = targets, y = tensor<int32, [" + n(K) + "]>([" + ints(o.tokenIds) + "]))[name = string(\"eq\")];\n"
            "        tensor<fp32, [1, " + n(K) + "]> oh = cast(x = eq, dtype = string(\"fp32\"))[name = string(\"oh\")];\n"
            "        tensor<fp32, [1, 640]> wide = pad(x = oh, pad = tensor<int32, [2]>([0, " + n(640 - K) + "]), mode = string(\"constant\"), constant_val = fp32(0))[name = string(\"wide\")];\n"
            "        tensor<fp32, [1, 640, 1]> decoder = reshape(x = wide, shape = tensor<int32, [3]>([1, 640, 1]))[name = string(\"decoder\")];\n"
            "        tensor<fp32, [2, 1, 640]> h_out = add(x = h_in, y = fp32(1))[name = string(\"h_out\")];\n"
            "        tensor<fp32, [2, 1, 640]> c_out = mul(x = c_in, y = fp32(1))[name = string(\"c_out\")];\n";
        MLProgramWriter w;
        w.setProgram(MLProgramWriter::program("tensor<int32, [1, 1]> targets, tensor<int32, [1]> target_length, "
                                              "tensor<fp32, [2, 1, 640]> h_in, tensor<fp32, [2, 1, 640]> c_in",
                                              body, "decoder, h_out, c_out"));
        w.write(folder / "parakeet_unified_decoder.mlmodelc");
        markCompiled(folder / "parakeet_unified_decoder.mlmodelc");
    }
    {  // joint decision: argmax inside, the winner's probability beside it
        std::vector<double> ids{1024};
        for (int id : o.tokenIds) ids.push_back(id);
        std::string body =
            MLProgramWriter::constInline("blankLogit", "fp32", {1, 1}, {o.neverBlank ? -1.0 : 0.5}) +
            MLProgramWriter::constInline("idTable", "int32", {K + 1}, ids) +
            "        tensor<fp32, [1, " + n(K) + "]> e = reshape(x = encoder_step, shape = tensor<int32, [2]>([1, " + n(K) + "]))[name = string(\"e\")];\n"
            "        tensor<fp32, [1, 640]> d = reshape(x = decoder_step, shape = tensor<int32, [2]>([1, 640]))[name = string(\"d\")];\n"
            "        tensor<fp32, [1, " + n(K) + "]> dk = slice_by_index(x = d, begin = tensor<int32, [2]>([0, 0]), end = tensor<int32, [2]>([1, " + n(K) + "]))[name = string(\"dk\")];\n";
        if (o.neverBlank)
            body += "        tensor<fp32, [1, " + n(K) + "]> score = identity(x = e)[name = string(\"score\")];\n";
        else
            body += "        tensor<fp32, [1, " + n(K) + "]> notLast = sub(x = fp32(1), y = dk)[name = string(\"notLast\")];\n"
                    "        tensor<fp32, [1, " + n(K) + "]> score = mul(x = e, y = notLast)[name = string(\"score\")];\n";
        body += "        tensor<fp32, [1, " + n(K + 1) + "]> raw = concat(values = (blankLogit, score), axis = int32(1))[name = string(\"raw\")];\n"
                "        tensor<fp32, [1, " + n(K + 1) + "]> logits = mul(x = raw, y = fp32(10))[name = string(\"logits\")];\n"
                "        tensor<fp32, [1, " + n(K + 1) + "]> probs = softmax(x = logits, axis = int32(-1))[name = string(\"probs\")];\n"
                "        tensor<int32, [1]> cls = reduce_argmax(x = logits, axis = int32(-1))[name = string(\"cls\")];\n"
                "        tensor<int32, [1]> token_id = gather(x = idTable, indices = cls, axis = int32(0))[name = string(\"token_id\")];\n"
                "        tensor<fp32, [1]> token_prob = reduce_max(x = probs, axes = tensor<int32, [1]>([-1]))[name = string(\"token_prob\")];\n";
        MLProgramWriter w;
        w.setProgram(MLProgramWriter::program("tensor<fp32, [1, " + n(K) + ", 1]> encoder_step, tensor<fp32, [1, 640, 1]> decoder_step",
                                              body, o.withTokenProb ? "token_id, token_prob" : "token_id"));
        w.write(folder / "parakeet_unified_joint_decision_single_step.mlmodelc");
        markCompiled(folder / "parakeet_unified_joint_decision_single_step.mlmodelc");
    }
    nlohmann::json vocab = nlohmann::json::object();
    for (int id = 0; id < 1024; ++id) vocab[n(id)] = "\u2581filler" + n(id);
    for (size_t i = 0; i < o.tokenIds.size() && i < o.pieces.size(); ++i)
        if (!o.pieces[i].empty()) vocab[n(o.tokenIds[i])] = o.pieces[i];
    std::ofstream(folder / "vocab.json") << vocab.dump();
    std::ofstream(folder / "metadata.json") << R"({"model": "tiny unified"})";
}

Clip& Clip::tone(int k, int64_t count, float amplitude) { return toneAt(toneFrequency(k), count, amplitude); }

Clip& Clip::toneAt(double hz, int64_t count, float amplitude) {
    const size_t start = samples.size();
    // Raised-cosine edges: an abrupt onset is a broadband click, which the per-band normalisation would
    // turn into every tone's code.
    const int64_t fade = std::min<int64_t>(320, count / 2);
    for (int64_t i = 0; i < count; ++i) {
        const int64_t edge = std::min(i, count - 1 - i);
        const double gain = edge >= fade ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * double(edge) / double(fade));
        samples.push_back(float(gain * amplitude *
                                std::sin(2 * std::numbers::pi * hz * double(start + size_t(i)) / 16000.0)) +
                          dither());
    }
    return *this;
}

Clip& Clip::silence(int64_t count) {
    for (int64_t i = 0; i < count; ++i) samples.push_back(dither());
    return *this;
}

float Clip::dither() { return std::uniform_real_distribution<float>(-0.001f, 0.001f)(rng); }

Clip wordCycle(int words) {
    Clip clip;
    for (int i = 0; i < words; ++i) clip.silence(8000).tone(i % 4, 8000);
    return clip;
}

std::string wordCycleText(int words) {
    static const char* pieces[] = {" hel", "lo", " world", " again"};
    std::string text;
    for (int i = 0; i < words; ++i) text += pieces[i % 4];
    return text.empty() ? text : text.substr(1);
}

}  // namespace unifiedtest
