// Each op family against reference values computed here with plain loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "MLTestUtil.hpp"

namespace quill::ml::test {
namespace {

using W = MLProgramWriter;

std::string shapeText(const std::vector<int64_t>& s) { return W::tensorType("fp32", s); }

class Ops : public ::testing::Test {
protected:
    ModelBench bench;

    std::shared_ptr<MLDictionaryFeatureProvider> run(const std::string& params, const std::string& body, const std::string& outs,
                                                     const MLDictionaryFeatureProvider& in) {
        auto model = bench.load(W::program(params, body, outs));
        return model->prediction(in);
    }
};

// ---- elementwise ----

TEST_F(Ops, BinaryBroadcastingMatchesReference) {
    // x [2, 3, 4], y [3, 1]: y broadcasts over the batch and the last axis.
    auto xv = randomValues(24, 1), yv = randomValues(3, 2, 0.5f, 2.0f);
    struct Case {
        const char* op;
        float (*ref)(float, float);
    } cases[] = {
        {"add", [](float a, float b) { return a + b; }},
        {"sub", [](float a, float b) { return a - b; }},
        {"mul", [](float a, float b) { return a * b; }},
        {"real_div", [](float a, float b) { return a / b; }},
        {"maximum", [](float a, float b) { return std::max(a, b); }},
        {"minimum", [](float a, float b) { return std::min(a, b); }},
        {"pow", [](float a, float b) { return std::pow(std::fabs(a), b); }},
        {"floor_div", [](float a, float b) { return std::floor(a / b); }},
        {"mod", [](float a, float b) { return a - std::floor(a / b) * b; }},
    };
    for (const auto& c : cases) {
        std::string body = std::string(c.op == std::string("pow") ? "        tensor<fp32, [2, 3, 4]> xa = abs(x = x)[name = string(\"xa\")];\n" : "") +
                           "        tensor<fp32, [2, 3, 4]> z = " + c.op + "(x = " + (c.op == std::string("pow") ? "xa" : "x") +
                           ", y = y)[name = string(\"z\")];\n";
        auto out = run("tensor<fp32, [2, 3, 4]> x, tensor<fp32, [3, 1]> y", body, "z",
                       MLDictionaryFeatureProvider{{"x", arr({2, 3, 4}, xv)}, {"y", arr({3, 1}, yv)}});
        std::vector<float> want(24);
        for (int b = 0; b < 2; ++b)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 4; ++j) want[size_t((b * 3 + i) * 4 + j)] = c.ref(xv[size_t((b * 3 + i) * 4 + j)], yv[size_t(i)]);
        SCOPED_TRACE(c.op);
        expectNear(outputFloats(*out, "z"), want);
    }
}

TEST_F(Ops, BroadcastBothSidesAndPaddedStrideInput) {
    // x [4, 1] against y [1, 3] gives [4, 3]; x arrives with padded strides.
    MLMultiArray padded({4, 1}, MLMultiArrayDataType::float32, {16, 1});
    std::vector<float> xv = {1, 2, 3, 4};
    padded.writeFloats(xv.data());
    auto px = std::make_shared<MLMultiArray>(padded);
    auto out = run("tensor<fp32, [4, 1]> x, tensor<fp32, [1, 3]> y",
                   "        tensor<fp32, [4, 3]> z = mul(x = x, y = y)[name = string(\"z\")];\n", "z",
                   MLDictionaryFeatureProvider{{"x", px}, {"y", arr({1, 3}, {10, 20, 30})}});
    std::vector<float> want;
    for (float a : xv)
        for (float b : {10.f, 20.f, 30.f}) want.push_back(a * b);
    expectNear(outputFloats(*out, "z"), want);
}

TEST_F(Ops, ComparisonsLogicAndSelect) {
    std::string body =
        "        tensor<bool, [4]> gt = greater(x = x, y = y)[name = string(\"gt\")];\n"
        "        tensor<bool, [4]> le = less_equal(x = x, y = y)[name = string(\"le\")];\n"
        "        tensor<bool, [4]> eq = equal(x = x, y = y)[name = string(\"eq\")];\n"
        "        tensor<bool, [4]> both = logical_and(x = gt, y = le)[name = string(\"both\")];\n"
        "        tensor<bool, [4]> any = logical_or(x = gt, y = eq)[name = string(\"any\")];\n"
        "        tensor<bool, [4]> no = logical_not(x = any)[name = string(\"no\")];\n"
        "        tensor<fp32, [4]> s = select(cond = gt, a = x, b = y)[name = string(\"s\")];\n";
    auto out = run("tensor<fp32, [4]> x, tensor<fp32, [4]> y", body, "gt, le, eq, both, any, no, s",
                   MLDictionaryFeatureProvider{{"x", arr({4}, {1, 5, 3, -2})}, {"y", arr({4}, {2, 4, 3, -3})}});
    EXPECT_EQ(out->multiArray("gt")->dataType(), MLMultiArrayDataType::int32);
    expectNear(outputFloats(*out, "gt"), {0, 1, 0, 1});
    expectNear(outputFloats(*out, "le"), {1, 0, 1, 0});
    expectNear(outputFloats(*out, "eq"), {0, 0, 1, 0});
    expectNear(outputFloats(*out, "both"), {0, 0, 0, 0});
    expectNear(outputFloats(*out, "any"), {0, 1, 1, 1});
    expectNear(outputFloats(*out, "no"), {1, 0, 0, 0});
    expectNear(outputFloats(*out, "s"), {2, 5, 3, -2});
}

TEST_F(Ops, UnaryAndActivations) {
    std::vector<float> xv = {-2.5f, -0.7f, 0.0f, 0.3f, 1.2f, 4.0f};
    struct Case {
        std::string call;
        double (*ref)(double);
    } cases[] = {
        {"relu(x = x)", [](double v) { return std::max(v, 0.0); }},
        {"sigmoid(x = x)", [](double v) { return 1 / (1 + std::exp(-v)); }},
        {"tanh(x = x)", [](double v) { return std::tanh(v); }},
        {"silu(x = x)", [](double v) { return v / (1 + std::exp(-v)); }},
        {"exp(x = x)", [](double v) { return std::exp(v); }},
        {"gelu(x = x, mode = string(\"EXACT\"))", [](double v) { return 0.5 * v * (1 + std::erf(v / std::sqrt(2.0))); }},
        {"gelu(x = x, mode = string(\"TANH_APPROXIMATION\"))",
         [](double v) { return 0.5 * v * (1 + std::tanh(std::sqrt(2 / M_PI) * (v + 0.044715 * v * v * v))); }},
        {"leaky_relu(x = x, alpha = fp32(0.1))", [](double v) { return v > 0 ? v : 0.1 * v; }},
        {"elu(x = x, alpha = fp32(1))", [](double v) { return v > 0 ? v : std::exp(v) - 1; }},
        {"softplus(x = x)", [](double v) { return std::log1p(std::exp(v)); }},
        {"clip(x = x, alpha = fp32(-1), beta = fp32(1))", [](double v) { return std::clamp(v, -1.0, 1.0); }},
        {"abs(x = x)", [](double v) { return std::fabs(v); }},
        {"square(x = x)", [](double v) { return v * v; }},
        {"floor(x = x)", [](double v) { return std::floor(v); }},
        {"ceil(x = x)", [](double v) { return std::ceil(v); }},
        {"sign(x = x)", [](double v) { return double((v > 0) - (v < 0)); }},
        {"erf(x = x)", [](double v) { return std::erf(v); }},
        {"sin(x = x)", [](double v) { return std::sin(v); }},
        {"cos(x = x)", [](double v) { return std::cos(v); }},
        {"relu6(x = x)", [](double v) { return std::clamp(v, 0.0, 6.0); }},
        {"sigmoid_hard(x = x, alpha = fp32(0.2), beta = fp32(0.5))", [](double v) { return std::clamp(0.2 * v + 0.5, 0.0, 1.0); }},
        {"inverse(x = x, epsilon = fp32(10))", [](double v) { return 1 / (v + 10); }},
        {"sqrt(x = xs)", [](double v) { return std::sqrt(v + 3); }},
        {"rsqrt(x = xs, epsilon = fp32(0))", [](double v) { return 1 / std::sqrt(v + 3); }},
        {"log(x = xs, epsilon = fp32(0))", [](double v) { return std::log(v + 3); }},
    };
    for (const auto& c : cases) {
        std::string body = "        tensor<fp32, [6]> xs = add(x = x, y = fp32(3))[name = string(\"xs\")];\n"
                           "        tensor<fp32, [6]> y = " + c.call + "[name = string(\"y\")];\n";
        auto out = run("tensor<fp32, [6]> x", body, "y", MLDictionaryFeatureProvider{{"x", arr({6}, xv)}});
        std::vector<float> want;
        for (float v : xv) want.push_back(float(c.ref(v)));
        SCOPED_TRACE(c.call);
        expectNear(outputFloats(*out, "y"), want, 2e-5f);
    }
}

TEST_F(Ops, CastRoundsAndTruncates) {
    std::string body =
        "        tensor<int32, [4]> i = cast(x = x, dtype = string(\"int32\"))[name = string(\"i\")];\n"
        "        tensor<fp16, [4]> h = cast(x = x, dtype = string(\"fp16\"))[name = string(\"h\")];\n"
        "        tensor<bool, [4]> b = cast(x = x, dtype = string(\"bool\"))[name = string(\"b\")];\n"
        "        tensor<fp32, [4]> back = cast(x = i, dtype = string(\"fp32\"))[name = string(\"back\")];\n";
    auto out = run("tensor<fp32, [4]> x", body, "i, h, b, back", MLDictionaryFeatureProvider{{"x", arr({4}, {-1.7f, 0.0f, 2.9f, 0.1f})}});
    expectNear(outputFloats(*out, "i"), {-1, 0, 2, 0});
    EXPECT_EQ(out->multiArray("h")->dataType(), MLMultiArrayDataType::float16);
    expectNear(outputFloats(*out, "h"), {-1.7001953125f, 0, 2.900390625f, 0.0999755859375f}, 1e-6f);
    expectNear(outputFloats(*out, "b"), {1, 0, 1, 1});
    expectNear(outputFloats(*out, "back"), {-1, 0, 2, 0});
}

// ---- reductions, softmax, normalization ----

TEST_F(Ops, ReductionsOverAxes) {
    auto xv = randomValues(24, 3);
    auto at = [&](int a, int b, int c) { return xv[size_t((a * 3 + b) * 4 + c)]; };
    std::string body =
        W::constInline("ax", "int32", {2}, {0, 2}) +
        "        tensor<fp32, [3]> s = reduce_sum(x = x, axes = ax, keep_dims = bool(false))[name = string(\"s\")];\n"
        "        tensor<fp32, [1, 3, 1]> m = reduce_mean(x = x, axes = ax, keep_dims = bool(true))[name = string(\"m\")];\n"
        "        tensor<fp32, [2, 3]> mx = reduce_max(x = x, axes = tensor<int32, [1]>([-1]))[name = string(\"mx\")];\n"
        "        tensor<fp32, [2, 4]> l2 = reduce_l2_norm(x = x, axes = tensor<int32, [1]>([1]))[name = string(\"l2\")];\n"
        "        tensor<fp32, [2, 4]> lse = reduce_log_sum_exp(x = x, axes = tensor<int32, [1]>([1]))[name = string(\"lse\")];\n"
        "        tensor<int32, [2, 3]> am = reduce_argmax(x = x, axis = int32(-1))[name = string(\"am\")];\n"
        "        tensor<int32, [2, 1, 4]> an = reduce_argmin(x = x, axis = int32(1), keep_dims = bool(true))[name = string(\"an\")];\n";
    auto out = run("tensor<fp32, [2, 3, 4]> x", body, "s, m, mx, l2, lse, am, an", MLDictionaryFeatureProvider{{"x", arr({2, 3, 4}, xv)}});
    std::vector<float> s(3, 0), mx, l2, lse, am, an;
    for (int b = 0; b < 3; ++b)
        for (int a = 0; a < 2; ++a)
            for (int c = 0; c < 4; ++c) s[size_t(b)] += at(a, b, c);
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 3; ++b) {
            float best = -1e9f;
            int bi = 0;
            for (int c = 0; c < 4; ++c)
                if (at(a, b, c) > best) best = at(a, b, c), bi = c;
            mx.push_back(best);
            am.push_back(float(bi));
        }
    for (int a = 0; a < 2; ++a)
        for (int c = 0; c < 4; ++c) {
            double sq = 0, se = 0;
            float lo = 1e9f;
            int li = 0;
            for (int b = 0; b < 3; ++b) {
                sq += at(a, b, c) * at(a, b, c);
                se += std::exp(double(at(a, b, c)));
                if (at(a, b, c) < lo) lo = at(a, b, c), li = b;
            }
            l2.push_back(float(std::sqrt(sq)));
            lse.push_back(float(std::log(se)));
            an.push_back(float(li));
        }
    expectNear(outputFloats(*out, "s"), s);
    std::vector<float> m = s;
    for (auto& v : m) v /= 8;
    expectNear(outputFloats(*out, "m"), m);
    EXPECT_EQ(out->multiArray("m")->shape(), (std::vector<int64_t>{1, 3, 1}));
    expectNear(outputFloats(*out, "mx"), mx);
    expectNear(outputFloats(*out, "l2"), l2);
    expectNear(outputFloats(*out, "lse"), lse);
    expectNear(outputFloats(*out, "am"), am);
    expectNear(outputFloats(*out, "an"), an);
}

