#include "TinyNemotron3.hpp"

#include <cstring>
#include <fstream>

#include "../Streaming/TinySortformer.hpp"
#include "Support/MLProgramWriter.hpp"

namespace diartest {

namespace fs = std::filesystem;
using quill::testing::MLProgramWriter;

namespace {

std::string s(int64_t v) { return std::to_string(v); }

// Predictions of the packed rows [1, total, 512] and their 10 ms repetition.
std::string heads(MLProgramWriter& w, int64_t total, int64_t speakers, bool randomInner, bool fp16) {
    std::string body, input = "packed";
    std::vector<float> weight(size_t(speakers * 512), 0.0f), bias(size_t(speakers), -12.0f);
    if (randomInner) {
        body += w.constBlob("w1", "fp32", {32, 512}, randomValues(32 * 512, 0.08f, 9));
        body += "        tensor<fp32, [1, " + s(total) + ", 32]> hid = linear(x = packed, weight = w1)[name = string(\"hid\")];\n";
        body += "        tensor<fp32, [1, " + s(total) + ", 32]> hidr = tanh(x = hid)[name = string(\"hidr\")];\n";
        weight = randomValues(size_t(speakers * 32), 0.5f, 13);
        bias = randomValues(size_t(speakers), 0.5f, 17);
        body += w.constBlob("w", "fp32", {speakers, 32}, weight);
        input = "hidr";
    } else {
        const auto& map = bandMap();
        for (int slot = 0; slot < 4 && slot < speakers; ++slot) {
            for (int b = 0; b < 128; ++b) weight[size_t(slot * 512 + b)] = map.weight[size_t(slot * 128 + b)];
            bias[size_t(slot)] = map.bias[size_t(slot)];
        }
        body += w.constBlob("w", "fp32", {speakers, 512}, weight);
    }
    body += w.constBlob("b", "fp32", {speakers}, bias);
    const std::string sp = s(speakers);
    body += "        tensor<fp32, [1, " + s(total) + ", " + sp + "]> logits = linear(x = " + input + ", weight = w, bias = b)[name = string(\"logits\")];\n";
    std::string preds = "speaker_preds";
    if (fp16) {
        body += "        tensor<fp32, [1, " + s(total) + ", " + sp + "]> p32 = sigmoid(x = logits)[name = string(\"p32\")];\n";
        body += "        tensor<fp16, [1, " + s(total) + ", " + sp + "]> speaker_preds = cast(x = p32, dtype = string(\"fp16\"))[name = string(\"speaker_preds\")];\n";
    } else {
        body += "        tensor<fp32, [1, " + s(total) + ", " + sp + "]> speaker_preds = sigmoid(x = logits)[name = string(\"speaker_preds\")];\n";
    }
    const std::string type = fp16 ? "fp16" : "fp32";
    body += "        tensor<" + type + ", [1, " + s(total) + ", 1, " + sp + "]> p4 = reshape(x = speaker_preds, shape = " + intTensor({1, total, 1, speakers}) + ")[name = string(\"p4\")];\n";
    body += "        tensor<" + type + ", [1, " + s(total) + ", 8, " + sp + "]> pt = tile(x = p4, reps = " + intTensor({1, 1, 8, 1}) + ")[name = string(\"pt\")];\n";
    body += "        tensor<" + type + ", [1, " + s(total * 8) + ", " + sp + "]> speaker_preds_10ms = reshape(x = pt, shape = " + intTensor({1, total * 8, speakers}) + ")[name = string(\"speaker_preds_10ms\")];\n";
    return body;
}

void writeFused(const fs::path& folder, const TinyNemotron3Options& o) {
    const auto& c = o.shape;
    const int64_t w = c.chunkFramesWithContext(), tc = w * 8, cache = c.spkcacheLen, fifo = c.fifoLen;
    const int64_t total = cache + fifo + w;
    MLProgramWriter writer;
    std::string body;
    body += "        tensor<fp32, [1, " + s(w) + ", 8, 128]> r = reshape(x = chunk, shape = " + intTensor({1, w, 8, 128}) + ")[name = string(\"r\")];\n";
    body += "        tensor<fp32, [1, " + s(w) + ", 128]> m = reduce_mean(x = r, axes = " + intTensor({2}) + ", keep_dims = bool(false))[name = string(\"m\")];\n";
    body += "        tensor<fp32, [1, " + s(w) + ", 512]> chunk_pre_encode_embs = pad(x = m, pad = " + intTensor({0, 0, 0, 0, 0, 384}) +
            ", mode = string(\"constant\"), constant_val = fp32(0))[name = string(\"chunk_pre_encode_embs\")];\n";
    body += "        tensor<fp32, [1, " + s(total) + ", 512]> seq = concat(values = (spkcache, fifo, chunk_pre_encode_embs), axis = int32(1), interleave = bool(false))[name = string(\"seq\")];\n";
    body += packCacheFifoChunk(cache, fifo, total,
                               o.failWhenChunkLengthIs ? std::optional<std::pair<std::string, int>>(std::pair<std::string, int>("chunk_lengths", *o.failWhenChunkLengthIs))
                                                       : std::nullopt);
    body += heads(writer, total, c.numSpeakers, o.randomInner, o.fp16Outputs);
    const std::string params = "tensor<fp32, [1, " + s(tc) + ", 128]> chunk, tensor<int32, [1]> chunk_lengths, tensor<fp32, [1, " +
                               s(cache) + ", 512]> spkcache, tensor<int32, [1]> spkcache_lengths, tensor<fp32, [1, " + s(fifo) +
                               ", 512]> fifo, tensor<int32, [1]> fifo_lengths";
    writer.setProgram(MLProgramWriter::program(params, body, "speaker_preds, speaker_preds_10ms, chunk_pre_encode_embs"));
    writer.write(folder);
}

void writeSplit(const fs::path& folder, const TinyNemotron3Options& o) {
    const auto& c = o.shape;
    const int64_t total = c.totalSequenceFrames();
    MLProgramWriter writer;
    std::string body = heads(writer, total, c.numSpeakers, o.randomInner, false);
    const std::string params = "tensor<fp32, [1, " + s(total) + ", 512]> packed, tensor<fp32, [1, 1, 1, " + s(total) +
                               "]> attn_bias, tensor<fp32, [1, " + s(total) + ", 1]> output_mask";
    writer.setProgram(MLProgramWriter::program(params, body, "speaker_preds, speaker_preds_10ms"));
    writer.write(folder);
}

} // namespace

brooksound::Nemotron3Config tinyFastConfig(bool split) {
    brooksound::Nemotron3Config c = brooksound::Nemotron3Config::fast();
    c.splitGraph = split;
    c.modelFileName = split ? "Tiny_split.mlmodelc" : "Tiny_fused.mlmodelc";
    return c;
}

std::vector<float> meanProjection() {
    std::vector<float> p(size_t(1024 * 512), 0.0f);
    for (int r = 0; r < 1024; ++r) p[size_t(r * 512 + r % 128)] = 1.0f / 8.0f;
    return p;
}

void writeFloats(const fs::path& file, const std::vector<float>& values) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
}

void writeTinyNemotron3Model(const fs::path& modelFolder, const TinyNemotron3Options& o) {
    if (o.shape.splitGraph) writeSplit(modelFolder, o);
    else writeFused(modelFolder, o);
    // The compiled folders the converter writes hold this file; the loader checks for it.
    std::ofstream(modelFolder / "coremldata.bin") << "compiled";
}

void writeTinyNemotron3(const fs::path& repo, const TinyNemotron3Options& o) {
    writeTinyNemotron3Model(repo / o.shape.modelSubdirectory() / o.shape.modelFileName, o);
    writeFloats(repo / "learnable_sil_emb.bin", randomValues(512, 0.1f, 31));
    if (o.shape.splitGraph) writeFloats(repo / "pre_encode_proj_t.bin", meanProjection());
}

} // namespace diartest
