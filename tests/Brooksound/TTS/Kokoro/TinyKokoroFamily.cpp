#include "TinyKokoroFamily.hpp"

#include <nlohmann/json.hpp>

#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"
#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinFiles.hpp"
#include "Support/MLProgramWriter.hpp"

namespace kokorotest {

namespace fs = std::filesystem;
using quill::testing::MLProgramWriter;

namespace {

std::string op(const std::string& type, const std::string& name, const std::string& expression) {
    return "        " + type + " " + name + " = " + expression + "[name = string(\"" + name + "\")];\n";
}

const char* marker =
    " [FlexibleShapeInformation = tuple<tensor<string, []>, dict<tensor<string, []>, tensor<int32, [?]>>>"
    "(((\"DefaultShapes\", {{\"input_ids\", [1, 1]}}), (\"RangeDims\", {{\"input_ids\", [[1, 1], [1, 512]]}})))]";

std::string withMarker(std::string program, bool on) {
    if (!on) return program;
    const auto at = program.find(") {\n");
    program.insert(at + 1, marker);
    return program;
}

nlohmann::json tokenSchema(bool withAttentionMask) {
    nlohmann::json schema = nlohmann::json::array();
    schema.push_back({{"name", "input_ids"}, {"shape", "[1, 1]"}, {"shapeRange", "[[1, 1], [1, 512]]"}});
    if (withAttentionMask) {
        schema.push_back({{"name", "attention_mask"}, {"shape", "[1, 1]"}, {"shapeRange", "[[1, 1], [1, 512]]"}});
    }
    return nlohmann::json::array({{{"inputSchema", schema}}});
}

} // namespace

void writeTinyKokoroStage(const fs::path& bundle, const std::string& stage, const TinyFamilyOptions& options) {
    MLProgramWriter w;
    std::string params, body, outputs;
    const int V = tinyVocabularySize;
    if (stage == "KokoroAlbert.mlmodelc") {
        std::vector<float> emb(size_t(V * 4));
        for (int i = 0; i < V * 4; ++i) emb[size_t(i)] = float(i % 17) / 16.0f;
        body += w.constBlob("emb", "fp32", {V, 4}, emb);
        body += op("tensor<fp32, [1, ?, 4]>", "e", "gather(x = emb, indices = input_ids, axis = int32(0))");
        body += op("tensor<fp16, [1, ?, 4]>", "bert_dur", "cast(x = e, dtype = string(\"fp16\"))");
        params = "tensor<int32, [1, ?]> input_ids, tensor<int32, [1, ?]> attention_mask";
        outputs = "bert_dur";
        w.setMetadata(tokenSchema(true));
    } else if (stage == "KokoroPostAlbert.mlmodelc") {
        std::vector<float> table(size_t(V), options.defaultFrames);
        for (const auto& [id, frames] : options.framesById) table.at(size_t(id)) = frames;
        body += w.constBlob("frames", "fp32", {V}, table);
        body += op("tensor<fp32, [1, ?]>", "duration", "gather(x = frames, indices = input_ids, axis = int32(0))");
        body += op("tensor<fp16, [1, ?, 4]>", "d", "identity(x = bert_dur)");
        body += op("tensor<fp16, [1, 4, ?]>", "t_en", "transpose(x = bert_dur, perm = tensor<int32, [3]>([0, 2, 1]))");
        params = "tensor<fp16, [1, ?, 4]> bert_dur, tensor<int32, [1, ?]> input_ids, tensor<fp16, [1, 128]> style_s, "
                 "tensor<fp16, [1]> speed, tensor<int32, [1, ?]> attention_mask";
        outputs = "duration, d, t_en";
        w.setMetadata(tokenSchema(true));
    } else if (stage == "KokoroAlignment.mlmodelc") {
        body += op("tensor<int32, []>", "total",
                   "reduce_sum(x = pred_dur, axes = tensor<int32, [2]>([0, 1]), keep_dims = bool(false))");
        body += op("tensor<int32, [?]>", "idx", "range_1d(end = total, start = int32(0), step = int32(1))");
        body += op("tensor<fp32, [?]>", "f", "cast(x = idx, dtype = string(\"fp32\"))");
        body += op("tensor<fp32, [?]>", "r", "real_div(x = f, y = fp32(4096))");
        body += op("tensor<fp32, [1, 1, ?]>", "r3", "reshape(x = r, shape = tensor<int32, [3]>([1, 1, -1]))");
        body += op("tensor<fp32, [1, 4, ?]>", "e4", "tile(x = r3, reps = tensor<int32, [3]>([1, 4, 1]))");
        body += op("tensor<fp16, [1, 4, ?]>", "en", "cast(x = e4, dtype = string(\"fp16\"))");
        body += op("tensor<fp16, [1, 4, ?]>", "asr", "cast(x = e4, dtype = string(\"fp16\"))");
        params = "tensor<int32, [1, ?]> pred_dur, tensor<fp16, [1, ?, 4]> d, tensor<fp16, [1, 4, ?]> t_en";
        outputs = "en, asr";
    } else if (stage == "KokoroProsody_v2.mlmodelc") {
        body += op("tensor<fp32, [1, 4, ?]>", "e", "cast(x = en, dtype = string(\"fp32\"))");
        body += op("tensor<fp32, [1, ?]>", "m", "reduce_mean(x = e, axes = tensor<int32, [1]>([1]), keep_dims = bool(false))");
        body += op("tensor<fp16, [1, ?]>", "F0", "cast(x = m, dtype = string(\"fp16\"))");
        body += op("tensor<fp16, [1, ?]>", "N", "cast(x = m, dtype = string(\"fp16\"))");
        params = "tensor<fp16, [1, 4, ?]> en, tensor<fp16, [1, 128]> style_s";
        outputs = "F0, N";
    } else if (stage == "KokoroNoise_v2.mlmodelc") {
        body += op("tensor<fp32, [1, 1, ?]>", "x_source_0", "reshape(x = F0_curve, shape = tensor<int32, [3]>([1, 1, -1]))");
        body += op("tensor<fp32, [1, 1, ?]>", "x_source_1", "identity(x = x_source_0)");
        params = "tensor<fp32, [1, ?]> F0_curve, tensor<fp32, [1, 128]> style_timbre";
        outputs = "x_source_0, x_source_1";
    } else if (stage == "KokoroVocoder.mlmodelc") {
        body += op("tensor<fp16, [1, 1, ?]>", "s", "identity(x = x_source_0)");
        body += op("tensor<fp16, [1, 1, ?]>", "x_pre", "concat(values = (s, s), axis = int32(2), interleave = bool(true))");
        params = "tensor<fp16, [1, 4, ?]> asr, tensor<fp16, [1, ?]> F0_curve, tensor<fp16, [1, ?]> N_pred, "
                 "tensor<fp16, [1, 1, ?]> x_source_0, tensor<fp16, [1, 1, ?]> x_source_1, "
                 "tensor<fp16, [1, 128]> style_timbre";
        outputs = "x_pre";
    } else if (stage == "KokoroTail_v2.mlmodelc") {
        body += op("tensor<fp32, [1, 1, ?]>", "audio", "mul(x = x_pre, y = fp32(1))");
        params = "tensor<fp32, [1, 1, ?]> x_pre";
        outputs = "audio";
    } else {
        throw std::invalid_argument("unknown stage " + stage);
    }
    w.setProgram(withMarker(MLProgramWriter::program(params, body, outputs), options.withFlexibleShapeMarker));
    w.write(bundle);
}

void writeTinyKokoroFamily(const fs::path& folder, const TinyFamilyOptions& options) {
    for (auto stage : brooksound::KokoroAneStages::allCases()) {
        const auto name = brooksound::KokoroAneStages::modelFileName(stage);
        writeTinyKokoroStage(folder / name, name, options);
    }
}

std::vector<float> tinyKokoroRamp(long long frames) {
    std::vector<float> out;
    for (long long j = 0; j < frames; ++j) {
        for (int k = 0; k < tinySamplesPerFrame; ++k) out.push_back(float(j) / 4096.0f);
    }
    return out;
}

std::string tinyKokoroVocabularyJson() {
    nlohmann::json v = nlohmann::json::object();
    for (int i = 0; i < 26; ++i) v[std::string(1, char('a' + i))] = i + 1;
    int next = 27;
    for (const char* s : {"ə", "ɪ", "æ", "ʃ", "ŋ", "ɹ", "ˈ", "ˌ", "ː", "ɛ", "ʊ", "ɔ", "ɡ", "θ", "ð", "ᵻ", "ʒ", "ʧ", "ʤ",
                          "ɑ", "ʌ", "ɾ", "ɯ", "ɕ", "ɲ", "ɸ", "ç", "ʔ", "ɐ", "ɜ", "ɒ", "β", "ɣ"}) {
        v[s] = next++;
    }
    v[" "] = 60;
    v[","] = 61;
    v["."] = 62;
    v["!"] = 63;
    v["ab"] = 5;        // two characters: skipped
    v["x"] = "24";      // a string value: skipped (x keeps no id)
    return v.dump();
}

std::string tinyVoicePackBytes() {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < 510 * 256; ++i) brooksound::mandarin::appendF32LE(out, float(i % 977) / 1000.0f);
    return std::string(out.begin(), out.end());
}

} // namespace kokorotest