TEST_F(Ops, SoftmaxOnInnerAndMiddleAxis) {
    auto xv = randomValues(24, 4, -3, 3);
    auto out = run("tensor<fp32, [2, 3, 4]> x",
                   "        tensor<fp32, [2, 3, 4]> a = softmax(x = x, axis = int32(-1))[name = string(\"a\")];\n"
                   "        tensor<fp32, [2, 3, 4]> b = softmax(x = x, axis = int32(1))[name = string(\"b\")];\n",
                   "a, b", MLDictionaryFeatureProvider{{"x", arr({2, 3, 4}, xv)}});
    std::vector<float> a(24), b(24);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += std::exp(double(xv[size_t((i * 3 + j) * 4 + k)]));
            for (int k = 0; k < 4; ++k) a[size_t((i * 3 + j) * 4 + k)] = float(std::exp(double(xv[size_t((i * 3 + j) * 4 + k)])) / sum);
        }
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 4; ++k) {
            double sum = 0;
            for (int j = 0; j < 3; ++j) sum += std::exp(double(xv[size_t((i * 3 + j) * 4 + k)]));
            for (int j = 0; j < 3; ++j) b[size_t((i * 3 + j) * 4 + k)] = float(std::exp(double(xv[size_t((i * 3 + j) * 4 + k)])) / sum);
        }
    expectNear(outputFloats(*out, "a"), a, 1e-5f);
    expectNear(outputFloats(*out, "b"), b, 1e-5f);
}

