#include "TinyMultilingualFamily.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>

#include "Support/MLProgramWriter.hpp"
#include "../Models/FakeHub.hpp"
#include "../Streaming/ProgramText.hpp"
#include "../Streaming/TinyEouFamily.hpp"

namespace mltest {

using quill::testing::MLProgramWriter;
using streamtest::ints;
using streamtest::markCompiled;
using streamtest::n;
namespace fs = std::filesystem;

namespace {
constexpr int D = 7;            // tones, the encoder width
constexpr int V = kVocabSize + 1;  // logits per frame, blank last
constexpr int kCacheChannel[] = {1, 2, 4, 8};
constexpr int kCacheTime[] = {1, 2, 8, 2};

std::string shape(std::initializer_list<int64_t> dims) {
    std::string s;
    for (auto d : dims) s += (s.empty() ? "" : ", ") + n(d);
    return "[" + s + "]";
}
std::string t32(std::initializer_list<int64_t> dims) { return "tensor<fp32, " + shape(dims) + ">"; }
std::string op(const std::string& type, const std::string& name, const std::string& call) {
    return "        " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
}

// Joint weights: tone k lifts its token by 8 (and tone 5 "▁new" by 6) over a floor of -6 / -10.
std::string jointConstants(MLProgramWriter& w, const TinyVariantOptions& o) {
    std::vector<float> weights(size_t(D * V), 0.0f), base(size_t(V), -10.0f);
    for (int k = 0; k < D; ++k) {
        weights[size_t(k * V + kPrimary[k])] = 8;
        base[size_t(kPrimary[k])] = -6;
    }
    weights[size_t(kToneKnew * V + kNew)] = 6;
    base[size_t(kNew)] = -6;
    base[size_t(kBlank)] = o.neverBlank ? -100.0f : 0.5f;
    return w.constBlob("jw", "fp32", {D, V}, weights) + w.constBlob("jb", "fp32", {V}, base);
}

// Decoder memory: m' = min(1, 0.5 m + one-hot(token)); h' = [m'; m], decoder output m'.
std::string decoderBody() {
    std::string b;
    // "▁new" (the biased pick of tone 5) counts as tone 5 in the memory.
    std::vector<int> heard = kPrimary;
    heard.push_back(kNew);
    std::vector<double> fold(size_t((D + 1) * D), 0.0);
    for (int k = 0; k < D; ++k) fold[size_t(k * D + k)] = 1;
    fold[size_t(D * D + kToneKnew)] = 1;
    b += MLProgramWriter::constInline("fold", "fp32", {D + 1, D}, fold);
    b += op("tensor<bool, [1, " + n(D + 1) + "]>", "eq",
            "equal(x = token, y = tensor<int32, [" + n(D + 1) + "]>([" + ints(heard) + "]))");
    b += op(t32({1, D + 1}), "oh8", "cast(x = eq, dtype = string(\"fp32\"))");
    b += op(t32({1, D}), "oh", "matmul(x = oh8, y = fold)");
    b += op(t32({1, 640}), "wide", "pad(x = oh, pad = tensor<int32, [2]>([0, " + n(640 - D) +
                                       "]), mode = string(\"constant\"), constant_val = fp32(0))");
    b += op(t32({1, 1, 640}), "m0", "slice_by_index(x = h_in, begin = tensor<int32, [3]>([0, 0, 0]), end = tensor<int32, [3]>([1, 1, 640]))");
    b += op(t32({1, 640}), "m", "reshape(x = m0, shape = tensor<int32, [2]>([1, 640]))");
    b += op(t32({1, 640}), "decayed", "mul(x = m, y = fp32(0.5))");
    b += op(t32({1, 640}), "summed", "add(x = decayed, y = wide)");
    b += op(t32({1, 640}), "mem", "minimum(x = summed, y = fp32(1))");
    b += op(t32({1, 1, 640}), "mem3", "reshape(x = mem, shape = tensor<int32, [3]>([1, 1, 640]))");
    b += op(t32({2, 1, 640}), "h_out", "concat(values = (mem3, m0), axis = int32(0))");
    b += op(t32({2, 1, 640}), "c_out", "mul(x = c_in, y = fp32(1))");
    b += op(t32({1, 640, 1}), "dout", "reshape(x = mem, shape = tensor<int32, [3]>([1, 640, 1]))");
    return b;
}

// Logits [1, rows, 1, V] of codes `e` ([1, rows, D]) against the decoder output named `dec` ([1, 640, 1]).
std::string jointBody(const std::string& e, int rows, const std::string& dec, bool f16, const std::string& outName) {
    std::string b;
    b += op(t32({1, 640}), "d2", "reshape(x = " + dec + ", shape = tensor<int32, [2]>([1, 640]))");
    b += op(t32({1, D}), "dk", "slice_by_index(x = d2, begin = tensor<int32, [2]>([0, 0]), end = tensor<int32, [2]>([1, " + n(D) + "]))");
    b += op("tensor<bool, [1, " + n(D) + "]>", "fresh", "less(x = dk, y = fp32(0.2))");
    b += op(t32({1, D}), "freshf", "cast(x = fresh, dtype = string(\"fp32\"))");
    b += op(t32({1, 1, D}), "fresh3", "reshape(x = freshf, shape = tensor<int32, [3]>([1, 1, " + n(D) + "]))");
    b += op(t32({1, rows, D}), "score", "mul(x = " + e + ", y = fresh3)");
    b += op(t32({1, rows, V}), "lin", "matmul(x = score, y = jw)");
    b += op(t32({1, rows, V}), "biased", "add(x = lin, y = jb)");
    if (f16) {
        b += op(t32({1, rows, 1, V}), "l4", "reshape(x = biased, shape = tensor<int32, [4]>([1, " + n(rows) + ", 1, " + n(V) + "]))");
        b += op("tensor<fp16, " + shape({1, rows, 1, V}) + ">", outName, "cast(x = l4, dtype = string(\"fp16\"))");
    } else {
        b += op(t32({1, rows, 1, V}), outName, "reshape(x = biased, shape = tensor<int32, [4]>([1, " + n(rows) + ", 1, " + n(V) + "]))");
    }
    return b;
}

// Codes [1, 1, D] from a raw encoder frame "encoder" [1, D, 1].
std::string encoderFrameCodes() {
    return op(t32({1, 1, D}), "e", "reshape(x = encoder, shape = tensor<int32, [3]>([1, 1, " + n(D) + "]))");
}
// Codes [1, rows, D] from a projection input "encoder_proj" [1, rows, 640].
std::string projectionCodes(int rows) {
    return op(t32({1, rows, D}), "e", "slice_by_index(x = encoder_proj, begin = tensor<int32, [3]>([0, 0, 0]), end = tensor<int32, [3]>([1, " +
                                          n(rows) + ", " + n(D) + "]))");
}

const std::string kDecoderParams =
    "tensor<int32, [1, 1]> token, tensor<int32, [1]> token_length, tensor<fp32, [2, 1, 640]> h_in, "
    "tensor<fp32, [2, 1, 640]> c_in";

std::string encoderProgram(MLProgramWriter& w, const TinyVariantOptions& o) {
    const int chunk = o.chunkMelFrames, pre = 9, total = chunk + pre, T = chunk / 8;
    const float silenceLevel = std::log(std::ldexp(1.0f, -24));
    std::vector<float> weights(size_t(D * 128), 0.0f), bias(size_t(D), 0.0f);
    for (int k = 0; k < D; ++k) {
        const auto level = eoutest::bandOfTone(k);
        const float mid = (silenceLevel + level.toneLevel) / 2, scale = (level.toneLevel - silenceLevel) / 4;
        weights[size_t(k * 128 + level.band)] = 1.0f / scale;
        bias[size_t(k)] = -mid / scale;
    }
    std::string b = w.constBlob("w", "fp32", {D, 128}, weights) + w.constBlob("b", "fp32", {D}, bias);
    b += op(t32({1, 128, chunk}), "own", "slice_by_index(x = mel, begin = tensor<int32, [3]>([0, 0, " + n(pre) +
                                             "]), end = tensor<int32, [3]>([1, 128, " + n(total) + "]))");
    b += op(t32({1, 128, T, 8}), "r", "reshape(x = own, shape = tensor<int32, [4]>([1, 128, " + n(T) + ", 8]))");
    b += op(t32({1, 128, T}), "avg", "reduce_mean(x = r, axes = tensor<int32, [1]>([3]), keep_dims = bool(false))");
    b += op(t32({1, T, 128}), "tm", "transpose(x = avg, perm = tensor<int32, [3]>([0, 2, 1]))");
    b += op(t32({1, T, D}), "l", "linear(x = tm, weight = w, bias = b)");
    b += op(t32({1, T, D}), "c0", "clip(x = l, alpha = fp32(0), beta = fp32(1))");
    std::string codes = "c1";
    if (o.english) {
        b += op(t32({1, T, D}), "c1", "mul(x = c0, y = fp32(1))");
    } else {
        b += op("tensor<bool, [1]>", "speaks", "not_equal(x = prompt_id, y = int32(" + n(kMutePrompt) + "))");
        b += op(t32({1}), "speaksf", "cast(x = speaks, dtype = string(\"fp32\"))");
        b += op(t32({1, T, D}), "c1", "mul(x = c0, y = speaksf)");
    }
    if (o.deafAfterCacheLen > 0) {
        b += op("tensor<bool, [1]>", "hears", "less_equal(x = cache_len, y = int32(" + n(o.deafAfterCacheLen) + "))");
        b += op(t32({1}), "hearsf", "cast(x = hears, dtype = string(\"fp32\"))");
        b += op(t32({1, T, D}), "c2", "mul(x = c1, y = hearsf)");
        codes = "c2";
    }
    if (o.encoderScale != 1.0f || o.encoderSpike) {
        char scale[32];
        std::snprintf(scale, sizeof scale, "%s%.1f", std::signbit(o.encoderScale) && o.encoderScale == 0 ? "-" : "",
                      std::fabs(o.encoderScale));
        b += op(t32({1, T, D}), "scaled", "mul(x = " + codes + ", y = fp32(" + scale + "))");
        codes = "scaled";
        if (o.encoderSpike) {
            std::vector<double> spike(size_t(T * D), 0.0);
            spike[0] = 1.0;
            b += MLProgramWriter::constInline("spike", "fp32", {1, T, D}, spike);
            b += op(t32({1, T, D}), "spiked", "add(x = scaled, y = spike)");
            codes = "spiked";
        }
    }
    b += op(t32({1, D, T}), "encoded", "transpose(x = " + codes + ", perm = tensor<int32, [3]>([0, 2, 1]))");
    std::string outputs = "encoded";
    if (o.encoderProjection) {
        const int P = o.projectionWidth;
        if (o.projectionF16) {
            b += op(t32({1, T, P}), "pw", "pad(x = " + codes + ", pad = tensor<int32, [2]>([0, " + n(P - D) +
                                              "]), mode = string(\"constant\"), constant_val = fp32(0))");
            b += op("tensor<fp16, " + shape({1, T, P}) + ">", "encoder_proj", "cast(x = pw, dtype = string(\"fp16\"))");
        } else {
            b += op(t32({1, T, P}), "encoder_proj", "pad(x = " + codes + ", pad = tensor<int32, [2]>([0, " + n(P - D) +
                                                        "]), mode = string(\"constant\"), constant_val = fp32(0))");
        }
        outputs += ", encoder_proj";
    }
    const std::string channelShape = shape({kCacheChannel[0], kCacheChannel[1], kCacheChannel[2], kCacheChannel[3]});
    const std::string timeShape = shape({kCacheTime[0], kCacheTime[1], kCacheTime[2], kCacheTime[3]});
    b += op("tensor<int32, [1]>", "cache_len_out", "add(x = cache_len, y = int32(1))");
    std::string params = "tensor<fp32, [1, 128, " + n(total) + "]> mel, tensor<int32, [1]> mel_length, ";
    if (o.stateful) {
        b += op("tensor<fp32, " + channelShape + ">", "cc", "read_state(input = cache_channel_state)");
        b += op("tensor<fp32, " + channelShape + ">", "cc1", "add(x = cc, y = fp32(1))");
        b += op("tensor<fp32, " + channelShape + ">", "ccw", "coreml_update_state(state = cache_channel_state, value = cc1)");
        b += op("tensor<fp32, " + timeShape + ">", "ct", "read_state(input = cache_time_state)");
        b += op("tensor<fp32, " + timeShape + ">", "ct1", "add(x = ct, y = fp32(1))");
        b += op("tensor<fp32, " + timeShape + ">", "ctw", "coreml_update_state(state = cache_time_state, value = ct1)");
        params += "tensor<int32, [1]> cache_len, tensor<int32, [1]> prompt_id, state<tensor<fp32, " + channelShape +
                  ">> cache_channel_state, state<tensor<fp32, " + timeShape + ">> cache_time_state";
        outputs += ", cache_len_out";
    } else {
        b += op("tensor<fp32, " + channelShape + ">", "cache_channel_out", "add(x = cache_channel, y = fp32(1))");
        b += op("tensor<fp32, " + timeShape + ">", "cache_time_out", "add(x = cache_time, y = fp32(1))");
        params += "tensor<fp32, " + channelShape + "> cache_channel, tensor<fp32, " + timeShape +
                  "> cache_time, tensor<int32, [1]> cache_len" + (o.english ? "" : ", tensor<int32, [1]> prompt_id");
        outputs += ", cache_channel_out, cache_time_out, cache_len_out";
    }
    return MLProgramWriter::program(params, b, outputs);
}
}  // namespace

void writeTinyModel(const std::string& name, const fs::path& target, const TinyVariantOptions& o) {
    MLProgramWriter w;
    if (name == "encoder") {
        w.setProgram(encoderProgram(w, o));
    } else if (name == "decoder") {
        std::string b = decoderBody();
        b += op(t32({1, 640, 1}), "decoder_out", "identity(x = dout)");
        w.setProgram(MLProgramWriter::program(kDecoderParams, b, "decoder_out, h_out, c_out"));
    } else if (name == "joint") {
        std::string b = jointConstants(w, o) + encoderFrameCodes() + jointBody("e", 1, "decoder", false, "logits");
        w.setProgram(MLProgramWriter::program(t32({1, D, 1}) + " encoder, " + t32({1, 640, 1}) + " decoder", b, "logits"));
    } else if (name == "decoder_joint" || name == "decoder_joint_argmax" || name == "decoder_joint_noencproj") {
        const bool proj = name == "decoder_joint_noencproj";
        std::string b = jointConstants(w, o) + decoderBody() + (proj ? projectionCodes(1) : encoderFrameCodes()) +
                        jointBody("e", 1, "dout", false, "logits");
        std::string outputs = "logits, h_out, c_out";
        if (name == "decoder_joint_argmax") {
            b += op(t32({V}), "flat", "reshape(x = logits, shape = tensor<int32, [1]>([" + n(V) + "]))");
            b += op("tensor<int32, [1]>", "token_id", "reduce_argmax(x = flat, axis = int32(0), keep_dims = bool(true))");
            outputs = "token_id, h_out, c_out";
        }
        const std::string input = proj ? t32({1, 1, 640}) + " encoder_proj" : t32({1, D, 1}) + " encoder";
        w.setProgram(MLProgramWriter::program(kDecoderParams + ", " + input, b, outputs));
    } else if (name == "joint_noencproj_batched") {
        const int K = std::max(o.batchK, 1);
        std::string b = jointConstants(w, o) + projectionCodes(K) + jointBody("e", K, "decoder", o.logitsF16, "logits");
        const std::string projInput = o.batchK > 0 ? t32({1, K, 640}) : t32({K * 640});
        if (o.batchK <= 0)
            b = jointConstants(w, o) +
                op(t32({1, 1, 640}), "encoder_proj3", "reshape(x = encoder_proj, shape = tensor<int32, [3]>([1, 1, 640]))") +
                op(t32({1, 1, D}), "e", "slice_by_index(x = encoder_proj3, begin = tensor<int32, [3]>([0, 0, 0]), end = tensor<int32, [3]>([1, 1, " + n(D) + "]))") +
                jointBody("e", 1, "decoder", o.logitsF16, "logits");
        w.setProgram(MLProgramWriter::program(projInput + " encoder_proj, " + t32({1, 640, 1}) + " decoder", b, "logits"));
    }
    w.write(target);
    markCompiled(target);
}

nlohmann::json tinyMetadata(const TinyVariantOptions& o) {
    nlohmann::json m = {{"chunk_mel_frames", o.chunkMelFrames},
                        {"sample_rate", 16000},
                        {"mel_features", 128},
                        {"chunk_ms", o.chunkMelFrames * 10},
                        {"pre_encode_cache", 9},
                        {"total_mel_frames", o.chunkMelFrames + 9},
                        {"vocab_size", kVocabSize},
                        {"blank_idx", kBlank},
                        {"encoder_dim", D},
                        {"decoder_hidden", 640},
                        {"decoder_layers", 2},
                        {"cache_channel_shape", {1, 2, 4, 8}},
                        {"cache_time_shape", {1, 2, 8, 2}},
                        {"num_prompts", 4},
                        {"default_prompt_id", 0},
                        {"prompt_dictionary", {{"auto", 0}, {"en", 1}, {"de", 2}, {"de-DE", 3}}},
                        {"lang_tag_token_ids", {kEn, kDe, kFr}}};
    for (const auto& [key, value] : o.metadataOverrides.items()) m[key] = value;
    return m;
}

void writeTinyVariant(const fs::path& folder, const TinyVariantOptions& o) {
    fs::create_directories(folder);
    if (o.english) {
        fs::create_directories(folder / "encoder");
        writeTinyModel("encoder", folder / "encoder" / "encoder_int8.mlmodelc", o);
    } else if (o.packageOnlyEncoder) {
        fs::create_directories(folder / "encoder.mlpackage");
        writeTinyModel("encoder", folder / "encoder.mlpackage" / "compiled.mlmodelc", o);
    } else {
        writeTinyModel("encoder", folder / "encoder.mlmodelc", o);
    }
    if (o.bare) {
        writeTinyModel("decoder", folder / "decoder.mlmodelc", o);
        writeTinyModel("joint", folder / "joint.mlmodelc", o);
    }
    if (o.argmax) writeTinyModel("decoder_joint_argmax", folder / "decoder_joint_argmax.mlmodelc", o);
    if (o.noEncProj) writeTinyModel("decoder_joint_noencproj", folder / "decoder_joint_noencproj.mlmodelc", o);
    if (o.fused) writeTinyModel("decoder_joint", folder / "decoder_joint.mlmodelc", o);
    if (o.decoderJointPackage) {
        fs::create_directories(folder / "decoder_joint.mlpackage");
        writeTinyModel("decoder_joint", folder / "decoder_joint.mlpackage" / "compiled.mlmodelc", o);
    }
    if (o.corruptDecoderJoint) {
        fs::create_directories(folder / "decoder_joint.mlmodelc");
        std::ofstream(folder / "decoder_joint.mlmodelc" / "model.mil") << "not a program";
    }
    if (o.batched) writeTinyModel("joint_noencproj_batched", folder / "joint_noencproj_batched.mlmodelc", o);
    if (o.withMetadata) std::ofstream(folder / "metadata.json") << tinyMetadata(o).dump();
    nlohmann::json vocab = nlohmann::json::object();
    const std::vector<std::pair<int, std::string>> pieces{
        {0, "<unk>"},        {1, "<en>"},       {2, "<de>"},       {3, "<fr>"},          {4, "\u2581new"},
        {5, "\u2581york"},   {6, "\u2581ne"},   {7, "\u2581n"},    {8, "\u2581yo"},      {9, "\u2581y"},
        {10, "\u2581hello"}, {11, "\u2581world"}, {12, "!"},       {13, "\u2581knew"},   {14, "\u2581a"},
        {15, "b"},           {16, "\u2581"},    {17, "\u5317"},    {18, "\u4eac"},       {32, "<blank>"}};
    for (const auto& [id, piece] : pieces) vocab[std::to_string(id)] = piece;
    for (int id = 19; id < kVocabSize; ++id) vocab[std::to_string(id)] = "\u2581w" + std::to_string(id);
    if (o.duplicateBlankPiece) vocab["31"] = "<blank>";
    std::ofstream(folder / "tokenizer.json") << vocab.dump();
}

void publishTinyVariant(quill::testing::FakeHub& hub, const std::string& variantPath, const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = variantPath + "/" + fs::relative(entry.path(), folder).generic_string();
        std::ifstream in(entry.path(), std::ios::binary);
        hub.addFile("Brookworks/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "main", relative,
                    std::string(std::istreambuf_iterator<char>(in), {}), relative.ends_with("weight.bin"));
    }
}

std::vector<float> tone(int k, int64_t samples, float amplitude) {
    std::vector<float> out(static_cast<size_t>(samples));
    const double f = 400.0 * (k + 1);
    for (int64_t i = 0; i < samples; ++i)
        out[size_t(i)] = amplitude * float(std::sin(2 * std::numbers::pi * f * double(i) / 16000.0));
    return out;
}

std::vector<float> silence(int64_t samples) { return std::vector<float>(size_t(samples), 0.0f); }

std::vector<float> operator+(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace mltest
