#include "TinySortformer.hpp"

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>

#include <nlohmann/json.hpp>

#include "Brooksound/Audio/AudioMelSpectrogram.hpp"
#include "Support/MLProgramWriter.hpp"

namespace diartest {

namespace fs = std::filesystem;
using brooksound::AudioMelSpectrogram;
using quill::testing::MLProgramWriter;

namespace {

std::string s(int64_t v) { return std::to_string(v); }

std::string ints(const std::vector<int64_t>& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + s(v[i]);
    return out;
}

std::vector<float> sine(double frequency, double seconds, float amplitude) {
    std::vector<float> out(size_t(seconds * 16000));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = amplitude * float(std::sin(2 * std::numbers::pi * frequency * double(i) / 16000.0));
    return out;
}

} // namespace

std::string intTensor(const std::vector<int64_t>& v) {
    return "tensor<int32, [" + s(int64_t(v.size())) + "]>([" + ints(v) + "])";
}

std::string packCacheFifoChunk(int64_t cache, int64_t fifo, int64_t total, const std::optional<std::pair<std::string, int>>& failWhen) {
    std::string body;
    body += "        tensor<int32, [" + s(total) + "]> idx = range_1d(end = int32(" + s(total) + "), start = int32(0), step = int32(1))[name = string(\"idx\")];\n";
    body += "        tensor<bool, [" + s(total) + "]> inCache = less(x = idx, y = spkcache_lengths)[name = string(\"inCache\")];\n";
    body += "        tensor<int32, [1]> fifoEnd = add(x = spkcache_lengths, y = fifo_lengths)[name = string(\"fifoEnd\")];\n";
    body += "        tensor<bool, [" + s(total) + "]> inFifo = less(x = idx, y = fifoEnd)[name = string(\"inFifo\")];\n";
    body += "        tensor<int32, [" + s(total) + "]> f0 = sub(x = idx, y = spkcache_lengths)[name = string(\"f0\")];\n";
    body += "        tensor<int32, [" + s(total) + "]> fifoIdx = add(x = f0, y = int32(" + s(cache) + "))[name = string(\"fifoIdx\")];\n";
    body += "        tensor<int32, [" + s(total) + "]> c0 = sub(x = idx, y = fifoEnd)[name = string(\"c0\")];\n";
    body += "        tensor<int32, [" + s(total) + "]> c1 = add(x = c0, y = int32(" + s(cache + fifo) + "))[name = string(\"c1\")];\n";
    body += "        tensor<int32, [" + s(total) + "]> chunkIdx = minimum(x = c1, y = int32(" + s(total - 1) + "))[name = string(\"chunkIdx\")];\n";
    body += "        tensor<int32, [" + s(total) + "]> sel1 = select(cond = inFifo, a = fifoIdx, b = chunkIdx)[name = string(\"sel1\")];\n";
    body += "        tensor<int32, [" + s(total) + "]> sel = select(cond = inCache, a = idx, b = sel1)[name = string(\"sel\")];\n";
    std::string indices = "sel";
    if (failWhen) {
        body += "        tensor<bool, [1]> hit = equal(x = " + failWhen->first + ", y = int32(" + s(failWhen->second) + "))[name = string(\"hit\")];\n";
        body += "        tensor<int32, [1]> hitI = cast(x = hit, dtype = string(\"int32\"))[name = string(\"hitI\")];\n";
        body += "        tensor<int32, [1]> off = mul(x = hitI, y = int32(100000))[name = string(\"off\")];\n";
        body += "        tensor<int32, [" + s(total) + "]> selM = add(x = sel, y = off)[name = string(\"selM\")];\n";
        indices = "selM";
    }
    body += "        tensor<fp32, [1, " + s(total) + ", 512]> packed = gather(x = seq, indices = " + indices + ", axis = int32(1))[name = string(\"packed\")];\n";
    return body;
}

std::vector<float> randomValues(size_t count, float scale, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, scale);
    std::vector<float> out(count);
    for (auto& v : out) v = normal(random);
    return out;
}

const BandMap& bandMap() {
    static const BandMap map = [] {
        AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 1, AudioMelSpectrogram::LogFloorMode::additive, false, 0.97f,
                                5.9604645e-8f);
        const auto& filters = mel.melFilterbank();
        auto meanFeatures = [&](const std::vector<float>& audio) {
            auto r = mel.computeFlat(audio);
            std::vector<double> mean(128, 0.0);
            for (int64_t f = 2; f < r.frameCount - 2; ++f)
                for (int b = 0; b < 128; ++b) mean[size_t(b)] += r.features[size_t(f * 128 + b)];
            for (auto& v : mean) v /= double(r.frameCount - 4);
            return mean;
        };
        const auto silent = meanFeatures(std::vector<float>(16000, 0.0f));
        BandMap m{std::vector<float>(4 * 128, 0.0f), {-12.0f, -12.0f, -12.0f, -12.0f}};
        for (int slot = 0; slot < 2; ++slot) {
            const double frequency = slot == 0 ? kToneA : kToneB;
            const auto bin = size_t(std::lround(frequency * 512 / 16000));
            std::vector<int> bands;
            for (int b = 0; b < 128; ++b)
                if (filters[size_t(b)][bin] > 0) bands.push_back(b);
            const auto toned = meanFeatures(sine(frequency, 1.0, 0.3f));
            double tone = 0, quiet = 0;
            for (int b : bands) {
                tone += toned[size_t(b)] / double(bands.size());
                quiet += silent[size_t(b)] / double(bands.size());
            }
            const double gain = 16.0 / (tone - quiet), centre = (tone + quiet) / 2;
            for (int b : bands) m.weight[size_t(slot * 128 + b)] = float(gain / double(bands.size()));
            m.bias[size_t(slot)] = float(-gain * centre);
        }
        return m;
    }();
    return map;
}

