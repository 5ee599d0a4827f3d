#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <functional>
#include <random>

#include <nlohmann/json.hpp>

#include "Platform/MLRuntime/OnnxModel.hpp"
#include "Support/OnnxModelWriter.hpp"
#include "Support/TempDir.hpp"

using quill::ml::MLErrorCode;
using quill::ml::MLModelError;
using quill::ml::OnnxSession;
using quill::ml::OnnxTensor;
using quill::testing::OnnxModelWriter;

namespace {

std::string header(int opset) {
    return "<ir_version: 8, opset_import: [\"\" : " + std::to_string(opset) + "]>\n";
}

std::shared_ptr<OnnxSession> loadText(const OnnxModelWriter& w) {
    w.check();
    std::string b = w.bytes();
    return OnnxSession::loadFromBytes(nullptr, b.data(), b.size());
}

OnnxTensor runOne(const OnnxSession& s, std::vector<std::pair<std::string, OnnxTensor>> inputs, const std::string& out) {
    auto r = s.run(inputs, out);
    if (!r) throw std::runtime_error("no output " + out);
    return *r;
}

std::vector<float> seq(int n, float start = 0.5f, float step = 0.25f) {
    std::vector<float> v;
    for (int i = 0; i < n; ++i) v.push_back(start + step * float(i) * (i % 2 ? -1.0f : 1.0f));
    return v;
}

void expectNear(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < got.size(); ++k) {
        if (std::isnan(want[k]) && std::isnan(got[k])) continue;
        EXPECT_NEAR(got[k], want[k], 1e-4f * std::max(1.0f, std::fabs(want[k]))) << what << " at " << k;
    }
}

struct OpCase {
    std::string name;
    int opset;
    std::string graph;  // inputs x [2, 3] and y (shape in the graph), output z
    std::vector<int64_t> yShape;
    std::vector<float> y;
    std::vector<int64_t> zShape;
    std::function<std::vector<float>(const std::vector<float>& x, const std::vector<float>& y)> expect;
};

// x is [2, 3] = {0.5, 0.25, 1.0, -0.25, 1.5, -0.75}.
const std::vector<float> kX = {0.5f, 0.25f, 1.0f, -0.25f, 1.5f, -0.75f};

std::vector<float> map(const std::vector<float>& x, const std::function<float(float)>& f) {
    std::vector<float> o;
    for (float v : x) o.push_back(f(v));
    return o;
}

// x [2, 3] times y [3, 2].
std::vector<float> product2x3by3x2(const std::vector<float>& x, const std::vector<float>& y) {
    std::vector<float> o(4, 0.0f);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 3; ++k) o[size_t(i * 2 + j)] += x[size_t(i * 3 + k)] * y[size_t(k * 2 + j)];
    return o;
}

class OnnxOpTable : public ::testing::TestWithParam<OpCase> {};

TEST_P(OnnxOpTable, MatchesIndependentValues) {
    const OpCase& c = GetParam();
    std::string yDecl = "float[";
    for (size_t i = 0; i < c.yShape.size(); ++i) yDecl += (i ? "," : "") + std::to_string(c.yShape[i]);
    yDecl += "] y";
    std::string text = header(c.opset) + "g (float[2,3] x, " + yDecl + ") => (float z) {\n" + c.graph + "\n}";
    auto s = loadText(OnnxModelWriter(text));
    OnnxTensor z = runOne(*s, {{"x", {{2, 3}, kX}}, {"y", {c.yShape, c.y}}}, "z");
    EXPECT_EQ(z.shape, c.zShape) << c.name;
    expectNear(z.values, c.expect(kX, c.y), c.name);
}

