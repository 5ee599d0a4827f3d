#include "TinyEouFamily.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>

#include <nlohmann/json.hpp>

#include "Brooksound/Audio/AudioMelSpectrogram.hpp"
#include "ProgramText.hpp"
#include "Support/MLProgramWriter.hpp"
#include "../ASR/TinyAsrFamily.hpp"

namespace eoutest {

using quill::testing::MLProgramWriter;
using streamtest::ints;
using streamtest::markCompiled;
using streamtest::n;
namespace fs = std::filesystem;

BandLevel bandOfTone(int k) {
    brooksound::AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 1,
                                        brooksound::AudioMelSpectrogram::LogFloorMode::additive, false, 0.97f,
                                        std::ldexp(1.0f, -24));
    auto clip = asrtest::ToneClip().tone(k, 8000, 0.25f);
    auto result = mel.compute(clip.samples);
    const int64_t F = result.frameCount;
    BandLevel best{0, -1e30f};
    for (int b = 0; b < 128; ++b) {
        float sum = 0;
        for (int64_t u = 4; u < F - 4; ++u) sum += result.features[size_t(b * F + u)];
        const float mean = sum / float(F - 8);
        if (mean > best.toneLevel) best = {b, mean};
    }
    return best;
}

namespace {
void writeDecoderBody(std::string& body, const TinyEouOptions& o, bool forFused) {
    const int K = int(o.tokenIds.size());
    body += "        tensor<bool, [1, " + n(K) + "]> eq = equal(x = targets, y = tensor<int32, [" + n(K) + "]>([" +
            ints(o.tokenIds) + "]))[name = string(\"eq\")];\n"
            "        tensor<fp32, [1, " + n(K) + "]> oh = cast(x = eq, dtype = string(\"fp32\"))[name = string(\"oh\")];\n"
            "        tensor<fp32, [1, 640]> wide = pad(x = oh, pad = tensor<int32, [2]>([0, " + n(640 - K) +
            "]), mode = string(\"constant\"), constant_val = fp32(0))[name = string(\"wide\")];\n"
            "        tensor<fp32, [1, 640, 1]> step = reshape(x = wide, shape = tensor<int32, [3]>([1, 640, 1]))[name = string(\"step\")];\n"
            "        tensor<fp32, [1, 1, 640]> h_out = add(x = h_in, y = fp32(1))[name = string(\"h_out\")];\n"
            "        tensor<fp32, [1, 1, 640]> c_out = mul(x = c_in, y = fp32(1))[name = string(\"c_out\")];\n";
    if (!forFused && o.decoderTwoSteps)
        body += "        tensor<fp32, [1, 640, 1]> junk = add(x = step, y = fp32(1))[name = string(\"junk\")];\n"
                "        tensor<fp32, [1, 640, 2]> decoder = concat(values = (junk, step), axis = int32(2))[name = string(\"decoder\")];\n";
    else if (!forFused)
        body += "        tensor<fp32, [1, 640, 1]> decoder = identity(x = step)[name = string(\"decoder\")];\n";
}

// Joint over "encoder_step" [1, D, 1] and a decoder step named `decoderStep` ([1, 640, 1]).
void writeJointBody(std::string& body, const TinyEouOptions& o, const std::string& decoderStep) {
    const int K = int(o.tokenIds.size()), D = K + 1;
    std::vector<double> ids{1026};
    for (int id : o.tokenIds) ids.push_back(id);
    ids.push_back(1024);
    body += MLProgramWriter::constInline("blankLogit", "fp32", {1, 1}, {o.neverBlank ? -1.0 : 0.5}) +
            MLProgramWriter::constInline("idTable", "int32", {K + 2}, ids) +
            "        tensor<fp32, [1, " + n(D) + "]> e = reshape(x = encoder_step, shape = tensor<int32, [2]>([1, " + n(D) + "]))[name = string(\"e\")];\n"
            "        tensor<fp32, [1, " + n(K) + "]> ek = slice_by_index(x = e, begin = tensor<int32, [2]>([0, 0]), end = tensor<int32, [2]>([1, " + n(K) + "]))[name = string(\"ek\")];\n"
            "        tensor<fp32, [1, 1]> ep = slice_by_index(x = e, begin = tensor<int32, [2]>([0, " + n(K) + "]), end = tensor<int32, [2]>([1, " + n(D) + "]))[name = string(\"ep\")];\n"
            "        tensor<fp32, [1, 640]> d = reshape(x = " + decoderStep + ", shape = tensor<int32, [2]>([1, 640]))[name = string(\"d\")];\n"
            "        tensor<fp32, [1, " + n(K) + "]> dk = slice_by_index(x = d, begin = tensor<int32, [2]>([0, 0]), end = tensor<int32, [2]>([1, " + n(K) + "]))[name = string(\"dk\")];\n";
    if (o.neverBlank)
        body += "        tensor<fp32, [1, " + n(K) + "]> score = identity(x = ek)[name = string(\"score\")];\n";
    else
        body += "        tensor<fp32, [1, " + n(K) + "]> notLast = sub(x = fp32(1), y = dk)[name = string(\"notLast\")];\n"
                "        tensor<fp32, [1, " + n(K) + "]> score = mul(x = ek, y = notLast)[name = string(\"score\")];\n";
    body += "        tensor<fp32, [1, 1]> pause = mul(x = ep, y = fp32(2))[name = string(\"pause\")];\n"
            "        tensor<fp32, [1, " + n(K + 2) + "]> logits = concat(values = (blankLogit, score, pause), axis = int32(1))[name = string(\"logits\")];\n"
            "        tensor<int32, [1]> cls = reduce_argmax(x = logits, axis = int32(-1))[name = string(\"cls\")];\n"
            "        tensor<int32, [1]> token_id = gather(x = idTable, indices = cls, axis = int32(0))[name = string(\"token_id\")];\n";
}

}  // namespace

