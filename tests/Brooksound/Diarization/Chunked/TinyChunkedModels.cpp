#include "TinyChunkedModels.hpp"

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <string>

#include "Support/AudioFixtures.hpp"
#include "Support/MLProgramWriter.hpp"

namespace chunkedtest {
namespace fs = std::filesystem;
using quill::testing::MLProgramWriter;

namespace {
constexpr int64_t kFrames = 589, kFrameSamples = 270, kUsed = kFrames * kFrameSamples;

std::string s(int64_t v) { return std::to_string(v); }
std::string ints(const std::vector<int64_t>& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + s(v[i]);
    return "tensor<int32, [" + s(int64_t(v.size())) + "]>([" + out + "])";
}
std::string t(const std::vector<int64_t>& shape) { return MLProgramWriter::tensorType("fp32", shape); }
std::string op(const std::string& type, const std::string& name, const std::string& call) {
    return "        " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
}

void markCompiled(const fs::path& folder) { std::ofstream(folder / "coremldata.bin") << "compiled"; }

std::vector<float> randomValues(size_t count, float scale, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, scale);
    std::vector<float> out(count);
    for (auto& v : out) v = normal(random);
    return out;
}

// Per-frame tone code [rows, 589, 2] (about 1 where the tone is present, 0 where not) of `frames`
// ([rows, 589, 270]); the matched filters are cos/sin at the two tone frequencies.
std::string toneCode(MLProgramWriter& w, int64_t rows, const std::string& frames) {
    std::vector<float> filters(4 * kFrameSamples);
    for (int k = 0; k < 4; ++k) {
        const double f = k < 2 ? kToneA : kToneB;
        for (int64_t i = 0; i < kFrameSamples; ++i) {
            const double phase = 2 * std::numbers::pi * f * double(i) / 16000.0;
            filters[size_t(k * kFrameSamples + i)] = float(k % 2 == 0 ? std::cos(phase) : std::sin(phase));
        }
    }
    std::string body = w.constBlob("filters", "fp32", {4, kFrameSamples}, filters);
    body += op(t({rows, kFrames, 4}), "proj", "linear(x = " + frames + ", weight = filters)");
    body += op(t({rows, kFrames, 4}), "power", "mul(x = proj, y = proj)");
    // Energy per tone, scaled so that a 0.3 tone gives about 16 and silence 0, then a steep sigmoid.
    body += w.constBlob("pairSum", "fp32", {2, 4}, {0.01f, 0.01f, 0, 0, 0, 0, 0.01f, 0.01f});
    body += w.constBlob("centre", "fp32", {2}, {-2.0f, -2.0f});
    body += op(t({rows, kFrames, 2}), "energy", "linear(x = power, weight = pairSum, bias = centre)");
    body += op(t({rows, kFrames, 2}), "scaled", "mul(x = energy, y = fp32(4))");
    body += op(t({rows, kFrames, 2}), "code", "sigmoid(x = scaled)");
    return body;
}
// Cuts `input` ([rows, 160000] or [1, 1, 160000]) into "frames" [rows, 589, 270].
std::string framesOf(const std::string& input, int64_t rows, bool rankThree) {
    const std::vector<int64_t> begin = rankThree ? std::vector<int64_t>{0, 0, 0} : std::vector<int64_t>{0, 0};
    const std::vector<int64_t> size = rankThree ? std::vector<int64_t>{1, 1, kUsed} : std::vector<int64_t>{rows, kUsed};
    return op(t(size), "used", "slice_by_size(x = " + input + ", begin = " + ints(begin) + ", size = " + ints(size) + ")") +
           op(t({rows, kFrames, kFrameSamples}), "frames", "reshape(x = used, shape = " + ints({rows, kFrames, kFrameSamples}) + ")");
}

} // namespace

