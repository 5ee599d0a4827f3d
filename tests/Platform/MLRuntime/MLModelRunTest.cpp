// Pieces working together: a conformer-style block, a recurrent step carried across predictions, a
// stateful key/value cache, output backings, batches, threads and flexible shapes.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "MLTestUtil.hpp"

namespace quill::ml::test {
namespace {

using W = MLProgramWriter;
using Mat = std::vector<float>;  // row-major

Mat layerNorm(const Mat& x, int rows, int d, const Mat& g, const Mat& b) {
    Mat y(x.size());
    for (int r = 0; r < rows; ++r) {
        double m = 0, v = 0;
        for (int k = 0; k < d; ++k) m += x[size_t(r * d + k)];
        m /= d;
        for (int k = 0; k < d; ++k) v += (x[size_t(r * d + k)] - m) * (x[size_t(r * d + k)] - m);
        v /= d;
        for (int k = 0; k < d; ++k) y[size_t(r * d + k)] = float((x[size_t(r * d + k)] - m) / std::sqrt(v + 1e-5) * g[size_t(k)] + b[size_t(k)]);
    }
    return y;
}

// x [rows, in] * W^T (W [out, in]) + b
Mat linear(const Mat& x, int rows, int in, const Mat& w, const Mat& b, int out) {
    Mat y(size_t(rows * out));
    for (int r = 0; r < rows; ++r)
        for (int o = 0; o < out; ++o) {
            double s = b.empty() ? 0 : b[size_t(o)];
            for (int i = 0; i < in; ++i) s += double(x[size_t(r * in + i)]) * w[size_t(o * in + i)];
            y[size_t(r * out + o)] = float(s);
        }
    return y;
}

float silu(float v) { return float(v / (1 + std::exp(-double(v)))); }
float sigm(float v) { return float(1 / (1 + std::exp(-double(v)))); }

TEST(MLModelRun, ConformerStyleBlockMatchesReference) {
    const int T = 6, D = 4, F = 8, K = 3;
    ModelBench bench;
    auto& w = bench.writer;
    auto g1 = randomValues(D, 40, 0.5f, 1.5f), b1 = randomValues(D, 41), w1 = randomValues(F * D, 42), c1 = randomValues(F, 43),
         w2 = randomValues(D * F, 44), c2 = randomValues(D, 45), wq = randomValues(D * D, 46), wk = randomValues(D * D, 47),
         wv = randomValues(D * D, 48), wo = randomValues(D * D, 49), pw1 = randomValues(2 * D * D, 50), dw = randomValues(D * K, 51),
         bnm = randomValues(D, 52), bnv = randomValues(D, 53, 0.5f, 2.0f), pw2 = randomValues(D * D, 54), x = randomValues(T * D, 55);
    std::string body =
        w.constBlob("g1", "fp32", {D}, g1) + w.constBlob("b1", "fp32", {D}, b1) + w.constBlob("w1", "fp16", {F, D}, w1) +
        w.constBlob("c1", "fp32", {F}, c1) + w.constBlob("w2", "fp16", {D, F}, w2) + w.constBlob("c2", "fp32", {D}, c2) +
        w.constBlob("wq", "fp32", {D, D}, wq) + w.constBlob("wk", "fp32", {D, D}, wk) + w.constBlob("wv", "fp32", {D, D}, wv) +
        w.constBlob("wo", "fp32", {D, D}, wo) + w.constBlob("pw1", "fp32", {2 * D, D, 1}, pw1) + w.constBlob("dw", "fp32", {D, 1, K}, dw) +
        w.constBlob("bnm", "fp32", {D}, bnm) + w.constBlob("bnv", "fp32", {D}, bnv) + w.constBlob("pw2", "fp32", {D, D, 1}, pw2) +
        W::constInline("lax", "int32", {1}, {-1}) + W::constScalar("half", "fp32", 0.5) +
        // Feed-forward half step.
        "        tensor<fp32, [1, 6, 4]> n1 = layer_norm(x = x, axes = lax, gamma = g1, beta = b1, epsilon = fp32(1e-5))[name = string(\"n1\")];\n"
        "        tensor<fp32, [1, 6, 8]> f1 = linear(x = n1, weight = w1, bias = c1)[name = string(\"f1\")];\n"
        "        tensor<fp32, [1, 6, 8]> f2 = silu(x = f1)[name = string(\"f2\")];\n"
        "        tensor<fp32, [1, 6, 4]> f3 = linear(x = f2, weight = w2, bias = c2)[name = string(\"f3\")];\n"
        "        tensor<fp32, [1, 6, 4]> f4 = mul(x = f3, y = half)[name = string(\"f4\")];\n"
        "        tensor<fp32, [1, 6, 4]> r1 = add(x = x, y = f4)[name = string(\"r1\")];\n"
        // Self-attention, one head.
        "        tensor<fp32, [1, 6, 4]> q = linear(x = r1, weight = wq)[name = string(\"q\")];\n"
        "        tensor<fp32, [1, 6, 4]> k = linear(x = r1, weight = wk)[name = string(\"k\")];\n"
        "        tensor<fp32, [1, 6, 4]> v = linear(x = r1, weight = wv)[name = string(\"v\")];\n"
        "        tensor<fp32, [1, 6, 6]> s = matmul(x = q, y = k, transpose_x = bool(false), transpose_y = bool(true))[name = string(\"s\")];\n"
        "        tensor<fp32, [1, 6, 6]> ss = mul(x = s, y = half)[name = string(\"ss\")];\n"
        "        tensor<fp32, [1, 6, 6]> p = softmax(x = ss, axis = int32(-1))[name = string(\"p\")];\n"
        "        tensor<fp32, [1, 6, 4]> a = matmul(x = p, y = v)[name = string(\"a\")];\n"
        "        tensor<fp32, [1, 6, 4]> ao = linear(x = a, weight = wo)[name = string(\"ao\")];\n"
        "        tensor<fp32, [1, 6, 4]> r2 = add(x = r1, y = ao)[name = string(\"r2\")];\n"
        // Convolution module: pointwise, GLU, depthwise, batch norm, silu, pointwise.
        "        tensor<fp32, [1, 4, 6]> ct = transpose(x = r2, perm = tensor<int32, [3]>([0, 2, 1]))[name = string(\"ct\")];\n"
        "        tensor<fp32, [1, 8, 6]> c1o = conv(x = ct, weight = pw1, strides = tensor<int32, [1]>([1]), pad_type = string(\"valid\"), dilations = tensor<int32, [1]>([1]), groups = int32(1))[name = string(\"c1o\")];\n"
        "        (tensor<fp32, [1, 4, 6]> ga, tensor<fp32, [1, 4, 6]> gb) = split(x = c1o, num_splits = int32(2), axis = int32(1))[name = string(\"glu\")];\n"
        "        tensor<fp32, [1, 4, 6]> gs = sigmoid(x = gb)[name = string(\"gs\")];\n"
        "        tensor<fp32, [1, 4, 6]> gl = mul(x = ga, y = gs)[name = string(\"gl\")];\n"
        "        tensor<fp32, [1, 4, 6]> dwo = conv(x = gl, weight = dw, strides = tensor<int32, [1]>([1]), pad_type = string(\"custom\"), pad = tensor<int32, [2]>([1, 1]), dilations = tensor<int32, [1]>([1]), groups = int32(4))[name = string(\"dwo\")];\n"
        "        tensor<fp32, [1, 4, 6]> bn = batch_norm(x = dwo, mean = bnm, variance = bnv, epsilon = fp32(1e-5))[name = string(\"bn\")];\n"
        "        tensor<fp32, [1, 4, 6]> bs = silu(x = bn)[name = string(\"bs\")];\n"
        "        tensor<fp32, [1, 4, 6]> c2o = conv(x = bs, weight = pw2, pad_type = string(\"valid\"), groups = int32(1))[name = string(\"c2o\")];\n"
        "        tensor<fp32, [1, 6, 4]> cb = transpose(x = c2o, perm = tensor<int32, [3]>([0, 2, 1]))[name = string(\"cb\")];\n"
        "        tensor<fp32, [1, 6, 4]> r3 = add(x = r2, y = cb)[name = string(\"r3\")];\n"
        "        tensor<fp32, [1, 6, 4]> out = layer_norm(x = r3, axes = lax, gamma = g1, beta = b1, epsilon = fp32(1e-5))[name = string(\"out\")];\n";
    auto model = bench.load(W::program("tensor<fp32, [1, 6, 4]> x", body, "out"));
    auto got = outputFloats(*model->prediction(MLDictionaryFeatureProvider{{"x", arr({1, T, D}, x)}}), "out");

    auto h1 = MLMultiArray::fromFloats(w1, {F, D}, MLMultiArrayDataType::float16)->toFloats();
    auto h2 = MLMultiArray::fromFloats(w2, {D, F}, MLMultiArrayDataType::float16)->toFloats();
    Mat n1 = layerNorm(x, T, D, g1, b1);
    Mat f = linear(n1, T, D, h1, c1, F);
    for (auto& v : f) v = silu(v);
    Mat f3 = linear(f, T, F, h2, c2, D);
    Mat r1(x);
    for (size_t i = 0; i < r1.size(); ++i) r1[i] += 0.5f * f3[i];
    Mat q = linear(r1, T, D, wq, {}, D), k = linear(r1, T, D, wk, {}, D), v = linear(r1, T, D, wv, {}, D), att(size_t(T * D), 0);
    for (int i = 0; i < T; ++i) {
        std::vector<double> e(T);
        double sum = 0;
        for (int j = 0; j < T; ++j) {
            double s = 0;
            for (int d = 0; d < D; ++d) s += double(q[size_t(i * D + d)]) * k[size_t(j * D + d)];
            e[size_t(j)] = std::exp(0.5 * s);
            sum += e[size_t(j)];
        }
        for (int d = 0; d < D; ++d) {
            double acc = 0;
            for (int j = 0; j < T; ++j) acc += e[size_t(j)] / sum * v[size_t(j * D + d)];
            att[size_t(i * D + d)] = float(acc);
        }
    }
    Mat ao = linear(att, T, D, wo, {}, D), r2(r1);
    for (size_t i = 0; i < r2.size(); ++i) r2[i] += ao[i];
    Mat pw = linear(r2, T, D, pw1, {}, 2 * D);  // [T, 2D]: pointwise conv over time
    Mat gl(size_t(T * D));
    for (int t = 0; t < T; ++t)
        for (int c = 0; c < D; ++c) gl[size_t(t * D + c)] = pw[size_t(t * 2 * D + c)] * sigm(pw[size_t(t * 2 * D + D + c)]);
    Mat bs(size_t(T * D));
    for (int t = 0; t < T; ++t)
        for (int c = 0; c < D; ++c) {
            double s = 0;
            for (int j = 0; j < K; ++j) {
                int tt = t - 1 + j;
                if (tt >= 0 && tt < T) s += double(dw[size_t(c * K + j)]) * gl[size_t(tt * D + c)];
            }
            float bn = float((s - bnm[size_t(c)]) / std::sqrt(double(bnv[size_t(c)]) + 1e-5));
            bs[size_t(t * D + c)] = silu(bn);
        }
    Mat cb = linear(bs, T, D, pw2, {}, D), r3(r2);
    for (size_t i = 0; i < r3.size(); ++i) r3[i] += cb[i];
    expectNear(got, layerNorm(r3, T, D, g1, b1), 2e-4f);
}

// A prediction-network step: embedding lookup, one LSTM step, projection; the states go out and come back.
TEST(MLModelRun, LstmStepCarriedOverTwoPredictions) {
    const int V = 5, E = 3, H = 4;
    ModelBench bench;
    auto& w = bench.writer;
    auto emb = randomValues(V * E, 60), wih = randomValues(4 * H * E, 61), whh = randomValues(4 * H * H, 62), b = randomValues(4 * H, 63),
         proj = randomValues(2 * H, 64);
    std::string body =
        w.constBlob("emb", "fp16", {V, E}, emb) + w.constBlob("wih", "fp32", {4 * H, E}, wih) + w.constBlob("whh", "fp32", {4 * H, H}, whh) +
        w.constBlob("b", "fp32", {4 * H}, b) + w.constBlob("proj", "fp32", {2, H}, proj) +
        "        tensor<fp32, [1, 3]> e = gather(x = emb, indices = token, axis = int32(0))[name = string(\"e\")];\n"
        "        tensor<fp32, [1, 1, 3]> e3 = expand_dims(x = e, axes = tensor<int32, [1]>([0]))[name = string(\"e3\")];\n"
        "        (tensor<fp32, [1, 1, 4]> o, tensor<fp32, [1, 4]> h_out, tensor<fp32, [1, 4]> c_out) = lstm(x = e3, initial_h = h_in, initial_c = c_in, weight_ih = wih, weight_hh = whh, bias = b, direction = string(\"forward\"), output_sequence = bool(true), recurrent_activation = string(\"sigmoid\"), cell_activation = string(\"tanh\"), activation = string(\"tanh\"))[name = string(\"l\")];\n"
        "        tensor<fp32, [1, 1, 2]> logits = linear(x = o, weight = proj)[name = string(\"logits\")];\n";
    auto model = bench.load(W::program("tensor<int32, [1]> token, tensor<fp32, [1, 4]> h_in, tensor<fp32, [1, 4]> c_in", body, "logits, h_out, c_out"));
    auto hemb = MLMultiArray::fromFloats(emb, {V, E}, MLMultiArrayDataType::float16)->toFloats();
    std::vector<float> h(H, 0), c(H, 0);
    auto hIn = arr({1, H}, h), cIn = arr({1, H}, c);
    for (int token : {3, 1}) {
        auto out = model->prediction(MLDictionaryFeatureProvider{
            {"token", arr({1}, {float(token)}, MLMultiArrayDataType::int32)}, {"h_in", hIn}, {"c_in", cIn}});
        // Reference step.
        const float* x = hemb.data() + token * E;
        std::vector<double> g(4 * H);
        for (int r = 0; r < 4 * H; ++r) {
            double s = b[size_t(r)];
            for (int i = 0; i < E; ++i) s += double(wih[size_t(r * E + i)]) * x[i];
            for (int k = 0; k < H; ++k) s += double(whh[size_t(r * H + k)]) * h[size_t(k)];
            g[size_t(r)] = s;
        }
        for (int k = 0; k < H; ++k) {
            double cn = sigm(float(g[size_t(H + k)])) * c[size_t(k)] + sigm(float(g[size_t(k)])) * std::tanh(g[size_t(3 * H + k)]);
            c[size_t(k)] = float(cn);
            h[size_t(k)] = float(sigm(float(g[size_t(2 * H + k)])) * std::tanh(cn));
        }
        expectNear(outputFloats(*out, "h_out"), h, 2e-5f);
        expectNear(outputFloats(*out, "c_out"), c, 2e-5f);
        expectNear(outputFloats(*out, "logits"), linear(h, 1, H, proj, {}, 2), 2e-5f);
        hIn = out->multiArray("h_out");
        cIn = out->multiArray("c_out");
    }
}

// A decoder step with a key/value cache kept in model state: the step writes its key and value at the
// given position and attends over the positions written so far.
class KvCacheModel : public ::testing::Test {
protected:
    static constexpr int D = 4, S = 4;
    ModelBench bench;
    std::vector<float> wk = randomValues(D * D, 70), wv = randomValues(D * D, 71);
    MLModelPtr model;

