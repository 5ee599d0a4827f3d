// A random-weight streaming Sortformer of the real size.
#include <cstdio>
#include <fstream>

#include "ModelBuilder.hpp"

namespace fs = std::filesystem;

namespace benchmodels {

namespace {

std::string n(int64_t v) { return std::to_string(v); }

// Pre-encoder and Fast-Conformer: 8x subsampling to 512, 17 layers of width 512; then 18 transformer
// layers of width 192 and four sigmoid outputs.
constexpr EncoderShape kConformer{17, 512, 8, 2048, 9, 256, 0, 0};
constexpr EncoderShape kTransformer{18, 192, 8, 768, 9, 256, 0, 0};

double writeModel(const fs::path& model, const SortformerShape& s) {
    rng.seed(51);
    Builder b(kConformer);
    const int total = s.cacheRows + s.fifoRows + s.chunkMelFrames / 8, D = kConformer.D;
    b.body += op(f32({1, 128, s.chunkMelFrames}), "melMajor", "transpose(x = chunk, perm = " + ints({0, 2, 1}) + ")");
    const std::string embs = subsample(b, "melMajor", s.chunkMelFrames);
    const int rows = b.sh.T;
    // The valid cache rows, the valid FIFO rows and then the chunk rows, packed in that order.
    b.body += op(f32({1, total, D}), "seq", "concat(values = (spkcache, fifo, " + embs + "), axis = int32(1), interleave = bool(false))");
    b.body += op("tensor<int32, [" + n(total) + "]>", "idx", "range_1d(end = int32(" + n(total) + "), start = int32(0), step = int32(1))");
    b.body += op("tensor<bool, [" + n(total) + "]>", "inCache", "less(x = idx, y = spkcache_lengths)");
    b.body += op("tensor<int32, [1]>", "fifoEnd", "add(x = spkcache_lengths, y = fifo_lengths)");
    b.body += op("tensor<bool, [" + n(total) + "]>", "inFifo", "less(x = idx, y = fifoEnd)");
    b.body += op("tensor<int32, [" + n(total) + "]>", "f0", "sub(x = idx, y = spkcache_lengths)");
    b.body += op("tensor<int32, [" + n(total) + "]>", "fifoIdx", "add(x = f0, y = int32(" + n(s.cacheRows) + "))");
    b.body += op("tensor<int32, [" + n(total) + "]>", "c0", "sub(x = idx, y = fifoEnd)");
    b.body += op("tensor<int32, [" + n(total) + "]>", "c1", "add(x = c0, y = int32(" + n(s.cacheRows + s.fifoRows) + "))");
    b.body += op("tensor<int32, [" + n(total) + "]>", "chunkIdx", "minimum(x = c1, y = int32(" + n(total - 1) + "))");
    b.body += op("tensor<int32, [" + n(total) + "]>", "sel1", "select(cond = inFifo, a = fifoIdx, b = chunkIdx)");
    b.body += op("tensor<int32, [" + n(total) + "]>", "sel", "select(cond = inCache, a = idx, b = sel1)");
    b.body += op(f32({1, total, D}), "packed", "gather(x = seq, indices = sel, axis = int32(1))");
    b.sh.T = total;
    std::string x = conformerLayers(b, "packed");
    x = b.linear(x, total, D, kTransformer.D);
    // Pre-norm layers; their products are those of the original's post-norm ones.
    b.sh = kTransformer;
    b.sh.T = total;
    for (int l = 0; l < kTransformer.layers; ++l) {
        x = b.attention(x);
        x = b.feedForward(x);
    }
    x = b.layerNorm(x);
    auto logits = b.linear(x, total, kTransformer.D, 4);
    b.body += op(f32({1, total, 4}), "speaker_preds", "sigmoid(x = " + logits + ")");
    b.body += op(f32({1, rows, D}), "chunk_pre_encoder_embs", "identity(x = " + embs + ")");
    b.body += op("tensor<int32, [1]>", "l7", "add(x = chunk_lengths, y = int32(7))");
    b.body += op("tensor<int32, [1]>", "chunk_pre_encoder_lengths", "floor_div(x = l7, y = int32(8))");
    b.w.setProgram(MLProgramWriter::program(
        "tensor<fp32, [1, " + n(s.chunkMelFrames) + ", 128]> chunk, tensor<int32, [1]> chunk_lengths, tensor<fp32, [1, " + n(s.cacheRows) +
            ", 512]> spkcache, tensor<int32, [1]> spkcache_lengths, tensor<fp32, [1, " + n(s.fifoRows) +
            ", 512]> fifo, tensor<int32, [1]> fifo_lengths",
        b.body, "speaker_preds, chunk_pre_encoder_embs, chunk_pre_encoder_lengths"));
    b.w.write(model);
    std::ofstream(model / "coremldata.bin") << "compiled";
    return b.flops;
}

} // namespace

double prepareSortformer(const fs::path& model, const SortformerShape& shape) {
    const fs::path folder = model.parent_path();
    const std::string name = model.filename().string();
    const fs::path flopsFile = folder / (name + ".flops");
    fs::create_directories(folder);
    double flops = 0;
    if (!current(folder, name, 1) || !fs::exists(flopsFile)) {
        std::fprintf(stderr, "writing random-weight Sortformer to %s\n", model.c_str());
        flops = writeModel(model, shape);
        std::ofstream(flopsFile) << flops;
        stamp(folder, name, 1);
    } else {
        std::ifstream(flopsFile) >> flops;
    }
    return flops;
}

} // namespace benchmodels
