// Compressed weights written the way the converter writes them (operands in the attribute list), the load
// errors of malformed ones, and half-precision state.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "MLTestUtil.hpp"

namespace quill::ml::test {
namespace {

using W = MLProgramWriter;

std::vector<float> toHalf(const std::vector<float>& v) {
    return MLMultiArray::fromFloats(v, {int64_t(v.size())}, MLMultiArrayDataType::float16)->toFloats();
}

// y = x W^T + b with x [R, K], W [N, K].
std::vector<float> refLinear(const std::vector<float>& x, const std::vector<float>& w, const std::vector<float>& b, int R, int K, int N) {
    std::vector<float> y;
    for (int r = 0; r < R; ++r)
        for (int n = 0; n < N; ++n) {
            double s = b[size_t(n)];
            for (int k = 0; k < K; ++k) s += double(x[size_t(r * K + k)]) * w[size_t(n * K + k)];
            y.push_back(float(s));
        }
    return y;
}

std::string linearBody(const std::string& weightStatement, int R, int N) {
    std::string out = "tensor<fp32, [" + std::to_string(R) + ", " + std::to_string(N) + "]>";
    return weightStatement + "        " + out + " y = linear(x = x, weight = w, bias = b)[name = string(\"y\")];\n";
}

TEST(MLWeights, Int8AffineLinearLayerInAttributeForm) {
    const int R = 3, K = 7, N = 6;
    ModelBench bench;
    auto& w = bench.writer;
    std::vector<float> q, zp = {0, 3, -5, 12, -128, 127}, sc = {0.01f, 0.02f, 0.005f, 0.03f, 0.0011f, 0.25f};
    for (int i = 0; i < N * K; ++i) q.push_back(float((i * 37) % 256 - 128));
    auto bias = randomValues(N, 41), xv = randomValues(R * K, 42);
    std::string weight =
        "        tensor<fp16, [6, 7]> w = constexpr_affine_dequantize()[axis = int32(0), name = string(\"w\"), quantized_data = " +
        w.blob("int8", {N, K}, q) + ", scale = " + w.blob("fp16", {N}, sc) + ", zero_point = " + w.blob("int8", {N}, zp) + "];\n";
    std::string body = w.constBlob("b", "fp32", {N}, bias) + linearBody(weight, R, N);
    auto model = bench.load(W::program("tensor<fp32, [3, 7]> x", body, "y"));
    // Reference: the scale as stored (half precision), the weight rounded to half as declared.
    auto hs = toHalf(sc);
    std::vector<float> dq;
    for (int n = 0; n < N; ++n)
        for (int k = 0; k < K; ++k) dq.push_back((q[size_t(n * K + k)] - zp[size_t(n)]) * hs[size_t(n)]);
    auto out = model->prediction(MLDictionaryFeatureProvider{{"x", arr({R, K}, xv)}});
    expectNear(outputFloats(*out, "y"), refLinear(xv, toHalf(dq), bias, R, K, N), 1e-5f);
}

TEST(MLWeights, FourBitPalettizedLinearLayerBothForms) {
    const int R = 2, K = 8, N = 6;
    auto bias = randomValues(N, 51), xv = randomValues(R * K, 52);
    std::vector<float> idx;
    for (int i = 0; i < N * K; ++i) idx.push_back(float((i * 7 + 3) % 16));
    // Two tables of 16 entries: rows 0-2 use the first, rows 3-5 the second.
    auto lut = toHalf(randomValues(32, 53, -2, 2));
    std::vector<float> dense;
    for (int n = 0; n < N; ++n)
        for (int k = 0; k < K; ++k) dense.push_back(lut[size_t((n / 3) * 16 + int(idx[size_t(n * K + k)]))]);
    auto want = refLinear(xv, dense, bias, R, K, N);

    {
        SCOPED_TRACE("grouped tables, 4-bit index tensor");
        ModelBench bench;
        auto& w = bench.writer;
        std::string weight = "        tensor<fp16, [6, 8]> w = constexpr_lut_to_dense()[indices = " + w.blob("uint4", {N, K}, idx) +
                             ", lut = " + w.blob("fp16", {2, 1, 16, 1}, lut) + ", name = string(\"w\"), vector_axis = int32(0)];\n";
        auto model = bench.load(W::program("tensor<fp32, [2, 8]> x", w.constBlob("b", "fp32", {N}, bias) + linearBody(weight, R, N), "y"));
        expectNear(outputFloats(*model->prediction(MLDictionaryFeatureProvider{{"x", arr({R, K}, xv)}}), "y"), want, 1e-5f);
    }
    {
        SCOPED_TRACE("one table, packed bytes and a shape");
        // The older form has one table: give rows 3-5 the second table's values through a second op and
        // stack the halves.
        ModelBench bench;
        auto& w = bench.writer;
        auto packed = [&](int firstRow) {
            std::vector<float> bytes(12, 0);
            for (int i = 0; i < 3 * K; ++i) {
                int v = int(idx[size_t(firstRow * K + i)]);
                bytes[size_t(i / 2)] += float(i % 2 ? v << 4 : v);
            }
            return bytes;
        };
        std::vector<float> lut0(lut.begin(), lut.begin() + 16), lut1(lut.begin() + 16, lut.end());
        std::string weight =
            "        tensor<fp16, [3, 8]> w0 = constexpr_lut_to_dense()[indices = " + w.blob("uint8", {12}, packed(0)) + ", lut = " +
            w.blob("fp16", {16}, lut0) + ", name = string(\"w0\"), shape = tensor<uint32, [2]>([3, 8])];\n" +
            "        tensor<fp16, [3, 8]> w1 = constexpr_lut_to_dense()[indices = " + w.blob("uint8", {12}, packed(3)) + ", lut = " +
            w.blob("fp16", {16}, lut1) + ", name = string(\"w1\"), shape = tensor<uint32, [2]>([3, 8])];\n" +
            "        tensor<fp16, [6, 8]> w = concat(values = (w0, w1), axis = int32(0), interleave = bool(false))[name = string(\"w\")];\n";
        auto model = bench.load(W::program("tensor<fp32, [2, 8]> x", w.constBlob("b", "fp32", {N}, bias) + linearBody(weight, R, N), "y"));
        expectNear(outputFloats(*model->prediction(MLDictionaryFeatureProvider{{"x", arr({R, K}, xv)}}), "y"), want, 1e-5f);
    }
}

// Every other weight op in attribute form, including the combined sparse variants and their chains.
TEST(MLWeights, SparseShiftScaleCastAndCombinedOpsInAttributeForm) {
    ModelBench bench;
    auto& w = bench.writer;
    std::vector<float> mask = {1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0};  // [3, 4], 6 set
    std::string body =
        // Sparse, older form: packed mask bytes (bits LSB first) and a shape.
        "        tensor<fp32, [10]> sp0 = constexpr_sparse_to_dense()[mask = tensor<uint8, [2]>([9, 2]), name = string(\"sp0\"), "
        "nonzero_data = tensor<fp32, [3]>([1, 2, 3]), shape = tensor<uint32, [1]>([10])];\n"
        // Sparse, newer form: 1-bit mask tensor.
        "        tensor<fp32, [3, 4]> sp1 = constexpr_sparse_to_dense()[mask = " + w.blob("uint1", {3, 4}, mask) +
        ", name = string(\"sp1\"), nonzero_data = tensor<fp32, [6]>([1, 2, 3, 4, 5, 6])];\n"
        // Blockwise shift-scale: 4-bit data, blocks of 2 columns, uint8 offsets.
        "        tensor<fp32, [2, 4]> bw = constexpr_blockwise_shift_scale()[data = " + w.blob("int4", {2, 4}, {1, -2, 3, -8, 7, 0, -1, 2}) +
        ", name = string(\"bw\"), offset = tensor<int8, [2, 2]>([0, 1, -1, 0]), scale = tensor<fp16, [2, 2]>([1, 0.5, 0.25, 2])];\n"
        // Cast of fp16 weights to fp32.
        "        tensor<fp32, [3]> cs = constexpr_cast()[name = string(\"cs\"), output_dtype = string(\"fp32\"), source_val = " +
        w.blob("fp16", {3}, {0.5f, -1.25f, 3}) + "];\n"
        // Palettized sparse: 2-entry tables per row, vectors of 2 along axis 1 (so the dense result is [3, 8]).
        "        (tensor<uint1, [3, 8]> lm, tensor<fp32, [12]> lv) = constexpr_lut_to_sparse()[indices_mask = " + w.blob("uint1", {3, 4}, mask) +
        ", indices_nonzero_data = " + w.blob("uint1", {6}, {0, 1, 1, 0, 1, 1}) +
        ", lut = tensor<fp32, [3, 1, 2, 2]>([1, 2, 3, 4, 10, 20, 30, 40, 100, 200, 300, 400]), name = string(\"ls\"), vector_axis = int32(1)];\n"
        "        tensor<fp32, [3, 8]> ld = constexpr_sparse_to_dense()[mask = lm, name = string(\"ld\"), nonzero_data = lv];\n"
        // Quantized sparse: per-row scale and offset.
        "        (tensor<uint1, [3, 4]> qm, tensor<fp32, [6]> qv) = constexpr_sparse_blockwise_shift_scale()[data_mask = " +
        w.blob("uint1", {3, 4}, mask) + ", name = string(\"qs\"), nonzero_data = " + w.blob("int8", {6}, {10, -10, 4, 6, 8, -2}) +
        ", offset = tensor<int8, [3, 1]>([0, 2, -2]), scale = tensor<fp32, [3, 1]>([0.5, 1, 2])];\n"
        "        tensor<fp32, [3, 4]> qd = constexpr_sparse_to_dense()[mask = qm, name = string(\"qd\"), nonzero_data = qv];\n"
        "        tensor<fp32, [2]> z = add(x = x, y = fp32(0))[name = string(\"z\")];\n";
    auto model = bench.load(W::program("tensor<fp32, [2]> x", body, "sp0, sp1, bw, cs, lm, lv, ld, qv, qd, z"));
    auto out = model->prediction(MLDictionaryFeatureProvider{{"x", arr({2}, {0, 0})}});
    // 9 = 0b1001, 2 = 0b10: set bits 0, 3 and 9.
    expectNear(outputFloats(*out, "sp0"), {1, 0, 0, 2, 0, 0, 0, 0, 0, 3});
    expectNear(outputFloats(*out, "sp1"), {1, 0, 0, 2, 3, 0, 0, 4, 0, 5, 6, 0});
    expectNear(outputFloats(*out, "bw"), {1, -2, (3 - 1) * 0.5f, (-8 - 1) * 0.5f, (7 + 1) * 0.25f, (0 + 1) * 0.25f, -2, 4});
    expectNear(outputFloats(*out, "cs"), {0.5f, -1.25f, 3});
    // Row r uses table r; set positions (0,0)->0, (0,3)->1, (1,0)->1, (1,3)->0, (2,1)->1, (2,2)->1.
    std::vector<float> ld(24, 0);
    auto put = [&](int r, int c, int entry) {
        ld[size_t(r * 8 + 2 * c)] = float(std::pow(10.0, r)) * float(2 * entry + 1);
        ld[size_t(r * 8 + 2 * c + 1)] = float(std::pow(10.0, r)) * float(2 * entry + 2);
    };
    put(0, 0, 0), put(0, 3, 1), put(1, 0, 1), put(1, 3, 0), put(2, 1, 1), put(2, 2, 1);
    expectNear(outputFloats(*out, "ld"), ld);
    std::vector<float> lm;
    for (float v : ld) lm.push_back(v != 0);
    expectNear(outputFloats(*out, "lm"), lm);
    expectNear(outputFloats(*out, "lv"), {1, 2, 3, 4, 30, 40, 10, 20, 300, 400, 300, 400});
    expectNear(outputFloats(*out, "qv"), {5, -5, 2, 4, 20, 0});
    expectNear(outputFloats(*out, "qd"), {5, 0, 0, -5, 2, 0, 0, 4, 0, 20, 0, 0});
}

struct BadWeights {
    const char* label;
    MLErrorCode code;
    std::vector<std::string> messageParts;
    std::function<std::string(MLProgramWriter&)> statement;  // defines w as tensor<fp32, [2, 4]>
};

TEST(MLWeights, MalformedWeightExpressionsFailWhileLoading) {
    const std::vector<BadWeights> cases = {
        {"scale count differs from the axis", MLErrorCode::malformedProgram, {"constexpr_affine_dequantize", "'scale'"},
         [](MLProgramWriter& w) {
             return "tensor<fp32, [2, 4]> w = constexpr_affine_dequantize()[axis = int32(0), name = string(\"w\"), quantized_data = " +
                    w.blob("int8", {2, 4}, {1, 2, 3, 4, 5, 6, 7, 8}) + ", scale = tensor<fp32, [3]>([1, 1, 1]), zero_point = int8(0)];";
         }},
        {"quantized data that is not integer", MLErrorCode::malformedProgram, {"'quantized_data'"},
         [](MLProgramWriter& w) {
             return "tensor<fp32, [2, 4]> w = constexpr_affine_dequantize()[axis = int32(0), name = string(\"w\"), quantized_data = " +
                    w.blob("fp32", {2, 4}, {1, 2, 3, 4, 5, 6, 7, 8}) + ", scale = fp32(1), zero_point = int8(0)];";
         }},
        {"palette index past the table", MLErrorCode::malformedProgram, {"constexpr_lut_to_dense", "'indices'", "index 3"},
         [](MLProgramWriter& w) {
             return "tensor<fp32, [2, 4]> w = constexpr_lut_to_dense()[indices = " + w.blob("uint2", {2, 4}, {0, 1, 2, 3, 0, 0, 0, 0}) +
                    ", lut = tensor<fp32, [1, 1, 3, 1]>([1, 2, 3]), name = string(\"w\")];";
         }},
        {"table rank differs from the indices", MLErrorCode::malformedProgram, {"'lut'"},
         [](MLProgramWriter& w) {
             return "tensor<fp32, [2, 4]> w = constexpr_lut_to_dense()[indices = " + w.blob("uint1", {2, 4}, {0, 1, 0, 1, 0, 0, 0, 0}) +
                    ", lut = tensor<fp32, [2]>([1, 2]), name = string(\"w\")];";
         }},
        {"packed indices too short for the shape", MLErrorCode::malformedProgram, {"'indices'", "too few"},
         [](MLProgramWriter&) {
             return std::string("tensor<fp32, [2, 4]> w = constexpr_lut_to_dense()[indices = tensor<uint8, [1]>([7]), lut = tensor<fp32, [4]>([1, 2, 3, 4]), "
                                "name = string(\"w\"), shape = tensor<uint32, [2]>([2, 4])];");
         }},
        {"a huge declared shape", MLErrorCode::malformedProgram, {"'shape'", "too large"},
         [](MLProgramWriter&) {
             return std::string("tensor<fp32, [2, 4]> w = constexpr_lut_to_dense()[indices = tensor<uint8, [1]>([7]), lut = tensor<fp32, [2]>([1, 2]), "
                                "name = string(\"w\"), shape = tensor<uint32, [3]>([2000000000, 2000000000, 2000000000])];");
         }},
        {"a zero dimension in the shape", MLErrorCode::malformedProgram, {"'shape'"},
         [](MLProgramWriter&) {
             return std::string("tensor<fp32, [2, 4]> w = constexpr_sparse_to_dense()[mask = tensor<uint8, [1]>([1]), nonzero_data = tensor<fp32, [1]>([1]), "
                                "name = string(\"w\"), shape = tensor<uint32, [2]>([0, 4])];");
         }},
        {"mask selects more values than given", MLErrorCode::malformedProgram, {"constexpr_sparse_to_dense", "'mask'", "selects 3"},
         [](MLProgramWriter& w) {
             return "tensor<fp32, [2, 4]> w = constexpr_sparse_to_dense()[mask = " + w.blob("uint1", {2, 4}, {1, 1, 0, 0, 1, 0, 0, 0}) +
                    ", name = string(\"w\"), nonzero_data = tensor<fp32, [2]>([1, 2])];";
         }},
        {"scale blocks that do not divide the data", MLErrorCode::malformedProgram, {"constexpr_blockwise_shift_scale", "'scale'"},
         [](MLProgramWriter& w) {
             return "tensor<fp32, [2, 4]> w = constexpr_blockwise_shift_scale()[data = " + w.blob("int8", {2, 4}, {1, 2, 3, 4, 5, 6, 7, 8}) +
                    ", name = string(\"w\"), scale = tensor<fp32, [2, 3]>([1, 1, 1, 1, 1, 1])];";
         }},
        {"offset shaped unlike the scale", MLErrorCode::malformedProgram, {"'offset'"},
         [](MLProgramWriter& w) {
             return "tensor<fp32, [2, 4]> w = constexpr_blockwise_shift_scale()[data = " + w.blob("int8", {2, 4}, {1, 2, 3, 4, 5, 6, 7, 8}) +
                    ", name = string(\"w\"), offset = tensor<int8, [2]>([1, 1]), scale = tensor<fp32, [2, 1]>([1, 1])];";
         }},
        {"result shape differs from the declaration", MLErrorCode::malformedProgram, {"declares"},
         [](MLProgramWriter& w) {
             return "tensor<fp32, [2, 4]> w = constexpr_affine_dequantize()[axis = int32(0), name = string(\"w\"), quantized_data = " +
                    w.blob("int8", {4, 2}, {1, 2, 3, 4, 5, 6, 7, 8}) + ", scale = fp32(1), zero_point = int8(0)];";
         }},
        {"combined palettized sparse op with a short value list", MLErrorCode::malformedProgram, {"constexpr_lut_to_sparse", "'indices_mask'"},
         [](MLProgramWriter& w) {
             return "(tensor<uint1, [2, 4]> m, tensor<fp32, [3]> v) = constexpr_lut_to_sparse()[indices_mask = " +
                    w.blob("uint1", {2, 4}, {1, 1, 1, 1, 0, 0, 0, 0}) + ", indices_nonzero_data = " + w.blob("uint1", {3}, {0, 1, 1}) +
                    ", lut = tensor<fp32, [1, 1, 2, 1]>([1, 2]), name = string(\"ls\")];\n"
                    "        tensor<fp32, [2, 4]> w = constexpr_sparse_to_dense()[mask = m, name = string(\"w\"), nonzero_data = v];";
         }},
        {"blob type differs from the operand's declared type", MLErrorCode::invalidWeights, {"constexpr_affine_dequantize", "'quantized_data'", "declares"},
         [](MLProgramWriter& w) {
             std::string data = w.blob("uint8", {2, 4}, {1, 2, 3, 4, 5, 6, 7, 8});
             data.replace(data.find("uint8"), 5, "int8");
             return "tensor<fp32, [2, 4]> w = constexpr_affine_dequantize()[axis = int32(0), name = string(\"w\"), quantized_data = " + data +
                    ", scale = fp32(1), zero_point = int8(0)];";
         }},
        {"weight expression over a model input", MLErrorCode::malformedProgram, {"must be a constant"},
         [](MLProgramWriter&) {
             return std::string("tensor<fp32, [2, 4]> w = constexpr_cast()[name = string(\"w\"), output_dtype = string(\"fp32\"), source_val = x];");
         }},
        {"an operand given twice", MLErrorCode::malformedProgram, {"'scale' twice"},
         [](MLProgramWriter& w) {
             return "tensor<fp32, [2, 4]> w = constexpr_affine_dequantize(scale = fp32(1))[axis = int32(0), name = string(\"w\"), quantized_data = " +
                    w.blob("int8", {2, 4}, {1, 2, 3, 4, 5, 6, 7, 8}) + ", scale = fp32(1), zero_point = int8(0)];";
         }},
    };
    for (const auto& c : cases) {
        ModelBench bench;
        std::string body = "        " + c.statement(bench.writer) + "\n        tensor<fp32, [2, 4]> y = add(x = x, y = w)[name = string(\"y\")];\n";
        try {
            bench.load(W::program("tensor<fp32, [2, 4]> x", body, "y"));
            ADD_FAILURE() << c.label << ": loaded";
        } catch (const MLModelError& e) {
            EXPECT_EQ(e.code(), c.code) << c.label << ": " << e.what();
            for (const auto& part : c.messageParts) EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << c.label << ": " << e.what();
        }
    }
}

// Every single-byte change of the weight file behind compressed weights, and every cut of the program,
// either loads (and runs) or fails with MLModelError: indices, masks and sizes read from the file are
// checked before use.
TEST(MLWeights, DamagedCompressedWeightsNeverCrash) {
    ModelBench bench;
    auto& w = bench.writer;
    std::string body =
        "        tensor<fp32, [4, 3]> a = constexpr_affine_dequantize()[axis = int32(0), name = string(\"a\"), quantized_data = " +
        w.blob("int8", {4, 3}, {1, -2, 3, 4, 5, 6, -7, 8, 9, 10, 11, 12}) + ", scale = " + w.blob("fp16", {4}, {0.5f, 1, 2, 4}) +
        ", zero_point = " + w.blob("int8", {4}, {0, 1, 2, 3}) + "];\n"
        "        tensor<fp32, [4, 3]> l = constexpr_lut_to_dense()[indices = " + w.blob("uint2", {4, 3}, {0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 1, 1}) +
        ", lut = " + w.blob("fp16", {2, 1, 4, 1}, {1, 2, 3, 4, 5, 6, 7, 8}) + ", name = string(\"l\")];\n"
        "        tensor<fp32, [4, 3]> s = constexpr_sparse_to_dense()[mask = " + w.blob("uint1", {4, 3}, {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}) +
        ", name = string(\"s\"), nonzero_data = " + w.blob("fp32", {4}, {1, 2, 3, 4}) + "];\n"
        "        tensor<fp32, [4, 3]> as = add(x = a, y = s)[name = string(\"as\")];\n"
        "        tensor<fp32, [4, 3]> w = add(x = as, y = l)[name = string(\"w\")];\n"
        "        tensor<fp32, [1, 4]> y = linear(x = x, weight = w)[name = string(\"y\")];\n";
    std::string text = W::program("tensor<fp32, [1, 3]> x", body, "y");
    auto path = bench.write(text);
    ASSERT_NO_THROW(MLModel::load(path));
    MLDictionaryFeatureProvider in{{"x", arr({1, 3}, {1, 1, 1})}};
    auto tryLoad = [&] {
        try {
            MLModel::load(path)->prediction(in);
        } catch (const MLModelError&) {
        }
    };
    auto weights = w.weights();
    for (size_t i = 0; i < weights.size(); ++i) {
        auto damaged = weights;
        damaged[i] ^= 0xA5;
        std::ofstream f(path / "weights" / "weight.bin", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(damaged.data()), std::streamsize(damaged.size()));
        f.close();
        tryLoad();
    }
    {
        std::ofstream f(path / "weights" / "weight.bin", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(weights.data()), std::streamsize(weights.size()));
    }
    for (size_t n = 0; n < text.size(); n += 7) {
        std::ofstream(path / "model.mil", std::ios::trunc) << text.substr(0, n);
        tryLoad();
    }
}

// ---- half-precision state ----

// An accumulator kept in a fp16 state, plus a fp16 cache written one slot per call (the in-place update).
TEST(MLWeights, HalfPrecisionStateRoundsAfterEveryWrite) {
    ModelBench bench;
    std::string body =
        "        tensor<fp16, [1, 4]> a = read_state(input = acc)[name = string(\"a\")];\n"
        "        tensor<fp16, [1, 4]> s = add(x = a, y = x)[name = string(\"s\")];\n"
        "        tensor<fp16, [1, 4]> aw = coreml_update_state(state = acc, value = s)[name = string(\"aw\")];\n"
        "        tensor<fp16, [4, 4]> c = read_state(input = cache)[name = string(\"c\")];\n"
        "        tensor<int32, [1]> p1 = add(x = pos, y = int32(1))[name = string(\"p1\")];\n"
        "        tensor<int32, [2]> bg = concat(values = (pos, tensor<int32, [1]>([0])), axis = int32(0))[name = string(\"bg\")];\n"
        "        tensor<int32, [2]> en = concat(values = (p1, tensor<int32, [1]>([4])), axis = int32(0))[name = string(\"en\")];\n"
        "        tensor<fp16, [4, 4]> cu = slice_update(x = c, update = s, begin = bg, end = en)[name = string(\"cu\")];\n"
        "        tensor<fp16, [4, 4]> cw = coreml_update_state(state = cache, value = cu)[name = string(\"cw\")];\n"
        "        tensor<fp32, [1, 4]> y = mul(x = aw, y = fp32(3))[name = string(\"y\")];\n";
    auto model = bench.load(W::program("tensor<fp32, [1, 4]> x, tensor<int32, [1]> pos, state<tensor<fp16, [1, 4]>> acc, "
                                       "state<tensor<fp16, [4, 4]>> cache",
                                       body, "y"));
    auto state = model->makeState();
    // Small steps onto a growing sum: in half precision most of each step is lost to rounding.
    std::vector<float> acc(4, 0), cache(16, 0);
    const std::vector<float> x = {0.1f, 0.3337f, -0.0123f, 1.0001f};
    for (int step = 0; step < 12; ++step) {
        std::vector<float> xs = x, sum(4);
        for (auto& v : xs) v += float(step) * 100.0f;
        for (int k = 0; k < 4; ++k) sum[size_t(k)] = acc[size_t(k)] + xs[size_t(k)];
        acc = toHalf(sum);
        std::copy(acc.begin(), acc.end(), cache.begin() + (step % 4) * 4);
        auto out = model->prediction(MLDictionaryFeatureProvider{{"x", arr({1, 4}, xs)}, {"pos", arr({1}, {float(step % 4)}, MLMultiArrayDataType::int32)}},
                                     *state);
        std::vector<float> y;
        for (float v : acc) y.push_back(3 * v);
        SCOPED_TRACE("step " + std::to_string(step));
        expectNear(state->read("acc")->toFloats(), acc, 0);
        expectNear(state->read("cache")->toFloats(), cache, 0);
        expectNear(outputFloats(*out, "y"), y, 1e-6f);
    }
    // A value written by the host is rounded too.
    state->write("acc", *arr({1, 4}, {0.1f, 0.2f, 0.3f, 1e-8f}));
    expectNear(state->read("acc")->toFloats(), toHalf({0.1f, 0.2f, 0.3f, 1e-8f}), 0);
}

}  // namespace
}  // namespace quill::ml::test
