// The runtime's compute paths: constant weights packed once and shared by concurrent predictions, the
// thread budget (results must not depend on it), attention in row blocks with heads in parallel, the
// parallel elementwise and normalization loops, and the per-op profile.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <thread>

#include "MLTestUtil.hpp"
#include "Platform/MLRuntime/MLCompute.hpp"
#include "Platform/MLRuntime/detail/Dnnl.hpp"

namespace quill::ml::test {
namespace {

using W = MLProgramWriter;

// Holds the thread count at the budget the test sets, whatever the machine's load (the parallel paths
// must run even on a busy machine), and restores the defaults afterwards.
struct BudgetGuard {
    int saved = computeThreads();
    BudgetGuard() { setLoadAwareThreads(false); }
    ~BudgetGuard() {
        setComputeThreads(saved);
        setLoadAwareThreads(true);
    }
};

std::vector<float> linearRef(const std::vector<float>& x, int rows, int in, const std::vector<float>& w, const std::vector<float>* b, int out) {
    std::vector<float> y(size_t(rows) * out);
    for (int r = 0; r < rows; ++r)
        for (int o = 0; o < out; ++o) {
            double s = b ? (*b)[size_t(o)] : 0.0;
            for (int i = 0; i < in; ++i) s += double(x[size_t(r) * in + i]) * w[size_t(o) * in + i];
            y[size_t(r) * out + o] = float(s);
        }
    return y;
}

void setRowsRange(MLProgramWriter& w, int in, int maxRows) {
    w.setMetadata(nlohmann::json::array({{{"inputSchema", nlohmann::json::array({{{"name", "x"},
                                                                                  {"shape", "[2, " + std::to_string(in) + "]"},
                                                                                  {"shapeRange", "[[1, " + std::to_string(maxRows) + "], [" +
                                                                                                     std::to_string(in) + ", " + std::to_string(in) + "]]"}}})}}}));
}

TEST(MLCompute, ConstantWeightLinearMatchesReferenceForEveryRowCountAndBudget) {
    struct Case {
        int in, out;
        bool bias;
    };
    // Odd sizes: partial vector blocks in both dimensions; one input feature; wider than a cache block.
    const Case cases[] = {{37, 13, true}, {1, 7, true}, {64, 96, false}, {130, 258, true}};
    BudgetGuard guard;
    for (const auto& cs : cases) {
        SCOPED_TRACE("in " + std::to_string(cs.in) + " out " + std::to_string(cs.out));
        ModelBench bench;
        auto wv = randomValues(size_t(cs.out) * cs.in, 1), bv = randomValues(size_t(cs.out), 2);
        setRowsRange(bench.writer, cs.in, 300);
        std::string body = bench.writer.constBlob("w", "fp32", {cs.out, cs.in}, wv) + bench.writer.constBlob("b", "fp32", {cs.out}, bv) +
                           "        tensor<fp32, [?, " + std::to_string(cs.out) + "]> y = linear(x = x, weight = w" +
                           (cs.bias ? ", bias = b" : "") + ")[name = string(\"y\")];\n";
        auto model = bench.load(W::program("tensor<fp32, [?, " + std::to_string(cs.in) + "]> x", body, "y"));
        for (int threads : {1, 3, 8}) {
            setComputeThreads(threads);
            for (int rows : {2, 5, 188, 1, 188}) {
                auto xv = randomValues(size_t(rows) * cs.in, uint32_t(rows + threads));
                auto out = model->prediction(MLDictionaryFeatureProvider{{"x", arr({rows, cs.in}, xv)}});
                expectNear(outputFloats(*out, "y"), linearRef(xv, rows, cs.in, wv, cs.bias ? &bv : nullptr, cs.out));
            }
        }
    }
}

TEST(MLCompute, PackedLinearAppliesActivationsAndPacksItsWeightOnce) {
    const int n = 40, k = 70, m = 33;
    auto w = randomValues(size_t(n) * k, 3), b = randomValues(size_t(n), 4), x = randomValues(size_t(m) * k, 5);
    const auto plain = linearRef(x, m, k, w, &b, n);
    struct Case {
        detail::PostOp op;
        float (*f)(float);
    };
    const Case cases[] = {
        {detail::PostOp::none, [](float v) { return v; }},
        {detail::PostOp::relu, [](float v) { return v > 0 ? v : 0.0f; }},
        {detail::PostOp::silu, [](float v) { return float(v / (1 + std::exp(-double(v)))); }},
        {detail::PostOp::sigmoid, [](float v) { return float(1 / (1 + std::exp(-double(v)))); }},
        {detail::PostOp::tanh, [](float v) { return float(std::tanh(double(v))); }},
    };
    detail::PackedLinear packed(w.data(), n, k);
    for (const auto& cs : cases) {
        std::vector<float> y(size_t(m) * n), want(plain.size());
        for (size_t i = 0; i < plain.size(); ++i) want[i] = cs.f(plain[i]);
        packed.run(x.data(), m, b.data(), y.data(), cs.op);
        expectNear(y, want);
    }
    // Other row counts and thread shares read the packed weight (their kernels may differ).
    BudgetGuard guard;
    for (int threads : {1, 2, 8}) {
        setComputeThreads(threads);
        for (int rows : {2, 17, m}) {
            std::vector<float> y(size_t(rows) * n);
            packed.run(x.data(), rows, b.data(), y.data(), detail::PostOp::none);
            expectNear(y, std::vector<float>(plain.begin(), plain.begin() + long(rows) * n));
        }
    }
    const size_t layouts = packed.packedLayouts();
    EXPECT_GE(layouts, 1u);
    std::vector<float> y(size_t(m) * n);
    for (int i = 0; i < 5; ++i) packed.run(x.data(), m, b.data(), y.data(), detail::PostOp::none);
    EXPECT_EQ(packed.packedLayouts(), layouts) << "the weight was packed again for a call it had served before";
    expectNear(y, plain);
}

TEST(MLCompute, ConcurrentPredictionsShareThePackedWeight) {
    const int in = 48, out = 80;
    ModelBench bench;
    auto wv = randomValues(size_t(out) * in, 6), bv = randomValues(size_t(out), 7);
    setRowsRange(bench.writer, in, 64);
    auto model = bench.load(W::program("tensor<fp32, [?, 48]> x",
                                       bench.writer.constBlob("w", "fp32", {out, in}, wv) + bench.writer.constBlob("b", "fp32", {out}, bv) +
                                           "        tensor<fp32, [?, 80]> h = linear(x = x, weight = w, bias = b)[name = string(\"h\")];\n"
                                           "        tensor<fp32, [?, 80]> y = relu(x = h)[name = string(\"y\")];\n",
                                       "y"));
    BudgetGuard guard;
    setComputeThreads(8);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const int rows = 2 + (t * 7 + i) % 40;
                auto xv = randomValues(size_t(rows) * in, uint32_t(t * 100 + i));
                auto want = linearRef(xv, rows, in, wv, &bv, out);
                auto got = model->prediction(MLDictionaryFeatureProvider{{"x", arr({rows, in}, xv)}})->multiArray("y")->toFloats();
                for (size_t j = 0; j < want.size(); ++j)
                    if (std::fabs(got[j] - std::max(want[j], 0.0f)) > 1e-4f * std::max(1.0f, std::fabs(want[j]))) {
                        ++failures;
                        break;
                    }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(MLCompute, ActivationAfterALinearGivesTheSameValuesFusedOrNot) {
    // The activation folds into the product only when nothing else reads the product; either way the
    // values must be the plain composition. Rows 1 (single-row path) and 6 (packed path).
    const int in = 20, out = 12;
    auto wv = randomValues(size_t(out) * in, 17), bv = randomValues(size_t(out), 18);
    struct Case {
        const char* name;
        std::string body;
        const char* outputs;
    };
    auto linearLine = [&](int rows) {
        return "        tensor<fp32, [" + std::to_string(rows) + ", 12]> h = linear(x = x, weight = w, bias = b)[name = string(\"h\")];\n";
    };
    for (int rows : {1, 6}) {
        const std::string sh = "[" + std::to_string(rows) + ", 12]";
        const Case cases[] = {
            {"only reader", "        tensor<fp32, " + sh + "> s = silu(x = h)[name = string(\"s\")];\n"
                            "        tensor<fp32, " + sh + "> r = relu(x = s)[name = string(\"r\")];\n"
                            "        tensor<fp32, " + sh + "> t = tanh(x = r)[name = string(\"t\")];\n", "s, t"},
            {"product read again", "        tensor<fp32, " + sh + "> r = relu(x = h)[name = string(\"r\")];\n"
                                   "        tensor<fp32, " + sh + "> a = add(x = h, y = r)[name = string(\"a\")];\n", "r, a"},
            {"product is an output", "        tensor<fp32, " + sh + "> g = sigmoid(x = h)[name = string(\"g\")];\n", "h, g"},
        };
        for (const auto& cs : cases) {
            SCOPED_TRACE(std::string(cs.name) + ", rows " + std::to_string(rows));
            ModelBench bench;
            auto model = bench.load(W::program("tensor<fp32, [" + std::to_string(rows) + ", 20]> x",
                                               bench.writer.constBlob("w", "fp32", {out, in}, wv) + bench.writer.constBlob("b", "fp32", {out}, bv) +
                                                   linearLine(rows) + cs.body,
                                               cs.outputs));
            auto xv = randomValues(size_t(rows) * in, uint32_t(19 + rows));
            auto res = model->prediction(MLDictionaryFeatureProvider{{"x", arr({rows, in}, xv)}});
            const auto h = linearRef(xv, rows, in, wv, &bv, out);
            std::map<std::string, std::vector<float>> want;
            for (float v : h) {
                const float silu = float(v / (1 + std::exp(-double(v))));
                const float relu = v > 0 ? v : 0.0f;
                want["h"].push_back(v);
                want["s"].push_back(silu);
                want["t"].push_back(float(std::tanh(double(silu > 0 ? silu : 0.0f))));
                want["r"].push_back(cs.name == std::string("only reader") ? (silu > 0 ? silu : 0.0f) : relu);
                want["a"].push_back(v + relu);
                want["g"].push_back(float(1 / (1 + std::exp(-double(v)))));
            }
            std::string names = cs.outputs;
            for (size_t p = 0; p < names.size();) {
                size_t e = names.find(',', p);
                std::string name = names.substr(p, e == std::string::npos ? std::string::npos : e - p);
                p = e == std::string::npos ? names.size() : e + 2;
                expectNear(outputFloats(*res, name), want[name]);
            }
        }
    }
}

// Reference attention for one head: softmax(q k^T / sqrt(E) + mask) v, with a bool mask's false as -inf
// and a row with every key masked giving zeros.
std::vector<float> attentionRef(const float* q, const float* k, const float* v, const float* mask, bool boolMask, int L, int S, int E) {
    std::vector<float> o(size_t(L) * E, 0.0f);
    for (int i = 0; i < L; ++i) {
        std::vector<double> s(static_cast<size_t>(S));
        double m = -INFINITY;
        for (int j = 0; j < S; ++j) {
            double d = 0;
            for (int e = 0; e < E; ++e) d += double(q[i * E + e]) * k[j * E + e];
            d /= std::sqrt(double(E));
            if (mask) d = boolMask ? (mask[i * S + j] != 0 ? d : -INFINITY) : d + mask[i * S + j];
            s[size_t(j)] = d;
            m = std::max(m, d);
        }
        if (m == -INFINITY) continue;
        double sum = 0;
        for (auto& x : s) sum += (x = std::exp(x - m));
        for (int j = 0; j < S; ++j)
            for (int e = 0; e < E; ++e) o[size_t(i) * E + e] += float(s[size_t(j)] / sum * v[j * E + e]);
    }
    return o;
}

TEST(MLCompute, AttentionInRowBlocksWithHeadsInParallel) {
    // 70 query rows: a full block of 64 and a partial one; 2 x 3 heads; masks shared by every head.
    const int B = 2, H = 3, L = 70, S = 50, E = 16;
    auto q = randomValues(size_t(B * H * L * E), 8), k = randomValues(size_t(B * H * S * E), 9), v = randomValues(size_t(B * H * S * E), 10);
    auto additive = randomValues(size_t(L * S), 11, -2.0f, 2.0f);
    std::vector<float> keep(static_cast<size_t>(L * S));
    for (int i = 0; i < L; ++i)
        for (int j = 0; j < S; ++j) keep[size_t(i * S + j)] = (i == 5) ? 0.0f : float((i + j) % 3 != 0);  // row 5: all masked
    std::string boolLiteral;
    for (int i = 0; i < L; ++i) {
        boolLiteral += i ? ", [" : "[";
        for (int j = 0; j < S; ++j) boolLiteral += std::string(j ? ", " : "") + (keep[size_t(i * S + j)] != 0 ? "true" : "false");
        boolLiteral += "]";
    }
    ModelBench bench;
    const std::string shape = "[2, 3, 70, 16]";
    auto model = bench.load(W::program(
        "tensor<fp32, " + shape + "> q, tensor<fp32, [2, 3, 50, 16]> k, tensor<fp32, [2, 3, 50, 16]> v",
        bench.writer.constBlob("am", "fp32", {L, S}, additive) +
            "        tensor<fp32, " + shape + "> oa = scaled_dot_product_attention(query = q, key = k, value = v, attn_mask = am)[name = string(\"oa\")];\n"
            "        tensor<fp32, " + shape + "> ob = scaled_dot_product_attention(query = q, key = k, value = v, attn_mask = tensor<bool, [70, 50]>([" +
            boolLiteral + "]))[name = string(\"ob\")];\n",
        "oa, ob"));
    std::vector<float> wantA, wantB;
    for (int h = 0; h < B * H; ++h) {
        auto a = attentionRef(q.data() + h * L * E, k.data() + h * S * E, v.data() + h * S * E, additive.data(), false, L, S, E);
        auto b = attentionRef(q.data() + h * L * E, k.data() + h * S * E, v.data() + h * S * E, keep.data(), true, L, S, E);
        wantA.insert(wantA.end(), a.begin(), a.end());
        wantB.insert(wantB.end(), b.begin(), b.end());
    }
    BudgetGuard guard;
    for (int threads : {1, 4, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        setComputeThreads(threads);
        auto out = model->prediction(MLDictionaryFeatureProvider{
            {"q", arr({B, H, L, E}, q)}, {"k", arr({B, H, S, E}, k)}, {"v", arr({B, H, S, E}, v)}});
        expectNear(outputFloats(*out, "oa"), wantA);
        expectNear(outputFloats(*out, "ob"), wantB);
    }
}

TEST(MLCompute, LargeElementwiseAndNormLoopsSplitWithoutSeams) {
    // Sizes that do not divide evenly among the threads, so that every part boundary falls mid-row.
    const int rows = 1601, d = 509, n = rows * d;
    auto x = randomValues(size_t(n), 12, -4.0f, 4.0f), y = randomValues(size_t(n), 13), g = randomValues(size_t(d), 14, 0.5f, 1.5f),
         b = randomValues(size_t(d), 15);
    ModelBench bench;
    const std::string s = "[1601, 509]";
    auto model = bench.load(W::program(
        "tensor<fp32, " + s + "> x, tensor<fp32, " + s + "> y",
        bench.writer.constBlob("g", "fp32", {d}, g) + bench.writer.constBlob("b", "fp32", {d}, b) +
            "        tensor<fp32, " + s + "> r = relu(x = x)[name = string(\"r\")];\n"
            "        tensor<fp32, " + s + "> si = silu(x = x)[name = string(\"si\")];\n"
            "        tensor<fp32, " + s + "> a = add(x = x, y = y)[name = string(\"a\")];\n"
            "        tensor<fp32, " + s + "> m = mul(x = x, y = fp32(0.5))[name = string(\"m\")];\n"
            "        tensor<fp32, " + s + "> ln = layer_norm(x = x, axes = tensor<int32, [1]>([-1]), gamma = g, beta = b, epsilon = fp32(1e-5))[name = string(\"ln\")];\n",
        "r, si, a, m, ln"));
    BudgetGuard guard;
    setComputeThreads(7);
    auto out = model->prediction(MLDictionaryFeatureProvider{{"x", arr({rows, d}, x)}, {"y", arr({rows, d}, y)}});
    const size_t count = static_cast<size_t>(n);
    std::vector<float> r(count), si(count), a(count), m(count), ln(count);
    for (int i = 0; i < n; ++i) {
        const float v = x[size_t(i)];
        r[size_t(i)] = v > 0 ? v : 0.0f;
        si[size_t(i)] = float(v / (1 + std::exp(-double(v))));
        a[size_t(i)] = v + y[size_t(i)];
        m[size_t(i)] = v * 0.5f;
    }
    for (int row = 0; row < rows; ++row) {
        double mean = 0, var = 0;
        for (int k = 0; k < d; ++k) mean += x[size_t(row * d + k)];
        mean /= d;
        for (int k = 0; k < d; ++k) var += (x[size_t(row * d + k)] - mean) * (x[size_t(row * d + k)] - mean);
        var /= d;
        for (int k = 0; k < d; ++k)
            ln[size_t(row * d + k)] = float((x[size_t(row * d + k)] - mean) / std::sqrt(var + 1e-5) * g[size_t(k)] + b[size_t(k)]);
    }
    expectNear(outputFloats(*out, "r"), r);
    expectNear(outputFloats(*out, "si"), si);
    expectNear(outputFloats(*out, "a"), a);
    expectNear(outputFloats(*out, "m"), m);
    expectNear(outputFloats(*out, "ln"), ln, 1e-3f);
}

TEST(MLCompute, ProfileCountsOpsPerModelOnlyWhileOn) {
    ModelBench bench;
    auto model = bench.load(W::program("tensor<fp32, [4, 8]> x",
                                       "        tensor<fp32, [4, 8]> r = relu(x = x)[name = string(\"r\")];\n"
                                       "        tensor<fp32, [4, 8]> y = mul(x = r, y = fp32(2))[name = string(\"y\")];\n",
                                       "y"));
    const std::string label = model->path().filename().string();
    MLDictionaryFeatureProvider in{{"x", arr({4, 8}, randomValues(32, 16))}};
    auto callsOf = [&](const std::string& op) {
        for (const auto& e : profileTotals())
            if (e.model == label && e.op == op) return e.calls;
        return int64_t(0);
    };
    const bool wasOn = profiling();
    setProfiling(false);
    resetProfile();
    model->prediction(in);
    if (!profiling()) {  // QUILL_ML_PROFILE in the environment keeps it on
        EXPECT_EQ(callsOf("relu"), 0);
    }
    setProfiling(true);
    resetProfile();
    for (int i = 0; i < 3; ++i) model->prediction(in);
    EXPECT_EQ(callsOf("relu"), 3);
    EXPECT_EQ(callsOf("mul"), 3);
    EXPECT_GT(profileBusySeconds(), 0.0);
    resetProfile();
    EXPECT_EQ(callsOf("relu"), 0);
    setProfiling(wasOn);
}

}  // namespace
}  // namespace quill::ml::test