void writeTinyEouFamily(const fs::path& folder, const TinyEouOptions& o) {
    const auto& g = brooksound::geometry(o.size);
    const int K = int(o.tokenIds.size()), D = K + 1;
    const int64_t F = g.melFrames, P = g.preCacheFrames;
    const int64_t group = o.size == brooksound::StreamingChunkSize::ms160 ? 4 : 8;
    const int64_t T = (F + group - 1) / group;
    fs::create_directories(folder);
    {  // encoder: band levels of each tone, averaged per encoder frame, to codes in [0, 1]
        const float silence = std::log(std::ldexp(1.0f, -24));
        MLProgramWriter w;
        std::vector<float> weights(size_t(D * 128), 0.0f), bias(size_t(D), 0.0f);
        for (int k = 0; k < D; ++k) {
            const BandLevel level = bandOfTone(k);
            const float mid = (silence + level.toneLevel) / 2, scale = (level.toneLevel - silence) / 4;
            weights[size_t(k * 128 + level.band)] = 1.0f / scale;
            bias[size_t(k)] = -mid / scale;
        }
        std::string body = w.constBlob("w", "fp32", {D, 128}, weights) + w.constBlob("b", "fp32", {D}, bias) +
            "        tensor<fp32, [1, 128, " + n(T * group) + "]> p = pad(x = audio_signal, pad = tensor<int32, [2]>([0, " + n(T * group - F) +
            "]), mode = string(\"constant\"), constant_val = fp32(" + std::to_string(silence) + "))[name = string(\"p\")];\n"
            "        tensor<fp32, [1, 128, " + n(T) + ", " + n(group) + "]> r = reshape(x = p, shape = tensor<int32, [4]>([1, 128, " + n(T) + ", " + n(group) + "]))[name = string(\"r\")];\n"
            "        tensor<fp32, [1, 128, " + n(T) + "]> m = reduce_mean(x = r, axes = tensor<int32, [1]>([3]), keep_dims = bool(false))[name = string(\"m\")];\n"
            "        tensor<fp32, [1, " + n(T) + ", 128]> t = transpose(x = m, perm = tensor<int32, [3]>([0, 2, 1]))[name = string(\"t\")];\n"
            "        tensor<fp32, [1, " + n(T) + ", " + n(D) + "]> l = linear(x = t, weight = w, bias = b)[name = string(\"l\")];\n"
            "        tensor<fp32, [1, " + n(T) + ", " + n(D) + "]> c = clip(x = l, alpha = fp32(0), beta = fp32(1))[name = string(\"c\")];\n"
            "        tensor<fp32, [1, " + n(D) + ", " + n(T) + "]> encoded_output = transpose(x = c, perm = tensor<int32, [3]>([0, 2, 1]))[name = string(\"encoded_output\")];\n"
            "        tensor<fp32, [17, 1, 70, 512]> new_cache_last_channel = add(x = cache_last_channel, y = fp32(1))[name = string(\"new_cache_last_channel\")];\n"
            "        tensor<fp32, [17, 1, 512, 8]> new_cache_last_time = add(x = cache_last_time, y = fp32(1))[name = string(\"new_cache_last_time\")];\n"
            "        tensor<int32, [1]> new_cache_last_channel_len = add(x = cache_last_channel_len, y = int32(1))[name = string(\"new_cache_last_channel_len\")];\n";
        std::string outputs = "encoded_output, new_cache_last_channel, new_cache_last_time, new_cache_last_channel_len";
        if (o.withNewPreCache) {
            body += "        tensor<fp32, [1, 128, " + n(P) + "]> new_pre_cache = add(x = pre_cache, y = fp32(1))[name = string(\"new_pre_cache\")];\n";
            outputs += ", new_pre_cache";
        }
        w.setProgram(MLProgramWriter::program(
            "tensor<fp32, [1, 128, " + n(F) + "]> audio_signal, tensor<int32, [1]> audio_length, tensor<fp32, [1, 128, " + n(P) +
                "]> pre_cache, tensor<fp32, [17, 1, 70, 512]> cache_last_channel, tensor<fp32, [17, 1, 512, 8]> cache_last_time, "
                "tensor<int32, [1]> cache_last_channel_len",
            body, outputs));
        w.write(folder / "streaming_encoder.mlmodelc");
        markCompiled(folder / "streaming_encoder.mlmodelc");
    }
    const std::string stateParams = "tensor<fp32, [1, 1, 640]> h_in, tensor<fp32, [1, 1, 640]> c_in";
    {
        std::string body;
        writeDecoderBody(body, o, false);
        MLProgramWriter w;
        w.setProgram(MLProgramWriter::program(
            "tensor<int32, [1, 1]> targets, tensor<int32, [1]> target_length, " + stateParams, body, "decoder, h_out, c_out"));
        w.write(folder / "decoder.mlmodelc");
        markCompiled(folder / "decoder.mlmodelc");
    }
    {
        std::string body;
        writeJointBody(body, o, "decoder_step");
        MLProgramWriter w;
        w.setProgram(MLProgramWriter::program("tensor<fp32, [1, " + n(D) + ", 1]> encoder_step, tensor<fp32, [1, 640, " +
                                                  n(o.decoderTwoSteps ? 1 : 1) + "]> decoder_step",
                                              body, "token_id"));
        w.write(folder / "joint_decision.mlmodelc");
        markCompiled(folder / "joint_decision.mlmodelc");
    }
    if (o.withFused) {
        std::string body;
        writeDecoderBody(body, o, true);
        writeJointBody(body, o, "step");
        MLProgramWriter w;
        w.setProgram(MLProgramWriter::program(
            "tensor<int32, [1, 1]> targets, " + stateParams + ", tensor<fp32, [1, " + n(D) + ", 1]> encoder_step", body,
            "token_id, h_out, c_out"));
        w.write(folder / "decoder_joint_decision_fused.mlmodelc");
        markCompiled(folder / "decoder_joint_decision_fused.mlmodelc");
    }
    nlohmann::json vocab = nlohmann::json::object();
    for (int id = 0; id < 1024; ++id) vocab[std::to_string(id)] = "\u2581filler" + std::to_string(id);
    for (size_t i = 0; i < o.tokenIds.size() && i < o.pieces.size(); ++i)
        if (!o.pieces[i].empty()) vocab[std::to_string(o.tokenIds[i])] = o.pieces[i];  // empty: no piece
    vocab["1024"] = "<EOU>";
    vocab["1025"] = "<EOB>";
    std::ofstream(folder / "vocab.json") << vocab.dump();
}

}  // namespace eoutest