void writeToneSegmentation(const fs::path& folder, bool failOnMarker) {
    MLProgramWriter w;
    std::string body;
    body += framesOf("audio", 1, true);
    body += toneCode(w, 1, "frames");
    body += op(t({1, kFrames, 1}), "a", "slice_by_size(x = code, begin = " + ints({0, 0, 0}) + ", size = " + ints({1, kFrames, 1}) + ")");
    body += op(t({1, kFrames, 1}), "b", "slice_by_size(x = code, begin = " + ints({0, 0, 1}) + ", size = " + ints({1, kFrames, 1}) + ")");
    body += op(t({1, kFrames, 1}), "ab", "mul(x = a, y = b)");
    body += op(t({1, kFrames, 3}), "features", "concat(values = (a, b, ab), axis = int32(2), interleave = bool(false))");
    // none = 1 - a - b + ab, A = a - ab, B = b - ab, both = ab; classes 3, 5 and 6 stay 0.
    body += w.constBlob("classW", "fp32", {7, 3}, {-1, -1, 1, 1, 0, -1, 0, 1, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0});
    body += w.constBlob("classB", "fp32", {7}, {1, 0, 0, 0, 0, 0, 0});
    const std::string scores = failOnMarker ? "scores" : "segments";
    body += op(t({1, kFrames, 7}), scores, "linear(x = features, weight = classW, bias = classB)");
    if (failOnMarker) {
        body += op(t({1, 1, 1}), "first", "slice_by_size(x = audio, begin = " + ints({0, 0, 0}) + ", size = " + ints({1, 1, 1}) + ")");
        body += op("tensor<bool, [1, 1, 1]>", "hit", "greater(x = first, y = fp32(0.9))");
        body += op("tensor<int32, [1, 1, 1]>", "hitI", "cast(x = hit, dtype = string(\"int32\"))");
        body += op("tensor<int32, [1]>", "hitF", "reshape(x = hitI, shape = " + ints({1}) + ")");
        body += op("tensor<int32, [1]>", "index", "mul(x = hitF, y = int32(100000))");
        body += op(t({1, kFrames, 7}), "segments", "gather(x = scores, indices = index, axis = int32(0))");
    }
    w.setProgram(MLProgramWriter::program(t({1, 1, 160000}) + " audio", body, "segments"));
    w.write(folder);
    markCompiled(folder);
}

void writeToneEmbedding(const fs::path& folder, EmbeddingOutput output) {
    MLProgramWriter w;
    std::string body;
    body += framesOf("waveform", 3, false);
    body += toneCode(w, 3, "frames");
    body += op(t({3, 1, kFrames}), "m", "reshape(x = mask, shape = " + ints({3, 1, kFrames}) + ")");
    body += op(t({3, 1, 2}), "weighted", "matmul(x = m, y = code)");
    body += op(t({3, 1, 1}), "total", "reduce_sum(x = m, axes = " + ints({2}) + ", keep_dims = bool(true))");
    body += op(t({3, 1, 1}), "safeTotal", "maximum(x = total, y = fp32(0.000001))");
    body += op(t({3, 1, 2}), "meanCode", "real_div(x = weighted, y = safeTotal)");
    body += op(t({3, 2}), "flat", "reshape(x = meanCode, shape = " + ints({3, 2}) + ")");
    const int64_t size = output == EmbeddingOutput::shortOutput ? 100 : 256;
    std::vector<float> directions(size_t(size * 2), 0.0f);
    directions[0 * 2 + 0] = 1; // a -> e0
    directions[1 * 2 + 1] = 1; // b -> e1
    body += w.constBlob("directions", "fp32", {size, 2}, directions);
    const std::string name = output == EmbeddingOutput::missing ? "other" : "embedding";
    body += op(t({3, size}), name, "linear(x = flat, weight = directions)");
    w.setProgram(MLProgramWriter::program(t({3, 160000}) + " waveform, " + t({3, kFrames}) + " mask", body, name));
    w.write(folder);
    markCompiled(folder);
}

