#include "VadTestModels.hpp"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "Support/MLProgramWriter.hpp"

namespace fs = std::filesystem;
using W = quill::testing::MLProgramWriter;

namespace vadtest {
namespace {

std::string op(const std::string& type, const std::string& name, const std::string& call) {
    return "        " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
}

std::string number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

double expectedProbability(const std::vector<float>& paddedChunk) {
    double energy = 0;
    for (float v : paddedChunk) energy += double(v) * double(v);
    energy /= double(paddedChunk.size());
    return 1.0 / (1.0 + std::exp(-kSlope * (std::log(energy + 1e-10) - kLogEnergyMidpoint)));
}

fs::path writeSileroModel(const fs::path& folder, const std::vector<std::string>& outputNames) {
    const std::string& prob = outputNames.at(0);
    const std::string& hidden = outputNames.at(1);
    const std::string& cell = outputNames.at(2);
    std::string body;
    body += op("tensor<fp32, [1, 4096]>", "chunk",
               "slice_by_index(x = audio_input, begin = tensor<int32, [2]>([0, 64]), end = tensor<int32, [2]>([1, 4160]))");
    body += op("tensor<fp32, [1, 64]>", "context",
               "slice_by_index(x = audio_input, begin = tensor<int32, [2]>([0, 0]), end = tensor<int32, [2]>([1, 64]))");
    body += op("tensor<fp32, [1, 4096]>", "sq", "square(x = chunk)");
    body += op("tensor<fp32, [1, 1]>", "energy", "reduce_mean(x = sq, axes = tensor<int32, [1]>([1]), keep_dims = bool(true))");
    body += op("tensor<fp32, [1, 1]>", "floored", "add(x = energy, y = fp32(1e-10))");
    body += op("tensor<fp32, [1, 1]>", "logE", "log(x = floored)");
    body += op("tensor<fp32, [1, 1]>", "shifted", "sub(x = logE, y = fp32(" + number(kLogEnergyMidpoint) + "))");
    body += op("tensor<fp32, [1, 1]>", "scaled", "mul(x = shifted, y = fp32(" + number(kSlope) + "))");
    body += op("tensor<fp32, [1, 1]>", prob, "sigmoid(x = scaled)");
    body += op("tensor<fp32, [1, 128]>", hidden, "add(x = hidden_state, y = fp32(1))");
    body += op("tensor<fp32, [1, 1]>", "contextMean",
               "reduce_mean(x = context, axes = tensor<int32, [1]>([1]), keep_dims = bool(true))");
    body += op("tensor<fp32, [1, 128]>", cell, "add(x = cell_state, y = contextMean)");
    W writer;
    writer.setProgram(W::program(
        "tensor<fp32, [1, 4160]> audio_input, tensor<fp32, [1, 128]> hidden_state, tensor<fp32, [1, 128]> cell_state", body,
        prob + ", " + hidden + ", " + cell));
    return writer.write(folder);
}

fs::path writeFsmnPreprocessor(const fs::path& folder) {
    W writer;
    std::string body = writer.constBlob("ones", "fp32", {400, 1, 160}, std::vector<float>(400 * 160, 1.0f / 160.0f));
    body += op("tensor<fp32, [1, ?]>", "sq", "square(x = waveform)");
    body += op("tensor<fp32, [1, ?]>", "unit", "mul(x = sq, y = fp32(" + number(1.0 / (32768.0 * 32768.0)) + "))");
    body += op("tensor<fp32, [1, 1, ?]>", "row", "reshape(x = unit, shape = tensor<int32, [3]>([1, 1, -1]))");
    body += op("tensor<fp32, [1, 400, ?]>", "framed",
               "conv(x = row, weight = ones, strides = tensor<int32, [1]>([160]), pad_type = string(\"valid\"), "
               "dilations = tensor<int32, [1]>([1]), groups = int32(1))");
    body += op("tensor<fp32, [1, ?, 400]>", "features", "transpose(x = framed, perm = tensor<int32, [3]>([0, 2, 1]))");
    writer.setProgram(W::program("tensor<fp32, [1, ?]> waveform", body, "features"));
    return writer.write(folder);
}

fs::path writeFsmnScorer(const fs::path& folder) {
    std::string body;
    body += op("tensor<fp32, [1, ?, 1]>", "energy", "reduce_mean(x = feats, axes = tensor<int32, [1]>([2]), keep_dims = bool(true))");
    body += op("tensor<fp32, [1, ?, 1]>", "floored", "add(x = energy, y = fp32(1e-10))");
    body += op("tensor<fp32, [1, ?, 1]>", "logE", "log(x = floored)");
    body += op("tensor<fp32, [1, ?, 1]>", "shifted", "sub(x = fp32(" + number(kLogEnergyMidpoint) + "), y = logE)");
    body += op("tensor<fp32, [1, ?, 1]>", "scaled", "mul(x = shifted, y = fp32(" + number(kSlope) + "))");
    body += op("tensor<fp32, [1, ?, 1]>", "silence", "sigmoid(x = scaled)");
    body += op("tensor<fp32, [1, ?, 1]>", "speech", "sub(x = fp32(1), y = silence)");
    body += op("tensor<fp32, [1, ?, 2]>", "scores", "concat(values = (silence, speech), axis = int32(2), interleave = bool(false))");
    W writer;
    writer.setProgram(W::program("tensor<fp32, [1, ?, 400]> feats", body, "scores"));
    return writer.write(folder);
}

void publishModel(quill::testing::FakeHub& hub, const std::string& repoId, const fs::path& folder,
                  const std::string& nameOnHub) {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            hub.addFile(repoId, "main", nameOnHub + "/" + fs::relative(entry.path(), folder).generic_string(),
                        readAll(entry.path()), true);
    hub.addFile(repoId, "main", nameOnHub + "/coremldata.bin", "compiled", false);
}

std::vector<float> syntheticClip(size_t samples, const std::vector<Burst>& bursts, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.001f, 0.001f);
    std::vector<float> clip(samples);
    for (auto& v : clip) v = noise(rng);
    for (const auto& b : bursts)
        for (size_t i = b.start; i < b.end && i < samples; ++i)
            clip[i] = 0.5f * float(std::sin(2.0 * M_PI * 440.0 * double(i) / 16000.0));
    return clip;
}

} // namespace vadtest
