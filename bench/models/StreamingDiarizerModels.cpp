#include "StreamingDiarizerModels.hpp"

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "ModelBuilder.hpp"

namespace fs = std::filesystem;

namespace benchmodels {

namespace {

std::string n(int64_t v) { return std::to_string(v); }

std::string dims(const std::vector<int64_t>& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + n(v[i]);
    return out;
}

double cached(const fs::path& model, int generation, const std::function<double()>& write) {
    const fs::path folder = model.parent_path(), flopsFile = folder / (model.filename().string() + ".flops");
    const std::string name = model.filename().string();
    fs::create_directories(folder);
    double flops = 0;
    if (!current(folder, name, generation) || !fs::exists(flopsFile)) {
        std::fprintf(stderr, "writing random-weight model to %s\n", model.c_str());
        flops = write();
        std::ofstream(flopsFile) << flops;
        stamp(folder, name, generation);
    } else {
        std::ifstream(flopsFile) >> flops;
    }
    return flops;
}

double writeLSEEND(const fs::path& model, const brooksound::LSEENDMetadata& m) {
    rng.seed(61);
    const int chunk = int(m.chunkSize), sub = int(m.subsampling), mels = int(m.nMels), units = int(m.nUnits);
    Builder b(EncoderShape{int(m.encNLayers), units, int(m.nHeads), 4 * units, int(m.convKernelSize), 0, chunk, 0});
    b.body += op(f32({1, chunk * sub, mels}), "core",
                 "slice_by_size(x = features, begin = " + ints({0, m.contextSize, 0}) + ", size = " + ints({1, chunk * sub, mels}) + ")");
    b.body += op(f32({1, chunk, sub * mels}), "frames", "reshape(x = core, shape = " + ints({1, chunk, sub * mels}) + ")");
    std::string x = b.linear("frames", chunk, sub * mels, units);
    for (int l = 0; l < m.encNLayers; ++l) {
        x = b.attention(x);
        x = b.convolution(x);
        x = b.feedForward(x);
    }
    for (int l = 0; l < m.decNLayers; ++l) {
        x = b.attention(x);
        x = b.feedForward(x);
    }
    x = b.layerNorm(x);
    const auto logits = b.linear(x, chunk, units, int(m.maxSpeakers));
    b.body += op(f32({1, chunk, m.maxSpeakers}), "probs", "sigmoid(x = " + logits + ")");
    const int64_t hd = m.headDim();
    const std::pair<const char*, std::vector<int64_t>> states[] = {
        {"enc_kv", {m.encNLayers, 1, m.nHeads, hd, hd}},      {"enc_scale", {m.encNLayers, 1}},
        {"enc_conv_cache", {m.encNLayers, 1, m.convKernelSize, m.nUnits}}, {"cnn_window", {1, m.nUnits, 2 * m.convDelay}},
        {"dec_kv", {m.decNLayers, m.maxNspks, m.nHeads, hd, hd}}, {"dec_scale", {m.decNLayers, 1}}};
    std::string params = "tensor<fp32, [1, " + n(m.melFramesPerChunk()) + ", " + n(mels) + "]> features";
    std::string outputs = "probs";
    for (const auto& [name, shape] : states) {
        const std::string type = "tensor<fp32, [" + dims(shape) + "]>";
        params += ", " + type + " " + name;
        // A decaying recurrence: the state moves every step and stays bounded.
        b.body += op(type, std::string(name) + "_half", std::string("mul(x = ") + name + ", y = fp32(0.5))");
        b.body += op(type, std::string(name) + "_new", std::string("add(x = ") + name + "_half, y = fp32(1))");
        outputs += std::string(", ") + name + "_new";
    }
    params += ", tensor<fp32, [" + n(chunk) + "]> valid_mask";
    b.w.setProgram(MLProgramWriter::program(params, b.body, outputs));
    const auto config = nlohmann::json::parse(m.toJSON());
    b.w.setMetadata(nlohmann::json::array({{{"userDefinedMetadata", {{"config", config.dump()}}}}}));
    b.w.write(model);
    std::ofstream(model / "coremldata.bin") << "compiled";
    return b.flops;
}

constexpr EncoderShape kConformer{17, 512, 8, 2048, 9, 256, 0, 0};

double writeNemotron3(const fs::path& model, const brooksound::Nemotron3Config& c) {
    rng.seed(62);
    Builder b(kConformer);
    const int w = int(c.chunkFramesWithContext()), cache = int(c.spkcacheLen), fifo = int(c.fifoLen);
    const int total = cache + fifo + w, D = kConformer.D, S = int(c.numSpeakers), U = int(c.upsampleFactor);
    b.body += op(f32({1, w, 1024}), "frames", "reshape(x = chunk, shape = " + ints({1, w, 1024}) + ")");
    const auto embs = b.linear("frames", w, 1024, D);
    b.body += op(f32({1, w, D}), "chunk_pre_encode_embs", "identity(x = " + embs + ")");
    b.body += op(f32({1, total, D}), "seq", "concat(values = (spkcache, fifo, chunk_pre_encode_embs), axis = int32(1), interleave = bool(false))");
    b.body += op("tensor<int32, [" + n(total) + "]>", "idx", "range_1d(end = int32(" + n(total) + "), start = int32(0), step = int32(1))");
    b.body += op("tensor<bool, [" + n(total) + "]>", "inCache", "less(x = idx, y = spkcache_lengths)");
    b.body += op("tensor<int32, [1]>", "fifoEnd", "add(x = spkcache_lengths, y = fifo_lengths)");
    b.body += op("tensor<bool, [" + n(total) + "]>", "inFifo", "less(x = idx, y = fifoEnd)");
    b.body += op("tensor<int32, [" + n(total) + "]>", "f0", "sub(x = idx, y = spkcache_lengths)");
    b.body += op("tensor<int32, [" + n(total) + "]>", "fifoIdx", "add(x = f0, y = int32(" + n(cache) + "))");
    b.body += op("tensor<int32, [" + n(total) + "]>", "c0", "sub(x = idx, y = fifoEnd)");
    b.body += op("tensor<int32, [" + n(total) + "]>", "c1", "add(x = c0, y = int32(" + n(cache + fifo) + "))");
    b.body += op("tensor<int32, [" + n(total) + "]>", "chunkIdx", "minimum(x = c1, y = int32(" + n(total - 1) + "))");
    b.body += op("tensor<int32, [" + n(total) + "]>", "sel1", "select(cond = inFifo, a = fifoIdx, b = chunkIdx)");
    b.body += op("tensor<int32, [" + n(total) + "]>", "sel", "select(cond = inCache, a = idx, b = sel1)");
    b.body += op(f32({1, total, D}), "packed", "gather(x = seq, indices = sel, axis = int32(1))");
    b.sh.T = total;
    auto x = conformerLayers(b, "packed");
    const auto logits = b.linear(x, total, D, S);
    b.body += op(f32({1, total, S}), "speaker_preds", "sigmoid(x = " + logits + ")");
    b.body += op(f32({1, total, 1, S}), "p4", "reshape(x = speaker_preds, shape = " + ints({1, total, 1, S}) + ")");
    b.body += op(f32({1, total, U, S}), "pt", "tile(x = p4, reps = " + ints({1, 1, U, 1}) + ")");
    b.body += op(f32({1, total * U, S}), "speaker_preds_10ms", "reshape(x = pt, shape = " + ints({1, total * U, S}) + ")");
    b.w.setProgram(MLProgramWriter::program(
        "tensor<fp32, [1, " + n(w * 8) + ", 128]> chunk, tensor<int32, [1]> chunk_lengths, tensor<fp32, [1, " + n(cache) +
            ", 512]> spkcache, tensor<int32, [1]> spkcache_lengths, tensor<fp32, [1, " + n(fifo) +
            ", 512]> fifo, tensor<int32, [1]> fifo_lengths",
        b.body, "speaker_preds, speaker_preds_10ms, chunk_pre_encode_embs"));
    b.w.write(model);
    std::ofstream(model / "coremldata.bin") << "compiled";
    return b.flops;
}

} // namespace

double prepareLSEEND(const fs::path& model, const brooksound::LSEENDMetadata& metadata) {
    return cached(model, 1, [&] { return writeLSEEND(model, metadata); });
}

double prepareNemotron3(const fs::path& model, const brooksound::Nemotron3Config& config) {
    return cached(model, 1, [&] { return writeNemotron3(model, config); });
}

} // namespace benchmodels
