#include "TinyLuxFamily.hpp"

#include <cmath>
#include <fstream>

#include "Brooksound/Audio/AudioWAV.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsSolver.hpp"
#include "Support/MLProgramWriter.hpp"

namespace luxtest {

namespace fs = std::filesystem;
using quill::testing::MLProgramWriter;

namespace {

std::string op(const std::string& type, const std::string& name, const std::string& expression) {
    return "        " + type + " " + name + " = " + expression + "[name = string(\"" + name + "\")];\n";
}

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

} // namespace

float embedding(std::int64_t id, int channel) { return float((id * 7 + channel) % 13) / 13.0f; }

void writeTextEncoder(const fs::path& bundle) {
    MLProgramWriter w;
    std::vector<float> table(std::size_t(vocabularySize) * 100);
    for (int id = 0; id < vocabularySize; ++id) {
        for (int m = 0; m < 100; ++m) table[std::size_t(id * 100 + m)] = embedding(id, m);
    }
    std::string body = w.constBlob("table", "fp32", {vocabularySize, 100}, table);
    body += op("tensor<fp32, [1, 256, 100]>", "token_embeds", "gather(x = table, indices = tokens, axis = int32(0))");
    w.setProgram(MLProgramWriter::program("tensor<int32, [1, 256]> tokens, tensor<fp32, [1, 256]> padding_mask",
                                          body, "token_embeds"));
    w.write(bundle);
}

void writeDecoder(const fs::path& bundle, const FamilyOptions& options) {
    MLProgramWriter w;
    std::string body = op("tensor<fp32, [1, 1024, 100]>", "zero", "mul(x = x, y = fp32(0))");
    const std::string v = options.halfPrecisionVelocity ? "v32" : "v";
    body += op("tensor<fp32, [1, 1024, 100]>", v, "add(x = zero, y = fp32(" + std::to_string(velocity) + "))");
    if (options.halfPrecisionVelocity) body += op("tensor<fp16, [1, 1024, 100]>", "v", "cast(x = v32, dtype = string(\"fp16\"))");
    w.setProgram(MLProgramWriter::program(
        "tensor<fp32, [1]> t, tensor<fp32, [1, 1024, 100]> x, tensor<fp32, [1, 1024, 100]> text_condition, "
        "tensor<fp32, [1, 1024, 100]> speech_condition, tensor<fp32, [1]> guidance_scale, "
        "tensor<fp32, [1, 1024]> padding_mask",
        body, "v"));
    w.write(bundle);
}

void writeVocoder(const fs::path& bundle, int bucket, const FamilyOptions& options) {
    MLProgramWriter w;
    const std::string b = std::to_string(bucket);
    const std::string total = std::to_string(bucket * 512);
    std::string body;
    body += op("tensor<fp32, [1, " + b + "]>", "m", "reduce_mean(x = mel, axes = tensor<int32, [1]>([1]), keep_dims = bool(false))");
    body += op("tensor<fp32, [1, " + b + "]>", "s", "mul(x = m, y = fp32(0.01))");
    body += op("tensor<fp32, [1, " + b + "]>", "s2", "add(x = s, y = fp32(0.2))");
    body += op("tensor<fp32, [1, " + b + ", 1]>", "r", "reshape(x = s2, shape = tensor<int32, [3]>([1, " + b + ", 1]))");
    body += op("tensor<fp32, [1, " + b + ", 512]>", "tiled", "tile(x = r, reps = tensor<int32, [3]>([1, 1, 512]))");
    const std::string flat = options.gapVocoder ? "flat" : "audio";
    body += op("tensor<fp32, [1, " + total + "]>", flat, "reshape(x = tiled, shape = tensor<int32, [2]>([1, " + total + "]))");
    if (options.gapVocoder) {
        std::vector<float> mask(std::size_t(bucket) * 512, 0.0f);
        for (int i = gapStartFrame * 512; i < gapEndFrame * 512 && i < bucket * 512; ++i) mask[std::size_t(i)] = 1.0f;
        body += w.constBlob("gapMask", "fp32", {1, bucket * 512}, mask);
        body += op("tensor<fp32, [1, 1, 1]>", "first", "slice_by_index(x = mel, begin = tensor<int32, [3]>([0, 0, 0]), end = tensor<int32, [3]>([1, 1, 1]))");
        body += op("tensor<bool, [1, 1, 1]>", "hit", "greater(x = first, y = fp32(2.5))");
        body += op("tensor<fp32, [1, 1, 1]>", "gate3", "select(cond = hit, a = fp32(1), b = fp32(0))");
        body += op("tensor<fp32, [1, 1]>", "gate", "reshape(x = gate3, shape = tensor<int32, [2]>([1, 1]))");
        body += op("tensor<fp32, [1, " + total + "]>", "cut", "mul(x = gapMask, y = gate)");
        body += op("tensor<fp32, [1, " + total + "]>", "keep", "sub(x = fp32(1), y = cut)");
        body += op("tensor<fp32, [1, " + total + "]>", "audio", "mul(x = flat, y = keep)");
    }
    w.setProgram(MLProgramWriter::program("tensor<fp32, [1, 100, " + b + "]> mel", body, "audio"));
    w.write(bundle);
}

std::string tokensText() {
    std::string text = "_\t0\n \t1\n,\t2\n.\t3\n;\t4\n:\t5\n!\t6\n?\t7\n-\t8\n";
    int id = 10;
    for (char c = 'a'; c <= 'z'; ++c) text += std::string(1, c) + "\t" + std::to_string(id++) + "\n";
    for (const char* s : {"ˈ", "ˌ", "ː", "ə", "ɪ", "æ", "ʃ", "ŋ", "ɹ", "ɛ", "ʊ", "ɔ", "ɡ", "θ", "ð", "ʌ", "ɑ", "ɜ",
                          "ɚ", "ʒ", "ᵻ", "ɾ", "ʔ", "ɐ", "ɒ", "ʉ"}) {
        text += std::string(s) + "\t" + std::to_string(id++) + "\n";
    }
    return text;
}

void writeRepository(const fs::path& folder, const FamilyOptions& options) {
    for (const std::string variant : {"gpu", "ane"}) {
        writeTextEncoder(folder / variant / "TextEncoder.mlmodelc");
        writeDecoder(folder / variant / "FmDecoder.mlmodelc", options);
    }
    writeVocoder(folder / "vocoder/Vocoder282.mlmodelc", 282, options);
    writeVocoder(folder / "vocoder/Vocoder555.mlmodelc", 555, options);
    writeText(folder / "tokens.txt", tokensText());
    writeText(folder / "config.json", "{\"sample_rate\": 48000}");
}

std::vector<float> expectedSamples(std::uint64_t seed, std::int64_t t, std::int64_t w, float outputGain) {
    const auto noise = brooksound::LuxTtsSolver::gaussianNoise(seed, std::size_t(w * 100));
    const std::int64_t g = w - t;
    std::vector<float> out;
    for (std::int64_t j = 0; j < g - 1; ++j) {
        double sum = 0;
        for (int m = 0; m < 100; ++m) sum += double(noise[std::size_t((t + j) * 100 + m)] + velocity) * 10.0;
        const float value = std::clamp(float(0.2 + 0.01 * sum / 100.0), -1.0f, 1.0f) * outputGain;
        out.insert(out.end(), 512, value);
    }
    return out;
}

bool hasGap(std::uint64_t seed, std::int64_t t) {
    return brooksound::LuxTtsSolver::gaussianNoise(seed, std::size_t(t * 100 + 1)).back() > 0.0f;
}

std::vector<float> promptSamples(double seconds, float peak) {
    const auto n = std::size_t(seconds * 24000);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double time = double(i) / 24000.0;
        out[i] = peak * float(std::sin(2 * M_PI * 220.0 * time) * (0.6 + 0.4 * std::sin(2 * M_PI * 3.0 * time)));
    }
    return out;
}

void writeWav(const fs::path& file, const std::vector<float>& samples, double sampleRate) {
    const auto bytes = brooksound::AudioWAV::makeData(samples, false, sampleRate);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace luxtest