    void SetUp() override {
        auto& w = bench.writer;
        std::string body =
            w.constBlob("wk", "fp32", {D, D}, wk) + w.constBlob("wv", "fp32", {D, D}, wv) +
            "        tensor<fp32, [1, 4, 4]> kc = read_state(input = k_cache)[name = string(\"kc\")];\n"
            "        tensor<fp32, [1, 4, 4]> vc = read_state(input = v_cache)[name = string(\"vc\")];\n"
            "        tensor<fp32, [1, 1, 4]> kn = linear(x = x, weight = wk)[name = string(\"kn\")];\n"
            "        tensor<fp32, [1, 1, 4]> vn = linear(x = x, weight = wv)[name = string(\"vn\")];\n"
            "        tensor<int32, [1]> pos1 = add(x = pos, y = int32(1))[name = string(\"pos1\")];\n"
            "        tensor<int32, [3]> bg = concat(values = (tensor<int32, [1]>([0]), pos, tensor<int32, [1]>([0])), axis = int32(0))[name = string(\"bg\")];\n"
            "        tensor<int32, [3]> en = concat(values = (tensor<int32, [1]>([1]), pos1, tensor<int32, [1]>([4])), axis = int32(0))[name = string(\"en\")];\n"
            "        tensor<fp32, [1, 4, 4]> ku = slice_update(x = kc, update = kn, begin = bg, end = en)[name = string(\"ku\")];\n"
            "        tensor<fp32, [1, 4, 4]> vu = slice_update(x = vc, update = vn, begin = bg, end = en)[name = string(\"vu\")];\n"
            "        tensor<fp32, [1, 4, 4]> kw = coreml_update_state(state = k_cache, value = ku)[name = string(\"kw\")];\n"
            "        tensor<fp32, [1, 4, 4]> vw = coreml_update_state(state = v_cache, value = vu)[name = string(\"vw\")];\n"
            "        tensor<int32, [4]> idx = range_1d(end = int32(4), start = int32(0), step = int32(1))[name = string(\"idx\")];\n"
            "        tensor<bool, [4]> vis = less_equal(x = idx, y = pos)[name = string(\"vis\")];\n"
            "        tensor<bool, [1, 4]> mask = expand_dims(x = vis, axes = tensor<int32, [1]>([0]))[name = string(\"mask\")];\n"
            "        tensor<fp32, [1, 1, 4]> y = scaled_dot_product_attention(query = x, key = kw, value = vw, attn_mask = mask)[name = string(\"y\")];\n";
        model = bench.load(W::program("tensor<fp32, [1, 1, 4]> x, tensor<int32, [1]> pos, state<tensor<fp32, [1, 4, 4]>> k_cache, "
                                      "state<tensor<fp32, [1, 4, 4]>> v_cache",
                                      body, "y"));
    }

