#include "TinyCtcFamily.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <nlohmann/json.hpp>

#include "Support/MLProgramWriter.hpp"

namespace vocabtest {

using quill::testing::MLProgramWriter;
namespace fs = std::filesystem;

const std::vector<std::string>& pieces() {
    static const std::vector<std::string> all{
        "<unk>", "\u2581", "\u2581d", "\u2581de", "p", "pl", "plo", "ploy", "\u2581t", "\u2581to", "\u2581k", "\u2581ku",
        "b", "be", "ber", "n", "ne", "net", "e", "es", "\u2581n", "\u2581no", "\u2581now", "\u2581c", "\u2581cu", "c",
        "d", "k", "l", "o", "r", "s", "t", "u", "w", "y", "a", "h", "i", "m"};
    return all;
}

int64_t idOf(const std::string& piece) {
    const auto& p = pieces();
    return int64_t(std::find(p.begin(), p.end(), piece) - p.begin());
}

int64_t blankId() { return int64_t(pieces().size()); }

const std::vector<std::string>& toneTokens() {
    static const std::vector<std::string> tones{"\u2581de", "ploy", "\u2581to", "\u2581ku", "ber",
                                                "net",       "es",   "\u2581now", "\u2581cu", "\u2581"};
    return tones;
}

int toneOf(const std::string& piece) {
    const auto& t = toneTokens();
    return int(std::find(t.begin(), t.end(), piece) - t.begin());
}

void writeVocabulary(const fs::path& folder) {
    nlohmann::json vocab = nlohmann::json::object();
    for (size_t i = 0; i < pieces().size(); ++i) vocab[std::to_string(i)] = pieces()[i];
    fs::create_directories(folder);
    std::ofstream(folder / "vocab.json") << vocab.dump();
}

void writeTokenizer(const fs::path& folder) {
    // Each multi-character piece is built left to right from its prefix and its last character.
    nlohmann::json merges = nlohmann::json::array();
    for (const char* piece : {"\u2581de", "ploy", "\u2581to", "\u2581ku", "ber", "net", "es", "\u2581now", "\u2581cu"}) {
        std::vector<std::string> chars;
        std::string s = piece;
        for (size_t i = 0; i < s.size();) {
            size_t len = (unsigned char)s[i] >= 0xE0 ? 3 : 1;
            chars.push_back(s.substr(i, len));
            i += len;
        }
        std::string prefix = chars[0];
        for (size_t i = 1; i < chars.size(); ++i) {
            std::string entry = prefix + " " + chars[i];
            if (std::find(merges.begin(), merges.end(), entry) == merges.end()) merges.push_back(entry);
            prefix += chars[i];
        }
    }
    nlohmann::json vocab = nlohmann::json::object();
    for (size_t i = 0; i < pieces().size(); ++i) vocab[pieces()[i]] = i;
    nlohmann::json doc = {{"version", "1.0"},
                          {"added_tokens", nlohmann::json::array({{{"id", 0}, {"content", "<unk>"}, {"special", true}}})},
                          {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}};
    fs::create_directories(folder);
    std::ofstream(folder / "tokenizer.json") << doc.dump();
}

void writeTinyCtcFamily(const fs::path& folder, const TinyCtcOptions& o) {
    const int K = int(toneTokens().size());
    const int64_t V = blankId() + 1;
    const std::string v = std::to_string(V);
    fs::create_directories(folder);
    {  // front end: tone projections squared
        MLProgramWriter w;
        std::vector<float> weights(size_t(128 * 400), 0.0f);
        for (int k = 0; k < K; ++k) {
            for (int n = 0; n < 400; ++n) {
                double ph = 2 * std::numbers::pi * asrtest::toneFrequency(k) * n / 16000.0;
                weights[size_t((2 * k) * 400 + n)] = float(std::cos(ph) * 2.0 / 400.0);
                weights[size_t((2 * k + 1) * 400 + n)] = float(std::sin(ph) * 2.0 / 400.0);
            }
        }
        std::string params = o.audioF16Rank1 ? "tensor<fp16, [240000]> audio, tensor<int32, [1]> audio_length"
                                             : "tensor<fp32, [1, 240000]> audio, tensor<int32, [1]> audio_length";
        std::string body = w.constBlob("w", "fp32", {128, 1, 400}, weights);
        if (o.audioF16Rank1)
            body += "        tensor<fp32, [240000]> a32 = cast(x = audio, dtype = string(\"fp32\"))[name = string(\"a32\")];\n"
                    "        tensor<fp32, [1, 1, 240000]> x = reshape(x = a32, shape = tensor<int32, [3]>([1, 1, 240000]))[name = string(\"x\")];\n";
        else
            body += "        tensor<fp32, [1, 1, 240000]> x = reshape(x = audio, shape = tensor<int32, [3]>([1, 1, 240000]))[name = string(\"x\")];\n";
        body += "        tensor<fp32, [1, 128, 1501]> y = conv(x = x, weight = w, strides = tensor<int32, [1]>([160]), pad_type = string(\"custom\"), pad = tensor<int32, [2]>([200, 200]), dilations = tensor<int32, [1]>([1]), groups = int32(1))[name = string(\"y\")];\n"
                "        tensor<fp32, [1, 128, 1501]> sq = square(x = y)[name = string(\"sq\")];\n"
                "        tensor<int32, [1]> hops = floor_div(x = audio_length, y = int32(160))[name = string(\"hops\")];\n"
                "        tensor<int32, [1]> mel_length = add(x = hops, y = int32(1))[name = string(\"mel_length\")];\n";
        if (o.zeroMelLength) {
            const std::string counted = "mel_length = add(x = hops, y = int32(1))";
            body.replace(body.find(counted), counted.size(), "mel_length = mul(x = hops, y = int32(0))");
        }
        std::string outputs;
        if (o.melRank4) {
            body += "        tensor<fp32, [1, 128, 1501, 1]> melspectrogram_features = reshape(x = sq, shape = tensor<int32, [4]>([1, 128, 1501, 1]))[name = string(\"melspectrogram_features\")];\n";
            outputs = "melspectrogram_features";
        } else {
            body += "        tensor<fp32, [1, 128, 1501]> melspectrogram_features = identity(x = sq)[name = string(\"melspectrogram_features\")];\n";
            outputs = "melspectrogram_features, mel_length";
        }
        if (o.melFeaturesName != "melspectrogram_features") {
            body += "        tensor<fp32, [1, 128, 1501]> " + o.melFeaturesName + " = identity(x = sq)[name = string(\"" +
                    o.melFeaturesName + "\")];\n";
            outputs = o.melFeaturesName + ", mel_length";
        }
        w.setProgram(MLProgramWriter::program(params, body, outputs));
        w.write(folder / "MelSpectrogram.mlmodelc");
    }
    {  // encoder: 8 mel frames per output frame, tone energy to a token logit, silence to the blank
        MLProgramWriter w;
        std::vector<float> weights(size_t(V * 128), 0.0f);
        for (int k = 0; k < K; ++k) {
            const int64_t id = idOf(toneTokens()[size_t(k)]);
            weights[size_t(id * 128 + 2 * k)] = 16.0f;
            weights[size_t(id * 128 + 2 * k + 1)] = 16.0f;
        }
        std::vector<double> bias(size_t(V), 0.0);
        bias[size_t(blankId())] = 30.0;
        std::string melType = o.melRank4 ? "tensor<fp32, [1, 128, 1501, 1]>" : "tensor<fp32, [1, 128, 1501]>";
        std::string body = w.constBlob("w", "fp32", {V, 128}, weights) +
                           MLProgramWriter::constInline("bias", "fp32", {V}, bias);
        body += o.melRank4 ? "        tensor<fp32, [1, 128, 1501]> mel = reshape(x = melspectrogram_features, shape = tensor<int32, [3]>([1, 128, 1501]))[name = string(\"mel\")];\n"
                           : "        tensor<fp32, [1, 128, 1501]> mel = identity(x = melspectrogram_features)[name = string(\"mel\")];\n";
        body += "        tensor<fp32, [1, 128, 1504]> p = pad(x = mel, pad = tensor<int32, [2]>([0, 3]), mode = string(\"constant\"), constant_val = fp32(0))[name = string(\"p\")];\n"
                "        tensor<fp32, [1, 128, 188, 8]> r = reshape(x = p, shape = tensor<int32, [4]>([1, 128, 188, 8]))[name = string(\"r\")];\n"
                "        tensor<fp32, [1, 128, 188]> m = reduce_mean(x = r, axes = tensor<int32, [1]>([3]), keep_dims = bool(false))[name = string(\"m\")];\n"
                "        tensor<fp32, [1, 188, 128]> t = transpose(x = m, perm = tensor<int32, [3]>([0, 2, 1]))[name = string(\"t\")];\n"
                "        tensor<fp32, [1, 188, " + v + "]> l = linear(x = t, weight = w)[name = string(\"l\")];\n"
                "        tensor<fp32, [1, 188, " + v + "]> c = clip(x = l, alpha = fp32(0), beta = fp32(1))[name = string(\"c\")];\n"
                "        tensor<fp32, [1, 188, " + v + "]> c10 = mul(x = c, y = fp32(40))[name = string(\"c10\")];\n"
                "        tensor<fp32, [1, 188, " + v + "]> logits = add(x = c10, y = bias)[name = string(\"logits\")];\n"
                // "input_1" must hold 1.0: the logits are scaled by it.
                "        tensor<fp32, [1, 1, 1, 1]> one32 = cast(x = input_1, dtype = string(\"fp32\"))[name = string(\"one32\")];\n"
                "        tensor<fp32, [1]> one = reshape(x = one32, shape = tensor<int32, [1]>([1]))[name = string(\"one\")];\n"
                "        tensor<fp32, [1, 188, " + v + "]> scaled = mul(x = logits, y = one)[name = string(\"scaled\")];\n";
        std::string outputs;
        if (o.encoderRank4) {
            body += "        tensor<fp32, [1, " + v + ", 188]> tt = transpose(x = scaled, perm = tensor<int32, [3]>([0, 2, 1]))[name = string(\"tt\")];\n"
                    "        tensor<fp32, [1, " + v + ", 1, 188]> ctc_head_raw_output = reshape(x = tt, shape = tensor<int32, [4]>([1, " + v + ", 1, 188]))[name = string(\"ctc_head_raw_output\")];\n";
            outputs = "ctc_head_raw_output";
        } else if (o.encoderRank2) {
            body += "        tensor<fp32, [188, " + v + "]> ctc_head_raw_output = reshape(x = scaled, shape = tensor<int32, [2]>([188, " + v + "]))[name = string(\"ctc_head_raw_output\")];\n";
            outputs = "ctc_head_raw_output";
        } else if (o.onlyNormalizedOutput) {
            body += "        tensor<fp32, [1, 188, " + v + "]> sm = softmax(x = scaled, axis = int32(-1))[name = string(\"sm\")];\n"
                    "        tensor<fp32, [1, 188, " + v + "]> ctc_head_output = log(x = sm)[name = string(\"ctc_head_output\")];\n";
            outputs = "ctc_head_output";
        } else {
            body += "        tensor<fp32, [1, 188, " + v + "]> ctc_head_raw_output = identity(x = scaled)[name = string(\"ctc_head_raw_output\")];\n";
            outputs = "ctc_head_raw_output";
            if (o.bothOutputs) {
                body += "        tensor<fp32, [1, 188, " + v + "]> ctc_head_output = mul(x = scaled, y = fp32(-1))[name = string(\"ctc_head_output\")];\n";
                outputs += ", ctc_head_output";
            }
        }
        if (!o.encoderOutputName.empty()) {
            body += "        tensor<fp32, [1, 188, " + v + "]> " + o.encoderOutputName + " = identity(x = scaled)[name = string(\"" +
                    o.encoderOutputName + "\")];\n";
            outputs = o.encoderOutputName;
        }
        w.setProgram(MLProgramWriter::program(melType + " melspectrogram_features, tensor<int32, [1]> mel_length, "
                                                        "tensor<fp16, [1, 1, 1, 1]> input_1",
                                              body, outputs));
        w.write(folder / "AudioEncoder.mlmodelc");
    }
    // The cache's completeness check looks for this file in every compiled model folder.
    for (const char* name : {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"})
        std::ofstream(folder / name / "coremldata.bin") << "tiny";
    writeVocabulary(folder);
    writeTokenizer(folder);
}

asrtest::ToneClip clipOf(const std::vector<std::string>& tokens, int64_t toneSamples, int64_t gapSamples) {
    asrtest::ToneClip clip;
    clip.silence(gapSamples);
    for (const auto& token : tokens) clip.tone(toneOf(token), toneSamples).silence(gapSamples);
    return clip;
}

} // namespace vocabtest
