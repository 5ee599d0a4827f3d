#include "TinyAsrFamily.hpp"
#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <nlohmann/json.hpp>
#include "Support/MLProgramWriter.hpp"

namespace asrtest {

using brooksound::AsrModels;
using brooksound::ParakeetEncoderPrecision;
using quill::testing::MLProgramWriter;
namespace fs = std::filesystem;

namespace {
std::string ints(const std::vector<int>& v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
    return s;
}
} // namespace

void writeTinyFamily(const fs::path& folder, const TinyFamilyOptions& o) {
    const int K = int(o.tokenIds.size());
    const int blank = brooksound::versionBlankId(o.version);
    auto names = AsrModels::modelFileNames(o.version, ParakeetEncoderPrecision::int8);
    fs::create_directories(folder);

    {  // preprocessor: tone projections squared
        MLProgramWriter w;
        std::vector<float> weights(size_t(128 * 400), 0.0f);
        for (int k = 0; k < K && 2 * k + 1 < 128; ++k) {
            for (int n = 0; n < 400; ++n) {
                double ph = 2 * std::numbers::pi * toneFrequency(k) * n / 16000.0;
                weights[size_t((2 * k) * 400 + n)] = float(std::cos(ph) * 2.0 / 400.0);
                weights[size_t((2 * k + 1) * 400 + n)] = float(std::sin(ph) * 2.0 / 400.0);
            }
        }
        std::string body = w.constBlob("w", "fp32", {128, 1, 400}, weights) +
                           "        tensor<fp32, [1, 1, 240000]> x = reshape(x = audio_signal, shape = tensor<int32, [3]>([1, 1, 240000]))[name = string(\"x\")];\n"
                           "        tensor<fp32, [1, 128, 1501]> y = conv(x = x, weight = w, strides = tensor<int32, [1]>([160]), pad_type = string(\"custom\"), pad = tensor<int32, [2]>([200, 200]), dilations = tensor<int32, [1]>([1]), groups = int32(1))[name = string(\"y\")];\n"
                           "        tensor<fp32, [1, 128, 1501]> sq = square(x = y)[name = string(\"sq\")];\n"
                           "        tensor<int32, [1]> hops = floor_div(x = audio_length, y = int32(160))[name = string(\"hops\")];\n"
                           "        tensor<int32, [1]> mel_length = add(x = hops, y = int32(1))[name = string(\"mel_length\")];\n";
        std::string melName = "sq";
        if (o.preprocessorNeedsFullWindow) {
            body += "        tensor<bool, [1]> full = equal(x = audio_length, y = int32(240000))[name = string(\"full\")];\n"
                    "        tensor<fp32, [1]> gate = cast(x = full, dtype = string(\"fp32\"))[name = string(\"gate\")];\n"
                    "        tensor<fp32, [1, 128, 1501]> gated = mul(x = sq, y = gate)[name = string(\"gated\")];\n";
            melName = "gated";
        }
        body += "        tensor<fp32, [1, 128, 1501]> mel = identity(x = " + melName + ")[name = string(\"mel\")];\n";
        w.setProgram(MLProgramWriter::program("tensor<fp32, [1, 240000]> audio_signal, tensor<int32, [1]> audio_length",
                                              body, "mel, mel_length"));
        w.write(folder / "Preprocessor.mlmodelc");
    }
    {  // encoder: 8 mel frames per encoder frame, tone energy to frame code
        MLProgramWriter w;
        std::vector<float> weights(size_t(1024 * 128), 0.0f);
        for (int k = 0; k < K; ++k) {
            weights[size_t(k * 128 + 2 * k)] = 16.0f;
            weights[size_t(k * 128 + 2 * k + 1)] = 16.0f;
        }
        std::string body = w.constBlob("w", "fp32", {1024, 128}, weights) +
                           "        tensor<fp32, [1, 128, 1504]> p = pad(x = mel, pad = tensor<int32, [2]>([0, 3]), mode = string(\"constant\"), constant_val = fp32(0))[name = string(\"p\")];\n"
                           "        tensor<fp32, [1, 128, 188, 8]> r = reshape(x = p, shape = tensor<int32, [4]>([1, 128, 188, 8]))[name = string(\"r\")];\n"
                           "        tensor<fp32, [1, 128, 188]> m = reduce_mean(x = r, axes = tensor<int32, [1]>([3]), keep_dims = bool(false))[name = string(\"m\")];\n"
                           "        tensor<fp32, [1, 188, 128]> t = transpose(x = m, perm = tensor<int32, [3]>([0, 2, 1]))[name = string(\"t\")];\n"
                           "        tensor<fp32, [1, 188, 1024]> l = linear(x = t, weight = w)[name = string(\"l\")];\n"
                           "        tensor<fp32, [1, 188, 1024]> c = clip(x = l, alpha = fp32(0), beta = fp32(1))[name = string(\"c\")];\n"
                           "        tensor<int32, [1]> ml7 = add(x = mel_length, y = int32(7))[name = string(\"ml7\")];\n"
                           "        tensor<int32, [1]> encoder_length = floor_div(x = ml7, y = int32(8))[name = string(\"encoder_length\")];\n";
        std::string codes = "c";
        if (o.encoderNeedsFullMel) {
            body += "        tensor<bool, [1]> full = equal(x = mel_length, y = int32(1501))[name = string(\"full\")];\n"
                    "        tensor<fp32, [1]> gate = cast(x = full, dtype = string(\"fp32\"))[name = string(\"gate\")];\n"
                    "        tensor<fp32, [1, 188, 1024]> g = mul(x = c, y = gate)[name = string(\"g\")];\n";
            codes = "g";
        }
        body += "        tensor<fp32, [1, 1024, 188]> encoder = transpose(x = " + codes +
                ", perm = tensor<int32, [3]>([0, 2, 1]))[name = string(\"encoder\")];\n";
        w.setProgram(MLProgramWriter::program("tensor<fp32, [1, 128, 1501]> mel, tensor<int32, [1]> mel_length", body,
                                              "encoder, encoder_length"));
        w.write(folder / names.encoder);
    }
    {  // decoder: one-hot of the last token over the tone codes; the LSTM state passes through
        std::string body =
            "        tensor<bool, [1, " + std::to_string(K) + "]> eq = equal(x = targets, y = tensor<int32, [" +
            std::to_string(K) + "]>([" + ints(o.tokenIds) + "]))[name = string(\"eq\")];\n"
            "        tensor<fp32, [1, " + std::to_string(K) + "]> oh = cast(x = eq, dtype = string(\"fp32\"))[name = string(\"oh\")];\n"
            "        tensor<fp32, [1, 640]> wide = pad(x = oh, pad = tensor<int32, [2]>([0, " + std::to_string(640 - K) +
            "]), mode = string(\"constant\"), constant_val = fp32(0))[name = string(\"wide\")];\n"
            "        tensor<fp32, [1, 640, 1]> decoder = reshape(x = wide, shape = tensor<int32, [3]>([1, 640, 1]))[name = string(\"decoder\")];\n"
            "        tensor<fp32, [2, 1, 640]> h_out = mul(x = h_in, y = fp32(1))[name = string(\"h_out\")];\n"
            "        tensor<fp32, [2, 1, 640]> c_out = mul(x = c_in, y = fp32(1))[name = string(\"c_out\")];\n";
        MLProgramWriter w;
        w.setProgram(MLProgramWriter::program("tensor<int32, [1, 1]> targets, tensor<int32, [1]> target_length, "
                                              "tensor<fp32, [2, 1, 640]> h_in, tensor<fp32, [2, 1, 640]> c_in",
                                              body, "decoder, h_out, c_out"));
        w.write(folder / names.decoder);
    }
    {  // joint: blank unless a new tone code is present
        std::vector<int> idTable{blank}, durTable{1};
        for (int k = 0; k < K; ++k) {
            idTable.push_back(o.tokenIds[size_t(k)]);
            durTable.push_back(o.tokenDurationBin);
        }
        std::string k = std::to_string(K), k1 = std::to_string(K + 1);
        std::vector<double> ids(idTable.begin(), idTable.end()), durs(durTable.begin(), durTable.end());
        std::string body =
            MLProgramWriter::constInline("blankLogit", "fp32", {1, 1}, {0.5}) +
            MLProgramWriter::constInline("idTable", "int32", {K + 1}, ids) +
            MLProgramWriter::constInline("durTable", "int32", {K + 1}, durs) +
            "        tensor<fp32, [1, 1024]> e = reshape(x = encoder_step, shape = tensor<int32, [2]>([1, 1024]))[name = string(\"e\")];\n"
            "        tensor<fp32, [1, " + k + "]> ek = slice_by_index(x = e, begin = tensor<int32, [2]>([0, 0]), end = tensor<int32, [2]>([1, " + k + "]))[name = string(\"ek\")];\n"
            "        tensor<fp32, [1, 640]> d = reshape(x = decoder_step, shape = tensor<int32, [2]>([1, 640]))[name = string(\"d\")];\n"
            "        tensor<fp32, [1, " + k + "]> dk = slice_by_index(x = d, begin = tensor<int32, [2]>([0, 0]), end = tensor<int32, [2]>([1, " + k + "]))[name = string(\"dk\")];\n"
            "        tensor<fp32, [1, " + k + "]> notLast = sub(x = fp32(1), y = dk)[name = string(\"notLast\")];\n"
            "        tensor<fp32, [1, " + k + "]> score = mul(x = ek, y = notLast)[name = string(\"score\")];\n"
            "        tensor<fp32, [1, " + k1 + "]> raw = concat(values = (blankLogit, score), axis = int32(1))[name = string(\"raw\")];\n"
            "        tensor<fp32, [1, " + k1 + "]> logits = mul(x = raw, y = fp32(10))[name = string(\"logits\")];\n"
            "        tensor<fp32, [1, " + k1 + "]> probs = softmax(x = logits, axis = int32(-1))[name = string(\"probs\")];\n"
            "        tensor<int32, [1]> cls = reduce_argmax(x = logits, axis = int32(-1))[name = string(\"cls\")];\n"
            "        tensor<int32, [1]> tid = gather(x = idTable, indices = cls, axis = int32(0))[name = string(\"tid\")];\n"
            "        tensor<int32, [1]> dur = gather(x = durTable, indices = cls, axis = int32(0))[name = string(\"dur\")];\n"
            "        tensor<fp32, [1]> pmax = reduce_max(x = probs, axes = tensor<int32, [1]>([-1]))[name = string(\"pmax\")];\n"
            "        tensor<int32, [1, 1, 1]> token_id = reshape(x = tid, shape = tensor<int32, [3]>([1, 1, 1]))[name = string(\"token_id\")];\n"
            "        tensor<fp32, [1, 1, 1]> token_prob = reshape(x = pmax, shape = tensor<int32, [3]>([1, 1, 1]))[name = string(\"token_prob\")];\n"
            "        tensor<int32, [1, 1, 1]> duration = reshape(x = dur, shape = tensor<int32, [3]>([1, 1, 1]))[name = string(\"duration\")];\n";
        MLProgramWriter w;
        w.setProgram(MLProgramWriter::program(
            "tensor<fp32, [1, 1024, 1]> encoder_step, tensor<fp32, [1, 640, 1]> decoder_step", body,
            "token_id, token_prob, duration"));
        w.write(folder / names.joint);
    }
    // The cache's completeness check looks for this file in every compiled model folder.
    for (const auto& name : {std::string("Preprocessor.mlmodelc"), names.encoder, names.decoder, names.joint})
        std::ofstream(folder / name / "coremldata.bin") << "tiny";
    {  // vocabulary: every id below the blank, the tone tokens with their pieces
        nlohmann::json vocab = nlohmann::json::array();
        for (int id = 0; id < blank; ++id) vocab.push_back("\u2581filler" + std::to_string(id));
        for (size_t i = 0; i < o.tokenIds.size() && i < o.pieces.size(); ++i) vocab[size_t(o.tokenIds[i])] = o.pieces[i];
        std::ofstream(folder / names.vocabulary) << vocab.dump();
    }
}

AsrModels loadTinyFamily(const fs::path& folder, const TinyFamilyOptions& o) {
    return AsrModels::loadLocal(folder, o.version);
}

ToneClip& ToneClip::tone(int k, int64_t count, float amplitude) {
    size_t start = samples.size();
    for (int64_t n = 0; n < count; ++n)
        samples.push_back(float(amplitude * std::sin(2 * std::numbers::pi * toneFrequency(k) * double(start + size_t(n)) / 16000.0)));
    return *this;
}
ToneClip& ToneClip::silence(int64_t count) {
    samples.insert(samples.end(), size_t(count), 0.0f);
    return *this;
}
ToneClip& ToneClip::noise(int64_t count, float amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    for (int64_t n = 0; n < count; ++n) samples.push_back(d(rng));
    return *this;
}

TinyFamilyOptions helloOptions(brooksound::AsrModelVersion version) {
    TinyFamilyOptions o;
    o.version = version;
    o.tokenIds = {10, 11, 12, 13};
    o.pieces = {"\u2581hel", "lo", "\u2581world", "\u2581again"};
    return o;
}

const std::vector<int> cycleTokenIds{10, 11, 12, 13, 14, 15, 16, 17};

TinyFamilyOptions cycleOptions(brooksound::AsrModelVersion version) {
    TinyFamilyOptions o;
    o.version = version;
    o.tokenIds = cycleTokenIds;
    o.pieces = {"\u2581hel", "lo", "\u2581world", "\u2581w3", "\u2581w4", "\u2581w5", "\u2581w6", "\u2581w7"};
    return o;
}

ToneClip cycle(int segments) {
    ToneClip clip;
    for (int i = 0; i < segments; ++i) clip.tone(i % 8, 8000).silence(8000);
    return clip;
}

std::vector<int> cycleIds(int segments) {
    std::vector<int> ids;
    for (int i = 0; i < segments; ++i) ids.push_back(cycleTokenIds[size_t(i % 8)]);
    return ids;
}

std::vector<int> idsOf(const brooksound::ASRResult& result) {
    std::vector<int> ids;
    if (result.tokenTimings)
        for (const auto& t : *result.tokenTimings) ids.push_back(int(t.tokenId));
    return ids;
}

} // namespace asrtest