void writeRandomSegmentation(const fs::path& folder, unsigned seed) {
    MLProgramWriter w;
    std::string body;
    body += framesOf("audio", 1, true);
    body += w.constBlob("w1", "fp32", {32, kFrameSamples}, randomValues(32 * kFrameSamples, 0.2f, seed));
    body += op(t({1, kFrames, 32}), "h", "linear(x = frames, weight = w1)");
    body += op(t({1, kFrames, 32}), "ht", "tanh(x = h)");
    body += w.constBlob("w2", "fp32", {7, 32}, randomValues(7 * 32, 0.3f, seed + 1));
    // A lean towards the first speaker keeps runs long enough to become segments.
    body += w.constBlob("b2", "fp32", {7}, {0, 3, 0, 0, 0, 0, 0});
    body += op(t({1, kFrames, 7}), "segments", "linear(x = ht, weight = w2, bias = b2)");
    w.setProgram(MLProgramWriter::program(t({1, 1, 160000}) + " audio", body, "segments"));
    w.write(folder);
    markCompiled(folder);
}

void writeRandomEmbedding(const fs::path& folder, unsigned seed) {
    MLProgramWriter w;
    std::string body;
    body += framesOf("waveform", 3, false);
    body += w.constBlob("w1", "fp32", {64, kFrameSamples}, randomValues(64 * kFrameSamples, 0.2f, seed));
    body += op(t({3, kFrames, 64}), "h", "linear(x = frames, weight = w1)");
    body += op(t({3, kFrames, 64}), "ht", "tanh(x = h)");
    body += op(t({3, 1, kFrames}), "m", "reshape(x = mask, shape = " + ints({3, 1, kFrames}) + ")");
    body += op(t({3, 1, 64}), "pooled", "matmul(x = m, y = ht)");
    body += op(t({3, 64}), "flat", "reshape(x = pooled, shape = " + ints({3, 64}) + ")");
    body += w.constBlob("w2", "fp32", {256, 64}, randomValues(256 * 64, 0.3f, seed + 1));
    body += op(t({3, 256}), "embedding", "linear(x = flat, weight = w2)");
    w.setProgram(MLProgramWriter::program(t({3, 160000}) + " waveform, " + t({3, kFrames}) + " mask", body, "embedding"));
    w.write(folder);
    markCompiled(folder);
}

Clip& Clip::tone(double frequency, double seconds, float amplitude) {
    audiotest::appendTones(samples, seconds, {frequency}, amplitude);
    return *this;
}
Clip& Clip::both(double seconds, float amplitude) {
    audiotest::appendTones(samples, seconds, {kToneA, kToneB}, amplitude);
    return *this;
}
Clip& Clip::silence(double seconds) {
    samples.resize(samples.size() + size_t(std::lround(seconds * 16000)), 0.0f);
    return *this;
}

} // namespace chunkedtest

namespace chunkedtest {
void writeTinyCampPlus(const fs::path& folder, CampNetwork network) {
    {
        MLProgramWriter w;
        std::string body = op(t({1, 4}), "features", "slice_by_size(x = waveform, begin = " + ints({0, 0}) + ", size = " + ints({1, 4}) + ")");
        w.setProgram(MLProgramWriter::program(t({1, 16000}) + " waveform", body, "features"));
        w.write(folder / "CamPlusPreprocessor.mlmodelc");
        markCompiled(folder / "CamPlusPreprocessor.mlmodelc");
    }
    MLProgramWriter w;
    std::vector<float> weight(192 * 4, 0.0f), bias(192, 0.0f);
    if (network == CampNetwork::probe) {
        weight[0] = 1;
        bias[1] = 16384;
    } else if (network == CampNetwork::random) {
        weight = randomValues(192 * 4, 0.01f, 21);
        bias = randomValues(192, 0.1f, 22);
    }
    std::string body = w.constBlob("w", "fp32", {192, 4}, weight);
    body += w.constBlob("b", "fp32", {192}, bias);
    body += op(t({1, 192}), "embedding", "linear(x = feats, weight = w, bias = b)");
    w.setProgram(MLProgramWriter::program(t({1, 4}) + " feats", body, "embedding"));
    w.write(folder / "CamPlusPlus.mlmodelc");
    markCompiled(folder / "CamPlusPlus.mlmodelc");
}
} // namespace chunkedtest