TEST_F(Ops, LayerBatchAndInstanceNorm) {
    auto xv = randomValues(2 * 3 * 4, 5, -2, 2);
    std::vector<float> g = {0.5f, 1.0f, 1.5f, 2.0f}, be = {0.1f, -0.1f, 0.2f, 0.0f};
    std::vector<float> mean = {0.1f, -0.2f, 0.3f}, var = {1.0f, 0.5f, 2.0f}, cg = {1.0f, 2.0f, 0.5f}, cb = {0.0f, 1.0f, -1.0f};
    std::string body = bench.writer.constBlob("g", "fp32", {4}, g) + bench.writer.constBlob("be", "fp32", {4}, be) +
                       bench.writer.constBlob("mean", "fp32", {3}, mean) + bench.writer.constBlob("var", "fp32", {3}, var) +
                       bench.writer.constBlob("cg", "fp32", {3}, cg) + bench.writer.constBlob("cb", "fp32", {3}, cb) +
                       "        tensor<fp32, [2, 3, 4]> ln = layer_norm(x = x, axes = tensor<int32, [1]>([-1]), gamma = g, beta = be, epsilon = fp32(1e-5))[name = string(\"ln\")];\n"
                       "        tensor<fp32, [2, 3, 4]> bn = batch_norm(x = x, mean = mean, variance = var, gamma = cg, beta = cb, epsilon = fp32(1e-3))[name = string(\"bn\")];\n"
                       "        tensor<fp32, [2, 3, 4]> in = instance_norm(x = x, gamma = cg, beta = cb, epsilon = fp32(1e-5))[name = string(\"in\")];\n";
    auto out = run("tensor<fp32, [2, 3, 4]> x", body, "ln, bn, in", MLDictionaryFeatureProvider{{"x", arr({2, 3, 4}, xv)}});
    std::vector<float> ln(24), bn(24), in(24);
    for (int r = 0; r < 6; ++r) {
        double m = 0, v = 0;
        for (int k = 0; k < 4; ++k) m += xv[size_t(r * 4 + k)];
        m /= 4;
        for (int k = 0; k < 4; ++k) v += (xv[size_t(r * 4 + k)] - m) * (xv[size_t(r * 4 + k)] - m);
        v /= 4;
        for (int k = 0; k < 4; ++k) {
            double nv = (xv[size_t(r * 4 + k)] - m) / std::sqrt(v + 1e-5);
            ln[size_t(r * 4 + k)] = float(nv * g[size_t(k)] + be[size_t(k)]);
            in[size_t(r * 4 + k)] = float(nv * cg[size_t(r % 3)] + cb[size_t(r % 3)]);
        }
        int c = r % 3;
        for (int k = 0; k < 4; ++k) {
            bn[size_t(r * 4 + k)] = float((xv[size_t(r * 4 + k)] - mean[size_t(c)]) / std::sqrt(var[size_t(c)] + 1e-3) * cg[size_t(c)] + cb[size_t(c)]);
        }
    }
    expectNear(outputFloats(*out, "ln"), ln, 2e-5f);
    expectNear(outputFloats(*out, "bn"), bn, 2e-5f);
    expectNear(outputFloats(*out, "in"), in, 2e-5f);
}

// ---- matrix products ----

std::vector<float> refMatmul(const std::vector<float>& a, const std::vector<float>& b, int m, int k, int n) {
    std::vector<float> c(size_t(m * n), 0.0f);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            double s = 0;
            for (int q = 0; q < k; ++q) s += double(a[size_t(i * k + q)]) * b[size_t(q * n + j)];
            c[size_t(i * n + j)] = float(s);
        }
    return c;
}

TEST_F(Ops, MatmulBatchedBroadcastAndTransposes) {
    // x [2, 1, 3, 4] times y [3, 4, 5] -> [2, 3, 3, 5]; also y^T path and a vector.
    auto xv = randomValues(2 * 3 * 4, 6), yv = randomValues(3 * 4 * 5, 7);
    std::string body =
        "        tensor<fp32, [2, 3, 3, 5]> z = matmul(x = x, y = y)[name = string(\"z\")];\n"
        "        tensor<fp32, [3, 5, 4]> yt = transpose(x = y, perm = tensor<int32, [3]>([0, 2, 1]))[name = string(\"yt\")];\n"
        "        tensor<fp32, [2, 3, 3, 5]> z2 = matmul(x = x, y = yt, transpose_y = bool(true))[name = string(\"z2\")];\n"
        "        tensor<fp32, [4]> v = const()[name = string(\"v\"), val = tensor<fp32, [4]>([1, 2, 3, 4])];\n"
        "        tensor<fp32, [2, 1, 3]> zv = matmul(x = x, y = v)[name = string(\"zv\")];\n";
    auto out = run("tensor<fp32, [2, 1, 3, 4]> x, tensor<fp32, [3, 4, 5]> y", body, "z, z2, zv",
                   MLDictionaryFeatureProvider{{"x", arr({2, 1, 3, 4}, xv)}, {"y", arr({3, 4, 5}, yv)}});
    std::vector<float> want;
    for (int b = 0; b < 2; ++b)
        for (int c = 0; c < 3; ++c) {
            std::vector<float> a(xv.begin() + b * 12, xv.begin() + (b + 1) * 12), m(yv.begin() + c * 20, yv.begin() + (c + 1) * 20);
            auto r = refMatmul(a, m, 3, 4, 5);
            want.insert(want.end(), r.begin(), r.end());
        }
    expectNear(outputFloats(*out, "z"), want);
    expectNear(outputFloats(*out, "z2"), want);
    std::vector<float> wv;
    for (int b = 0; b < 6; ++b) wv.push_back(xv[size_t(b * 4)] * 1 + xv[size_t(b * 4 + 1)] * 2 + xv[size_t(b * 4 + 2)] * 3 + xv[size_t(b * 4 + 3)] * 4);
    expectNear(outputFloats(*out, "zv"), wv);
    EXPECT_EQ(out->multiArray("zv")->shape(), (std::vector<int64_t>{2, 1, 3}));
}