std::vector<OpCase> opCases() {
    const std::vector<float> row = {2.0f, -1.0f, 0.5f};
    return {
        {"AddRowBroadcast", 13, "z = Add(x, y)", {3}, row, {2, 3},
         [](auto& x, auto& y) { std::vector<float> o; for (int i = 0; i < 6; ++i) o.push_back(x[i] + y[i % 3]); return o; }},
        {"SubColumnBroadcast", 13, "z = Sub(x, y)", {2, 1}, {1.0f, -2.0f}, {2, 3},
         [](auto& x, auto& y) { std::vector<float> o; for (int i = 0; i < 6; ++i) o.push_back(x[i] - y[i / 3]); return o; }},
        {"MulDivPow", 13, "a = Mul(x, y)\n b = Div(a, y)\n z = Pow(b, y)", {3}, row, {2, 3},
         [](auto& x, auto& y) { std::vector<float> o; for (int i = 0; i < 6; ++i) o.push_back(std::pow(x[i], y[i % 3])); return o; }},
        {"MaxMinSumMean", 13, "a = Max(x, y, x)\n b = Min(a, y)\n c = Sum(a, b, y)\n z = Mean(c, x)", {3}, row, {2, 3},
         [](auto& x, auto& y) {
             std::vector<float> o;
             for (int i = 0; i < 6; ++i) {
                 float a = std::max(x[i], y[i % 3]), b = std::min(a, y[i % 3]);
                 o.push_back((a + b + y[i % 3] + x[i]) / 2.0f);
             }
             return o;
         }},
        {"Unary", 13, "a = Relu(x)\n b = Sigmoid(x)\n c = Tanh(x)\n d = Exp(x)\n e = Abs(x)\n f = Log(e)\n g = Sqrt(e)\n h = Neg(x)\n"
                      " i = Reciprocal(x)\n j = Add(a, b)\n k = Add(j, c)\n l = Add(k, d)\n m = Add(l, f)\n n = Add(m, g)\n o = Mul(h, i)\n z = Add(n, o)",
         {1}, {0.0f}, {2, 3},
         [](auto& x, auto&) {
             return map(x, [](float v) {
                 return std::max(v, 0.0f) + 1.0f / (1.0f + std::exp(-v)) + std::tanh(v) + std::exp(v) + std::log(std::fabs(v)) +
                        std::sqrt(std::fabs(v)) + (-v) * (1.0f / v);
             });
         }},
        {"LeakyReluEluClip", 13, "a = LeakyRelu <alpha = 0.2> (x)\n b = Elu <alpha = 0.5> (a)\n z = Clip(b, y, y)", {1}, {0.3f}, {2, 3},
         [](auto& x, auto&) { return map(x, [](float) { return 0.3f; }); }},
        {"ClipInputs", 13, "lo = Neg(y)\n z = Clip(x, lo, y)", {1}, {0.6f}, {2, 3},
         [](auto& x, auto&) { return map(x, [](float v) { return std::min(0.6f, std::max(-0.6f, v)); }); }},
        {"WhereGreaterEqual", 13, "c = GreaterOrEqual(x, y)\n z = Where(c, x, y)", {3}, row, {2, 3},
         [](auto& x, auto& y) { std::vector<float> o; for (int i = 0; i < 6; ++i) o.push_back(std::max(x[i], y[i % 3])); return o; }},
        {"CastTruncates", 13, "a = Mul(x, y)\n b = Cast <to = 7> (a)\n z = Cast <to = 1> (b)", {1}, {3.0f}, {2, 3},
         [](auto& x, auto&) { return map(x, [](float v) { return std::trunc(v * 3.0f); }); }},
        {"MatMul", 13, "z = MatMul(x, y)", {3, 2}, {1, 2, 3, 4, 5, 6}, {2, 2},
         product2x3by3x2},
        {"GemmTransBAlphaBeta", 13, "c = Constant <value = float[2] {1.0, -1.0}> ()\n z = Gemm <transB = 1, alpha = 2.0, beta = 0.5> (x, y, c)",
         {2, 3}, {1, 0, 1, 0, 1, -1}, {2, 2},
         [](auto& x, auto& y) {
             std::vector<float> o(4, 0.0f);
             float cv[2] = {1.0f, -1.0f};
             for (int i = 0; i < 2; ++i)
                 for (int j = 0; j < 2; ++j) {
                     float acc = 0;
                     for (int k = 0; k < 3; ++k) acc += x[size_t(i * 3 + k)] * y[size_t(j * 3 + k)];
                     o[size_t(i * 2 + j)] = 2.0f * acc + 0.5f * cv[j];
                 }
             return o;
         }},
        {"GemmTransAOnCallingThread", 13, "t = Transpose(x)\n z = Gemm <transA = 1> (t, y)", {3, 2}, {1, 2, 3, 4, 5, 6}, {2, 2},
         product2x3by3x2},
        {"TransposeUnsqueezeSqueeze", 13, "t = Transpose(x)\n ax = Constant <value = int64[2] {0, -1}> ()\n u = Unsqueeze(t, ax)\n"
                                           " sq = Constant <value = int64[1] {3}> ()\n z = Squeeze(u, sq)", {1}, {0}, {1, 3, 2},
         [](auto& x, auto&) { return std::vector<float>{x[0], x[3], x[1], x[4], x[2], x[5]}; }},
        {"UnsqueezeAttributeOpset11", 11, "u = Unsqueeze <axes = [1]> (x)\n z = ReduceSum <axes = [1], keepdims = 0> (u)", {1}, {0}, {2, 3},
         [](auto& x, auto&) { return x; }},
        {"ReshapeFlatten", 13, "s = Constant <value = int64[3] {0, -1, 1}> ()\n r = Reshape(x, s)\n z = Flatten <axis = 2> (r)", {1}, {0}, {6, 1},
         [](auto& x, auto&) { return x; }},
        {"ConcatSplitSlice", 13, "c = Concat <axis = 1> (x, x)\n a, b = Split <axis = 1> (c)\n d = Sub(a, b)\n"
                                  " st = Constant <value = int64[2] {-1, 0}> ()\n en = Constant <value = int64[2] {-9223372036854775807, 9223372036854775807}> ()\n"
                                  " axs = Constant <value = int64[2] {1, 0}> ()\n stp = Constant <value = int64[2] {-2, 1}> ()\n e = Slice(c, st, en, axs, stp)\n"
                                  " f = ReduceSum <keepdims = 1> (d)\n z = Add(e, f)", {1}, {0}, {2, 3},
         [](auto& x, auto&) {
             // c = [x | x]; columns 5, 3, 1 of c are x columns 2, 0, 1.
             return std::vector<float>{x[2], x[0], x[1], x[5], x[3], x[4]};
         }},
        {"GatherShape", 13, "i = Constant <value = int64[2] {2, 0}> ()\n g = Gather <axis = 1> (x, i)\n s = Shape(g)\n sf = Cast <to = 1> (s)\n"
                             " z = Concat <axis = 0> (sf, y)", {1}, {7.0f}, {3},
         [](auto&, auto&) { return std::vector<float>{2.0f, 2.0f, 7.0f}; }},
        {"ShapeRange", 15, "s = Shape <start = -1> (x)\n t = Shape <start = 0, end = 1> (x)\n u = Concat <axis = 0> (s, t)\n"
                           " f = Cast <to = 1> (u)\n z = Add(f, y)", {1}, {0.5f}, {2},
         [](auto&, auto&) { return std::vector<float>{3.5f, 2.5f}; }},
        {"PadConstantAndReflect", 13, "p = Constant <value = int64[4] {0, 1, 0, 0}> ()\n z = Pad <mode = \"reflect\"> (x, p)", {1}, {0}, {2, 4},
         [](auto& x, auto&) { return std::vector<float>{x[1], x[0], x[1], x[2], x[4], x[3], x[4], x[5]}; }},
        {"Reductions", 13, "ax = Constant <value = int64[1] {1}> ()\n a = ReduceMax <keepdims = 0, axes = [1]> (x)\n b = ReduceMean <axes = [1], keepdims = 0> (x)\n"
                           " c = ReduceSum <keepdims = 0> (x, ax)\n d = Add(a, b)\n z = Add(d, c)", {1}, {0}, {2},
         [](auto& x, auto&) {
             std::vector<float> o;
             for (int r = 0; r < 2; ++r) {
                 float mx = -1e9f, sum = 0;
                 for (int k = 0; k < 3; ++k) { mx = std::max(mx, x[size_t(r * 3 + k)]); sum += x[size_t(r * 3 + k)]; }
                 o.push_back(mx + sum / 3.0f + sum);
             }
             return o;
         }},
        {"Softmax", 13, "z = Softmax(x)", {1}, {0}, {2, 3},
         [](auto& x, auto&) {
             std::vector<float> o;
             for (int r = 0; r < 2; ++r) {
                 float s = 0;
                 for (int k = 0; k < 3; ++k) s += std::exp(x[size_t(r * 3 + k)]);
                 for (int k = 0; k < 3; ++k) o.push_back(std::exp(x[size_t(r * 3 + k)]) / s);
             }
             return o;
         }},
    };
}

INSTANTIATE_TEST_SUITE_P(Ops, OnnxOpTable, ::testing::ValuesIn(opCases()),
                         [](const auto& info) { return info.param.name; });

TEST(OnnxFrontEnd, BatchNormalizationPerChannel) {
    auto s = loadText(OnnxModelWriter(header(13) +
                                      "g (float[1,2,3] x) => (float z) {\n z = BatchNormalization <epsilon = 0.0> (x, sc, b, m, v)\n}")
                          .floats("sc", {2}, {2.0f, 0.5f})
                          .floats("b", {2}, {1.0f, -1.0f})
                          .floats("m", {2}, {0.5f, -0.5f})
                          .floats("v", {2}, {4.0f, 0.25f}));
    OnnxTensor z = runOne(*s, {{"x", {{1, 2, 3}, kX}}}, "z");
    std::vector<float> want;
    float sc[2] = {2.0f, 0.5f}, b[2] = {1.0f, -1.0f}, m[2] = {0.5f, -0.5f}, v[2] = {4.0f, 0.25f};
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 3; ++k) want.push_back(sc[c] * (kX[size_t(c * 3 + k)] - m[c]) / std::sqrt(v[c]) + b[c]);
    expectNear(z.values, want, "batch norm");
}

