#include "TinyOfflineModels.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <random>

#include <nlohmann/json.hpp>

#include "Platform/MLRuntime/MLModel.hpp"
#include "Support/AudioFixtures.hpp"
#include "Support/MLProgramWriter.hpp"

namespace offlinetest {
namespace fs = std::filesystem;
using quill::testing::MLProgramWriter;

namespace {
constexpr int64_t kFrames = 589, kFrameSamples = 270, kUsed = kFrames * kFrameSamples;
constexpr int64_t kHops = 1000, kHop = 160;

std::string s(int64_t v) { return std::to_string(v); }
std::string ints(const std::vector<int64_t>& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + s(v[i]);
    return "tensor<int32, [" + s(int64_t(v.size())) + "]>([" + out + "])";
}
std::string dims(const std::vector<int64_t>& shape) {
    std::string out;
    for (size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + (shape[i] < 0 ? std::string("?") : s(shape[i]));
    return out;
}
std::string t(const std::vector<int64_t>& shape) { return "tensor<fp32, [" + dims(shape) + "]>"; }
std::string op(const std::string& type, const std::string& name, const std::string& call) {
    return "        " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
}
void finish(MLProgramWriter& w, const fs::path& folder) {
    w.write(folder);
    std::ofstream(folder / "coremldata.bin") << "compiled";
}
std::vector<float> randomValues(size_t count, float scale, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, scale);
    std::vector<float> out(count);
    for (auto& v : out) v = normal(random);
    return out;
}

// Presence (about 0 or 1) of the three tones in each frame of `frames` ([rows, count, length]).
std::string toneCode(MLProgramWriter& w, int64_t rows, int64_t count, int64_t length, const std::string& frames) {
    std::vector<float> filters(size_t(6 * length));
    const double tones[3] = {kToneA, kToneB, kToneC};
    for (int k = 0; k < 6; ++k)
        for (int64_t i = 0; i < length; ++i) {
            const double phase = 2 * std::numbers::pi * tones[k / 2] * double(i) / 16000.0;
            filters[size_t(k * length + i)] = float(k % 2 == 0 ? std::cos(phase) : std::sin(phase));
        }
    // A 0.3 tone gives a power of about (0.15 · length)²; scaled so that half of it is the switch point.
    const float scale = float(12.0 / std::pow(0.15 * double(length), 2));
    std::vector<float> pairSum(18, 0.0f);
    for (int k = 0; k < 3; ++k) pairSum[size_t(k * 6 + 2 * k)] = pairSum[size_t(k * 6 + 2 * k + 1)] = scale;
    std::string body = w.constBlob("filters", "fp32", {6, length}, filters);
    body += op(t({rows, count, 6}), "proj", "linear(x = " + frames + ", weight = filters)");
    body += op(t({rows, count, 6}), "power", "mul(x = proj, y = proj)");
    body += w.constBlob("pairSum", "fp32", {3, 6}, pairSum);
    body += w.constBlob("centre", "fp32", {3}, {-6.0f, -6.0f, -6.0f});
    body += op(t({rows, count, 3}), "energy", "linear(x = power, weight = pairSum, bias = centre)");
    body += op(t({rows, count, 3}), "code", "sigmoid(x = energy)");
    return body;
}
} // namespace

void writeToneSegmentation(const fs::path& folder, SegmentationOptions options) {
    MLProgramWriter w;
    const int64_t n = -1;
    const int64_t C = options.classes;
    std::string body;
    body += op(t({n, 1, kUsed}), "used", "slice_by_size(x = audio, begin = " + ints({0, 0, 0}) + ", size = " + ints({-1, 1, kUsed}) + ")");
    body += op(t({n, kFrames, kFrameSamples}), "frames", "reshape(x = used, shape = " + ints({-1, kFrames, kFrameSamples}) + ")");
    body += toneCode(w, n, kFrames, kFrameSamples, "frames");
    for (int k = 0; k < 3; ++k)
        body += op(t({n, kFrames, 1}), std::string(1, char('a' + k)),
                   "slice_by_size(x = code, begin = " + ints({0, 0, k}) + ", size = " + ints({-1, kFrames, 1}) + ")");
    body += op(t({n, kFrames, 1}), "ab", "mul(x = a, y = b)");
    body += op(t({n, kFrames, 1}), "abc", "mul(x = ab, y = c)");
    body += op(t({n, kFrames, 5}), "features", "concat(values = (a, b, c, ab, abc), axis = int32(2), interleave = bool(false))");
    // Scores ×8: none = 1 − a − b − c + ab + abc, A = a − ab, B = b − ab, C = c − abc, AB = ab − abc, ABC = abc.
    std::vector<float> weight(size_t(C * 5), 0.0f), bias(size_t(C), -8.0f);
    const std::vector<std::vector<float>> rows{{-1, -1, -1, 1, 1}, {1, 0, 0, -1, 0}, {0, 1, 0, -1, 0}, {0, 0, 1, 0, -1},
                                               {0, 0, 0, 1, -1}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 1}};
    for (int64_t k = 0; k < C; ++k) {
        for (int j = 0; j < 5; ++j) weight[size_t(k * 5 + j)] = 8.0f * rows[size_t(k)][size_t(j)];
        if (k <= 4 || k == 7) bias[size_t(k)] = k == 0 ? 8.0f : 0.0f;
    }
    body += w.constBlob("classW", "fp32", {C, 5}, weight);
    body += w.constBlob("classB", "fp32", {C}, bias);
    const std::string scores = options.failOnMarker || options.rankTwo ? "scores" : "segments";
    body += op(t({n, kFrames, C}), scores, "linear(x = features, weight = classW, bias = classB)");
    std::string last = scores;
    if (options.failOnMarker) {
        body += op(t({n, 1, 1}), "first", "slice_by_size(x = audio, begin = " + ints({0, 0, 0}) + ", size = " + ints({-1, 1, 1}) + ")");
        body += op(t({1, 1, 1}), "peak", "reduce_max(x = first, axes = " + ints({0}) + ", keep_dims = bool(true))");
        body += op(t({1}), "peakFlat", "reshape(x = peak, shape = " + ints({1}) + ")");
        body += op("tensor<bool, [1]>", "hit", "greater(x = peakFlat, y = fp32(0.9))");
        body += op("tensor<int32, [1]>", "hitI", "cast(x = hit, dtype = string(\"int32\"))");
        body += op("tensor<int32, [1]>", "index", "mul(x = hitI, y = int32(100000))");
        body += MLProgramWriter::constInline("zero", "fp32", {1}, {0.0});
        body += op(t({1}), "bad", "gather(x = zero, indices = index, axis = int32(0))");
        const std::string name = options.rankTwo ? "checked" : "segments";
        body += op(t({n, kFrames, C}), name, "add(x = scores, y = bad)");
        last = name;
    }
    if (options.rankTwo) {
        // Only the batch's first window, as a rank-2 output.
        body += op(t({1, kFrames, C}), "firstWindow", "slice_by_size(x = " + last + ", begin = " + ints({0, 0, 0}) + ", size = " + ints({1, kFrames, C}) + ")");
        body += op(t({kFrames, C}), "segments", "reshape(x = firstWindow, shape = " + ints({kFrames, C}) + ")");
    }
    w.setProgram(MLProgramWriter::program(t({n, 1, 160000}) + " audio", body, "segments"));
    finish(w, folder);
}