TEST_F(Ops, LinearWithFp16WeightsAndBias) {
    auto wv = randomValues(6 * 4, 8), bv = randomValues(6, 9), xv = randomValues(2 * 4, 10);
    // The reference uses the weights as stored in half precision.
    auto hw = MLMultiArray::fromFloats(wv, {6, 4}, MLMultiArrayDataType::float16)->toFloats();
    std::string body = bench.writer.constBlob("w", "fp16", {6, 4}, wv) + bench.writer.constBlob("b", "fp32", {6}, bv) +
                       "        tensor<fp32, [2, 6]> y = linear(x = x, weight = w, bias = b)[name = string(\"y\")];\n"
                       "        tensor<fp32, [1, 4]> x1 = slice_by_size(x = x, begin = tensor<int32, [2]>([1, 0]), size = tensor<int32, [2]>([1, -1]))[name = string(\"x1\")];\n"
                       "        tensor<fp32, [1, 6]> y1 = linear(x = x1, weight = w)[name = string(\"y1\")];\n";
    auto out = run("tensor<fp32, [2, 4]> x", body, "y, y1", MLDictionaryFeatureProvider{{"x", arr({2, 4}, xv)}});
    std::vector<float> want, want1;
    for (int r = 0; r < 2; ++r)
        for (int o = 0; o < 6; ++o) {
            double s = 0;
            for (int i = 0; i < 4; ++i) s += double(xv[size_t(r * 4 + i)]) * hw[size_t(o * 4 + i)];
            want.push_back(float(s + bv[size_t(o)]));
            if (r == 1) want1.push_back(float(s));
        }
    expectNear(outputFloats(*out, "y"), want);
    expectNear(outputFloats(*out, "y1"), want1);
}

// ---- convolution and pooling ----

// Reference 1-D convolution, x [N, Cin, L], w [Cout, Cin/g, K].
std::vector<float> refConv1d(const std::vector<float>& x, const std::vector<float>& w, const std::vector<float>& bias, int N, int Cin,
                             int L, int Cout, int K, int stride, int dil, int padL, int padR, int groups, int& outL) {
    outL = (L + padL + padR - dil * (K - 1) - 1) / stride + 1;
    int cinG = Cin / groups, coutG = Cout / groups;
    std::vector<float> y(size_t(N * Cout * outL));
    for (int n = 0; n < N; ++n)
        for (int co = 0; co < Cout; ++co) {
            int g = co / coutG;
            for (int t = 0; t < outL; ++t) {
                double s = bias.empty() ? 0 : bias[size_t(co)];
                for (int ci = 0; ci < cinG; ++ci)
                    for (int k = 0; k < K; ++k) {
                        int pos = t * stride - padL + k * dil;
                        if (pos < 0 || pos >= L) continue;
                        s += double(w[size_t((co * cinG + ci) * K + k)]) * x[size_t((n * Cin + g * cinG + ci) * L + pos)];
                    }
                y[size_t((n * Cout + co) * outL + t)] = float(s);
            }
        }
    return y;
}

TEST_F(Ops, Conv1dGroupsDilationStridePadding) {
    struct Case {
        int cin, cout, k, stride, dil, groups;
        std::string padType;
        int padL, padR;
    } cases[] = {
        {4, 6, 3, 1, 1, 1, "valid", 0, 0},
        {4, 6, 3, 2, 1, 2, "custom", 2, 1},
        {4, 4, 5, 1, 2, 4, "custom", 4, 4},   // depthwise with dilation
        {4, 4, 9, 1, 1, 4, "same", 4, 4},     // conformer-style depthwise
        {4, 8, 1, 1, 1, 1, "valid", 0, 0},    // pointwise
        {6, 6, 4, 2, 1, 3, "same", 1, 1},     // stride 2 "same": total pad 2 for L=11 -> (5*2+4-11)=3? computed below
    };
    int L = 11, N = 2;
    for (const auto& c : cases) {
        auto xv = randomValues(size_t(N * c.cin * L), 11), wv = randomValues(size_t(c.cout * (c.cin / c.groups) * c.k), 12),
             bv = randomValues(size_t(c.cout), 13);
        int padL = c.padL, padR = c.padR;
        if (c.padType == "same") {
            int outL = (L + c.stride - 1) / c.stride;
            int total = std::max(0, (outL - 1) * c.stride + c.dil * (c.k - 1) + 1 - L);
            padL = total / 2;
            padR = total - padL;
        }
        int outL;
        auto want = refConv1d(xv, wv, bv, N, c.cin, L, c.cout, c.k, c.stride, c.dil, padL, padR, c.groups, outL);
        ModelBench b;
        std::string body = b.writer.constBlob("w", "fp32", {c.cout, c.cin / c.groups, c.k}, wv) + b.writer.constBlob("b", "fp32", {c.cout}, bv) +
                           "        tensor<fp32, [" + std::to_string(N) + ", " + std::to_string(c.cout) + ", " + std::to_string(outL) +
                           "]> y = conv(x = x, weight = w, bias = b, strides = tensor<int32, [1]>([" + std::to_string(c.stride) +
                           "]), pad_type = string(\"" + c.padType + "\"), pad = tensor<int32, [2]>([" + std::to_string(c.padL) + ", " +
                           std::to_string(c.padR) + "]), dilations = tensor<int32, [1]>([" + std::to_string(c.dil) + "]), groups = int32(" +
                           std::to_string(c.groups) + "))[name = string(\"y\")];\n";
        auto model = b.load(W::program(shapeText({N, c.cin, L}) + " x", body, "y"));
        auto out = model->prediction(MLDictionaryFeatureProvider{{"x", arr({N, c.cin, L}, xv)}});
        SCOPED_TRACE("cin " + std::to_string(c.cin) + " k " + std::to_string(c.k) + " groups " + std::to_string(c.groups) + " " + c.padType);
        EXPECT_EQ(out->multiArray("y")->shape(), (std::vector<int64_t>{N, c.cout, outL}));
        expectNear(outputFloats(*out, "y"), want);
    }
}

