#include "TinyRecognizerFamilies.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>

#include "Support/MLProgramWriter.hpp"

namespace ctclmtest {

namespace fs = std::filesystem;
using quill::testing::MLProgramWriter;

namespace {

std::string op(const std::string& type, const std::string& name, const std::string& expr) {
    return "        " + type + " " + name + " = " + expr + "[name = string(\"" + name + "\")];\n";
}

void finish(const MLProgramWriter& w, const fs::path& folder) {
    w.write(folder);
    std::ofstream(folder / "coremldata.bin") << "compiled";
}

} // namespace

// Tone projections per 960-sample frame, squared; the waveform comes scaled by 32768.
void writeTonePreprocessor(const fs::path& folder, int K) {
    MLProgramWriter w;
    std::vector<float> weights(size_t(2 * K * kFrameSamples), 0.0f);
    for (int k = 0; k < K; ++k)
        for (int n = 0; n < kFrameSamples; ++n) {
            const double ph = 2 * std::numbers::pi * toneFrequency(k) * n / 16000.0;
            const double scale = 2.0 / kFrameSamples / 32768.0;
            weights[size_t((2 * k) * kFrameSamples + n)] = float(std::cos(ph) * scale);
            weights[size_t((2 * k + 1) * kFrameSamples + n)] = float(std::sin(ph) * scale);
        }
    const std::string ch = std::to_string(2 * K);
    std::string body = w.constBlob("w", "fp32", {2 * K, 1, kFrameSamples}, weights);
    body += op("tensor<fp32, [1, 1, ?]>", "x", "expand_dims(x = waveform, axes = tensor<int32, [1]>([1]))");
    body += op("tensor<fp32, [1, " + ch + ", ?]>", "p",
               "conv(x = x, weight = w, strides = tensor<int32, [1]>([960]), pad_type = string(\"valid\"), "
               "dilations = tensor<int32, [1]>([1]), groups = int32(1))");
    body += op("tensor<fp32, [1, " + ch + ", ?]>", "sq", "square(x = p)");
    body += op("tensor<fp32, [1, ?, " + ch + "]>", "t", "transpose(x = sq, perm = tensor<int32, [3]>([0, 2, 1]))");
    body += op("tensor<fp32, [1, ?, 560]>", "features",
               "pad(x = t, pad = tensor<int32, [2]>([0, " + std::to_string(560 - 2 * K) +
                   "]), mode = string(\"constant\"), constant_val = fp32(0))");
    w.setProgram(MLProgramWriter::program("tensor<fp32, [1, ?]> waveform", body, "features"));
    w.setMetadata(nlohmann::json::array({{{"inputSchema", nlohmann::json::array({{{"name", "waveform"},
                                                                                    {"shape", "[1, 960]"},
                                                                                    {"shapeRange", "[[1, 1], [0, -1]]"}}})}}}));
    finish(w, folder);
}

void writeTinyParaformer(const fs::path& folder, const TinyParaformerOptions& o) {
    const int K = int(o.tokenIds.size());
    const int V = o.vocabularySize;
    fs::create_directories(folder);
    writeTonePreprocessor(folder / "ParaformerPreprocessor.mlmodelc", K);
    for (const char* name : {"ParaformerEncoder", "ParaformerEncoder_int8"}) {  // tone energies to channels
        MLProgramWriter w;
        std::vector<float> weights(size_t(512 * 560), 0.0f);
        for (int k = 0; k < K; ++k)
            for (int c : {2 * k, 2 * k + 1}) {
                weights[size_t(k * 560 + c)] = 4.0f;
                weights[size_t(511 * 560 + c)] = 4.0f;
            }
        std::string body = w.constBlob("w", "fp32", {512, 560}, weights);
        if (o.shortEncoderOutput) {
            body += op("tensor<fp32, [1, ?, 512]>", "l", "linear(x = speech, weight = w)");
            body += op("tensor<fp32, [1, 1, 512]>", "enc_out",
                       "reduce_mean(x = l, axes = tensor<int32, [1]>([1]), keep_dims = bool(true))");
        } else {
            body += op("tensor<fp32, [1, ?, 512]>", "enc_out", "linear(x = speech, weight = w)");
        }
        w.setProgram(MLProgramWriter::program("tensor<fp32, [1, ?, 560]> speech, tensor<int32, [1]> speech_lengths",
                                              body, "enc_out"));
        finish(w, folder / (std::string(name) + ".mlmodelc"));
    }
    {  // CIF weights from the total energy
        MLProgramWriter w;
        std::vector<float> pick(512, 0.0f);
        pick[511] = 1.0f;
        std::string body = w.constBlob("w", "fp32", {1, 512}, pick);
        body += op("tensor<fp32, [1, ?, 1]>", "e", "linear(x = enc_out, weight = w)");
        body += op("tensor<fp32, [1, ?]>", "s", "squeeze(x = e, axes = tensor<int32, [1]>([2]))");
        body += op("tensor<fp32, [1, ?]>", "m", "sub(x = s, y = fp32(0.25))");
        body += op("tensor<fp32, [1, ?]>", "d", "mul(x = m, y = fp32(2))");
        if (o.shortAlphas) {
            body += op("tensor<fp32, [1, ?]>", "c", "clip(x = d, alpha = fp32(0), beta = fp32(" + std::to_string(o.alphaCap) + "))");
            body += op("tensor<fp32, [1, 1]>", "alphas", "reduce_max(x = c, axes = tensor<int32, [1]>([1]), keep_dims = bool(true))");
        } else {
            body += op("tensor<fp32, [1, ?]>", "alphas",
                       "clip(x = d, alpha = fp32(0), beta = fp32(" + std::to_string(o.alphaCap) + "))");
        }
        w.setProgram(MLProgramWriter::program("tensor<fp32, [1, ?, 512]> enc_out", body, "alphas"));
        finish(w, folder / "ParaformerCifAlphas.mlmodelc");
    }
    for (const char* name : {"ParaformerDecoder", "ParaformerDecoder_int8"}) {  // embedding channel k -> token k
        MLProgramWriter w;
        std::vector<float> weights(size_t(V * 512), 0.0f);
        for (int k = 0; k < K; ++k) weights[size_t(o.tokenIds[size_t(k)] * 512 + k)] = 10.0f;
        const std::string v = std::to_string(V);
        std::string body = w.constBlob("w", "fp32", {V, 512}, weights);
        if (o.shortLogits) {
            body += op("tensor<fp32, [1, 128, " + v + "]>", "l", "linear(x = ac, weight = w)");
            body += op("tensor<fp32, [1, 1, " + v + "]>", "logits",
                       "reduce_max(x = l, axes = tensor<int32, [1]>([1]), keep_dims = bool(true))");
        } else {
            body += op("tensor<fp32, [1, 128, " + v + "]>", "logits", "linear(x = ac, weight = w)");
        }
        w.setProgram(MLProgramWriter::program("tensor<fp32, [1, 512, 512]> enc, tensor<int32, [1]> elen, "
                                              "tensor<fp32, [1, 128, 512]> ac, tensor<int32, [1]> tn",
                                              body, "logits"));
        finish(w, folder / (std::string(name) + ".mlmodelc"));
    }
}

void writeTinySenseVoice(const fs::path& folder, const TinySenseVoiceOptions& o) {
    const int K = int(o.tokenIds.size());
    const int V = o.vocabularySize;
    fs::create_directories(folder);
    writeTonePreprocessor(folder / "SenseVoicePreprocessor.mlmodelc", K);
    for (const char* name : {"SenseVoiceSmall", "SenseVoiceSmall_int8", "SenseVoiceSmall_fp32"}) {
        MLProgramWriter w;
        std::vector<float> weights(size_t(V * 560), 0.0f);
        for (int k = 0; k < K; ++k)
            for (int c : {2 * k, 2 * k + 1}) weights[size_t(o.tokenIds[size_t(k)] * 560 + c)] = 100.0f;
        std::vector<float> frameBias(size_t(V), 0.0f), blankRow(size_t(V), 0.0f);
        frameBias[size_t(o.padToken >= 0 ? o.padToken : 0)] = 8.0f;
        blankRow[0] = 1.0f;
        std::vector<double> ids;
        for (int v = 0; v < V; ++v) ids.push_back(v);
        const std::string v = std::to_string(V);
        std::string body = w.constBlob("w", "fp32", {V, 560}, weights) + w.constBlob("b", "fp32", {V}, frameBias) +
                           w.constBlob("blank", "fp32", {V}, blankRow) +
                           MLProgramWriter::constInline("ids", "int32", {V}, ids);
        body += op("tensor<fp32, [1, ?, " + v + "]>", "frames", "linear(x = speech, weight = w, bias = b)");
        body += op("tensor<int32, [1]>", "lang_id", "add(x = language, y = int32(" + std::to_string(o.languageTagBase) + "))");
        body += op("tensor<int32, [1]>", "tn_id", "add(x = textnorm, y = int32(" + std::to_string(o.textNormTagBase) + "))");
        body += op("tensor<bool, [" + v + "]>", "is_lang", "equal(x = ids, y = lang_id)");
        body += op("tensor<bool, [" + v + "]>", "is_tn", "equal(x = ids, y = tn_id)");
        body += op("tensor<fp32, [" + v + "]>", "lang_f", "cast(x = is_lang, dtype = string(\"fp32\"))");
        body += op("tensor<fp32, [" + v + "]>", "tn_f", "cast(x = is_tn, dtype = string(\"fp32\"))");
        body += op("tensor<fp32, [" + v + "]>", "lang_row", "mul(x = lang_f, y = fp32(20))");
        body += op("tensor<fp32, [" + v + "]>", "tn_row", "mul(x = tn_f, y = fp32(20))");
        body += op("tensor<fp32, [4, " + v + "]>", "tag_rows",
                   "stack(values = (lang_row, blank, tn_row, blank), axis = int32(0))");
        body += op("tensor<fp32, [1, 4, " + v + "]>", "tags", "expand_dims(x = tag_rows, axes = tensor<int32, [1]>([0]))");
        body += op("tensor<fp32, [1, ?, " + v + "]>", "ctc_logits",
                   "concat(values = (tags, frames), axis = int32(1), interleave = bool(false))");
        w.setProgram(MLProgramWriter::program("tensor<fp32, [1, ?, 560]> speech, tensor<int32, [1]> speech_lengths, "
                                              "tensor<int32, [1]> language, tensor<int32, [1]> textnorm",
                                              body, "ctc_logits"));
        finish(w, folder / (std::string(name) + ".mlmodelc"));
    }
}

std::vector<float> toneWords(const std::vector<int>& tones, int frames, int gap, int lead) {
    std::vector<float> out(size_t(lead * kFrameSamples), 0.0f);
    for (int k : tones) {
        const size_t start = out.size();
        out.resize(start + size_t(frames * kFrameSamples));
        for (size_t n = 0; n < size_t(frames * kFrameSamples); ++n)
            out[start + n] = float(0.5 * std::sin(2 * std::numbers::pi * toneFrequency(k) * double(n) / 16000.0));
        out.resize(out.size() + size_t(gap * kFrameSamples), 0.0f);
    }
    return out;
}

std::function<void(const std::string&, const quill::ml::MLFeatureProvider&)> SeenInputs::observer() {
    return [this](const std::string& model, const quill::ml::MLFeatureProvider& inputs) {
        std::lock_guard lock(mutex);
        models.push_back(model);
        for (const auto& name : inputs.featureNames()) {
            const auto array = inputs.featureValue(name)->multiArrayValue();
            shapes[model + "." + name] = array->shape();
            if (array->dataType() == quill::ml::MLMultiArrayDataType::int32 && array->count() == 1)
                scalars[model + "." + name] = array->data<int32_t>()[0];
        }
    };
}

size_t SeenInputs::count(const std::string& model) {
    std::lock_guard lock(mutex);
    return size_t(std::count(models.begin(), models.end(), model));
}

std::shared_ptr<quill::ml::MLMultiArray> peakedLogits(const std::vector<int>& ids, int V, quill::ml::MLMultiArrayDataType type) {
    auto array = std::make_shared<quill::ml::MLMultiArray>(std::vector<int64_t>{1, int64_t(ids.size()), V}, type);
    for (size_t j = 0; j < ids.size(); ++j) array->setValue({0, int64_t(j), ids[j]}, 5.0);
    return array;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void publishFolder(quill::testing::FakeHub& hub, const std::string& repoId, const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            hub.addFile(repoId, "main", fs::relative(entry.path(), folder).generic_string(), readAll(entry.path()),
                        entry.path().filename() == "weight.bin");
}

} // namespace ctclmtest
