#pragma once
// Stand-ins for the three wake-word models with the real tensor names and shapes and outputs a test can
// compute: the mean square of each 640-sample frame (stride 160) times (j + 1) / 32 for filter j; the
// mean of each window times a fixed row; a sigmoid of a scaled mean.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "Support/OnnxModelWriter.hpp"

namespace quillmere::testing {

inline constexpr int kTinyMelKernel = 640;
// Quiet audio (stored mel values near 2.0, embeddings near 2.0 × 0.975) scores about 0.12.
inline constexpr float kTinyClassifierScale = 2000.0f;
inline constexpr float kTinyClassifierBias = -2000.0f * 1.95f - 2.0f;

inline float tinyEmbeddingRow(int j) { return 0.5f + 0.01f * float(j); }

inline quill::testing::OnnxModelWriter tinyMelModel(const std::string& outputName = "output") {
    quill::testing::OnnxModelWriter w(R"(<ir_version: 8, opset_import: ["" : 13]>
mel (float[1,N] input) => (float[1,1,F,32] )" + outputName + R"() {
    sq = Mul(input, input)
    ax = Constant <value = int64[1] {1}> ()
    u = Unsqueeze(sq, ax)
    c = Conv <strides = [160]> (u, filters)
    t = Transpose <perm = [0, 2, 1]> (c)
    )" + outputName + R"( = Unsqueeze(t, ax)
})");
    std::vector<float> filters;
    for (int j = 0; j < 32; ++j)
        for (int k = 0; k < kTinyMelKernel; ++k) filters.push_back(float(j + 1) / 32.0f / float(kTinyMelKernel));
    w.floats("filters", {32, 1, kTinyMelKernel}, filters);
    return w;
}

inline quill::testing::OnnxModelWriter tinyEmbeddingModel(int width = 96) {
    quill::testing::OnnxModelWriter w(R"(<ir_version: 8, opset_import: ["" : 13]>
emb (float[w,76,32,1] input_1) => (float conv2d_19) {
    s = Constant <value = int64[2] {0, -1}> ()
    flat = Reshape(input_1, s)
    m = ReduceMean <axes = [1], keepdims = 1> (flat)
    e = MatMul(m, row)
    s4 = Constant <value = int64[4] {0, 1, 1, -1}> ()
    conv2d_19 = Reshape(e, s4)
})");
    std::vector<float> row;
    for (int j = 0; j < width; ++j) row.push_back(tinyEmbeddingRow(j));
    w.floats("row", {1, width}, row);
    return w;
}

inline quill::testing::OnnxModelWriter tinyClassifierModel(bool emptyScore = false) {
    std::string tail = emptyScore ? R"(
    st = Constant <value = int64[1] {0}> ()
    en = Constant <value = int64[1] {0}> ()
    score = Slice(sig, st, en)
)" : R"(
    s = Constant <value = int64[2] {1, 1}> ()
    score = Reshape(sig, s)
)";
    return quill::testing::OnnxModelWriter(R"(<ir_version: 8, opset_import: ["" : 13]>
cls (float[1,16,96] embeddings) => (float score) {
    m = ReduceMean <keepdims = 0> (embeddings)
    k = Constant <value = float {)" + std::to_string(double(kTinyClassifierScale)) + R"(}> ()
    b = Constant <value = float {)" + std::to_string(double(kTinyClassifierBias)) + R"(}> ()
    sc = Mul(m, k)
    lin = Add(sc, b)
    r = Constant <value = int64[1] {1}> ()
    flat = Reshape(lin, r)
    sig = Sigmoid(flat))" + tail + "}");
}

inline void writeTinyModels(const std::filesystem::path& folder) {
    tinyMelModel().save(folder / "melspectrogram.onnx");
    tinyEmbeddingModel().save(folder / "embedding_model.onnx");
    tinyClassifierModel().save(folder / "hey_voice.onnx");
}

// The stand-ins' mel frames of a clip, before the detector's scaling: F frames of 32 values.
inline std::vector<float> tinyMelFrames(const std::vector<float>& samples) {
    std::vector<float> out;
    for (size_t start = 0; start + kTinyMelKernel <= samples.size(); start += 160) {
        double sq = 0;
        for (int k = 0; k < kTinyMelKernel; ++k) sq += double(samples[start + size_t(k)]) * samples[start + size_t(k)];
        double mean = sq / kTinyMelKernel;
        for (int j = 0; j < 32; ++j) out.push_back(float(mean * (j + 1) / 32.0));
    }
    return out;
}

// The stand-ins' score for the last 16 hops of a clip of n whole hops plus 480 samples of context.
inline float tinyScore(const std::vector<float>& samples) {
    std::vector<float> mel = tinyMelFrames(samples);
    for (float& v : mel) v = v * 0.1f + 2.0f;
    const int frames = int(mel.size() / 32);
    double rowMean = 0;
    for (int j = 0; j < 96; ++j) rowMean += tinyEmbeddingRow(j);
    rowMean /= 96;
    double total = 0;
    for (int b = 0; b < 16; ++b) {
        int end = frames - 8 * b, start = end - 76;
        double s = 0;
        for (int f = start; f < end; ++f)
            for (int j = 0; j < 32; ++j) s += mel[size_t(f * 32 + j)];
        total += s / (76 * 32) * rowMean;
    }
    double mean = total / 16;
    return float(1.0 / (1.0 + std::exp(-(kTinyClassifierScale * mean + kTinyClassifierBias))));
}

} // namespace quillmere::testing