TEST_F(Ops, Conv2dAndPooling) {
    int N = 1, C = 2, H = 5, Wd = 6, Co = 3, KH = 3, KW = 2;
    auto xv = randomValues(size_t(N * C * H * Wd), 14), wv = randomValues(size_t(Co * C * KH * KW), 15);
    std::string body = bench.writer.constBlob("w", "fp32", {Co, C, KH, KW}, wv) +
                       "        tensor<fp32, [1, 3, 3, 3]> y = conv(x = x, weight = w, strides = tensor<int32, [2]>([2, 2]), pad_type = string(\"custom\"), pad = tensor<int32, [4]>([1, 1, 0, 1]), dilations = tensor<int32, [2]>([1, 1]), groups = int32(1))[name = string(\"y\")];\n"
                       "        tensor<fp32, [1, 2, 2, 3]> mp = max_pool(x = x, kernel_sizes = tensor<int32, [2]>([2, 2]), strides = tensor<int32, [2]>([2, 2]), pad_type = string(\"valid\"), pad = tensor<int32, [4]>([0, 0, 0, 0]), ceil_mode = bool(false))[name = string(\"mp\")];\n"
                       "        tensor<fp32, [1, 2, 5, 6]> ap = avg_pool(x = x, kernel_sizes = tensor<int32, [2]>([3, 3]), strides = tensor<int32, [2]>([1, 1]), pad_type = string(\"same\"), pad = tensor<int32, [4]>([0, 0, 0, 0]), exclude_padding_from_average = bool(true))[name = string(\"ap\")];\n";
    auto out = run("tensor<fp32, [1, 2, 5, 6]> x", body, "y, mp, ap", MLDictionaryFeatureProvider{{"x", arr({1, 2, 5, 6}, xv)}});
    auto X = [&](int c, int h, int w) { return xv[size_t((c * H + h) * Wd + w)]; };
    std::vector<float> y;
    for (int co = 0; co < Co; ++co)
        for (int oh = 0; oh < 3; ++oh)
            for (int ow = 0; ow < 3; ++ow) {
                double s = 0;
                for (int ci = 0; ci < C; ++ci)
                    for (int kh = 0; kh < KH; ++kh)
                        for (int kw = 0; kw < KW; ++kw) {
                            int ih = oh * 2 - 1 + kh, iw = ow * 2 + kw;
                            if (ih < 0 || ih >= H || iw < 0 || iw >= Wd) continue;
                            s += double(wv[size_t(((co * C + ci) * KH + kh) * KW + kw)]) * X(ci, ih, iw);
                        }
                y.push_back(float(s));
            }
    expectNear(outputFloats(*out, "y"), y);
    std::vector<float> mp, ap;
    for (int c = 0; c < C; ++c)
        for (int oh = 0; oh < 2; ++oh)
            for (int ow = 0; ow < 3; ++ow)
                mp.push_back(std::max({X(c, 2 * oh, 2 * ow), X(c, 2 * oh + 1, 2 * ow), X(c, 2 * oh, 2 * ow + 1), X(c, 2 * oh + 1, 2 * ow + 1)}));
    for (int c = 0; c < C; ++c)
        for (int h = 0; h < H; ++h)
            for (int w = 0; w < Wd; ++w) {
                double s = 0;
                int n = 0;
                for (int dh = -1; dh <= 1; ++dh)
                    for (int dw = -1; dw <= 1; ++dw)
                        if (h + dh >= 0 && h + dh < H && w + dw >= 0 && w + dw < Wd) s += X(c, h + dh, w + dw), ++n;
                ap.push_back(float(s / n));
            }
    expectNear(outputFloats(*out, "mp"), mp);
    expectNear(outputFloats(*out, "ap"), ap);
}

TEST_F(Ops, ConvTranspose1dUpsamples) {
    int N = 1, Cin = 2, L = 4, CoutG = 3, K = 4, S = 2, P = 1;
    auto xv = randomValues(size_t(N * Cin * L), 16), wv = randomValues(size_t(Cin * CoutG * K), 17), bv = randomValues(3, 18);
    int outL = (L - 1) * S + K - 2 * P;
    std::vector<float> want(size_t(CoutG * outL));
    for (int co = 0; co < CoutG; ++co)
        for (int t = 0; t < outL; ++t) want[size_t(co * outL + t)] = bv[size_t(co)];
    for (int ci = 0; ci < Cin; ++ci)
        for (int i = 0; i < L; ++i)
            for (int co = 0; co < CoutG; ++co)
                for (int k = 0; k < K; ++k) {
                    int t = i * S - P + k;
                    if (t >= 0 && t < outL) want[size_t(co * outL + t)] += xv[size_t(ci * L + i)] * wv[size_t((ci * CoutG + co) * K + k)];
                }
    std::string body = bench.writer.constBlob("w", "fp32", {Cin, CoutG, K}, wv) + bench.writer.constBlob("b", "fp32", {CoutG}, bv) +
                       "        tensor<fp32, [1, 3, " + std::to_string(outL) + "]> y = conv_transpose(x = x, weight = w, bias = b, pad_type = string(\"custom\"), pad = tensor<int32, [2]>([1, 1]), strides = tensor<int32, [1]>([2]), dilations = tensor<int32, [1]>([1]), groups = int32(1))[name = string(\"y\")];\n";
    auto out = run("tensor<fp32, [1, 2, 4]> x", body, "y", MLDictionaryFeatureProvider{{"x", arr({1, 2, 4}, xv)}});
    expectNear(outputFloats(*out, "y"), want);
}

// ---- recurrent ----

struct LstmRef {
    // Gate order of the weights: input, forget, output, cell.
    static void step(const std::vector<float>& wih, const std::vector<float>& whh, const std::vector<float>& b, const float* x, int I,
                     int H, std::vector<float>& h, std::vector<float>& c) {
        std::vector<double> g(size_t(4 * H));
        for (int r = 0; r < 4 * H; ++r) {
            double s = b.empty() ? 0 : b[size_t(r)];
            for (int i = 0; i < I; ++i) s += double(wih[size_t(r * I + i)]) * x[i];
            for (int k = 0; k < H; ++k) s += double(whh[size_t(r * H + k)]) * h[size_t(k)];
            g[size_t(r)] = s;
        }
        auto sg = [](double v) { return 1 / (1 + std::exp(-v)); };
        for (int k = 0; k < H; ++k) {
            double ig = sg(g[size_t(k)]), fg = sg(g[size_t(H + k)]), og = sg(g[size_t(2 * H + k)]), zg = std::tanh(g[size_t(3 * H + k)]);
            double cn = fg * c[size_t(k)] + ig * zg;
            c[size_t(k)] = float(cn);
            h[size_t(k)] = float(og * std::tanh(cn));
        }
    }
};