namespace {

// The compiled folders the converter writes hold this file; the model cache checks for it.
void markCompiled(const fs::path& folder) { std::ofstream(folder / "coremldata.bin") << "compiled"; }

} // namespace

void writeTinySortformer(const fs::path& folder, const TinySortformerOptions& o) {
    const auto& c = o.shape;
    const int64_t tc = c.chunkMelFramesWithContext(), rows = tc / 8;
    const int64_t cache = c.spkcacheLen(), fifo = c.fifoLen(), total = cache + fifo + rows;
    MLProgramWriter w;
    std::string body;
    body += "        tensor<fp32, [1, " + s(rows) + ", 8, 128]> r = reshape(x = chunk, shape = " + intTensor({1, rows, 8, 128}) + ")[name = string(\"r\")];\n";
    body += "        tensor<fp32, [1, " + s(rows) + ", 128]> m = reduce_mean(x = r, axes = " + intTensor({2}) + ", keep_dims = bool(false))[name = string(\"m\")];\n";
    std::string features = "m";
    if (o.randomInner) {
        body += w.constBlob("we", "fp32", {128, 128}, randomValues(128 * 128, 0.05f, 5));
        body += "        tensor<fp32, [1, " + s(rows) + ", 128]> h = linear(x = m, weight = we)[name = string(\"h\")];\n";
        body += "        tensor<fp32, [1, " + s(rows) + ", 128]> ht = tanh(x = h)[name = string(\"ht\")];\n";
        features = "ht";
    }
    body += "        tensor<fp32, [1, " + s(rows) + ", 512]> embs = pad(x = " + features + ", pad = " + intTensor({0, 0, 0, 0, 0, 384}) +
            ", mode = string(\"constant\"), constant_val = fp32(0))[name = string(\"embs\")];\n";
    body += "        tensor<fp32, [1, " + s(total) + ", 512]> seq = concat(values = (spkcache, fifo, embs), axis = int32(1), interleave = bool(false))[name = string(\"seq\")];\n";
    body += packCacheFifoChunk(cache, fifo, total,
                               o.failWhenFifoLengthIs ? std::optional<std::pair<std::string, int>>(std::pair<std::string, int>("fifo_lengths", *o.failWhenFifoLengthIs))
                                                      : std::nullopt);
    std::string logitsInput = "packed";
    std::vector<float> weight(4 * 512, 0.0f), bias(4);
    if (o.randomInner) {
        body += w.constBlob("w1", "fp32", {32, 512}, randomValues(32 * 512, 0.08f, 9));
        body += "        tensor<fp32, [1, " + s(total) + ", 32]> hid = linear(x = packed, weight = w1)[name = string(\"hid\")];\n";
        body += "        tensor<fp32, [1, " + s(total) + ", 32]> hidr = relu(x = hid)[name = string(\"hidr\")];\n";
        weight = randomValues(4 * 32, 0.5f, 13);
        bias = randomValues(4, 0.5f, 17);
        body += w.constBlob("w", "fp32", {4, 32}, weight);
        logitsInput = "hidr";
    } else {
        const auto& map = bandMap();
        for (int slot = 0; slot < 4; ++slot)
            for (int b = 0; b < 128; ++b) weight[size_t(slot * 512 + b)] = map.weight[size_t(slot * 128 + b)];
        bias = map.bias;
        body += w.constBlob("w", "fp32", {4, 512}, weight);
    }
    body += w.constBlob("b", "fp32", {4}, bias);
    body += "        tensor<fp32, [1, " + s(total) + ", 4]> logits = linear(x = " + logitsInput + ", weight = w, bias = b)[name = string(\"logits\")];\n";

    const std::string suffix = o.outNamesOnly ? "_out" : "";
    const std::string preds = "speaker_preds" + suffix, lens = "chunk_pre_encoder_lengths" + suffix;
    body += "        tensor<fp32, [1, " + s(total) + ", 4]> " + preds + " = sigmoid(x = logits)[name = string(\"" + preds + "\")];\n";
    body += "        tensor<int32, [1]> l7 = add(x = chunk_lengths, y = int32(7))[name = string(\"l7\")];\n";
    body += "        tensor<int32, [1]> " + lens + " = floor_div(x = l7, y = int32(8))[name = string(\"" + lens + "\")];\n";
    std::string outputs = preds + ", " + lens;
    if (o.emptyLengthsOut) {
        body += "        tensor<int32, [0]> chunk_pre_encoder_lengths_out = slice_by_size(x = " + lens +
                ", begin = " + intTensor({0}) + ", size = " + intTensor({0}) + ")[name = string(\"chunk_pre_encoder_lengths_out\")];\n";
        outputs += ", chunk_pre_encoder_lengths_out";
    }
    if (o.fp16EmbeddingsOnly) {
        body += "        tensor<fp16, [1, " + s(rows) + ", 512]> chunk_pre_encoder_embs_out = cast(x = embs, dtype = string(\"fp16\"))[name = string(\"chunk_pre_encoder_embs_out\")];\n";
        outputs += ", chunk_pre_encoder_embs_out";
    } else {
        const std::string embs = "chunk_pre_encoder_embs" + suffix;
        body += "        tensor<fp32, [1, " + s(rows) + ", 512]> " + embs + " = identity(x = embs)[name = string(\"" + embs + "\")];\n";
        outputs += ", " + embs;
    }
    const std::string params = "tensor<fp32, [1, " + s(tc) + ", 128]> chunk, tensor<int32, [1]> chunk_lengths, tensor<fp32, [1, " +
                               s(cache) + ", 512]> spkcache, tensor<int32, [1]> spkcache_lengths, tensor<fp32, [1, " + s(fifo) +
                               ", 512]> fifo, tensor<int32, [1]> fifo_lengths";
    w.setProgram(MLProgramWriter::program(params, body, outputs));
    if (!o.metadata.empty()) {
        nlohmann::json user = nlohmann::json::object();
        for (const auto& [k, v] : o.metadata) user[k] = v;
        w.setMetadata(nlohmann::json::array({{{"userDefinedMetadata", user}}}));
    }
    w.write(folder);
    markCompiled(folder);
}

