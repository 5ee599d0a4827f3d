#include "TinyEncDecFamily.hpp"

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Support/MLProgramWriter.hpp"
#include "../Models/FakeHub.hpp"

namespace encdectest {

using quill::testing::MLProgramWriter;
namespace fs = std::filesystem;

namespace {

std::string s(int64_t v) { return std::to_string(v); }

std::string ints(const std::vector<int64_t>& v) {
    std::string out = "tensor<int32, [" + s(int64_t(v.size())) + "]>([";
    for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + s(v[i]);
    return out + "])";
}

std::string op(const std::string& type, const std::string& name, const std::string& expression) {
    return "        " + type + " " + name + " = " + expression + "[name = string(\"" + name + "\")];\n";
}

std::string t(const std::string& dtype, const std::vector<int64_t>& shape) { return MLProgramWriter::tensorType(dtype, shape); }

void writeVocabulary(const fs::path& folder, int size) {
    nlohmann::json vocab = nlohmann::json::object();
    for (int i = 0; i < size; ++i) vocab[std::to_string(i)] = "\xE2\x96\x81w" + std::to_string(i);
    std::ofstream(folder / "vocab.json") << vocab.dump();
}

void markCompiled(const fs::path& model) { std::ofstream(model / "coremldata.bin") << "compiled"; }

} // namespace

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void publish(quill::testing::FakeHub& hub, const std::string& repoId, const std::string& prefix, const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            hub.addFile(repoId, "main", prefix + fs::relative(entry.path(), folder).generic_string(), readAll(entry.path()),
                        entry.path().filename() == "weight.bin");
}

std::vector<int> chain(int from, int first, int length) {
    std::vector<int> next(kCanaryVocab, 3);
    if (length < 0) {
        next[size_t(from)] = 20;
        for (int id = 20; id < kCanaryVocab; ++id) next[size_t(id)] = id + 1 < kCanaryVocab ? id + 1 : 20;
        return next;
    }
    int current = from;
    for (int k = 0; k < length; ++k) {
        next[size_t(current)] = first + k;
        current = first + k;
    }
    next[size_t(current)] = 3;
    return next;
}

void addTone(std::vector<float>& clip, double frequency, double from, double to, float amplitude) {
    const auto a = size_t(from * 16000), b = std::min(clip.size(), size_t(to * 16000));
    for (size_t i = a; i < b; ++i)
        clip[i] += amplitude * float(std::sin(2 * std::numbers::pi * frequency * double(i) / 16000.0));
}

void writeCanaryPreprocessor(const fs::path& folder) {
    // Four tone detectors (cos and sin of each tone) over 400-sample frames every 160 samples, squared.
    MLProgramWriter w;
    std::vector<float> weights(size_t(4 * 400), 0.0f);
    const double tones[2] = {kToneA, kToneB};
    for (int k = 0; k < 2; ++k)
        for (int n = 0; n < 400; ++n) {
            const double ph = 2 * std::numbers::pi * tones[k] * n / 16000.0;
            weights[size_t((2 * k) * 400 + n)] = float(std::cos(ph) * 2.0 / 400.0);
            weights[size_t((2 * k + 1) * 400 + n)] = float(std::sin(ph) * 2.0 / 400.0);
        }
    std::string body = w.constBlob("w", "fp32", {4, 1, 400}, weights);
    body += op(t("fp32", {1, 1, 240000}), "x", "reshape(x = audio_signal, shape = " + ints({1, 1, 240000}) + ")");
    body += op(t("fp32", {1, 4, 1501}), "y",
               "conv(x = x, weight = w, strides = " + ints({160}) + ", pad_type = string(\"custom\"), pad = " + ints({200, 200}) +
                   ", dilations = " + ints({1}) + ", groups = int32(1))");
    body += op(t("fp32", {1, 4, 1501}), "processed", "square(x = y)");
    body += op(t("int32", {1}), "hops", "floor_div(x = audio_length, y = int32(160))");
    body += op(t("int32", {1}), "processed_length", "add(x = hops, y = int32(1))");
    w.setProgram(MLProgramWriter::program("tensor<fp32, [1, 240000]> audio_signal, tensor<int32, [1]> audio_length", body,
                                          "processed, processed_length"));
    w.write(folder);
}

void writeCanaryEncoder(const fs::path& folder, const std::string& outputType, int64_t frames, bool flat,
                        const std::string& outputName) {
    // The gate of the dominant tone (ones over its block of V channels) repeated over every frame.
    const int V = kCanaryVocab;
    MLProgramWriter w;
    std::vector<float> maskA(1024, 0.0f), maskB(1024, 0.0f);
    for (int c = 0; c < V; ++c) {
        maskA[size_t(c)] = 1.0f;
        maskB[size_t(V + c)] = 1.0f;
    }
    std::string body = w.constBlob("maskA", "fp32", {1, 1024, 1}, maskA) + w.constBlob("maskB", "fp32", {1, 1024, 1}, maskB);
    body += MLProgramWriter::constInline("toneDiff", "fp32", {1, 4}, {1, 1, -1, -1});
    body += op(t("fp32", {1, 4}), "energy", "reduce_sum(x = features, axes = " + ints({2}) + ", keep_dims = bool(false))");
    body += op(t("fp32", {1, 4}), "weighted", "mul(x = energy, y = toneDiff)");
    body += op(t("fp32", {1, 1}), "diff", "reduce_sum(x = weighted, axes = " + ints({1}) + ", keep_dims = bool(true))");
    body += op(t("bool", {1, 1}), "isA", "greater(x = diff, y = fp32(1.0))");
    body += op(t("bool", {1, 1}), "isB", "less(x = diff, y = fp32(-1.0))");
    body += op(t("fp32", {1, 1}), "a", "cast(x = isA, dtype = string(\"fp32\"))");
    body += op(t("fp32", {1, 1}), "b", "cast(x = isB, dtype = string(\"fp32\"))");
    body += op(t("fp32", {1, 1, 1}), "a3", "reshape(x = a, shape = " + ints({1, 1, 1}) + ")");
    body += op(t("fp32", {1, 1, 1}), "b3", "reshape(x = b, shape = " + ints({1, 1, 1}) + ")");
    body += op(t("fp32", {1, 1024, 1}), "ga", "mul(x = maskA, y = a3)");
    body += op(t("fp32", {1, 1024, 1}), "gb", "mul(x = maskB, y = b3)");
    body += op(t("fp32", {1, 1024, 1}), "gate", "add(x = ga, y = gb)");
    std::string outputs;
    if (flat) {
        body += op(t(outputType, {1, 1024}), outputName, "reshape(x = gate, shape = " + ints({1, 1024}) + ")");
    } else {
        body += op(t("fp32", {1, 1024, frames}), "tiled", "tile(x = gate, reps = " + ints({1, 1, frames}) + ")");
        body += outputType == "fp32" ? op(t("fp32", {1, 1024, frames}), outputName, "identity(x = tiled)")
                                     : op(t(outputType, {1, 1024, frames}), outputName, "cast(x = tiled, dtype = string(\"" + outputType + "\"))");
    }
    body += op(t("int32", {1}), "plus", "add(x = features_length, y = int32(7))");
    body += op(t("int32", {1}), "encoder_length", "floor_div(x = plus, y = int32(8))");
    w.setProgram(MLProgramWriter::program("tensor<fp32, [1, 4, 1501]> features, tensor<int32, [1]> features_length", body,
                                          outputName + ", encoder_length"));
    w.write(folder);
}

void writeCanaryDecoder(const fs::path& folder, const CanaryFamily& family, int64_t rows, const std::string& outputName) {
    const int V = kCanaryVocab;
    const int64_t L = family.decoderLength;
    MLProgramWriter w;
    std::vector<float> table(size_t(V) * 1024, 0.0f);
    for (int id = 0; id < V; ++id) {
        table[size_t(id) * 1024 + size_t(family.successorsA[size_t(id)])] = 10.0f;
        table[size_t(id) * 1024 + size_t(V + family.successorsB[size_t(id)])] = 10.0f;
    }
    std::string body = w.constBlob("table", "fp32", {V, 1024}, table);
    body += op(t("int32", {1, L}), "ids", "mod(x = input_ids, y = int32(" + s(V) + "))");
    body += op(t("fp32", {1, L, 1024}), "rowsAll", "gather(x = table, indices = ids, axis = int32(0))");
    body += op(t("fp32", {1, 1, 1024}), "gate",
               "slice_by_index(x = encoder_embeddings, begin = " + ints({0, 0, 0}) + ", end = " + ints({1, 1, 1024}) + ")");
    body += op(t("fp32", {1, L, 1024}), "hidden", "mul(x = rowsAll, y = gate)");
    const int64_t outRows = rows < 0 ? L : rows;
    std::string last = "hidden";
    if (outRows != L) {
        body += op(t("fp32", {1, outRows, 1024}), "cut",
                   "slice_by_index(x = hidden, begin = " + ints({0, 0, 0}) + ", end = " + ints({1, outRows, 1024}) + ")");
        last = "cut";
    }
    body += family.decoderOutputType == "fp32"
                ? op(t("fp32", {1, outRows, 1024}), outputName, "identity(x = " + last + ")")
                : op(t(family.decoderOutputType, {1, outRows, 1024}), outputName,
                     "cast(x = " + last + ", dtype = string(\"" + family.decoderOutputType + "\"))");
    w.setProgram(MLProgramWriter::program("tensor<int32, [1, " + s(L) + "]> input_ids, tensor<fp32, [1, " + s(L) +
                                              "]> decoder_mask, tensor<fp32, [1, 188, 1024]> encoder_embeddings, "
                                              "tensor<fp32, [1, 188]> encoder_mask",
                                          body, outputName));
    w.write(folder);
}

void writeCanaryProjection(const fs::path& folder, const std::string& logitsType, bool empty, const std::string& outputName) {
    const int V = kCanaryVocab;
    MLProgramWriter w;
    std::vector<float> weight(size_t(V) * 1024, 0.0f), bias(size_t(V), 0.0f);
    for (int v = 0; v < V; ++v) {
        weight[size_t(v) * 1024 + size_t(v)] = 1.0f;
        weight[size_t(v) * 1024 + size_t(V + v)] = 1.0f;
    }
    bias[3] = 5.0f;
    std::string body = w.constBlob("weight", "fp32", {V, 1024}, weight) + w.constBlob("bias", "fp32", {V}, bias);
    body += op(t("fp32", {1, V}), "scores", "linear(x = hidden, weight = weight, bias = bias)");
    std::string last = "scores";
    int64_t width = V;
    if (empty) {
        body += op(t("fp32", {1, 0}), "none", "slice_by_index(x = scores, begin = " + ints({0, 0}) + ", end = " + ints({1, 0}) + ")");
        last = "none";
        width = 0;
    }
    body += logitsType == "fp32" ? op(t("fp32", {1, width}), outputName, "identity(x = " + last + ")")
                                 : op(t(logitsType, {1, width}), outputName, "cast(x = " + last + ", dtype = string(\"" + logitsType + "\"))");
    w.setProgram(MLProgramWriter::program("tensor<fp32, [1, 1024]> hidden", body, outputName));
    w.write(folder);
}

void writeCanaryBundle(const fs::path& folder, const CanaryFamily& family, const std::string& encoderName,
                       const std::string& decoderName) {
    fs::create_directories(folder);
    writeCanaryPreprocessor(folder / "Preprocessor.mlmodelc");
    writeCanaryEncoder(folder / (encoderName + ".mlmodelc"), family.encoderOutputType);
    writeCanaryDecoder(folder / (decoderName + ".mlmodelc"), family);
    writeCanaryProjection(folder / "Projection.mlmodelc", family.logitsType);
    for (const auto* name : {"Preprocessor", "Projection"}) markCompiled(folder / (std::string(name) + ".mlmodelc"));
    markCompiled(folder / (encoderName + ".mlmodelc"));
    markCompiled(folder / (decoderName + ".mlmodelc"));
    writeVocabulary(folder, kCanaryVocab);
}

void writeCohereEncoder(const fs::path& folder, int width) {
    // The first `width` bands of the first 438 frames, time before channel.
    MLProgramWriter w;
    std::string body = op(t("fp32", {1, width, 438}), "cut",
                          "slice_by_index(x = input_features, begin = " + ints({0, 0, 0}) + ", end = " + ints({1, width, 438}) + ")");
    body += op(t("fp32", {1, 438, width}), "hidden_states", "transpose(x = cut, perm = " + ints({0, 2, 1}) + ")");
    w.setProgram(MLProgramWriter::program("tensor<fp32, [1, 128, 3500]> input_features, tensor<int32, [1]> feature_length",
                                          body, "hidden_states"));
    w.write(folder);
}

void writeCohereDecoder(const fs::path& folder, const CohereFamily& family) {
    const int V = kCohereVocab;
    const std::string ct = family.cacheType;
    MLProgramWriter w;
    std::vector<float> table(size_t(V) * V, 0.0f), slots(108);
    for (int id = 0; id < V; ++id) table[size_t(id) * V + size_t(family.successors[size_t(id)])] = 10.0f;
    for (int i = 0; i < 108; ++i) slots[size_t(i)] = float(i);
    std::vector<float> errorRow(size_t(V), 0.0f);
    errorRow[size_t(V - 1)] = 100.0f;
    std::string body = w.constBlob("table", "fp32", {V, V}, table) + w.constBlob("slots", "fp32", {1, 1, 108, 1}, slots) +
                       w.constBlob("errorRow", "fp32", {1, 1, V}, errorRow);
    body += op(t("int32", {1, 1}), "id", "mod(x = input_id, y = int32(" + s(V) + "))");
    body += op(t("fp32", {1, 1, V}), "rows", "gather(x = table, indices = id, axis = int32(0))");
    body += op(t("fp32", {1, 1}), "pos", "cast(x = position_id, dtype = string(\"fp32\"))");
    body += op(t("fp32", {1, 1, 1, 1}), "pos4", "reshape(x = pos, shape = " + ints({1, 1, 1, 1}) + ")");
    // Stamp: position + 1 in the position's slot of layer 0's key cache.
    body += op(t("bool", {1, 1, 108, 1}), "here", "equal(x = slots, y = pos4)");
    body += op(t("fp32", {1, 1, 108, 1}), "hereF", "cast(x = here, dtype = string(\"fp32\"))");
    body += op(t("fp32", {1, 1, 1, 1}), "stampValue", "add(x = pos4, y = fp32(1.0))");
    body += op(t("fp32", {1, 1, 108, 1}), "stamp", "mul(x = hereF, y = stampValue)");
    if (family.cacheExternal) {
        body += op(t("fp32", {1, 8, 108, 128}), "k0", "cast(x = k_cache_0, dtype = string(\"fp32\"))");
        body += op(t("fp32", {1, 8, 108, 128}), "k0new", "add(x = k0, y = stamp)");
        // Check of the hand-over: slot j of head 0, column 0 must hold j + 1 for every j < position.
        body += op(t("fp32", {1, 1, 108, 1}), "col",
                   "slice_by_index(x = k0, begin = " + ints({0, 0, 0, 0}) + ", end = " + ints({1, 1, 108, 1}) + ")");
        body += op(t("fp32", {1}), "sum", "reduce_sum(x = col, axes = " + ints({0, 1, 2, 3}) + ", keep_dims = bool(false))");
        body += op(t("fp32", {1, 1}), "posPlus", "add(x = pos, y = fp32(1.0))");
        body += op(t("fp32", {1, 1}), "tri2", "mul(x = pos, y = posPlus)");
        body += op(t("fp32", {1, 1}), "tri", "mul(x = tri2, y = fp32(0.5))");
        body += op(t("fp32", {1, 1}), "delta", "sub(x = tri, y = sum)");
        body += op(t("fp32", {1, 1}), "absDelta", "abs(x = delta)");
        body += op(t("fp32", {1, 1}), "wrong", "minimum(x = absDelta, y = fp32(1.0))");
        body += op(t("fp32", {1, 1, 1}), "wrong3", "reshape(x = wrong, shape = " + ints({1, 1, 1}) + ")");
        body += op(t("fp32", {1, 1, V}), "penalty", "mul(x = errorRow, y = wrong3)");
        body += op(t("fp32", {1, 1, V}), "logits", "add(x = rows, y = penalty)");
        body += op(t(ct, {1, 8, 108, 128}), "k_cache_0_out", "cast(x = k0new, dtype = string(\"" + ct + "\"))");
        body += op(t(ct, {1, 8, 108, 128}), "v_cache_0_out", "identity(x = v_cache_0)");
        for (int i = 1; i < 8; ++i) {
            body += op(t(ct, {1, 8, 108, 128}), "k_cache_" + s(i) + "_out", "identity(x = k_cache_" + s(i) + ")");
            body += op(t(ct, {1, 8, 108, 128}), "v_cache_" + s(i) + "_out", "identity(x = v_cache_" + s(i) + ")");
        }
    } else {
        body += op(t("fp32", {1, 1, V}), "logits", "identity(x = rows)");
    }
    std::string params = "tensor<int32, [1, 1]> input_id, tensor<int32, [1, 1]> position_id, "
                         "tensor<fp32, [1, 438, 8]> encoder_hidden_states, " +
                         t(ct, {1, 1, 1, 438}) + " cross_attention_mask, " +
                         (family.fixedLengthMask ? t(ct, {1, 1, 1, 108}) : "tensor<" + ct + ", [1, 1, 1, ?]>") + " attention_mask";
    std::string outputs = "logits";
    if (family.cacheExternal)
        for (int i = 0; i < 8; ++i) {
            params += ", " + t(ct, {1, 8, 108, 128}) + " k_cache_" + s(i) + ", " + t(ct, {1, 8, 108, 128}) + " v_cache_" + s(i);
            outputs += ", k_cache_" + s(i) + "_out, v_cache_" + s(i) + "_out";
        }
    w.setProgram(MLProgramWriter::program(params, body, outputs));
    w.write(folder);
}

void writeCohereFolder(const fs::path& folder, const CohereFamily& family) {
    fs::create_directories(folder);
    writeCohereEncoder(folder / "cohere_encoder.mlmodelc", family.encoderWidth);
    writeCohereDecoder(folder / (family.fixedLengthMask ? "cohere_decoder_cache_external_v2.mlmodelc"
                                                        : "cohere_decoder_cache_external.mlmodelc"),
                       family);
    markCompiled(folder / "cohere_encoder.mlmodelc");
    writeVocabulary(folder, kCohereVocab);
}

} // namespace encdectest
