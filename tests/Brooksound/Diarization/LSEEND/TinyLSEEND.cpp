#include "TinyLSEEND.hpp"

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "../Streaming/TinySortformer.hpp"
#include "Brooksound/Audio/AudioMelSpectrogram.hpp"
#include "Support/MLProgramWriter.hpp"

namespace diartest {

namespace fs = std::filesystem;
using brooksound::AudioMelSpectrogram;
using brooksound::LSEENDMetadata;
using quill::testing::MLProgramWriter;

namespace {

std::string s(int64_t v) { return std::to_string(v); }

std::string dims(const std::vector<int64_t>& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + s(v[i]);
    return out;
}


struct StateTensor {
    const char* name;
    std::vector<int64_t> shape;
};

std::vector<StateTensor> stateTensors(const LSEENDMetadata& m) {
    const int64_t hd = m.headDim();
    return {{"enc_kv", {m.encNLayers, 1, m.nHeads, hd, hd}},
            {"enc_scale", {m.encNLayers, 1}},
            {"enc_conv_cache", {m.encNLayers, 1, m.convKernelSize, m.nUnits}},
            {"cnn_window", {1, m.nUnits, 2 * m.convDelay}},
            {"dec_kv", {m.decNLayers, m.maxNspks, m.nHeads, hd, hd}},
            {"dec_scale", {m.decNLayers, 1}}};
}

} // namespace

LSEENDMetadata tinyLSEENDMetadata() {
    LSEENDMetadata m;
    m.chunkSize = 5;
    m.frameDurationSeconds = 0.04f;
    m.maxSpeakers = 4;
    m.sampleRate = 16000;
    m.maxNspks = 4;
    m.hopLength = 160;
    m.winLength = 400;
    m.nMels = 80;
    m.contextSize = 3;
    m.subsampling = 4;
    m.convDelay = 2;
    m.nUnits = 8;
    m.nHeads = 2;
    m.encNLayers = 2;
    m.decNLayers = 1;
    m.convKernelSize = 3;
    return m;
}

std::string snakeCaseConfig(const LSEENDMetadata& m) {
    return nlohmann::json{{"chunk_size", m.chunkSize},     {"frame_duration_seconds", m.frameDurationSeconds},
                          {"max_speakers", m.maxSpeakers}, {"sample_rate", m.sampleRate},
                          {"max_nspks", m.maxNspks},       {"hop_length", m.hopLength},
                          {"win_length", m.winLength},     {"n_mels", m.nMels},
                          {"context_size", m.contextSize}, {"subsampling", m.subsampling},
                          {"conv_delay", m.convDelay},     {"n_units", m.nUnits},
                          {"n_heads", m.nHeads},           {"enc_n_layers", m.encNLayers},
                          {"dec_n_layers", m.decNLayers},  {"conv_kernel_size", m.convKernelSize}}
        .dump();
}

void writeTinyLSEEND(const fs::path& folder, const TinyLSEENDOptions& o) {
    const auto& m = o.metadata;
    const int64_t frames = m.melFramesPerChunk(), chunk = m.chunkSize, sub = m.subsampling, mels = m.nMels;
    const int64_t speakers = m.maxSpeakers;
    MLProgramWriter w;
    std::string body;
    body += "        tensor<fp32, [1, " + s(chunk * sub) + ", " + s(mels) + "]> core = slice_by_size(x = features, begin = " +
            intTensor({0, m.contextSize, 0}) + ", size = " + intTensor({1, chunk * sub, mels}) + ")[name = string(\"core\")];\n";
    body += "        tensor<fp32, [1, " + s(chunk) + ", " + s(sub) + ", " + s(mels) + "]> r = reshape(x = core, shape = " +
            intTensor({1, chunk, sub, mels}) + ")[name = string(\"r\")];\n";
    body += "        tensor<fp32, [1, " + s(chunk) + ", " + s(mels) + "]> mean = reduce_mean(x = r, axes = " + intTensor({2}) +
            ", keep_dims = bool(false))[name = string(\"mean\")];\n";
    std::vector<float> weight(size_t(speakers * mels), 0.0f), bias(size_t(speakers), -8.0f);
    std::string logitsInput = "mean";
    if (o.randomInner) {
        // A recurrent-looking layer of the model width so the bench spends time at the real dimensions.
        body += w.constBlob("wi", "fp32", {m.nUnits, mels}, randomValues(size_t(m.nUnits * mels), 0.05f, 3));
        body += "        tensor<fp32, [1, " + s(chunk) + ", " + s(m.nUnits) + "]> h = linear(x = mean, weight = wi)[name = string(\"h\")];\n";
        std::string x = "h";
        for (int64_t layer = 0; layer < m.encNLayers; ++layer) {
            const std::string wn = "wl" + s(layer), y = "hl" + s(layer), t = "ht" + s(layer);
            body += w.constBlob(wn, "fp32", {m.nUnits, m.nUnits}, randomValues(size_t(m.nUnits * m.nUnits), 1.0f / std::sqrt(float(m.nUnits)), unsigned(7 + layer)));
            body += "        tensor<fp32, [1, " + s(chunk) + ", " + s(m.nUnits) + "]> " + y + " = linear(x = " + x + ", weight = " + wn + ")[name = string(\"" + y + "\")];\n";
            body += "        tensor<fp32, [1, " + s(chunk) + ", " + s(m.nUnits) + "]> " + t + " = tanh(x = " + y + ")[name = string(\"" + t + "\")];\n";
            x = t;
        }
        weight = randomValues(size_t(speakers * m.nUnits), 0.5f, 11);
        bias = randomValues(size_t(speakers), 0.5f, 13);
        body += w.constBlob("w", "fp32", {speakers, m.nUnits}, weight);
        logitsInput = x;
    } else {
        const auto filters = AudioMelSpectrogram::makeMelFilterbank(m.nFFT(), mels, m.sampleRate, 0.0f, float(m.sampleRate) * 0.5f);
        auto bandsOf = [&](double frequency) {
            std::vector<int64_t> bands;
            const auto bin = size_t(std::lround(frequency * double(m.nFFT()) / double(m.sampleRate)));
            for (int64_t b = 0; b < mels; ++b)
                if (filters[size_t(b)][bin] > 0) bands.push_back(b);
            return bands;
        };
        const auto a = bandsOf(kToneA), b = bandsOf(kToneB);
        // Each slot reads its tone's bands only: after the running mean, a tone stands well above it while it
        // lasts and falls below it when it ends, so a slot never lights for the other tone or for silence.
        const float gain = 4.0f;
        for (auto band : a) weight[size_t(0 * mels + band)] = gain / float(a.size());
        for (auto band : b) weight[size_t(1 * mels + band)] = gain / float(b.size());
        bias[0] = bias[1] = -gain;
        body += w.constBlob("w", "fp32", {speakers, mels}, weight);
    }
    body += w.constBlob("b", "fp32", {speakers}, bias);
    body += "        tensor<fp32, [1, " + s(chunk) + ", " + s(speakers) + "]> logits = linear(x = " + logitsInput +
            ", weight = w, bias = b)[name = string(\"logits\")];\n";
    std::string probs = "probs";
    if (o.failAtStep) probs = "p0";
    body += "        tensor<fp32, [1, " + s(chunk) + ", " + s(speakers) + "]> " + probs + " = sigmoid(x = logits)[name = string(\"" + probs + "\")];\n";
    if (o.failAtStep) {
        body += "        tensor<fp32, [" + s(m.encNLayers) + "]> scales = reshape(x = enc_scale, shape = " + intTensor({m.encNLayers}) + ")[name = string(\"scales\")];\n";
        body += "        tensor<fp32, [1]> scale0 = slice_by_size(x = scales, begin = " + intTensor({0}) + ", size = " + intTensor({1}) + ")[name = string(\"scale0\")];\n";
        body += "        tensor<bool, [1]> hit = equal(x = scale0, y = fp32(" + s(*o.failAtStep) + "))[name = string(\"hit\")];\n";
        body += "        tensor<int32, [1]> hitI = cast(x = hit, dtype = string(\"int32\"))[name = string(\"hitI\")];\n";
        body += "        tensor<int32, [1]> off = mul(x = hitI, y = int32(100000))[name = string(\"off\")];\n";
        body += "        tensor<int32, [" + s(chunk) + "]> idx = range_1d(end = int32(" + s(chunk) + "), start = int32(0), step = int32(1))[name = string(\"idx\")];\n";
        body += "        tensor<int32, [" + s(chunk) + "]> idxM = add(x = idx, y = off)[name = string(\"idxM\")];\n";
        body += "        tensor<fp32, [1, " + s(chunk) + ", " + s(speakers) + "]> probs = gather(x = p0, indices = idxM, axis = int32(1))[name = string(\"probs\")];\n";
    }
    std::string params = "tensor<fp32, [1, " + s(frames) + ", " + s(mels) + "]> features";
    std::string outputs = "probs";
    for (const auto& t : stateTensors(m)) {
        const std::string type = "tensor<fp32, [" + dims(t.shape) + "]>";
        params += ", " + type + " " + t.name;
        body += "        " + type + " " + t.name + "_new = add(x = " + t.name + ", y = fp32(1))[name = string(\"" + t.name + "_new\")];\n";
        outputs += std::string(", ") + t.name + "_new";
    }
    params += ", tensor<fp32, [" + s(chunk) + "]> valid_mask";
    w.setProgram(MLProgramWriter::program(params, body, outputs));
    nlohmann::json user = nlohmann::json::object();
    if (o.numberConfig) user["config"] = 5;
    else if (!o.omitConfig) user["config"] = o.configText.value_or(snakeCaseConfig(m));
    user["other"] = "kept";
    w.setMetadata(nlohmann::json::array({{{"userDefinedMetadata", user}}}));
    w.write(folder);
    std::ofstream(folder / "coremldata.bin") << "compiled";
}

} // namespace diartest