void writeTinyOfflineSortformer(const fs::path& folder, bool randomInner) {
    MLProgramWriter w;
    std::string body;
    body += "        tensor<fp32, [1, 3072, 128]> t = transpose(x = mel, perm = " + intTensor({0, 2, 1}) + ")[name = string(\"t\")];\n";
    body += "        tensor<fp32, [1, 384, 8, 128]> r = reshape(x = t, shape = " + intTensor({1, 384, 8, 128}) + ")[name = string(\"r\")];\n";
    body += "        tensor<fp32, [1, 384, 128]> m = reduce_mean(x = r, axes = " + intTensor({2}) + ", keep_dims = bool(false))[name = string(\"m\")];\n";
    if (randomInner) {
        body += w.constBlob("w1", "fp32", {32, 128}, randomValues(32 * 128, 0.05f, 21));
        body += "        tensor<fp32, [1, 384, 32]> h = linear(x = m, weight = w1)[name = string(\"h\")];\n";
        body += "        tensor<fp32, [1, 384, 32]> ht = tanh(x = h)[name = string(\"ht\")];\n";
        body += w.constBlob("w", "fp32", {4, 32}, randomValues(4 * 32, 0.5f, 23));
        body += w.constBlob("b", "fp32", {4}, randomValues(4, 0.5f, 29));
        body += "        tensor<fp32, [1, 384, 4]> logits = linear(x = ht, weight = w, bias = b)[name = string(\"logits\")];\n";
    } else {
        body += w.constBlob("w", "fp32", {4, 128}, bandMap().weight);
        body += w.constBlob("b", "fp32", {4}, bandMap().bias);
        body += "        tensor<fp32, [1, 384, 4]> logits = linear(x = m, weight = w, bias = b)[name = string(\"logits\")];\n";
    }
    body += "        tensor<fp32, [1, 384, 4]> speaker_preds = sigmoid(x = logits)[name = string(\"speaker_preds\")];\n";
    w.setProgram(MLProgramWriter::program("tensor<fp32, [1, 128, 3072]> mel, tensor<int32, [1]> mel_length", body, "speaker_preds"));
    w.write(folder);
    markCompiled(folder);
}

Clip& Clip::tone(double frequency, double seconds, float amplitude) {
    auto t = sine(frequency, seconds, amplitude);
    samples.insert(samples.end(), t.begin(), t.end());
    return *this;
}

Clip& Clip::both(double seconds, float amplitude) {
    auto a = sine(kToneA, seconds, amplitude), b = sine(kToneB, seconds, amplitude);
    for (size_t i = 0; i < a.size(); ++i) samples.push_back(a[i] + b[i]);
    return *this;
}

Clip& Clip::silence(double seconds) {
    samples.insert(samples.end(), size_t(seconds * 16000), 0.0f);
    return *this;
}

Clip& Clip::noise(double seconds, float amplitude, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    for (size_t i = 0; i < size_t(seconds * 16000); ++i) samples.push_back(u(random));
    return *this;
}

} // namespace diartest