void writeToneFbank(const fs::path& folder) {
    MLProgramWriter w;
    std::string body = op(t({1, kHops, kHop}), "frames", "reshape(x = audio, shape = " + ints({1, kHops, kHop}) + ")");
    body += toneCode(w, 1, kHops, kHop, "frames");
    body += op(t({1, 3, kHops}), "rows", "transpose(x = code, perm = " + ints({0, 2, 1}) + ")");
    body += op(t({1, 1, 3, kHops}), "fbank_features", "reshape(x = rows, shape = " + ints({1, 1, 3, kHops}) + ")");
    w.setProgram(MLProgramWriter::program(t({1, 1, 160000}) + " audio", body, "fbank_features"));
    finish(w, folder);
}

void writeEnergyFbank(const fs::path& folder) {
    MLProgramWriter w;
    std::string body = op(t({1, kHops, kHop}), "frames", "reshape(x = audio, shape = " + ints({1, kHops, kHop}) + ")");
    body += op(t({1, kHops, kHop}), "square", "mul(x = frames, y = frames)");
    body += op(t({1, kHops, 1}), "energy", "reduce_mean(x = square, axes = " + ints({2}) + ", keep_dims = bool(true))");
    body += op(t({1, kHops, 1}), "scaled", "mul(x = energy, y = fp32(100))");
    body += op(t({1, kHops, 1}), "level", "add(x = scaled, y = fp32(1))");
    body += op(t({1, kHops, 3}), "bands", "concat(values = (level, level, level), axis = int32(2), interleave = bool(false))");
    body += op(t({1, 3, kHops}), "rows", "transpose(x = bands, perm = " + ints({0, 2, 1}) + ")");
    body += op(t({1, 1, 3, kHops}), "fbank_features", "reshape(x = rows, shape = " + ints({1, 1, 3, kHops}) + ")");
    w.setProgram(MLProgramWriter::program(t({1, 1, 160000}) + " audio", body, "fbank_features"));
    finish(w, folder);
}