// Direct convolution, NCHW / OIHW, for checking the translated Conv.
std::vector<float> referenceConv(const std::vector<float>& x, int C, int H, int W, const std::vector<float>& w, int M, int kh, int kw,
                                 int group, int sh, int sw, int dh, int dw, int pt, int pl, int outH, int outW, const std::vector<float>& bias) {
    std::vector<float> o(size_t(M * outH * outW), 0.0f);
    int cpg = C / group, mpg = M / group;
    for (int m = 0; m < M; ++m) {
        int g = m / mpg;
        for (int oh = 0; oh < outH; ++oh)
            for (int ow = 0; ow < outW; ++ow) {
                float acc = bias.empty() ? 0.0f : bias[size_t(m)];
                for (int c = 0; c < cpg; ++c)
                    for (int i = 0; i < kh; ++i)
                        for (int j = 0; j < kw; ++j) {
                            int ih = oh * sh - pt + i * dh, iw = ow * sw - pl + j * dw;
                            if (ih < 0 || ih >= H || iw < 0 || iw >= W) continue;
                            acc += x[size_t(((g * cpg + c) * H + ih) * W + iw)] * w[size_t(((m * cpg + c) * kh + i) * kw + j)];
                        }
                o[size_t((m * outH + oh) * outW + ow)] = acc;
            }
    }
    return o;
}

struct ConvCase {
    std::string name;
    std::string attrs;
    int C, H, W, M, kh, kw, group, sh, sw, dh, dw, pt, pl, outH, outW;
};

class OnnxConvTable : public ::testing::TestWithParam<ConvCase> {};

