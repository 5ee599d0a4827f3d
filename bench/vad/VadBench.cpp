// Runs VadManager over 10 minutes of generated audio with a detector of the real model's size and
// shapes (STFT front end, four convolutions, a 128-unit LSTM, a one-channel decoder; random weights).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

#include "Brooksound/VAD/VadManager.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Support/MLProgramWriter.hpp"
#include "Support/TempDir.hpp"

using quill::testing::MLProgramWriter;

namespace {

std::vector<float> randomWeights(size_t n, float scale, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, scale);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

std::string op(const std::string& type, const std::string& name, const std::string& call) {
    return "        " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
}

std::string conv(const std::string& out, const std::string& in, const std::string& weight, const std::string& bias,
                 int stride, const std::string& type) {
    return op(type, out,
              "conv(x = " + in + ", weight = " + weight + ", bias = " + bias + ", strides = tensor<int32, [1]>([" +
                  std::to_string(stride) + "]), pad_type = string(\"same\"), dilations = tensor<int32, [1]>([1]), groups = int32(1))");
}

std::filesystem::path writeDetector(const std::filesystem::path& folder) {
    MLProgramWriter w;
    unsigned seed = 1;
    auto weights = [&](const std::string& name, std::vector<int64_t> shape) {
        size_t n = 1;
        for (auto d : shape) n *= size_t(d);
        float fanIn = shape.size() > 1 ? float(n / size_t(shape[0])) : 1.0f;
        return w.constBlob(name, "fp32", shape, randomWeights(n, 1.0f / std::sqrt(fanIn), seed++));
    };
    std::string body;
    body += weights("stft", {258, 1, 256});
    body += weights("w1", {128, 129, 3}) + weights("b1", {128});
    body += weights("w2", {64, 128, 3}) + weights("b2", {64});
    body += weights("w3", {64, 64, 3}) + weights("b3", {64});
    body += weights("w4", {128, 64, 3}) + weights("b4", {128});
    body += weights("wih", {512, 128}) + weights("whh", {512, 128}) + weights("bl", {512});
    body += weights("wd", {1, 128, 1}) + weights("bd", {1});
    body += op("tensor<fp32, [1, 1, 4160]>", "x", "reshape(x = audio_input, shape = tensor<int32, [3]>([1, 1, 4160]))");
    body += op("tensor<fp32, [1, 258, 31]>", "spectrum",
               "conv(x = x, weight = stft, strides = tensor<int32, [1]>([128]), pad_type = string(\"valid\"), "
               "dilations = tensor<int32, [1]>([1]), groups = int32(1))");
    body += op("tensor<fp32, [1, 129, 31]>", "re",
               "slice_by_index(x = spectrum, begin = tensor<int32, [3]>([0, 0, 0]), end = tensor<int32, [3]>([1, 129, 31]))");
    body += op("tensor<fp32, [1, 129, 31]>", "im",
               "slice_by_index(x = spectrum, begin = tensor<int32, [3]>([0, 129, 0]), end = tensor<int32, [3]>([1, 258, 31]))");
    body += op("tensor<fp32, [1, 129, 31]>", "re2", "square(x = re)");
    body += op("tensor<fp32, [1, 129, 31]>", "im2", "square(x = im)");
    body += op("tensor<fp32, [1, 129, 31]>", "pow", "add(x = re2, y = im2)");
    body += op("tensor<fp32, [1, 129, 31]>", "mag", "sqrt(x = pow)");
    body += conv("c1", "mag", "w1", "b1", 1, "tensor<fp32, [1, 128, 31]>");
    body += op("tensor<fp32, [1, 128, 31]>", "r1", "relu(x = c1)");
    body += conv("c2", "r1", "w2", "b2", 2, "tensor<fp32, [1, 64, 16]>");
    body += op("tensor<fp32, [1, 64, 16]>", "r2", "relu(x = c2)");
    body += conv("c3", "r2", "w3", "b3", 2, "tensor<fp32, [1, 64, 8]>");
    body += op("tensor<fp32, [1, 64, 8]>", "r3", "relu(x = c3)");
    body += conv("c4", "r3", "w4", "b4", 1, "tensor<fp32, [1, 128, 8]>");
    body += op("tensor<fp32, [1, 128, 8]>", "r4", "relu(x = c4)");
    body += op("tensor<fp32, [8, 1, 128]>", "seq_in", "transpose(x = r4, perm = tensor<int32, [3]>([2, 0, 1]))");
    body += "        (tensor<fp32, [8, 1, 128]> seq, tensor<fp32, [1, 128]> new_hidden_state, tensor<fp32, [1, 128]> new_cell_state) = "
            "lstm(x = seq_in, initial_h = hidden_state, initial_c = cell_state, weight_ih = wih, weight_hh = whh, bias = bl, "
            "direction = string(\"forward\"), output_sequence = bool(true), recurrent_activation = string(\"sigmoid\"), "
            "cell_activation = string(\"tanh\"), activation = string(\"tanh\"))[name = string(\"lstm\")];\n";
    body += op("tensor<fp32, [8, 1, 128]>", "rs", "relu(x = seq)");
    body += op("tensor<fp32, [1, 128, 8]>", "dec_in", "transpose(x = rs, perm = tensor<int32, [3]>([1, 2, 0]))");
    body += op("tensor<fp32, [1, 1, 8]>", "logits",
               "conv(x = dec_in, weight = wd, bias = bd, strides = tensor<int32, [1]>([1]), pad_type = string(\"valid\"), "
               "dilations = tensor<int32, [1]>([1]), groups = int32(1))");
    body += op("tensor<fp32, [1, 1, 8]>", "framewise", "sigmoid(x = logits)");
    body += op("tensor<fp32, [1, 1]>", "vad_output",
               "reduce_mean(x = framewise, axes = tensor<int32, [1]>([2]), keep_dims = bool(false))");
    w.setProgram(MLProgramWriter::program(
        "tensor<fp32, [1, 4160]> audio_input, tensor<fp32, [1, 128]> hidden_state, tensor<fp32, [1, 128]> cell_state", body,
        "vad_output, new_hidden_state, new_cell_state"));
    return w.write(folder);
}

} // namespace

int main() {
    quill::testing::TempDir dir("vad-bench-");
    auto model = quill::ml::MLModel::load(writeDetector(dir / "detector.mlmodelc"));
    auto manager = brooksound::VadManager::initWithModel(model, {});

    // 10 minutes: alternating seconds of speech-like tone mixtures and quiet noise.
    const size_t seconds = 600, rate = 16000;
    std::vector<float> audio(seconds * rate);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    for (size_t i = 0; i < audio.size(); ++i) {
        double t = double(i) / rate;
        bool voiced = (i / rate) % 2 == 0;
        audio[i] = noise(rng) + (voiced ? float(0.3 * std::sin(2 * M_PI * 180 * t) + 0.2 * std::sin(2 * M_PI * 720 * t)) : 0.0f);
    }

    auto start = std::chrono::steady_clock::now();
    auto results = quill::spawn([&]() -> asio::awaitable<std::vector<brooksound::VadResult>> {
                       co_return co_await manager->process(audio);
                   }).get();
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("vad_chunks=%zu\n", results.size());
    std::printf("vad_seconds=%.3f\n", elapsed);
    std::printf("vad_rtfx=%.1f\n", double(seconds) / elapsed);
    return 0;
}