namespace {
// The FBANK hop under the middle of each segmentation frame.
std::string frameIndices() {
    std::vector<double> idx;
    for (int64_t f = 0; f < kFrames; ++f) idx.push_back(double(std::min<int64_t>(kHops - 1, (f * kFrameSamples + kFrameSamples / 2) / kHop)));
    return MLProgramWriter::constInline("hopOfFrame", "int32", {kFrames}, idx);
}
} // namespace

void writeToneEmbedding(const fs::path& folder, bool withWeights) {
    MLProgramWriter w;
    std::string body = frameIndices();
    body += op(t({1, 1, 3, kFrames}), "picked", "gather(x = fbank_features, indices = hopOfFrame, axis = int32(3))");
    body += op(t({1, 3, kFrames}), "rows", "reshape(x = picked, shape = " + ints({1, 3, kFrames}) + ")");
    if (withWeights) {
        body += op(t({1, kFrames, 1}), "column", "reshape(x = weights, shape = " + ints({1, kFrames, 1}) + ")");
        body += op(t({1, 3, 1}), "weighted", "matmul(x = rows, y = column)");
        body += op(t({1, 1}), "total", "reduce_sum(x = weights, axes = " + ints({1}) + ", keep_dims = bool(true))");
        body += op(t({1, 1}), "safeTotal", "maximum(x = total, y = fp32(0.000001))");
        body += op(t({1, 3}), "flat", "reshape(x = weighted, shape = " + ints({1, 3}) + ")");
        body += op(t({1, 3}), "mean", "real_div(x = flat, y = safeTotal)");
    } else {
        body += op(t({1, 3}), "mean", "reduce_mean(x = rows, axes = " + ints({2}) + ", keep_dims = bool(false))");
    }
    std::vector<float> directions(256 * 3, 0.0f);
    for (int k = 0; k < 3; ++k) directions[size_t(k * 3 + k)] = kEmbeddingScale;
    body += w.constBlob("directions", "fp32", {256, 3}, directions);
    body += op(t({1, 256}), "embedding", "linear(x = mean, weight = directions)");
    std::string params = t({1, 1, 3, kHops}) + " fbank_features";
    if (withWeights) params += ", " + t({1, kFrames}) + " weights";
    w.setProgram(MLProgramWriter::program(params, body, "embedding"));
    finish(w, folder);
}

void writePldaRho(const fs::path& folder) {
    MLProgramWriter w;
    std::vector<float> matrix(256 * 128, 0.0f);
    for (int k = 0; k < 128; ++k) matrix[size_t(k * 128 + k)] = 2.0f;
    std::string body = w.constBlob("projection", "fp32", {256, 128}, matrix);
    body += op(t({-1, 128}), "rho", "matmul(x = embeddings, y = projection)");
    w.setProgram(MLProgramWriter::program(t({-1, 256}) + " embeddings", body, "rho"));
    finish(w, folder);
}

void writePldaParameters(const fs::path& file, size_t count) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes(count * 4, '\0');
    for (size_t i = 0; i < count; ++i) {
        const float one = 1.0f;
        std::memcpy(bytes.data() + i * 4, &one, 4);
    }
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
    fs::create_directories(file.parent_path());
    std::ofstream(file) << nlohmann::json{{"tensors", {{"psi", {{"data_base64", text}}}}}}.dump();
}

void writeRandomSegmentation(const fs::path& folder, unsigned seed) {
    MLProgramWriter w;
    std::string body;
    body += op(t({-1, 1, kUsed}), "used", "slice_by_size(x = audio, begin = " + ints({0, 0, 0}) + ", size = " + ints({-1, 1, kUsed}) + ")");
    body += op(t({-1, kFrames, kFrameSamples}), "frames", "reshape(x = used, shape = " + ints({-1, kFrames, kFrameSamples}) + ")");
    body += w.constBlob("w1", "fp32", {32, kFrameSamples}, randomValues(32 * kFrameSamples, 0.2f, seed));
    body += op(t({-1, kFrames, 32}), "h", "linear(x = frames, weight = w1)");
    body += op(t({-1, kFrames, 32}), "ht", "tanh(x = h)");
    body += w.constBlob("w2", "fp32", {7, 32}, randomValues(7 * 32, 0.3f, seed + 1));
    // A lean towards the single-speaker classes keeps runs long enough to become segments.
    body += w.constBlob("b2", "fp32", {7}, {0, 2, 1.5f, 0, 0, 0, 0});
    body += op(t({-1, kFrames, 7}), "segments", "linear(x = ht, weight = w2, bias = b2)");
    w.setProgram(MLProgramWriter::program(t({-1, 1, 160000}) + " audio", body, "segments"));
    finish(w, folder);
}