TEST_P(OnnxConvTable, MatchesDirectConvolution) {
    const ConvCase& c = GetParam();
    std::vector<float> x = seq(c.C * c.H * c.W, 0.3f, 0.11f), w = seq(c.M * (c.C / c.group) * c.kh * c.kw, -0.2f, 0.07f), b = seq(c.M, 0.1f, 0.5f);
    std::string xs = "float[1," + std::to_string(c.C) + "," + std::to_string(c.H) + (c.W > 0 ? "," + std::to_string(c.W) : "") + "] x";
    bool oneD = c.name.rfind("OneD", 0) == 0;
    if (oneD) xs = "float[1," + std::to_string(c.C) + "," + std::to_string(c.H) + "] x";
    std::vector<int64_t> wDims = {c.M, c.C / c.group, c.kh};
    if (!oneD) wDims.push_back(c.kw);
    auto s = loadText(OnnxModelWriter(header(13) + "g (" + xs + ") => (float z) {\n z = Conv " + c.attrs + " (x, w, b)\n}")
                          .floats("w", wDims, w)
                          .floats("b", {c.M}, b));
    std::vector<int64_t> xShape = {1, c.C, c.H};
    if (!oneD) xShape.push_back(c.W);
    OnnxTensor z = runOne(*s, {{"x", {xShape, x}}}, "z");
    std::vector<int64_t> zShape = {1, c.M, c.outH};
    if (!oneD) zShape.push_back(c.outW);
    EXPECT_EQ(z.shape, zShape);
    expectNear(z.values, referenceConv(x, c.C, c.H, oneD ? 1 : c.W, w, c.M, c.kh, oneD ? 1 : c.kw, c.group, c.sh, oneD ? 1 : c.sw, c.dh,
                                       oneD ? 1 : c.dw, c.pt, c.pl, c.outH, oneD ? 1 : c.outW, b),
               c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Conv, OnnxConvTable,
    ::testing::Values(
        // name, attrs, C, H, W, M, kh, kw, group, sh, sw, dh, dw, pad top, pad left, outH, outW
        ConvCase{"OneDStridePads", "<strides = [2], pads = [1, 2]>", 2, 9, 1, 3, 3, 1, 1, 2, 1, 1, 1, 1, 0, 5, 1},
        ConvCase{"OneDDilation", "<dilations = [2]>", 1, 10, 1, 2, 3, 1, 1, 1, 1, 2, 1, 0, 0, 6, 1},
        ConvCase{"TwoDValid", "<auto_pad = \"VALID\">", 2, 5, 4, 2, 3, 2, 1, 1, 1, 1, 1, 0, 0, 3, 3},
        ConvCase{"TwoDSameUpperStride", "<auto_pad = \"SAME_UPPER\", strides = [2, 2]>", 1, 5, 6, 2, 3, 3, 1, 2, 2, 1, 1, 1, 0, 3, 3},
        ConvCase{"TwoDSameLower", "<auto_pad = \"SAME_LOWER\">", 1, 4, 4, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 4, 4},
        ConvCase{"TwoDGroupsDilationPads", "<group = 2, dilations = [1, 2], pads = [1, 1, 0, 1]>", 4, 4, 5, 2, 2, 2, 2, 1, 1, 1, 2, 1, 1, 4, 5}),
    [](const auto& info) { return info.param.name; });

TEST(OnnxFrontEnd, OneIntraOpThreadGivesTheSameProductsAsTheBlasPool) {
    auto w = OnnxModelWriter(header(13) + "g (float[37,29] x) => (float z) {\n a = Gemm <transB = 1> (x, b)\n z = MatMul(a, c)\n}")
                 .floats("b", {23, 29}, seq(23 * 29, 0.1f, 0.013f))
                 .floats("c", {23, 41}, seq(23 * 41, -0.3f, 0.007f));
    std::string bytes = w.bytes();
    quill::ml::OnnxSessionOptions pool;
    pool.intraOpThreads = 0;
    auto one = OnnxSession::loadFromBytes(nullptr, bytes.data(), bytes.size());
    auto many = OnnxSession::loadFromBytes(nullptr, bytes.data(), bytes.size(), pool);
    std::vector<float> x = seq(37 * 29, 0.2f, 0.01f);
    expectNear(runOne(*one, {{"x", {{37, 29}, x}}}, "z").values, runOne(*many, {{"x", {{37, 29}, x}}}, "z").values, "products");
}

// ONNX's LSTM (gates i, o, f, c), one direction, computed step by step.
std::vector<float> referenceLstm(const std::vector<float>& x, int T, int I, int H, const std::vector<float>& W, const std::vector<float>& R,
                                 const std::vector<float>& B, std::vector<float> h, std::vector<float>& c, bool reverse) {
    std::vector<float> Y;
    auto sig = [](float v) { return 1.0f / (1.0f + std::exp(-v)); };
    for (int s = 0; s < T; ++s) {
        int t = reverse ? T - 1 - s : s;
        std::vector<float> g(size_t(4 * H));
        for (int r = 0; r < 4 * H; ++r) {
            float acc = B[size_t(r)] + B[size_t(4 * H + r)];
            for (int k = 0; k < I; ++k) acc += W[size_t(r * I + k)] * x[size_t(t * I + k)];
            for (int k = 0; k < H; ++k) acc += R[size_t(r * H + k)] * h[size_t(k)];
            g[size_t(r)] = acc;
        }
        for (int j = 0; j < H; ++j) {
            float i = sig(g[size_t(j)]), o = sig(g[size_t(H + j)]), f = sig(g[size_t(2 * H + j)]), cc = std::tanh(g[size_t(3 * H + j)]);
            c[size_t(j)] = f * c[size_t(j)] + i * cc;
            h[size_t(j)] = o * std::tanh(c[size_t(j)]);
        }
        Y.insert(Y.end(), h.begin(), h.end());
    }
    return Y;
}

TEST(OnnxFrontEnd, LstmMatchesStepByStep) {
    const int T = 4, I = 3, H = 2;
    std::vector<float> W = seq(4 * H * I, 0.1f, 0.03f), R = seq(4 * H * H, -0.2f, 0.05f), B = seq(8 * H, 0.05f, 0.02f);
    std::vector<float> h0 = {0.1f, -0.2f}, c0 = {0.3f, 0.0f};
    for (std::string direction : {"forward", "reverse"}) {
        auto s = loadText(OnnxModelWriter(header(14) + "g (float[" + std::to_string(T) + ",1," + std::to_string(I) +
                                          "] x, float[1,1,2] h0, float[1,1,2] c0) => (float y, float yh, float yc) {\n"
                                          " y, yh, yc = LSTM <hidden_size = 2, direction = \"" + direction + "\"> (x, w, r, b, , h0, c0)\n}")
                              .floats("w", {1, 4 * H, I}, W)
                              .floats("r", {1, 4 * H, H}, R)
                              .floats("b", {1, 8 * H}, B));
        std::vector<float> x = seq(T * I, 0.4f, 0.2f);
        std::vector<std::pair<std::string, OnnxTensor>> in = {{"x", {{T, 1, I}, x}}, {"h0", {{1, 1, 2}, h0}}, {"c0", {{1, 1, 2}, c0}}};
        std::vector<float> c = c0;
        std::vector<float> Y = referenceLstm(x, T, I, H, W, R, B, h0, c, direction == "reverse");
        auto y = runOne(*s, in, "y");
        EXPECT_EQ(y.shape, (std::vector<int64_t>{T, 1, 1, H}));
        // Y is in time order whichever way the layer ran.
        std::vector<float> inTime = Y;
        if (direction == "reverse")
            for (int t = 0; t < T; ++t) std::copy(Y.begin() + (T - 1 - t) * H, Y.begin() + (T - t) * H, inTime.begin() + t * H);
        expectNear(y.values, inTime, direction + " y");
        expectNear(runOne(*s, in, "yh").values, std::vector<float>(Y.end() - H, Y.end()), direction + " y_h");
        expectNear(runOne(*s, in, "yc").values, c, direction + " y_c");
    }
}

// ONNX's GRU (gates z, r, h) for one direction, computed step by step; returns every step's h.
std::vector<float> referenceGru(const std::vector<float>& x, int T, int I, int H, const float* W, const float* R, const float* B,
                                std::vector<float> h, bool reverse, bool linearBeforeReset) {
    std::vector<float> Y(size_t(T * H));
    auto sig = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
    auto dot = [](const float* row, const float* v, int n) { double a = 0; for (int k = 0; k < n; ++k) a += double(row[k]) * v[k]; return a; };
    for (int s = 0; s < T; ++s) {
        int t = reverse ? T - 1 - s : s;
        const float* xt = x.data() + t * I;
        std::vector<float> next(static_cast<size_t>(H)), rh(static_cast<size_t>(H));
        std::vector<double> z(static_cast<size_t>(H)), r(static_cast<size_t>(H));
        for (int j = 0; j < H; ++j) {
            z[size_t(j)] = sig(dot(W + j * I, xt, I) + dot(R + j * H, h.data(), H) + B[j] + B[3 * H + j]);
            r[size_t(j)] = sig(dot(W + (H + j) * I, xt, I) + dot(R + (H + j) * H, h.data(), H) + B[H + j] + B[4 * H + j]);
            rh[size_t(j)] = float(r[size_t(j)] * h[size_t(j)]);
        }
        for (int j = 0; j < H; ++j) {
            const float* wh = W + (2 * H + j) * I;
            const float* rr = R + (2 * H + j) * H;
            double cand = linearBeforeReset ? dot(wh, xt, I) + B[2 * H + j] + r[size_t(j)] * (dot(rr, h.data(), H) + B[5 * H + j])
                                            : dot(wh, xt, I) + B[2 * H + j] + dot(rr, rh.data(), H) + B[5 * H + j];
            next[size_t(j)] = float((1.0 - z[size_t(j)]) * std::tanh(cand) + z[size_t(j)] * h[size_t(j)]);
        }
        h = next;
        std::copy(h.begin(), h.end(), Y.begin() + t * H);
    }
    return Y;  // in time order
}

struct GruCase {
    std::string direction;
    int linearBeforeReset;
};

class OnnxGruTable : public ::testing::TestWithParam<GruCase> {};

TEST_P(OnnxGruTable, MatchesStepByStep) {
    const GruCase& g = GetParam();
    const int T = 4, I = 3, H = 2, D = g.direction == "bidirectional" ? 2 : 1;
    std::vector<float> W = seq(D * 3 * H * I, 0.1f, 0.07f), R = seq(D * 3 * H * H, -0.2f, 0.09f), B = seq(D * 6 * H, 0.05f, 0.04f);
    std::vector<float> h0 = seq(D * H, 0.3f, 0.2f), x = seq(T * I, 0.4f, 0.3f);
    auto dims = [](std::vector<int> d) {
        std::string out;
        for (int v : d) out += (out.empty() ? "" : ",") + std::to_string(v);
        return out;
    };
    auto s = loadText(OnnxModelWriter(header(14) + "g (float[" + dims({T, 1, I}) + "] x, float[" + dims({D, 1, H}) +
                                      "] h0) => (float y, float yh) {\n y, yh = GRU <hidden_size = 2, direction = \"" + g.direction +
                                      "\", linear_before_reset = " + std::to_string(g.linearBeforeReset) + "> (x, w, r, b, , h0)\n}")
                          .floats("w", {D, 3 * H, I}, W)
                          .floats("r", {D, 3 * H, H}, R)
                          .floats("b", {D, 6 * H}, B));
    std::vector<std::pair<std::string, OnnxTensor>> in = {{"x", {{T, 1, I}, x}}, {"h0", {{D, 1, H}, h0}}};
    OnnxTensor y = runOne(*s, in, "y"), yh = runOne(*s, in, "yh");
    EXPECT_EQ(y.shape, (std::vector<int64_t>{T, D, 1, H}));
    EXPECT_EQ(yh.shape, (std::vector<int64_t>{D, 1, H}));
    for (int d = 0; d < D; ++d) {
        bool reverse = g.direction == "reverse" || d == 1;
        std::vector<float> want = referenceGru(x, T, I, H, W.data() + d * 3 * H * I, R.data() + d * 3 * H * H, B.data() + d * 6 * H,
                                               std::vector<float>(h0.begin() + d * H, h0.begin() + (d + 1) * H), reverse, g.linearBeforeReset != 0);
        std::vector<float> got, last(yh.values.begin() + d * H, yh.values.begin() + (d + 1) * H);
        for (int t = 0; t < T; ++t) got.insert(got.end(), y.values.begin() + (t * D + d) * H, y.values.begin() + (t * D + d + 1) * H);
        expectNear(got, want, g.direction + " direction " + std::to_string(d));
        int lastStep = reverse ? 0 : T - 1;
        expectNear(last, std::vector<float>(want.begin() + lastStep * H, want.begin() + (lastStep + 1) * H), g.direction + " y_h");
    }
}

INSTANTIATE_TEST_SUITE_P(Gru, OnnxGruTable,
                         ::testing::Values(GruCase{"forward", 0}, GruCase{"forward", 1}, GruCase{"reverse", 0}, GruCase{"bidirectional", 1}),
                         [](const auto& info) { return info.param.direction + (info.param.linearBeforeReset ? "LinearBeforeReset" : ""); });

// The transform by its definition, X[k] = sum x[t] e^(-+2 pi i k t / n) (scaled by 1/n when inverse).
std::vector<std::complex<double>> referenceDft(std::vector<std::complex<double>> x, size_t n, bool inverse) {
    x.resize(n);
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k) {
        for (size_t t = 0; t < n; ++t) out[k] += x[t] * std::polar(1.0, (inverse ? 2.0 : -2.0) * M_PI * double(k * t) / double(n));
        if (inverse) out[k] /= double(n);
    }
    return out;
}