TEST_F(Ops, LstmSequenceAndStates) {
    int T = 5, B = 1, I = 3, H = 4;
    auto wih = randomValues(size_t(4 * H * I), 19), whh = randomValues(size_t(4 * H * H), 20), bias = randomValues(size_t(4 * H), 21),
         xv = randomValues(size_t(T * B * I), 22), h0 = randomValues(size_t(H), 23), c0 = randomValues(size_t(H), 24);
    std::string body = bench.writer.constBlob("wih", "fp32", {4 * H, I}, wih) + bench.writer.constBlob("whh", "fp32", {4 * H, H}, whh) +
                       bench.writer.constBlob("b", "fp32", {4 * H}, bias) +
                       "        (tensor<fp32, [5, 1, 4]> seq, tensor<fp32, [1, 4]> hn, tensor<fp32, [1, 4]> cn) = lstm(x = x, initial_h = h0, initial_c = c0, weight_ih = wih, weight_hh = whh, bias = b, direction = string(\"forward\"), output_sequence = bool(true), recurrent_activation = string(\"sigmoid\"), cell_activation = string(\"tanh\"), activation = string(\"tanh\"))[name = string(\"l\")];\n"
                       "        (tensor<fp32, [1, 1, 8]> last, tensor<fp32, [1, 8]> hb, tensor<fp32, [1, 8]> cb) = lstm(x = x, weight_ih = wih, weight_hh = whh, bias = b, weight_ih_back = wih, weight_hh_back = whh, bias_back = b, direction = string(\"bidirectional\"), output_sequence = bool(false))[name = string(\"bl\")];\n";
    auto out = run("tensor<fp32, [5, 1, 3]> x, tensor<fp32, [1, 4]> h0, tensor<fp32, [1, 4]> c0", body, "seq, hn, cn, last, hb",
                   MLDictionaryFeatureProvider{{"x", arr({5, 1, 3}, xv)}, {"h0", arr({1, 4}, h0)}, {"c0", arr({1, 4}, c0)}});
    std::vector<float> h = h0, c = c0, seq;
    for (int t = 0; t < T; ++t) {
        LstmRef::step(wih, whh, bias, xv.data() + t * I, I, H, h, c);
        seq.insert(seq.end(), h.begin(), h.end());
    }
    expectNear(outputFloats(*out, "seq"), seq, 2e-5f);
    expectNear(outputFloats(*out, "hn"), h, 2e-5f);
    expectNear(outputFloats(*out, "cn"), c, 2e-5f);
    // Bidirectional from zero states: forward final state, then the backward pass's final state (at t = 0).
    std::vector<float> hf(size_t(H), 0), cf(size_t(H), 0), hr(size_t(H), 0), cr(size_t(H), 0);
    for (int t = 0; t < T; ++t) LstmRef::step(wih, whh, bias, xv.data() + t * I, I, H, hf, cf);
    for (int t = T - 1; t >= 0; --t) LstmRef::step(wih, whh, bias, xv.data() + t * I, I, H, hr, cr);
    std::vector<float> both = hf;
    both.insert(both.end(), hr.begin(), hr.end());
    expectNear(outputFloats(*out, "last"), both, 2e-5f);
    expectNear(outputFloats(*out, "hb"), both, 2e-5f);
}

// ---- shape and data movement ----

TEST_F(Ops, ShapeOpsMoveDataCorrectly) {
    std::vector<float> xv(24);
    std::iota(xv.begin(), xv.end(), 0.0f);
    std::string body =
        "        tensor<fp32, [4, 6]> r = reshape(x = x, shape = tensor<int32, [2]>([4, -1]))[name = string(\"r\")];\n"
        "        tensor<fp32, [4, 2, 3]> t = transpose(x = x, perm = tensor<int32, [3]>([2, 0, 1]))[name = string(\"t\")];\n"
        "        tensor<fp32, [2, 1, 3, 4]> e = expand_dims(x = x, axes = tensor<int32, [1]>([1]))[name = string(\"e\")];\n"
        "        tensor<fp32, [2, 3, 4]> sq = squeeze(x = e, axes = tensor<int32, [1]>([1]))[name = string(\"sq\")];\n"
        "        tensor<fp32, [2, 2, 2]> sl = slice_by_index(x = x, begin = tensor<int32, [3]>([0, 1, 3]), end = tensor<int32, [3]>([2, 3, 0]), stride = tensor<int32, [3]>([1, 1, -2]), begin_mask = tensor<bool, [3]>([false, false, false]), end_mask = tensor<bool, [3]>([false, false, true]), squeeze_mask = tensor<bool, [3]>([false, false, false]))[name = string(\"sl\")];\n"
        "        tensor<fp32, [2, 4]> sqz = slice_by_index(x = x, begin = tensor<int32, [3]>([0, -1, 0]), end = tensor<int32, [3]>([2, 0, 4]), squeeze_mask = tensor<bool, [3]>([false, true, false]))[name = string(\"sqz\")];\n"
        "        tensor<fp32, [2, 3, 7]> p = pad(x = x, pad = tensor<int32, [2]>([2, 1]), mode = string(\"reflect\"))[name = string(\"p\")];\n"
        "        tensor<fp32, [2, 3, 6]> pc = pad(x = x, pad = tensor<int32, [2]>([1, 1]), mode = string(\"constant\"), constant_val = fp32(-1))[name = string(\"pc\")];\n"
        "        tensor<fp32, [2, 6, 4]> tl = tile(x = x, reps = tensor<int32, [3]>([1, 2, 1]))[name = string(\"tl\")];\n"
        "        tensor<fp32, [2, 2, 3, 4]> st = stack(values = (x, x), axis = int32(1))[name = string(\"st\")];\n"
        "        tensor<int32, [3]> shp = shape(x = x)[name = string(\"shp\")];\n";
    auto out = run("tensor<fp32, [2, 3, 4]> x", body, "r, t, sq, sl, sqz, p, pc, tl, st, shp", MLDictionaryFeatureProvider{{"x", arr({2, 3, 4}, xv)}});
    auto X = [&](int a, int b, int c) { return xv[size_t((a * 3 + b) * 4 + c)]; };
    expectNear(outputFloats(*out, "r"), xv);
    EXPECT_EQ(out->multiArray("r")->shape(), (std::vector<int64_t>{4, 6}));
    std::vector<float> t;
    for (int c = 0; c < 4; ++c)
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 3; ++b) t.push_back(X(a, b, c));
    expectNear(outputFloats(*out, "t"), t);
    expectNear(outputFloats(*out, "sq"), xv);
    std::vector<float> sl;
    for (int a = 0; a < 2; ++a)
        for (int b = 1; b < 3; ++b)
            for (int c : {3, 1}) sl.push_back(X(a, b, c));
    expectNear(outputFloats(*out, "sl"), sl);
    std::vector<float> sqz;
    for (int a = 0; a < 2; ++a)
        for (int c = 0; c < 4; ++c) sqz.push_back(X(a, 2, c));
    expectNear(outputFloats(*out, "sqz"), sqz);
    std::vector<float> p, pc;
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 3; ++b) {
            for (int c : {2, 1, 0, 1, 2, 3, 2}) p.push_back(X(a, b, c));
            pc.push_back(-1);
            for (int c = 0; c < 4; ++c) pc.push_back(X(a, b, c));
            pc.push_back(-1);
        }
    expectNear(outputFloats(*out, "p"), p);
    expectNear(outputFloats(*out, "pc"), pc);
    std::vector<float> tl, st;
    for (int a = 0; a < 2; ++a)
        for (int r = 0; r < 2; ++r)
            for (int b = 0; b < 3; ++b)
                for (int c = 0; c < 4; ++c) tl.push_back(X(a, b, c));
    expectNear(outputFloats(*out, "tl"), tl);
    for (int a = 0; a < 2; ++a)
        for (int r = 0; r < 2; ++r)
            for (int k = 0; k < 12; ++k) st.push_back(xv[size_t(a * 12 + k)]);
    expectNear(outputFloats(*out, "st"), st);
    expectNear(outputFloats(*out, "shp"), {2, 3, 4});
}