void writeRandomFbank(const fs::path& folder, unsigned seed) {
    MLProgramWriter w;
    std::string body = op(t({1, kHops, kHop}), "frames", "reshape(x = audio, shape = " + ints({1, kHops, kHop}) + ")");
    body += w.constBlob("bands", "fp32", {80, kHop}, randomValues(80 * kHop, 0.1f, seed));
    body += op(t({1, kHops, 80}), "proj", "linear(x = frames, weight = bands)");
    body += op(t({1, kHops, 80}), "power", "mul(x = proj, y = proj)");
    body += op(t({1, kHops, 80}), "level", "add(x = power, y = fp32(0.000001))");
    body += op(t({1, kHops, 80}), "logLevel", "log(x = level)");
    body += op(t({1, 998, 80}), "kept", "slice_by_size(x = logLevel, begin = " + ints({0, 0, 0}) + ", size = " + ints({1, 998, 80}) + ")");
    body += op(t({1, 80, 998}), "rows", "transpose(x = kept, perm = " + ints({0, 2, 1}) + ")");
    body += op(t({1, 1, 80, 998}), "fbank_features", "reshape(x = rows, shape = " + ints({1, 1, 80, 998}) + ")");
    w.setProgram(MLProgramWriter::program(t({1, 1, 160000}) + " audio", body, "fbank_features"));
    finish(w, folder);
}

void writeRandomEmbedding(const fs::path& folder, unsigned seed) {
    MLProgramWriter w;
    std::vector<double> idx;
    for (int64_t f = 0; f < kFrames; ++f) idx.push_back(double(std::min<int64_t>(997, (f * kFrameSamples + kFrameSamples / 2) / kHop)));
    std::string body = MLProgramWriter::constInline("hopOfFrame", "int32", {kFrames}, idx);
    body += op(t({1, 1, 80, kFrames}), "picked", "gather(x = fbank_features, indices = hopOfFrame, axis = int32(3))");
    body += op(t({1, 80, kFrames}), "rows", "reshape(x = picked, shape = " + ints({1, 80, kFrames}) + ")");
    body += op(t({1, kFrames, 1}), "column", "reshape(x = weights, shape = " + ints({1, kFrames, 1}) + ")");
    body += op(t({1, 80, 1}), "weighted", "matmul(x = rows, y = column)");
    body += op(t({1, 1}), "total", "reduce_sum(x = weights, axes = " + ints({1}) + ", keep_dims = bool(true))");
    body += op(t({1, 1}), "safeTotal", "maximum(x = total, y = fp32(0.000001))");
    body += op(t({1, 80}), "flat", "reshape(x = weighted, shape = " + ints({1, 80}) + ")");
    body += op(t({1, 80}), "mean", "real_div(x = flat, y = safeTotal)");
    body += w.constBlob("w1", "fp32", {256, 80}, randomValues(256 * 80, 0.2f, seed));
    body += op(t({1, 256}), "hidden", "linear(x = mean, weight = w1)");
    body += op(t({1, 256}), "embedding", "tanh(x = hidden)");
    w.setProgram(MLProgramWriter::program(t({1, 1, 80, 998}) + " fbank_features, " + t({1, kFrames}) + " weights", body, "embedding"));
    finish(w, folder);
}

void writeToneRepository(const fs::path& root, SegmentationOptions segmentation) {
    const fs::path d = root / "speaker-diarization";
    writeToneSegmentation(d / "Segmentation.mlmodelc", segmentation);
    writeToneFbank(d / "FBank.mlmodelc");
    writeToneEmbedding(d / "Embedding.mlmodelc");
    writePldaRho(d / "PldaRho.mlmodelc");
    writePldaParameters(d / "plda-parameters.json");
}

void writeRandomRepository(const fs::path& root) {
    const fs::path d = root / "speaker-diarization";
    writeRandomSegmentation(d / "Segmentation.mlmodelc");
    writeRandomFbank(d / "FBank.mlmodelc");
    writeRandomEmbedding(d / "Embedding.mlmodelc");
    writePldaRho(d / "PldaRho.mlmodelc");
    writePldaParameters(d / "plda-parameters.json");
}

brooksound::OfflineDiarizerModels loadRepository(const fs::path& root) {
    const fs::path d = root / "speaker-diarization";
    brooksound::OfflineDiarizerModels m;
    m.segmentationModel = quill::ml::MLModel::load(d / "Segmentation.mlmodelc");
    m.fbankModel = quill::ml::MLModel::load(d / "FBank.mlmodelc");
    m.embeddingModel = quill::ml::MLModel::load(d / "Embedding.mlmodelc");
    m.pldaRhoModel = quill::ml::MLModel::load(d / "PldaRho.mlmodelc");
    m.pldaPsi = brooksound::OfflineDiarizerModels::loadPldaPsi(root);
    return m;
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

} // namespace offlinetest