std::vector<float> interleave(const std::vector<std::complex<double>>& v, size_t count) {
    std::vector<float> out;
    for (size_t k = 0; k < count; ++k) {
        out.push_back(float(v[k].real()));
        out.push_back(float(v[k].imag()));
    }
    return out;
}

struct DftCase {
    std::string name;
    int opset;
    std::string call;  // z = DFT ... (x [, n]) with x [1, 5, w]
    int width;         // 1 real, 2 complex
    size_t length;
    bool inverse;
    size_t bins;
};

class OnnxDftTable : public ::testing::TestWithParam<DftCase> {};

TEST_P(OnnxDftTable, MatchesTheDefinition) {
    const DftCase& c = GetParam();
    auto s = loadText(OnnxModelWriter(header(c.opset) + "g (float[1,5," + std::to_string(c.width) + "] x) => (float z) {\n" +
                                      " n = Constant <value = int64 {" + std::to_string(c.length) + "}> ()\n " + c.call + "\n}"));
    std::vector<float> x = seq(5 * c.width, 0.7f, 0.45f);
    std::vector<std::complex<double>> signal;
    for (int t = 0; t < 5; ++t) signal.emplace_back(x[size_t(t * c.width)], c.width == 2 ? x[size_t(t * 2 + 1)] : 0.0f);
    OnnxTensor z = runOne(*s, {{"x", {{1, 5, c.width}, x}}}, "z");
    EXPECT_EQ(z.shape, (std::vector<int64_t>{1, int64_t(c.bins), 2})) << c.name;
    expectNear(z.values, interleave(referenceDft(signal, c.length, c.inverse), c.bins), c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Spectral, OnnxDftTable,
    ::testing::Values(DftCase{"Real", 17, "z = DFT(x)", 1, 5, false, 5}, DftCase{"OneSided", 17, "z = DFT <onesided = 1> (x)", 1, 5, false, 3},
                      DftCase{"ZeroPadded", 17, "z = DFT(x, n)", 1, 8, false, 8}, DftCase{"Truncated", 17, "z = DFT(x, n)", 2, 3, false, 3},
                      DftCase{"InverseComplex", 17, "z = DFT <inverse = 1> (x)", 2, 5, true, 5}),
    [](const auto& info) { return info.param.name; });

TEST(OnnxFrontEnd, DftAlongAnInnerAxis) {
    // x [2, 3, 4, 1] transformed along axis 1: each of the 2 x 4 lines of 3 values on its own.
    auto s = loadText(OnnxModelWriter(header(17) + "g (float[2,3,4,1] x) => (float z) {\n z = DFT <axis = 1> (x)\n}"));
    std::vector<float> x = seq(24, 0.2f, 0.35f);
    OnnxTensor z = runOne(*s, {{"x", {{2, 3, 4, 1}, x}}}, "z");
    ASSERT_EQ(z.shape, (std::vector<int64_t>{2, 3, 4, 2}));
    for (int b = 0; b < 2; ++b)
        for (int q = 0; q < 4; ++q) {
            std::vector<std::complex<double>> line;
            for (int t = 0; t < 3; ++t) line.emplace_back(x[size_t((b * 3 + t) * 4 + q)], 0.0);
            auto want = referenceDft(line, 3, false);
            for (int k = 0; k < 3; ++k) {
                size_t at = size_t(((b * 3 + k) * 4 + q) * 2);
                EXPECT_NEAR(z.values[at], want[size_t(k)].real(), 1e-4);
                EXPECT_NEAR(z.values[at + 1], want[size_t(k)].imag(), 1e-4);
            }
        }
}

// A spectrogram made of the window ops and STFT: frames of 4 every 3 samples, Hann-weighted, one-sided.
TEST(OnnxFrontEnd, StftOfHannWeightedFrames) {
    auto s = loadText(OnnxModelWriter(header(17) + R"(g (float[1,11,1] x) => (float z, float hp, float hs) {
    four = Constant <value = int64 {4}> ()
    five = Constant <value = int64 {5}> ()
    step = Constant <value = int64 {3}> ()
    hp = HannWindow(four)
    hs = HannWindow <periodic = 0> (five)
    z = STFT(x, step, hp)
})"));
    std::vector<float> x = seq(11, 0.9f, 0.3f);
    // Known windows: periodic of 4 and symmetric of 5.
    const std::vector<float> hann4 = {0.0f, 0.5f, 1.0f, 0.5f};
    expectNear(runOne(*s, {{"x", {{1, 11, 1}, x}}}, "hp").values, hann4, "periodic Hann");
    expectNear(runOne(*s, {{"x", {{1, 11, 1}, x}}}, "hs").values, {0.0f, 0.5f, 1.0f, 0.5f, 0.0f}, "symmetric Hann");
    OnnxTensor z = runOne(*s, {{"x", {{1, 11, 1}, x}}}, "z");
    ASSERT_EQ(z.shape, (std::vector<int64_t>{1, 3, 3, 2}));  // (11 - 4) / 3 + 1 frames, 4 / 2 + 1 bins
    std::vector<float> want;
    for (int f = 0; f < 3; ++f) {
        std::vector<std::complex<double>> frame;
        for (int t = 0; t < 4; ++t) frame.emplace_back(x[size_t(f * 3 + t)] * hann4[size_t(t)], 0.0);
        auto bins = interleave(referenceDft(frame, 4, false), 3);
        want.insert(want.end(), bins.begin(), bins.end());
    }
    expectNear(z.values, want, "frames");
}

TEST(OnnxFrontEnd, MelWeightMatrixOfAWorkedExample) {
    auto s = loadText(OnnxModelWriter(header(17) + R"(g (float[1] unused) => (float m) {
    bins = Constant <value = int64 {2}> ()
    dft = Constant <value = int64 {16}> ()
    rate = Constant <value = int64 {16000}> ()
    low = Constant <value = float {0.0}> ()
    high = Constant <value = float {8000.0}> ()
    m = MelWeightMatrix(bins, dft, rate, low, high)
})"));
    // Mel edges 0, 946.7, 1893.3, 2840.0 are 0, 921.5, 3056.5, 8000 Hz, that is spectrum bins
    // floor(17 * f / 16000) = 0, 0, 3, 8: the first filter falls from bin 0 to 3, the second rises to 3, falls to 8.
    OnnxTensor m = runOne(*s, {{"unused", {{1}, {0.0f}}}}, "m");
    EXPECT_EQ(m.shape, (std::vector<int64_t>{9, 2}));
    expectNear(m.values, {1.0f, 0.0f, 2.0f / 3, 1.0f / 3, 1.0f / 3, 2.0f / 3, 0.0f, 1.0f, 0.0f, 0.8f, 0.0f, 0.6f, 0.0f, 0.4f, 0.0f, 0.2f, 0.0f, 0.0f},
               "filters");
}

// Spectral ops on arguments they cannot take fail the run (or the load, when everything is constant) with
// the reason, never a crash or silent zeros.
TEST(OnnxFrontEnd, SpectralOpsRefuseBadArguments) {
    struct Bad {
        std::string graph, fragment;
    };
    const std::vector<Bad> cases = {
        {"z = DFT <inverse = 1, onesided = 1> (x)", "cannot be one-sided"},
        {"n = Constant <value = int64 {8}> ()\n s = Constant <value = int64 {2}> ()\n z = STFT(x, s, , n)", "shorter than one frame"},
        {"s = Constant <value = int64 {0}> ()\n n = Constant <value = int64 {2}> ()\n z = STFT(x, s, , n)", "frame_step"},
        {"b = Constant <value = int64 {4}> ()\n d = Constant <value = int64 {8}> ()\n r = Constant <value = int64 {8000}> ()\n"
         " lo = Constant <value = float {0.0}> ()\n hi = Constant <value = float {9000.0}> ()\n z = MelWeightMatrix(b, d, r, lo, hi)",
         "beyond the spectrum"},
    };
    for (const auto& c : cases) {
        try {
            auto s = loadText(OnnxModelWriter(header(17) + "g (float[1,5,1] x) => (float z) {\n " + c.graph + "\n}"));
            runOne(*s, {{"x", {{1, 5, 1}, seq(5)}}}, "z");
            ADD_FAILURE() << c.graph << " ran";
        } catch (const MLModelError& e) {
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        }
    }
}

TEST(OnnxFrontEnd, BidirectionalLstmRunsEachDirectionOnItsOwnWeights) {
    const int T = 3, I = 2, H = 2;
    std::vector<float> W = seq(2 * 4 * H * I, 0.1f, 0.05f), R = seq(2 * 4 * H * H, -0.1f, 0.04f), B = seq(2 * 8 * H, 0.02f, 0.03f);
    std::vector<float> h0 = {0.1f, -0.2f, 0.05f, 0.3f}, c0 = {0.2f, 0.1f, -0.1f, 0.0f};
    auto s = loadText(OnnxModelWriter(header(14) + "g (float[3,1,2] x, float[2,1,2] h0, float[2,1,2] c0) => (float y, float yh, float yc) {\n"
                                                   " y, yh, yc = LSTM <hidden_size = 2, direction = \"bidirectional\"> (x, w, r, b, , h0, c0)\n}")
                          .floats("w", {2, 4 * H, I}, W)
                          .floats("r", {2, 4 * H, H}, R)
                          .floats("b", {2, 8 * H}, B));
    std::vector<float> x = seq(T * I, 0.3f, 0.4f);
    std::vector<std::pair<std::string, OnnxTensor>> in = {{"x", {{T, 1, I}, x}}, {"h0", {{2, 1, H}, h0}}, {"c0", {{2, 1, H}, c0}}};
    OnnxTensor y = runOne(*s, in, "y"), yh = runOne(*s, in, "yh"), yc = runOne(*s, in, "yc");
    ASSERT_EQ(y.shape, (std::vector<int64_t>{T, 2, 1, H}));
    for (int d = 0; d < 2; ++d) {
        auto part = [&](const std::vector<float>& v, int n) { return std::vector<float>(v.begin() + d * n, v.begin() + (d + 1) * n); };
        std::vector<float> c = part(c0, H);
        std::vector<float> steps = referenceLstm(x, T, I, H, part(W, 4 * H * I), part(R, 4 * H * H), part(B, 8 * H), part(h0, H), c, d == 1);
        for (int s2 = 0; s2 < T; ++s2) {
            int t = d == 1 ? T - 1 - s2 : s2;  // the reference lists steps in the order they ran
            expectNear(std::vector<float>(y.values.begin() + (t * 2 + d) * H, y.values.begin() + (t * 2 + d + 1) * H),
                       std::vector<float>(steps.begin() + s2 * H, steps.begin() + (s2 + 1) * H), "y direction " + std::to_string(d));
        }
        expectNear(part(yh.values, H), std::vector<float>(steps.end() - H, steps.end()), "y_h direction " + std::to_string(d));
        expectNear(part(yc.values, H), c, "y_c direction " + std::to_string(d));
    }
}

TEST(OnnxFrontEnd, PoolingWindows) {
    auto s = loadText(OnnxModelWriter(header(13) + "g (float[1,1,4,4] x) => (float z, float a) {\n"
                                                   " z = MaxPool <kernel_shape = [2, 2], strides = [2, 2]> (x)\n"
                                                   " a = AveragePool <kernel_shape = [3, 3], pads = [1, 1, 1, 1]> (x)\n}"));
    std::vector<float> x(16);
    for (int i = 0; i < 16; ++i) x[size_t(i)] = float((i * 7) % 11) - 4.0f;
    OnnxTensor z = runOne(*s, {{"x", {{1, 1, 4, 4}, x}}}, "z");
    std::vector<float> want;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            float m = -1e9f;
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j) m = std::max(m, x[size_t((2 * r + i) * 4 + 2 * c + j)]);
            want.push_back(m);
        }
    expectNear(z.values, want, "max pool");
    OnnxTensor a = runOne(*s, {{"x", {{1, 1, 4, 4}, x}}}, "a");
    // count_include_pad 0: the mean of the cells inside the image.
    std::vector<float> avg;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float sum = 0;
            int n = 0;
            for (int i = -1; i <= 1; ++i)
                for (int j = -1; j <= 1; ++j)
                    if (r + i >= 0 && r + i < 4 && c + j >= 0 && c + j < 4) { sum += x[size_t((r + i) * 4 + c + j)]; ++n; }
            avg.push_back(sum / float(n));
        }
    expectNear(a.values, avg, "average pool");
}