TEST_F(Ops, GathersScattersAndIndexing) {
    std::vector<float> xv(12);
    std::iota(xv.begin(), xv.end(), 1.0f);  // [3, 4]
    std::string body =
        "        tensor<fp32, [2, 4]> g0 = gather(x = x, indices = tensor<int32, [2]>([2, -3]), axis = int32(0))[name = string(\"g0\")];\n"
        "        tensor<fp32, [3, 2, 2]> g1 = gather(x = x, indices = tensor<int32, [2, 2]>([[3, 0], [1, 1]]), axis = int32(1))[name = string(\"g1\")];\n"
        "        tensor<fp32, [3, 1]> ga = gather_along_axis(x = x, indices = tensor<int32, [3, 1]>([[0], [3], [2]]), axis = int32(1))[name = string(\"ga\")];\n"
        "        tensor<fp32, [2]> gn = gather_nd(x = x, indices = tensor<int32, [2, 2]>([[0, 1], [2, 3]]))[name = string(\"gn\")];\n"
        "        tensor<fp32, [3, 4]> sc = scatter(data = x, indices = tensor<int32, [1]>([1]), updates = tensor<fp32, [1, 4]>([[10, 20, 30, 40]]), axis = int32(0), mode = string(\"add\"))[name = string(\"sc\")];\n"
        "        tensor<fp32, [3, 4]> sa = scatter_along_axis(data = x, indices = tensor<int32, [3, 1]>([[0], [1], [3]]), updates = tensor<fp32, [3, 1]>([[-1], [-2], [-3]]), axis = int32(1), mode = string(\"update\"))[name = string(\"sa\")];\n"
        "        (tensor<fp32, [3, 2]> tv, tensor<int32, [3, 2]> ti) = topk(x = x, k = int32(2), axis = int32(-1), ascending = bool(false))[name = string(\"tk\")];\n";
    auto out = run("tensor<fp32, [3, 4]> x", body, "g0, g1, ga, gn, sc, sa, tv, ti", MLDictionaryFeatureProvider{{"x", arr({3, 4}, xv)}});
    auto X = [&](int r, int c) { return xv[size_t(r * 4 + c)]; };
    expectNear(outputFloats(*out, "g0"), {X(2, 0), X(2, 1), X(2, 2), X(2, 3), X(0, 0), X(0, 1), X(0, 2), X(0, 3)});
    std::vector<float> g1;
    for (int r = 0; r < 3; ++r)
        for (int c : {3, 0, 1, 1}) g1.push_back(X(r, c));
    expectNear(outputFloats(*out, "g1"), g1);
    expectNear(outputFloats(*out, "ga"), {X(0, 0), X(1, 3), X(2, 2)});
    expectNear(outputFloats(*out, "gn"), {X(0, 1), X(2, 3)});
    std::vector<float> sc = xv;
    for (int c = 0; c < 4; ++c) sc[size_t(4 + c)] += float(10 * (c + 1));
    expectNear(outputFloats(*out, "sc"), sc);
    std::vector<float> sa = xv;
    sa[0] = -1;
    sa[5] = -2;
    sa[11] = -3;
    expectNear(outputFloats(*out, "sa"), sa);
    expectNear(outputFloats(*out, "tv"), {4, 3, 8, 7, 12, 11});
    expectNear(outputFloats(*out, "ti"), {3, 2, 3, 2, 3, 2});
}

TEST_F(Ops, OutOfRangeGatherIsAnError) {
    auto model = bench.load(W::program("tensor<fp32, [3]> x, tensor<int32, [1]> i",
                                       "        tensor<fp32, [1]> y = gather(x = x, indices = i, axis = int32(0))[name = string(\"y\")];\n", "y"));
    EXPECT_THROW(model->prediction(MLDictionaryFeatureProvider{{"x", arr({3}, {1, 2, 3})}, {"i", arr({1}, {3}, MLMultiArrayDataType::int32)}}),
                 MLModelError);
    auto ok = model->prediction(MLDictionaryFeatureProvider{{"x", arr({3}, {1, 2, 3})}, {"i", arr({1}, {-1}, MLMultiArrayDataType::int32)}});
    expectNear(outputFloats(*ok, "y"), {3});
}

TEST_F(Ops, CreationCumsumBandPartAndIntegerMath) {
    std::string body =
        "        tensor<fp32, [2, 3]> f = fill(shape = tensor<int32, [2]>([2, 3]), value = fp32(1.5))[name = string(\"f\")];\n"
        "        tensor<int32, [4]> rg = range_1d(end = int32(10), start = int32(2), step = int32(2))[name = string(\"rg\")];\n"
        "        tensor<fp32, [4]> cs = cumsum(x = x, axis = int32(0), exclusive = bool(false), reverse = bool(false))[name = string(\"cs\")];\n"
        "        tensor<fp32, [4]> cx = cumsum(x = x, axis = int32(0), exclusive = bool(true), reverse = bool(true))[name = string(\"cx\")];\n"
        "        tensor<fp32, [3, 3]> ones = fill(shape = tensor<int32, [2]>([3, 3]), value = fp32(1))[name = string(\"ones\")];\n"
        "        tensor<fp32, [3, 3]> bp = band_part(x = ones, lower = int32(0), upper = int32(-1))[name = string(\"bp\")];\n"
        "        tensor<int32, [4]> q = floor_div(x = rg, y = int32(3))[name = string(\"q\")];\n"
        "        tensor<int32, [4]> md = mod(x = rg, y = int32(-3))[name = string(\"md\")];\n"
        "        tensor<fp32, [2, 2]> oh = one_hot(indices = tensor<int32, [2]>([1, 0]), one_hot_vector_size = int32(2), axis = int32(-1), on_value = fp32(1), off_value = fp32(0))[name = string(\"oh\")];\n";
    auto out = run("tensor<fp32, [4]> x", body, "f, rg, cs, cx, bp, q, md, oh", MLDictionaryFeatureProvider{{"x", arr({4}, {1, 2, 3, 4})}});
    expectNear(outputFloats(*out, "f"), std::vector<float>(6, 1.5f));
    expectNear(outputFloats(*out, "rg"), {2, 4, 6, 8});
    expectNear(outputFloats(*out, "cs"), {1, 3, 6, 10});
    expectNear(outputFloats(*out, "cx"), {9, 7, 4, 0});
    expectNear(outputFloats(*out, "bp"), {1, 1, 1, 0, 1, 1, 0, 0, 1});
    expectNear(outputFloats(*out, "q"), {0, 1, 2, 2});
    expectNear(outputFloats(*out, "md"), {-1, -2, 0, -1});
    expectNear(outputFloats(*out, "oh"), {0, 1, 1, 0});
}

