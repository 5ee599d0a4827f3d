// One table per op family for the less common ops, each against values computed here from the op's
// definition.
#include <gtest/gtest.h>

#include <numeric>

#include "MLTestUtil.hpp"

namespace quill::ml::test {
namespace {

using W = MLProgramWriter;

std::shared_ptr<MLDictionaryFeatureProvider> runX(const std::vector<int64_t>& shape, const std::vector<float>& xv, const std::string& body,
                                                  const std::string& outs) {
    ModelBench bench;
    return bench.load(W::program(W::tensorType("fp32", shape) + " x", body, outs))->prediction(MLDictionaryFeatureProvider{{"x", arr(shape, xv)}});
}

TEST(MLOpFamilies, UnaryActivationsAndMath) {
    std::vector<float> xv = randomValues(19, 90, -0.95f, 0.95f);
    struct Case {
        std::string call;  // on x in (-0.95, 0.95), or xs = x + 3
        double (*ref)(double);
    } cases[] = {
        {"gelu(x = x, mode = string(\"SIGMOID_APPROXIMATION\"))", [](double v) { return v / (1 + std::exp(-1.702 * v)); }},
        {"acos(x = x)", [](double v) { return std::acos(v); }},
        {"asin(x = x)", [](double v) { return std::asin(v); }},
        {"atan(x = x)", [](double v) { return std::atan(v); }},
        {"atanh(x = x)", [](double v) { return std::atanh(v); }},
        {"acosh(x = xs)", [](double v) { return std::acosh(v + 3); }},
        {"asinh(x = x)", [](double v) { return std::asinh(v); }},
        {"cosh(x = x)", [](double v) { return std::cosh(v); }},
        {"sinh(x = x)", [](double v) { return std::sinh(v); }},
        {"tan(x = x)", [](double v) { return std::tan(v); }},
        {"exp2(x = xs)", [](double v) { return std::exp2(v + 3); }},
        {"round(x = xs)", [](double v) { return std::nearbyint(v + 3); }},
        {"softsign(x = x)", [](double v) { return v / (1 + std::fabs(v)); }},
        {"threshold(x = x, alpha = fp32(0.3))", [](double v) { return std::max(v, 0.3); }},
        {"thresholded_relu(x = x, alpha = fp32(0.3))", [](double v) { return v > 0.3 ? v : 0.0; }},
        {"linear_activation(x = x, alpha = fp32(2), beta = fp32(-1))", [](double v) { return 2 * v - 1; }},
        {"scaled_tanh(x = x, alpha = fp32(1.5), beta = fp32(0.7))", [](double v) { return 1.5 * std::tanh(0.7 * v); }},
        {"clamped_relu(x = xs, alpha = fp32(0.1), beta = fp32(3.2))", [](double v) { return std::min(3.2, v + 3); }},
        {"clamped_relu(x = x, alpha = fp32(0.1), beta = fp32(0.5))", [](double v) { return std::min(0.5, v > 0 ? v : 0.1 * v); }},
        {"identity(x = x)", [](double v) { return v; }},
    };
    for (const auto& cs : cases) {
        std::string body = "        tensor<fp32, [19]> xs = add(x = x, y = fp32(3))[name = string(\"xs\")];\n"
                           "        tensor<fp32, [19]> y = " + cs.call + "[name = string(\"y\")];\n";
        auto out = runX({19}, xv, body, "y");
        std::vector<float> want;
        for (float v : xv) want.push_back(float(cs.ref(v)));
        SCOPED_TRACE(cs.call);
        expectNear(outputFloats(*out, "y"), want, 2e-5f);
    }
    // Ties round to even.
    auto ties = runX({5}, {0.5f, 1.5f, 2.5f, -0.5f, -1.5f}, "        tensor<fp32, [5]> y = round(x = x)[name = string(\"y\")];\n", "y");
    expectNear(outputFloats(*ties, "y"), {0, 2, 2, 0, -2});
}

TEST(MLOpFamilies, PerChannelActivationsAndLogicalXor) {
    auto xv = randomValues(2 * 3 * 4, 91, -2, 2);
    std::vector<float> alpha = {0.1f, 0.5f, 2.0f}, beta = {1.0f, 0.5f, 3.0f};
    std::string body =
        "        tensor<fp32, [3]> a = const()[name = string(\"a\"), val = tensor<fp32, [3]>([0.1, 0.5, 2])];\n"
        "        tensor<fp32, [3]> b = const()[name = string(\"b\"), val = tensor<fp32, [3]>([1, 0.5, 3])];\n"
        "        tensor<fp32, [2, 3, 4]> p = prelu(x = x, alpha = a)[name = string(\"p\")];\n"
        "        tensor<fp32, [2, 3, 4]> sp = softplus_parametric(x = x, alpha = a, beta = b)[name = string(\"sp\")];\n"
        "        tensor<bool, [2, 3, 4]> pos = greater(x = x, y = fp32(0))[name = string(\"pos\")];\n"
        "        tensor<bool, [2, 3, 4]> big = greater(x = x, y = fp32(1))[name = string(\"big\")];\n"
        "        tensor<bool, [2, 3, 4]> xr = logical_xor(x = pos, y = big)[name = string(\"xr\")];\n";
    auto out = runX({2, 3, 4}, xv, body, "p, sp, xr");
    std::vector<float> p, sp, xr;
    for (size_t k = 0; k < xv.size(); ++k) {
        size_t ch = (k / 4) % 3;
        double v = xv[k];
        p.push_back(float(v > 0 ? v : alpha[ch] * v));
        sp.push_back(float(alpha[ch] * std::log1p(std::exp(beta[ch] * v))));
        xr.push_back(float((v > 0) != (v > 1)));
    }
    expectNear(outputFloats(*out, "p"), p, 2e-5f);
    expectNear(outputFloats(*out, "sp"), sp, 2e-5f);
    expectNear(outputFloats(*out, "xr"), xr);
}

TEST(MLOpFamilies, Reductions) {
    auto xv = randomValues(2 * 3 * 4, 92, 0.2f, 1.5f);
    auto X = [&](int a, int b, int c) { return double(xv[size_t((a * 3 + b) * 4 + c)]); };
    struct Case {
        std::string op;
        double init;
        double (*step)(double acc, double v);
        double (*finish)(double acc);
    } cases[] = {
        {"reduce_min", 1e30, [](double a, double v) { return std::min(a, v); }, [](double a) { return a; }},
        {"reduce_prod", 1, [](double a, double v) { return a * v; }, [](double a) { return a; }},
        {"reduce_l1_norm", 0, [](double a, double v) { return a + std::fabs(v); }, [](double a) { return a; }},
        {"reduce_log_sum", 0, [](double a, double v) { return a + v; }, [](double a) { return std::log(a); }},
        {"reduce_sum_square", 0, [](double a, double v) { return a + v * v; }, [](double a) { return a; }},
    };
    for (const auto& cs : cases) {
        std::string body = "        tensor<fp32, [2, 4]> m = " + cs.op + "(x = x, axes = tensor<int32, [1]>([1]), keep_dims = bool(false))[name = string(\"m\")];\n"
                           "        tensor<fp32, [1, 3, 1]> e = " + cs.op + "(x = x, axes = tensor<int32, [2]>([0, -1]), keep_dims = bool(true))[name = string(\"e\")];\n";
        auto out = runX({2, 3, 4}, xv, body, "m, e");
        std::vector<float> m, e;
        for (int a = 0; a < 2; ++a)
            for (int c = 0; c < 4; ++c) {
                double acc = cs.init;
                for (int b = 0; b < 3; ++b) acc = cs.step(acc, X(a, b, c));
                m.push_back(float(cs.finish(acc)));
            }
        for (int b = 0; b < 3; ++b) {
            double acc = cs.init;
            for (int a = 0; a < 2; ++a)
                for (int c = 0; c < 4; ++c) acc = cs.step(acc, X(a, b, c));
            e.push_back(float(cs.finish(acc)));
        }
        SCOPED_TRACE(cs.op);
        expectNear(outputFloats(*out, "m"), m, 2e-5f);
        expectNear(outputFloats(*out, "e"), e, 2e-5f);
    }
}

TEST(MLOpFamilies, SortingNormalizationAndPooling) {
    std::vector<float> xv = {3, 1, 2, 1, 5, 0, 2, 2};  // [2, 4], ties
    std::string body =
        "        tensor<int32, [2, 4]> up = argsort(x = x, axis = int32(-1), ascending = bool(true))[name = string(\"up\")];\n"
        "        tensor<int32, [2, 4]> down = argsort(x = x, axis = int32(1))[name = string(\"down\")];\n"
        "        tensor<int32, [2, 4]> cols = argsort(x = x, axis = int32(0), ascending = bool(true))[name = string(\"cols\")];\n";
    auto out = runX({2, 4}, xv, body, "up, down, cols");
    expectNear(outputFloats(*out, "up"), {1, 3, 2, 0, 1, 2, 3, 0});
    expectNear(outputFloats(*out, "down"), {0, 2, 1, 3, 0, 2, 3, 1});
    expectNear(outputFloats(*out, "cols"), {0, 1, 0, 0, 1, 0, 1, 1});

    // l2_norm over the default axes (all but the first), over non-adjacent axes; l2_pool 2x2.
    auto yv = randomValues(2 * 3 * 4, 93);
    auto Y = [&](int a, int b, int c) { return double(yv[size_t((a * 3 + b) * 4 + c)]); };
    std::string body2 =
        "        tensor<fp32, [2, 3, 4]> n = l2_norm(x = x, epsilon = fp32(1e-6))[name = string(\"n\")];\n"
        "        tensor<fp32, [2, 3, 4]> nn = l2_norm(x = x, axes = tensor<int32, [2]>([0, 2]), epsilon = fp32(1e-6))[name = string(\"nn\")];\n"
        "        tensor<fp32, [1, 2, 3, 4]> x4 = expand_dims(x = x, axes = tensor<int32, [1]>([0]))[name = string(\"x4\")];\n"
        "        tensor<fp32, [1, 2, 1, 2]> lp = l2_pool(x = x4, kernel_sizes = tensor<int32, [2]>([2, 2]), strides = tensor<int32, [2]>([2, 2]), pad_type = string(\"valid\"), pad = tensor<int32, [4]>([0, 0, 0, 0]), ceil_mode = bool(false))[name = string(\"lp\")];\n";
    auto out2 = runX({2, 3, 4}, yv, body2, "n, nn, lp");
    std::vector<float> n(24), nn(24), lp;
    for (int a = 0; a < 2; ++a) {
        double s = 0;
        for (int b = 0; b < 3; ++b)
            for (int c = 0; c < 4; ++c) s += Y(a, b, c) * Y(a, b, c);
        for (int b = 0; b < 3; ++b)
            for (int c = 0; c < 4; ++c) n[size_t((a * 3 + b) * 4 + c)] = float(Y(a, b, c) / std::sqrt(s));
    }
    for (int b = 0; b < 3; ++b) {
        double s = 0;
        for (int a = 0; a < 2; ++a)
            for (int c = 0; c < 4; ++c) s += Y(a, b, c) * Y(a, b, c);
        for (int a = 0; a < 2; ++a)
            for (int c = 0; c < 4; ++c) nn[size_t((a * 3 + b) * 4 + c)] = float(Y(a, b, c) / std::sqrt(s));
    }
    for (int a = 0; a < 2; ++a)
        for (int pw = 0; pw < 2; ++pw) {
            double s = 0;
            for (int b = 0; b < 2; ++b)
                for (int c = 2 * pw; c < 2 * pw + 2; ++c) s += Y(a, b, c) * Y(a, b, c);
            lp.push_back(float(std::sqrt(s)));
        }
    expectNear(outputFloats(*out2, "n"), n, 2e-5f);
    expectNear(outputFloats(*out2, "nn"), nn, 2e-5f);
    expectNear(outputFloats(*out2, "lp"), lp, 2e-5f);
}

TEST(MLOpFamilies, DataMovement) {
    std::vector<float> xv(12);
    std::iota(xv.begin(), xv.end(), 1.0f);  // [3, 4]
    auto X = [&](int r, int c) { return xv[size_t(r * 4 + c)]; };
    std::string body =
        "        tensor<fp32, [3, 8]> ps = pad(x = x, pad = tensor<int32, [2]>([2, 2]), mode = string(\"symmetric\"))[name = string(\"ps\")];\n"
        "        tensor<fp32, [3, 1, 4]> x3 = expand_dims(x = x, axes = tensor<int32, [1]>([1]))[name = string(\"x3\")];\n"
        "        tensor<fp32, [3, 4]> f2 = flatten2d(x = x3, axis = int32(1))[name = string(\"f2\")];\n"
        "        tensor<fp32, [3, 4]> rv = reverse(x = x, axes = tensor<int32, [1]>([-1]))[name = string(\"rv\")];\n"
        "        tensor<fp32, [3, 4]> ra = reverse(x = x)[name = string(\"ra\")];\n"
        "        tensor<fp32, [3, 4]> sn = scatter_nd(data = x, indices = tensor<int32, [2, 2]>([[0, 1], [2, 3]]), updates = tensor<fp32, [2]>([10, 20]), mode = string(\"add\"))[name = string(\"sn\")];\n"
        "        tensor<fp32, [3, 4]> su = scatter_nd(data = x, indices = tensor<int32, [1, 1]>([[1]]), updates = tensor<fp32, [1, 4]>([[0, 0, 0, 0]]), mode = string(\"update\"))[name = string(\"su\")];\n"
        "        tensor<int32, [3, 4]> fl = fill_like(ref_tensor = x, value = int32(7))[name = string(\"fl\")];\n"
        "        tensor<fp32, [3, 4]> odd = mod(x = x, y = fp32(3))[name = string(\"odd\")];\n"
        "        tensor<int32, [8, 2]> nz = non_zero(x = odd)[name = string(\"nz\")];\n"
        "        tensor<fp32, [3, 4]> rs = reverse_sequence(x = x, lengths = tensor<int32, [3]>([0, 2, 4]), seq_axis = int32(1), batch_axis = int32(0))[name = string(\"rs\")];\n"
        "        tensor<fp32, [1, 3, 1, 4]> rl = reshape_like(x = x, ref_tensors = (x3, x3), begins = tensor<int32, [2]>([1, 0]), ends = tensor<int32, [2]>([2, 0]), end_masks = tensor<bool, [2]>([false, true]))[name = string(\"rl\")];\n";
    auto out = runX({3, 4}, xv, body, "ps, f2, rv, ra, sn, su, fl, nz, rs, rl");
    std::vector<float> ps, rv, ra, nz, rs;
    for (int r = 0; r < 3; ++r) {
        for (int c : {1, 0, 0, 1, 2, 3, 3, 2}) ps.push_back(X(r, c));
        for (int c = 3; c >= 0; --c) rv.push_back(X(r, c));
        int len = r == 0 ? 0 : r == 1 ? 2 : 4;
        for (int c = 0; c < 4; ++c) rs.push_back(c < len ? X(r, len - 1 - c) : X(r, c));
    }
    for (int k = 11; k >= 0; --k) ra.push_back(xv[size_t(k)]);
    for (int k = 0; k < 12; ++k)
        if (int(xv[size_t(k)]) % 3) nz.insert(nz.end(), {float(k / 4), float(k % 4)});
    std::vector<float> sn = xv, su = xv;
    sn[1] += 10;
    sn[11] += 20;
    std::fill(su.begin() + 4, su.begin() + 8, 0.0f);
    expectNear(outputFloats(*out, "ps"), ps);
    expectNear(outputFloats(*out, "f2"), xv);
    expectNear(outputFloats(*out, "rv"), rv);
    expectNear(outputFloats(*out, "ra"), ra);
    expectNear(outputFloats(*out, "sn"), sn);
    expectNear(outputFloats(*out, "su"), su);
    expectNear(outputFloats(*out, "fl"), std::vector<float>(12, 7));
    expectNear(outputFloats(*out, "nz"), nz);
    expectNear(outputFloats(*out, "rs"), rs);
    // Dimension 1 of x3, then all of x3's dimensions.
    EXPECT_EQ(out->multiArray("rl")->shape(), (std::vector<int64_t>{1, 3, 1, 4}));
    expectNear(outputFloats(*out, "rl"), xv);
}


TEST(MLOpFamilies, QuantizeAndDequantize) {
    std::vector<float> xv = {-1.3f, 0.26f, 5.0f, -300.0f, 0.75f, 1.25f};  // [2, 3]
    std::string body =
        "        tensor<int8, [2, 3]> q = quantize(input = x, zero_point = int8(3), scale = fp32(0.5), output_dtype = string(\"int8\"))[name = string(\"q\")];\n"
        "        tensor<uint8, [2, 3]> u = quantize(input = x, zero_point = tensor<uint8, [2]>([0, 128]), scale = tensor<fp32, [2]>([0.1, 2]), axis = int32(0), output_dtype = string(\"uint8\"))[name = string(\"u\")];\n"
        "        tensor<fp32, [2, 3]> d = dequantize(input = u, zero_point = tensor<uint8, [2]>([0, 128]), scale = tensor<fp32, [2]>([0.1, 2]), axis = int32(0))[name = string(\"d\")];\n";
    auto out = runX({2, 3}, xv, body, "q, u, d");
    std::vector<float> q, u, d;
    for (size_t k = 0; k < xv.size(); ++k) {
        q.push_back(float(std::clamp(std::nearbyint(xv[k] / 0.5 + 3), -128.0, 127.0)));
        double s = k < 3 ? 0.1 : 2, z = k < 3 ? 0 : 128;
        u.push_back(float(std::clamp(std::nearbyint(xv[k] / s + z), 0.0, 255.0)));
        d.push_back(float((u.back() - z) * s));
    }
    expectNear(outputFloats(*out, "q"), q);
    expectNear(outputFloats(*out, "u"), u);
    expectNear(outputFloats(*out, "d"), d, 1e-5f);
}

}  // namespace
}  // namespace quill::ml::test