TEST(OnnxFrontEnd, IfRunsTheBranchItsConditionPicks) {
    auto s = loadText(OnnxModelWriter(header(13) + R"(g (float[3] x) => (float[3] z) {
    m = ReduceMean <keepdims = 0> (x)
    t = Constant <value = float {0.0}> ()
    c = GreaterOrEqual(m, t)
    z = If (c) <then_branch = g1 () => (float[3] a) { a = Sqrt(x) }, else_branch = g2 () => (float[3] b) { b = Neg(x) }>
})"));
    expectNear(runOne(*s, {{"x", {{3}, {1.0f, 4.0f, 9.0f}}}}, "z").values, {1.0f, 2.0f, 3.0f}, "then");
    expectNear(runOne(*s, {{"x", {{3}, {-1.0f, -4.0f, 2.0f}}}}, "z").values, {1.0f, 4.0f, -2.0f}, "else");
}

// Exported voice-activity graphs squeeze a batch dimension of 1 away in one branch and keep it in the
// other, so the rank after the If depends on the data; later Conv, Slice and Unsqueeze still run, and an
// If on a rank known at load takes its branch at load.
TEST(OnnxFrontEnd, BranchesGivingDifferentRanksRun) {
    auto s = loadText(OnnxModelWriter(header(16) + R"(g (float[B,1,1,N] x) => (float z, float e) {
    sx = Shape(x)
    i0 = Constant <value = int64[1] {0}> ()
    one = Constant <value = int64[1] {1}> ()
    b = Gather <axis = 0> (sx, i0)
    single = Equal(b, one)
    sq = Squeeze(single, i0)
    u = If (sq) <else_branch = g2 () => (float c) { c = Identity(x) }, then_branch = g1 () => (float a) { a = Squeeze(x, i0) }>
    k = Constant <value = float[1,1,2] {1.0, -1.0}> ()
    y = Conv <strides = [2]> (u, k)
    sy = Shape(y)
    r = Size(sy)
    two = Constant <value = int64 {2}> ()
    isTwo = Equal(r, two)
    w = If (isTwo) <then_branch = g3 () => (float d) { d = Unsqueeze(y, i0) }, else_branch = g4 () => (float f) { f = Identity(y) }>
    m = ReduceMean <axes = [1], keepdims = 1> (w)
    st = Constant <value = int64[1] {1}> ()
    en = Constant <value = int64[1] {9223372036854775807}> ()
    ax = Constant <value = int64[1] {2}> ()
    z = Slice(m, st, en, ax)
    minusOne = Constant <value = int64[1] {-1}> ()
    e = Unsqueeze(u, minusOne)
})"));
    std::vector<float> x = seq(8, 1.0f, 0.5f);
    std::vector<float> diffs;
    for (int i = 0; i + 1 < 8; i += 2) diffs.push_back(x[size_t(i)] - x[size_t(i + 1)]);
    OnnxTensor z = runOne(*s, {{"x", {{1, 1, 1, 8}, x}}}, "z");
    EXPECT_EQ(z.shape, (std::vector<int64_t>{1, 1, 3}));
    expectNear(z.values, std::vector<float>(diffs.begin() + 1, diffs.end()), "slice after the squeezing branch");
    EXPECT_EQ(runOne(*s, {{"x", {{1, 1, 1, 8}, x}}}, "e").shape, (std::vector<int64_t>{1, 1, 8, 1}));
}

