#include "TinyStyleTTS2Family.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

#include "../Text/TinyG2PModels.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Support/TempDir.hpp"
#include "Support/MLProgramWriter.hpp"

namespace ttstest {

namespace fs = std::filesystem;
using quill::testing::MLProgramWriter;

namespace {

std::string op(const std::string& type, const std::string& name, const std::string& expression) {
    return "        " + type + " " + name + " = " + expression + "[name = string(\"" + name + "\")];\n";
}

std::string ints(const std::vector<int>& values) {
    std::string out = "tensor<int32, [" + std::to_string(values.size()) + "]>([";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
    return out + "])";
}

void write(const fs::path& bundle, MLProgramWriter& w, const std::string& params, const std::string& body,
           const std::string& outputs) {
    w.setProgram(MLProgramWriter::program(params, body, outputs));
    w.write(bundle);
}

} // namespace

void writeTinyStyleTTS2Bert(const fs::path& bundle, int length, const TinyStyleTTS2Options& options) {
    MLProgramWriter w;
    const std::string B = std::to_string(length);
    std::string body;
    body += op("tensor<fp32, [1, " + B + "]>", "tf", "cast(x = tokens, dtype = string(\"fp32\"))");
    body += op("tensor<fp32, [1, " + B + "]>", "mf", "cast(x = attention_mask, dtype = string(\"fp32\"))");
    body += op("tensor<fp32, [1, " + B + ", 1]>", "r", "reshape(x = tf, shape = " + ints({1, length, 1}) + ")");
    body += op("tensor<fp32, [1, " + B + ", 3]>", "bert_dur", "tile(x = r, reps = " + ints({1, 1, 3}) + ")");
    body += op("tensor<fp32, [1, 1, " + B + "]>", "a", "reshape(x = tf, shape = " + ints({1, 1, length}) + ")");
    body += op("tensor<fp32, [1, 1, " + B + "]>", "m", "reshape(x = mf, shape = " + ints({1, 1, length}) + ")");
    body += op("tensor<fp32, [1, 2, " + B + "]>", "d_en", "concat(values = (a, m), axis = int32(1), interleave = bool(false))");
    std::string outputs = "d_en, bert_dur";
    if (options.bertWithThreeOutputs) {
        body += op("tensor<fp32, [1, " + B + "]>", "extra", "identity(x = mf)");
        outputs += ", extra";
    }
    write(bundle, w, "tensor<int32, [1, " + B + "]> tokens, tensor<int32, [1, " + B + "]> attention_mask", body,
          outputs);
}

void writeTinyStyleTTS2Sampler(const fs::path& bundle, int length) {
    MLProgramWriter w;
    const std::string B = std::to_string(length);
    std::string body = op("tensor<fp32, [1, 256]>", "s_pred", "reshape(x = noise_init, shape = " + ints({1, 256}) + ")");
    write(bundle, w,
          "tensor<fp32, [1, 1, 256]> noise_init, tensor<fp32, [4, 1, 1, 256]> noises_aux, tensor<fp32, [1, " + B +
              ", 3]> embedding, tensor<fp32, [1, 256]> features",
          body, "s_pred");
}

void writeTinyStyleTTS2Base(const fs::path& repo, const TinyStyleTTS2Options& options) {
    {
        MLProgramWriter w;
        std::string body;
        body += op("tensor<fp32, [1, ?]>", "tf", "cast(x = tokens, dtype = string(\"fp32\"))");
        body += op("tensor<fp32, [1, ?]>", "half", "mul(x = tf, y = fp32(0.5))");
        body += op("tensor<fp32, [1, 1, ?]>", "r0", "reshape(x = tf, shape = " + ints({1, 1, -1}) + ")");
        body += op("tensor<fp32, [1, 1, ?]>", "r1", "reshape(x = half, shape = " + ints({1, 1, -1}) + ")");
        body += op("tensor<fp32, [1, 2, ?]>", "t_en", "concat(values = (r0, r1), axis = int32(1), interleave = bool(false))");
        write(repo / "text_encoder_fp16.mlmodelc", w,
              "tensor<int32, [1, ?]> tokens, tensor<int32, [1]> input_lengths, tensor<fp32, [1, ?]> text_mask", body,
              "t_en");
    }
    writeTinyStyleTTS2Bert(repo / "bert_fp16.mlmodelc", 57, options);
    {
        MLProgramWriter w;
        std::vector<float> ramp(256);
        for (int i = 0; i < 256; ++i) ramp[std::size_t(i)] = float(i) / 256.0f;
        std::string body = w.constBlob("ramp", "fp32", {1, 256}, ramp);
        body += op("tensor<fp32, []>", "mean", "reduce_mean(x = mel, axes = " + ints({0, 1, 2, 3}) + ", keep_dims = bool(false))");
        body += op("tensor<fp32, [1, 256]>", "ref_s", "add(x = ramp, y = mean)");
        write(repo / "ref_encoder_fp16.mlmodelc", w, "tensor<fp32, [1, 1, 80, ?]> mel", body, "ref_s");
    }
    writeTinyStyleTTS2Sampler(repo / "fused_diffusion_sampler_fp16.mlmodelc", 57);
    {
        MLProgramWriter w;
        std::vector<float> table(std::size_t(tinyStyleVocabulary) * 8);
        for (int id = 0; id < tinyStyleVocabulary; ++id) {
            const auto it = options.framesById.find(id);
            const int frames = it == options.framesById.end() ? options.defaultFrames : it->second;
            for (int k = 0; k < 8; ++k) table[std::size_t(id) * 8 + std::size_t(k)] = k < frames ? 30.0f : -30.0f;
        }
        std::string body = w.constBlob("table", "fp32", {tinyStyleVocabulary, 8}, table);
        body += op("tensor<fp32, [1, ?, 2]>", "d", "transpose(x = d_en, perm = " + ints({0, 2, 1}) + ")");
        body += op("tensor<fp32, [1, 1, ?]>", "row", "slice_by_size(x = d_en, begin = " + ints({0, 0, 0}) + ", size = " + ints({1, 1, -1}) + ")");
        body += op("tensor<fp32, [1, ?]>", "idsf", "reshape(x = row, shape = " + ints({1, -1}) + ")");
        body += op("tensor<int32, [1, ?]>", "ids", "cast(x = idsf, dtype = string(\"int32\"))");
        body += op("tensor<fp32, [1, ?, 8]>", "duration_logits", "gather(x = table, indices = ids, axis = int32(0))");
        write(repo / "duration_predictor_fp16.mlmodelc", w,
              "tensor<fp32, [1, 2, ?]> d_en, tensor<fp32, [1, 128]> s, tensor<fp32, [1, ?]> text_mask", body,
              "duration_logits, d");
    }
    {
        MLProgramWriter w;
        std::string body;
        body += op("tensor<fp32, [1, 1, ?]>", "p", "slice_by_size(x = en, begin = " + ints({0, 0, 0}) + ", size = " + ints({1, 1, -1}) + ")");
        body += op("tensor<fp32, [1, 1, ?]>", "e", "slice_by_size(x = en, begin = " + ints({0, 1, 0}) + ", size = " + ints({1, 1, -1}) + ")");
        body += op("tensor<fp32, [1, ?]>", "F0_pred", "reshape(x = p, shape = " + ints({1, -1}) + ")");
        body += op("tensor<fp32, [1, ?]>", "N_pred", "reshape(x = e, shape = " + ints({1, -1}) + ")");
        body += op("tensor<fp32, [1, 1, ?]>", "har_source", "identity(x = p)");
        write(repo / "fused_f0n_har_source.mlmodelc", w, "tensor<fp32, [1, 2, ?]> en, tensor<fp32, [1, 128]> s", body,
              "har_source, N_pred, F0_pred");
    }
    {
        MLProgramWriter w;
        std::string body;
        body += op("tensor<fp32, [1, 2, ?]>", "x2", "concat(values = (asr, asr), axis = int32(2), interleave = bool(true))");
        body += op("tensor<fp32, [1, 512, ?]>", "x_pre", "tile(x = x2, reps = " + ints({1, 256, 1}) + ")");
        write(repo / "decoder_pre_fp16.mlmodelc", w,
              "tensor<fp32, [1, 2, ?]> asr, tensor<fp32, [1, ?]> f0_pred, tensor<fp32, [1, ?]> n_pred, "
              "tensor<fp32, [1, 128]> ref",
              body, "x_pre");
    }
    {
        MLProgramWriter w;
        std::string body = op("tensor<fp32, [1, ?]>", "flat", "reshape(x = x_pre, shape = " + ints({1, -1}) + ")");
        if (options.waveformSamples) {
            body += op("tensor<fp32, [1, ?]>", "waveform",
                       "slice_by_size(x = flat, begin = " + ints({0, 0}) + ", size = " + ints({1, *options.waveformSamples}) + ")");
        } else {
            body += op("tensor<fp32, [1, ?]>", "waveform", "identity(x = flat)");
        }
        write(repo / "decoder_upsample_fp16.mlmodelc", w,
              "tensor<fp32, [1, 512, ?]> x_pre, tensor<fp32, [1, 128]> ref, tensor<fp32, [1, 1, ?]> har_source", body,
              "waveform");
    }
}

void writeTinyStyleTTS2Bucket(const fs::path& repo, int bucket, const TinyStyleTTS2Options& options) {
    writeTinyStyleTTS2Bert(repo / ("bert_fp16_t" + std::to_string(bucket) + ".mlmodelc"), bucket, options);
    writeTinyStyleTTS2Sampler(repo / ("fused_diffusion_sampler_fp16_t" + std::to_string(bucket) + ".mlmodelc"),
                              bucket);
}

void writeTinyCadenzaEncoder(const fs::path& bundle, int channels, const TinyCadenzaOptions& options) {
    MLProgramWriter w;
    const std::size_t n = std::size_t(channels) * 512;
    const auto orDefault = [](const std::vector<float>& v, std::size_t count, float value) {
        return v.empty() ? std::vector<float>(count, value) : v;
    };
    const std::string C = std::to_string(channels);
    std::string body;
    body += w.constBlob("m_c", "fp32", {1, channels, 512}, orDefault(options.mP, n, 0.1f));
    body += w.constBlob("s_c", "fp32", {1, channels, 512}, orDefault(options.logsP, n, -3.0f));
    body += w.constBlob("w_c", "fp32", {1, 512}, orDefault(options.logw, 512, 0.0f));
    body += op("tensor<fp32, [1, " + C + ", 512]>", "m_p", "identity(x = m_c)");
    body += op("tensor<fp32, [1, " + C + ", 512]>", "logs_p", "identity(x = s_c)");
    body += op("tensor<fp32, [1, 512]>", "logw", "identity(x = w_c)");
    write(bundle, w, "tensor<int32, [1, 512]> tokens, tensor<fp32, [1, 1, 512]> x_mask", body, "m_p, logs_p, logw");
}

void writeTinyCadenza(const fs::path& repo, int channels, const TinyCadenzaOptions& options) {
    writeTinyCadenzaEncoder(repo / brooksound::ModelNames::Cadenza::encoderFile, channels, options);
    for (int T : brooksound::ModelNames::Cadenza::capacities) {
        MLProgramWriter w;
        const std::string shape = "[1, " + std::to_string(channels) + ", " + std::to_string(T) + "]";
        // z_p flattened, twice: at least 256 samples per frame, as the real vocoder gives.
        std::string body = op("tensor<fp32, [1, " + std::to_string(channels * T) + "]>", "flat",
                              "reshape(x = z_p, shape = " + ints({1, -1}) + ")");
        body += op("tensor<fp32, [1, " + std::to_string(2 * channels * T) + "]>", "audio",
                   "tile(x = flat, reps = " + ints({1, 2}) + ")");
        write(repo / brooksound::ModelNames::Cadenza::synthesizerFileName(T), w,
              "tensor<fp32, " + shape + "> z_p, tensor<fp32, [1, 1, " + std::to_string(T) + "]> y_mask", body, "audio");
    }
}

std::string tinyEnglishLexiconJson() {
    nlohmann::json lower = {{"hello", {"h", "ə", "l", "ˈ", "o", "ʊ"}}, {"world", {"w", "ˈ", "ɜ", "ː", "l", "d"}}};
    nlohmann::json cased = nlohmann::json::object();
    for (char c = 'A'; c <= 'Z'; ++c) cased[std::string(1, c)] = {std::string(1, char(c - 'A' + 'a'))};
    return nlohmann::json{{"lower", lower}, {"caseSensitive", cased}}.dump();
}

void publishTinyFamilies(quill::testing::FakeHub& hub, const TinyHubOptions& options) {
    quill::testing::TempDir work("/tmp/wt-tts-family-");
    const auto publish = [&hub](const std::string& repoId, const fs::path& folder, const std::string& prefix) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::string relative = fs::relative(entry.path(), folder).generic_string();
            hub.addFile(repoId, "main", prefix + relative, bytes, relative.ends_with("weight.bin"));
        }
    };
    writeTinyStyleTTS2Base(work / "style", options.style);
    for (int b : {64, 128, 256}) writeTinyStyleTTS2Bucket(work / "style", b, options.style);
    publish("Brookworks/StyleTTS-2-coreml", work / "style", "iteration_3/compiled/");
    writeTinyCadenza(work / "micro", 192, options.cadenza);
    writeTinyCadenza(work / "nano", 128, options.cadenza);
    publish("Brookworks/cadenza-v2-coreml", work / "micro", "micro/");
    publish("Brookworks/cadenza-v2-coreml", work / "nano", "nano/");
    writeTinyG2P(work / "kokoro");
    publish("Brookworks/kokoro-82m-coreml", work / "kokoro", "");
    if (options.withLexicon) {
        hub.addFile("Brookworks/kokoro-82m-coreml", "main", "us_lexicon_cache.json", tinyEnglishLexiconJson());
    }
}

} // namespace ttstest