// ---- weight decompression ----

TEST_F(Ops, ConstexprDecompressions) {
    // Affine: int8 with per-row scale and zero point.
    std::vector<float> q = {-3, 0, 5, 10, 127, -128};
    std::string body =
        bench.writer.constBlob("q", "int8", {2, 3}, q) +
        "        tensor<fp32, [2, 3]> aff = constexpr_affine_dequantize(quantized_data = q, zero_point = tensor<int8, [2]>([1, -2]), scale = tensor<fp32, [2]>([0.5, 0.25]), axis = int32(0))[name = string(\"aff\")];\n"
        // Palettized, newer form: 2-bit indices, one table per row group of 2 rows.
        "        tensor<fp32, [4, 2]> lut = constexpr_lut_to_dense(indices = " + bench.writer.blob("uint2", {4, 2}, {0, 1, 2, 3, 3, 2, 1, 0}) +
        ", lut = tensor<fp32, [2, 1, 4, 1]>([1, 2, 3, 4, 10, 20, 30, 40]))[name = string(\"lut\")];\n"
        // Palettized, older form: packed bytes, 1-bit indices.
        "        tensor<fp32, [10]> lut16 = constexpr_lut_to_dense(lut = tensor<fp32, [2]>([-1, 1]), indices = tensor<uint8, [2]>([5, 2]), shape = tensor<uint32, [1]>([10]))[name = string(\"lut16\")];\n"
        // Sparse, newer form: 1-bit mask tensor.
        "        tensor<fp32, [2, 3]> sp = constexpr_sparse_to_dense(nonzero_data = tensor<fp32, [3]>([7, 8, 9]), mask = " +
        bench.writer.blob("uint1", {2, 3}, {0, 1, 0, 1, 0, 1}) + ")[name = string(\"sp\")];\n"
        // Blockwise shift-scale: blocks of 2 columns.
        "        tensor<fp32, [2, 4]> bw = constexpr_blockwise_shift_scale(data = " + bench.writer.blob("int4", {2, 4}, {1, -2, 3, -8, 7, 0, -1, 2}) +
        ", scale = tensor<fp32, [2, 2]>([1, 2, 3, 4]), offset = tensor<int4, [2, 2]>([0, 1, -1, 0]))[name = string(\"bw\")];\n"
        "        tensor<fp32, [2, 3]> y = add(x = aff, y = sp)[name = string(\"y\")];\n"
        "        tensor<fp32, [2]> z = add(x = x, y = fp32(0))[name = string(\"z\")];\n";
    auto model = bench.load(W::program("tensor<fp32, [2]> x", body, "y, lut, lut16, bw, z"));
    auto out = model->prediction(MLDictionaryFeatureProvider{{"x", arr({2}, {0, 0})}});
    std::vector<float> aff = {(-3 - 1) * 0.5f, (0 - 1) * 0.5f, (5 - 1) * 0.5f, (10 + 2) * 0.25f, (127 + 2) * 0.25f, (-128 + 2) * 0.25f};
    std::vector<float> sp = {0, 7, 0, 8, 0, 9};
    std::vector<float> y;
    for (int i = 0; i < 6; ++i) y.push_back(aff[size_t(i)] + sp[size_t(i)]);
    expectNear(outputFloats(*out, "y"), y);
    expectNear(outputFloats(*out, "lut"), {1, 2, 3, 4, 40, 30, 20, 10});
    // bytes 5 = 0b101, 2 = 0b10: bits LSB first: 1,0,1,0,0,0,0,0, 0,1
    expectNear(outputFloats(*out, "lut16"), {1, -1, 1, -1, -1, -1, -1, -1, -1, 1});
    expectNear(outputFloats(*out, "bw"), {(1 - 0) * 1.0f, (-2 - 0) * 1.0f, (3 - 1) * 2.0f, (-8 - 1) * 2.0f, (7 + 1) * 3.0f, (0 + 1) * 3.0f,
                                          (-1 - 0) * 4.0f, (2 - 0) * 4.0f});
}

TEST_F(Ops, ScaledDotProductAttentionWithMask) {
    int L = 2, S = 3, E = 4;
    auto qv = randomValues(size_t(L * E), 30), kv = randomValues(size_t(S * E), 31), vv = randomValues(size_t(S * E), 32);
    std::string body =
        "        tensor<fp32, [1, 2, 4]> o = scaled_dot_product_attention(query = q, key = k, value = v, attn_mask = tensor<bool, [2, 3]>([[true, true, false], [true, true, true]]))[name = string(\"o\")];\n";
    auto out = run("tensor<fp32, [1, 2, 4]> q, tensor<fp32, [1, 3, 4]> k, tensor<fp32, [1, 3, 4]> v", body, "o",
                   MLDictionaryFeatureProvider{{"q", arr({1, 2, 4}, qv)}, {"k", arr({1, 3, 4}, kv)}, {"v", arr({1, 3, 4}, vv)}});
    std::vector<float> want;
    for (int i = 0; i < L; ++i) {
        int visible = i == 0 ? 2 : 3;
        std::vector<double> w;
        double sum = 0;
        for (int j = 0; j < visible; ++j) {
            double s = 0;
            for (int e = 0; e < E; ++e) s += double(qv[size_t(i * E + e)]) * kv[size_t(j * E + e)];
            w.push_back(std::exp(s / 2.0));
            sum += w.back();
        }
        for (int e = 0; e < E; ++e) {
            double acc = 0;
            for (int j = 0; j < visible; ++j) acc += w[size_t(j)] / sum * vv[size_t(j * E + e)];
            want.push_back(float(acc));
        }
    }
    expectNear(outputFloats(*out, "o"), want);
}

}  // namespace
}  // namespace quill::ml::test