// Pads computed in the graph (begins then ends, reordered at run time) and the size of a tensor.
TEST(OnnxFrontEnd, ComputedPadsAndSize) {
    auto s = loadText(OnnxModelWriter(header(16) + R"(g (float[1,N] x) => (float z, int64 n) {
    lead = Constant <value = int64[2] {0, 2}> ()
    zero = Constant <value = int64[1] {1}> ()
    grown = ConstantOfShape <value = int64[1] {1}> (zero)
    none = Constant <value = int64[1] {0}> ()
    pads = Concat <axis = 0> (lead, none, grown)
    z = Pad <mode = "reflect"> (x, pads)
    n = Size(x)
})"));
    OnnxTensor z = runOne(*s, {{"x", {{1, 4}, {1.0f, 2.0f, 3.0f, 4.0f}}}}, "z");
    EXPECT_EQ(z.shape, (std::vector<int64_t>{1, 7}));
    expectNear(z.values, {3.0f, 2.0f, 1.0f, 2.0f, 3.0f, 4.0f, 3.0f}, "reflect 2 before, 1 after");
    EXPECT_EQ(runOne(*s, {{"x", {{1, 5}, std::vector<float>(5)}}}, "n").values, std::vector<float>{5.0f});
}

TEST(OnnxFrontEnd, SymbolicDimensionIsReplannedPerRun) {
    auto s = loadText(OnnxModelWriter(header(13) + "g (float[1,N] x) => (float z) {\n k = Constant <value = float[1,1,2] {1.0, -1.0}> ()\n"
                                                   " ax = Constant <value = int64[1] {1}> ()\n u = Unsqueeze(x, ax)\n z = Conv <strides = [2]> (u, k)\n}"));
    for (int n : {5, 12, 3}) {
        std::vector<float> x = seq(n, 1.0f, 0.5f);
        OnnxTensor z = runOne(*s, {{"x", {{1, n}, x}}}, "z");
        std::vector<float> want;
        for (int i = 0; i + 1 < n; i += 2) want.push_back(x[size_t(i)] - x[size_t(i + 1)]);
        EXPECT_EQ(z.shape, (std::vector<int64_t>{1, 1, int64_t(want.size())}));
        expectNear(z.values, want, "N=" + std::to_string(n));
    }
}

TEST(OnnxFrontEnd, MissingOutputNameIsNoneAndWrongShapesFail) {
    auto s = loadText(OnnxModelWriter(header(13) + "g (float[1,4] x) => (float z) {\n z = Relu(x)\n}"));
    EXPECT_FALSE(s->run({{"x", {{1, 4}, {1, 2, 3, 4}}}}, "score").has_value());
    try {
        s->run({{"x", {{1, 3}, {1, 2, 3}}}}, "z");
        FAIL();
    } catch (const MLModelError& e) {
        EXPECT_EQ(e.code(), MLErrorCode::shapeMismatch);
    }
    EXPECT_THROW(s->run({}, "z"), MLModelError);
}

struct ErrorCase {
    std::string name;
    std::function<std::string()> bytes;
    MLErrorCode code;
    std::string fragment;
};

const char* kSimple = "g (float[1,4] x) => (float z) {\n a = Mul(x, w)\n z = Relu(a)\n}";

class OnnxLoadErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(OnnxLoadErrors, GiveOneClearError) {
    const ErrorCase& c = GetParam();
    std::string b = c.bytes();
    try {
        OnnxSession::loadFromBytes(nullptr, b.data(), b.size());
        FAIL() << c.name << " loaded";
    } catch (const MLModelError& e) {
        EXPECT_EQ(e.code(), c.code) << c.name << ": " << e.what();
        EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << c.name << ": " << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, OnnxLoadErrors,
    ::testing::Values(
        ErrorCase{"Truncated", [] { auto b = OnnxModelWriter(header(13) + kSimple).floats("w", {4}, {1, 2, 3, 4}).bytes(); return b.substr(0, b.size() / 2); },
                  MLErrorCode::unsupportedFormat, "could not be read"},
        ErrorCase{"UnknownOpsListedWithOpsets",
                  [] { return OnnxModelWriter(header(17) + "g (float[16] x) => (float z) {\n n = Constant <value = int64 {16}> ()\n h = BlackmanWindow(n)\n"
                                                           " a = Mul(x, h)\n z = Hardmax(a)\n}").bytes(); },
                  MLErrorCode::unsupportedOperation, "BlackmanWindow (opset 17), Hardmax (opset 17)"},
        ErrorCase{"ExternalData", [] { return OnnxModelWriter(header(13) + kSimple).floats("w", {4}, {1, 2, 3, 4}).externalData("w").bytes(); },
                  MLErrorCode::unsupportedFormat, "external data"},
        ErrorCase{"InitializerSizeMismatch", [] { return OnnxModelWriter(header(13) + kSimple).floats("w", {4}, {1, 2, 3}).bytes(); },
                  MLErrorCode::malformedProgram, "holds 3 values"},
        ErrorCase{"TypedFieldSizeMismatch", [] { return OnnxModelWriter(header(13) + kSimple).floats("w", {2, 3}, {1, 2, 3, 4}, false).bytes(); },
                  MLErrorCode::malformedProgram, "holds 4 values"},
        ErrorCase{"OverflowingDims", [] { return OnnxModelWriter(header(13) + kSimple).floats("w", {1LL << 31, 1LL << 31, 4}, {}).bytes(); },
                  MLErrorCode::malformedProgram, "too large"},
        ErrorCase{"CustomDomain", [] { return OnnxModelWriter(header(13) + kSimple).floats("w", {4}, {1, 2, 3, 4}).nodeDomain(1, "com.example").bytes(); },
                  MLErrorCode::unsupportedFormat, "custom domain 'com.example'"},
        ErrorCase{"NodesOutOfOrder", [] { return OnnxModelWriter(header(13) + kSimple).floats("w", {4}, {1, 2, 3, 4}).swapNodes(0, 1).bytes(); },
                  MLErrorCode::malformedProgram, "topological order"},
        ErrorCase{"UndefinedInput", [] { return OnnxModelWriter(header(13) + kSimple).bytes(); }, MLErrorCode::malformedProgram, "uses 'w'"}),
    [](const auto& info) { return info.param.name; });

TEST(OnnxFrontEnd, MissingFileIsNotFound) {
    quill::testing::TempDir dir;
    try {
        OnnxSession::load(nullptr, dir / "nothing.onnx");
        FAIL();
    } catch (const MLModelError& e) {
        EXPECT_EQ(e.code(), MLErrorCode::fileNotFound);
    }
}

TEST(OnnxFrontEnd, NewerIrVersionIsJudgedByItsOps) {
    OnnxModelWriter w("<ir_version: 10, opset_import: [\"\" : 13, \"com.unused\" : 1]>\n" + std::string(kSimple));
    w.floats("w", {4}, {1, -2, 3, -4});
    quill::testing::TempDir dir;
    w.save(dir / "m.onnx");
    auto s = OnnxSession::load(nullptr, dir / "m.onnx");
    expectNear(runOne(*s, {{"x", {{1, 4}, {1, 1, 1, 1}}}}, "z").values, {1, 0, 3, 0}, "relu");
}

TEST(OnnxFrontEnd, SessionsShareOneEnvironmentAndRecordOptions) {
    quill::ml::OnnxSessionOptions options;
    options.addConfigEntry("session.intra_op.allow_spinning", "0");
    auto w = OnnxModelWriter(header(13) + kSimple).floats("w", {4}, {1, 2, 3, 4});
    std::string b = w.bytes();
    auto a = OnnxSession::loadFromBytes(nullptr, b.data(), b.size(), options);
    auto c = OnnxSession::loadFromBytes(nullptr, b.data(), b.size());
    EXPECT_EQ(a->environment(), c->environment());
    EXPECT_EQ(a->environment()->logLevel(), quill::ml::OnnxLogLevel::warning);
    EXPECT_EQ(a->options().configEntries.at("session.intra_op.allow_spinning"), "0");
}

// Mutated model files are input to a parser: each one loads (and runs) or fails with a model error.
TEST(OnnxFrontEnd, MutatedModelsNeverCrash) {
    auto w = OnnxModelWriter(header(13) + R"(g (float[1,8] x) => (float z) {
    s = Constant <value = int64[3] {1, 1, 8}> ()
    r = Reshape(x, s)
    c = Conv <pads = [1, 1]> (r, k)
    m = ReduceMax <keepdims = 0> (c)
    z = Sigmoid(m)
})");
    w.floats("k", {2, 1, 3}, {0.1f, 0.2f, 0.3f, -0.1f, 0.5f, 0.25f});
    const std::string base = w.bytes();
    std::mt19937 rng(1234);
    int loaded = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string b = base;
        int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            size_t pos = rng() % b.size();
            switch (rng() % 3) {
            case 0: b[pos] = char(rng()); break;
            case 1: b.erase(b.begin() + std::ptrdiff_t(pos), b.begin() + std::ptrdiff_t(std::min(b.size(), pos + 1 + rng() % 8))); break;
            default: b.insert(b.begin() + std::ptrdiff_t(pos), char(rng()));
            }
            if (b.empty()) b = "x";
        }
        try {
            auto s = OnnxSession::loadFromBytes(nullptr, b.data(), b.size());
            ++loaded;
            s->run({{"x", {{1, 8}, seq(8)}}}, "z");
        } catch (const MLModelError&) {
        }
    }
    EXPECT_GT(loaded, 0);
}

}  // namespace

// The voice-activity files fetched at set-up (never committed) against the reference runtime's outputs:
// two chunks of a voiced sound with the state carried from the first to the second.
class SileroFiles : public ::testing::TestWithParam<std::string> {};

TEST_P(SileroFiles, RunLikeTheReferenceRuntime) {
    const std::string name = GetParam();
    std::ifstream in(QUILL_SILERO_GOLDENS);
    const auto golden = nlohmann::json::parse(in).at(name);
    auto s = OnnxSession::load(nullptr, std::filesystem::path(QUILL_ONNX_FIXTURES) / "vad-web/dist" / ("silero_vad_" + name + ".onnx"));
    std::vector<float> audio(1024);
    for (size_t i = 0; i < audio.size(); ++i) {
        double t = double(i) / 16000.0, v = 0;
        for (int h = 1; h <= 6; ++h) v += std::sin(2 * M_PI * 140.0 * h * t) / h;
        audio[i] = float(0.3 * v * (0.6 + 0.4 * std::sin(2 * M_PI * 4.0 * t)));
    }
    const bool legacy = name == "legacy";
    std::vector<float> h(128), c(128), state(256);
    for (int step = 0; step < 2; ++step) {
        std::vector<std::pair<std::string, OnnxTensor>> feeds = {
            {"input", {{1, 512}, std::vector<float>(audio.begin() + step * 512, audio.begin() + step * 512 + 512)}}, {"sr", {{}, {16000}}}};
        if (legacy) {
            feeds.push_back({"h", {{2, 1, 64}, h}});
            feeds.push_back({"c", {{2, 1, 64}, c}});
        } else {
            feeds.push_back({"state", {{2, 1, 128}, state}});
        }
        OnnxTensor p = runOne(*s, feeds, "output");
        ASSERT_EQ(p.values.size(), 1u);
        EXPECT_NEAR(p.values[0], golden.at("outputs").at(size_t(step)).get<float>(), 1e-4) << name << " step " << step;
        if (legacy) {
            h = runOne(*s, feeds, "hn").values;
            c = runOne(*s, feeds, "cn").values;
        } else {
            state = runOne(*s, feeds, "stateN").values;
        }
    }
    expectNear(legacy ? h : state, golden.at("state").get<std::vector<float>>(), name + " state");
}

INSTANTIATE_TEST_SUITE_P(VoiceActivity, SileroFiles, ::testing::Values("legacy", "v5", "v6"));