    std::vector<float> step(MLState& state, const std::vector<float>& x, int pos) {
        auto out = model->prediction(MLDictionaryFeatureProvider{{"x", arr({1, 1, D}, x)}, {"pos", arr({1}, {float(pos)}, MLMultiArrayDataType::int32)}},
                                     state);
        return outputFloats(*out, "y");
    }

    // Reference: caches as plain matrices.
    struct Ref {
        std::vector<float> k = std::vector<float>(S * D, 0), v = std::vector<float>(S * D, 0);
    };
    std::vector<float> refStep(Ref& r, const std::vector<float>& x, int pos) {
        auto kn = linear(x, 1, D, wk, {}, D), vn = linear(x, 1, D, wv, {}, D);
        std::copy(kn.begin(), kn.end(), r.k.begin() + pos * D);
        std::copy(vn.begin(), vn.end(), r.v.begin() + pos * D);
        std::vector<double> e;
        double sum = 0;
        for (int j = 0; j <= pos; ++j) {
            double s = 0;
            for (int d = 0; d < D; ++d) s += double(x[size_t(d)]) * r.k[size_t(j * D + d)];
            e.push_back(std::exp(s / 2.0));
            sum += e.back();
        }
        std::vector<float> y(D);
        for (int d = 0; d < D; ++d) {
            double acc = 0;
            for (int j = 0; j <= pos; ++j) acc += e[size_t(j)] / sum * r.v[size_t(j * D + d)];
            y[size_t(d)] = float(acc);
        }
        return y;
    }
};

TEST_F(KvCacheModel, CachepersistsAcrossPredictions) {
    ASSERT_TRUE(model->isStateful());
    EXPECT_THROW(model->prediction(MLDictionaryFeatureProvider{}), MLModelError);
    auto state = model->makeState();
    EXPECT_EQ(state->names(), (std::vector<std::string>{"k_cache", "v_cache"}));
    Ref ref;
    for (int pos = 0; pos < 3; ++pos) {
        auto x = randomValues(D, uint32_t(80 + pos));
        expectNear(step(*state, x, pos), refStep(ref, x, pos), 2e-5f);
    }
    expectNear(state->read("k_cache")->toFloats(), ref.k, 2e-5f);
    EXPECT_EQ(model->modelDescription().states.size(), 2u);
}

TEST_F(KvCacheModel, StateCopyResetReadWrite) {
    auto state = model->makeState();
    Ref ref;
    auto x0 = randomValues(D, 90), x1 = randomValues(D, 91), x2 = randomValues(D, 92);
    step(*state, x0, 0);
    refStep(ref, x0, 0);
    auto copy = state->copy();
    Ref refCopy = ref;
    // Diverge: the copy and the original see different steps.
    expectNear(step(*state, x1, 1), refStep(ref, x1, 1), 2e-5f);
    expectNear(step(*copy, x2, 1), refStep(refCopy, x2, 1), 2e-5f);
    expectNear(state->read("v_cache")->toFloats(), ref.v, 2e-5f);
    expectNear(copy->read("v_cache")->toFloats(), refCopy.v, 2e-5f);
    // Host writes by name.
    std::vector<float> k(S * D, 0.25f);
    state->write("k_cache", *arr({1, S, D}, k));
    ref.k = k;
    expectNear(step(*state, x2, 2), refStep(ref, x2, 2), 2e-5f);
    EXPECT_THROW(state->write("k_cache", *arr({1, 2, D}, std::vector<float>(2 * D))), MLModelError);
    EXPECT_THROW(state->read("nope"), MLModelError);
    state->reset();
    expectNear(state->read("k_cache")->toFloats(), std::vector<float>(S * D, 0));
    // A state made by another model is refused.
    ModelBench other;
    auto otherModel = other.load(W::program("tensor<fp32, [1, 1, 4]> x, tensor<int32, [1]> pos, state<tensor<fp32, [1, 4, 4]>> k_cache",
                                            "        tensor<fp32, [1, 4, 4]> kc = read_state(input = k_cache)[name = string(\"kc\")];\n",
                                            "kc"));
    EXPECT_THROW(otherModel->prediction(MLDictionaryFeatureProvider{}, *state), MLModelError);
}

// ---- output backings, batches, threads, flexible shapes ----

std::string scaleBody() {
    return "        tensor<fp32, [2, 3]> y = mul(x = x, y = fp32(2))[name = string(\"y\")];\n"
           "        tensor<fp16, [2, 3]> h = cast(x = y, dtype = string(\"fp16\"))[name = string(\"h\")];\n";
}

TEST(MLModelRun, OutputBackingsThroughStridesAndMismatch) {
    ModelBench bench;
    auto model = bench.load(W::program("tensor<fp32, [2, 3]> x", scaleBody(), "y, h"));
    auto y = std::make_shared<MLMultiArray>(std::vector<int64_t>{2, 3}, MLMultiArrayDataType::float32);
    auto h = std::make_shared<MLMultiArray>(std::vector<int64_t>{2, 3}, MLMultiArrayDataType::float16, std::vector<int64_t>{16, 1});
    MLPredictionOptions options;
    options.outputBackings = {{"y", y}, {"h", h}};
    auto out = model->prediction(MLDictionaryFeatureProvider{{"x", arr({2, 3}, {1, 2, 3, 4, 5, 6})}}, options);
    EXPECT_EQ(out->multiArray("y"), y);
    EXPECT_EQ(out->multiArray("h"), h);
    expectNear(y->toFloats(), {2, 4, 6, 8, 10, 12});
    expectNear(h->toFloats(), {2, 4, 6, 8, 10, 12});
    EXPECT_EQ(h->data<uint16_t>()[16], 0x4800);  // 8.0 at row 1 through the padded stride
    options.outputBackings = {{"y", std::make_shared<MLMultiArray>(std::vector<int64_t>{3, 2}, MLMultiArrayDataType::float32)}};
    try {
        model->prediction(MLDictionaryFeatureProvider{{"x", arr({2, 3}, {1, 2, 3, 4, 5, 6})}}, options);
        FAIL();
    } catch (const MLModelError& e) {
        EXPECT_EQ(e.code(), MLErrorCode::outputBackingMismatch);
        EXPECT_NE(std::string(e.what()).find("'y'"), std::string::npos);
    }
}

TEST(MLModelRun, Float16PaddedInputIsReadThroughStrides) {
    ModelBench bench;
    auto model = bench.load(W::program("tensor<fp16, [2, 3]> x", "        tensor<fp16, [2, 3]> y = mul(x = x, y = fp16(2))[name = string(\"y\")];\n", "y"));
    MLMultiArray in({2, 3}, MLMultiArrayDataType::float16, {16, 1});
    std::vector<float> v = {1, 2, 3, 4, 5, 6};
    in.writeFloats(v.data());
    auto out = model->prediction(MLDictionaryFeatureProvider{{"x", std::make_shared<MLMultiArray>(in)}});
    EXPECT_EQ(out->multiArray("y")->dataType(), MLMultiArrayDataType::float16);
    expectNear(outputFloats(*out, "y"), {2, 4, 6, 8, 10, 12});
}

TEST(MLModelRun, BatchPredictionsAndConcurrentCallsOnOneModel) {
    ModelBench bench;
    auto model = bench.load(W::program("tensor<fp32, [2, 3]> x", scaleBody(), "y, h"));
    MLArrayBatchProvider batch;
    for (int i = 0; i < 3; ++i) {
        batch.add(std::make_shared<MLDictionaryFeatureProvider>(MLDictionaryFeatureProvider{{"x", arr({2, 3}, std::vector<float>(6, float(i)))}}));
    }
    auto results = model->predictions(batch);
    ASSERT_EQ(results.size(), 3u);
    for (int i = 0; i < 3; ++i) expectNear(outputFloats(*results[size_t(i)], "y"), std::vector<float>(6, 2.0f * float(i)));

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                float v = float(t * 1000 + i);
                auto out = model->prediction(MLDictionaryFeatureProvider{{"x", arr({2, 3}, std::vector<float>(6, v))}});
                for (float got : out->multiArray("y")->toFloats())
                    if (got != 2 * v) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(MLModelRun, FlexibleShapesEnumeratedAndRanged) {
    const std::string body = "        tensor<fp32, [1, 2, ?]> y = relu(x = x)[name = string(\"y\")];\n";
    {
        ModelBench bench;
        bench.writer.setMetadata(nlohmann::json::array({{{"inputSchema", nlohmann::json::array({{{"name", "x"},
                                                                                                  {"shape", "[1, 2, 3]"},
                                                                                                  {"enumeratedShapes", "[[1, 2, 3], [1, 2, 5]]"}}})}}}));
        auto model = bench.load(W::program("tensor<fp32, [1, 2, ?]> x", body, "y"));
        EXPECT_EQ(model->modelDescription().inputs[0].multiArrayConstraint->constraintType, MLMultiArrayShapeConstraintType::enumerated);
        auto out = model->prediction(MLDictionaryFeatureProvider{{"x", arr({1, 2, 5}, {1, -1, 2, -2, 3, -3, 4, -4, 5, -5})}});
        expectNear(outputFloats(*out, "y"), {1, 0, 2, 0, 3, 0, 4, 0, 5, 0});
        EXPECT_EQ(out->multiArray("y")->shape(), (std::vector<int64_t>{1, 2, 5}));
        try {
            model->prediction(MLDictionaryFeatureProvider{{"x", arr({1, 2, 4}, std::vector<float>(8))}});
            FAIL();
        } catch (const MLModelError& e) {
            EXPECT_EQ(e.code(), MLErrorCode::shapeMismatch);
        }
    }
    {
        ModelBench bench;
        bench.writer.setMetadata(nlohmann::json::array(
            {{{"inputSchema", nlohmann::json::array({{{"name", "x"}, {"shape", "[1, 2, 1]"}, {"shapeRange", "[[1, 1], [2, 2], [1, 10]]"}}})}}}));
        auto model = bench.load(W::program("tensor<fp32, [1, 2, ?]> x", body, "y"));
        EXPECT_NO_THROW(model->prediction(MLDictionaryFeatureProvider{{"x", arr({1, 2, 7}, std::vector<float>(14))}}));
        EXPECT_THROW(model->prediction(MLDictionaryFeatureProvider{{"x", arr({1, 2, 11}, std::vector<float>(22))}}), MLModelError);
        EXPECT_THROW(model->prediction(MLDictionaryFeatureProvider{{"x", arr({1, 3, 7}, std::vector<float>(21))}}), MLModelError);
    }
}

}  // namespace
}  // namespace quill::ml::test
