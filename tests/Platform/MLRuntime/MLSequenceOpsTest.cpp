// Recurrent layers, einsum, broadcast attention, local response normalization and interleaved concat
// against references written here with plain loops.
#include <gtest/gtest.h>

#include <map>

#include "MLTestUtil.hpp"

namespace quill::ml::test {
namespace {

using W = MLProgramWriter;

double sigm(double v) { return 1 / (1 + std::exp(-v)); }

std::string dims(const std::vector<int64_t>& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) out += (i ? ", " : "") + std::to_string(s[i]);
    return out;
}

// W [rows, cols] times v, rows from `first`.
double dot(const std::vector<float>& w, int row, int cols, const float* v) {
    double s = 0;
    for (int i = 0; i < cols; ++i) s += double(w[size_t(row * cols + i)]) * v[i];
    return s;
}

TEST(MLSequenceOps, GruBothResetPlacementsAndDirections) {
    const int T = 4, B = 2, I = 3, H = 5;
    auto xv = randomValues(T * B * I, 1), wih = randomValues(3 * H * I, 2), whh = randomValues(3 * H * H, 3), bias = randomValues(3 * H, 4),
         ib = randomValues(3 * H, 5), h0 = randomValues(B * H, 6);
    struct Case {
        bool reverse, resetAfter, inputBias;
    } cases[] = {{false, false, false}, {true, false, false}, {false, true, true}, {true, true, false}};
    for (const auto& cs : cases) {
        ModelBench bench;
        auto& w = bench.writer;
        std::string body = w.constBlob("wih", "fp32", {3 * H, I}, wih) + w.constBlob("whh", "fp32", {3 * H, H}, whh) +
                           w.constBlob("b", "fp32", {3 * H}, bias) + w.constBlob("ib", "fp32", {3 * H}, ib) +
                           "        (tensor<fp32, [4, 2, 5]> seq, tensor<fp32, [2, 5]> hn) = gru(x = x, initial_h = h0, weight_ih = wih, weight_hh = whh, bias = b" +
                           (cs.inputBias ? ", input_bias = ib" : "") + ", direction = string(\"" + (cs.reverse ? "reverse" : "forward") +
                           "\"), output_sequence = bool(true), recurrent_activation = string(\"sigmoid\"), activation = string(\"tanh\"), reset_after = bool(" +
                           (cs.resetAfter ? "true" : "false") + "))[name = string(\"g\")];\n";
        auto model = bench.load(W::program("tensor<fp32, [4, 2, 3]> x, tensor<fp32, [2, 5]> h0", body, "seq, hn"));
        auto out = model->prediction(MLDictionaryFeatureProvider{{"x", arr({T, B, I}, xv)}, {"h0", arr({B, H}, h0)}});
        std::vector<float> seq(size_t(T * B * H)), h = h0;
        for (int s = 0; s < T; ++s) {
            int t = cs.reverse ? T - 1 - s : s;
            std::vector<float> next(size_t(B * H));
            for (int b = 0; b < B; ++b) {
                const float* x = xv.data() + (t * B + b) * I;
                const float* hb = h.data() + b * H;
                auto in = [&](int gate, int k) { return dot(wih, gate * H + k, I, x) + (cs.inputBias ? ib[size_t(gate * H + k)] : 0.0); };
                std::vector<double> r(H), z(H);
                for (int k = 0; k < H; ++k) {
                    r[size_t(k)] = sigm(in(0, k) + dot(whh, k, H, hb) + bias[size_t(k)]);
                    z[size_t(k)] = sigm(in(2, k) + dot(whh, 2 * H + k, H, hb) + bias[size_t(2 * H + k)]);
                }
                std::vector<float> rh(H);
                for (int k = 0; k < H; ++k) rh[size_t(k)] = float(r[size_t(k)] * hb[k]);
                for (int k = 0; k < H; ++k) {
                    double o = cs.resetAfter ? std::tanh(in(1, k) + r[size_t(k)] * (dot(whh, H + k, H, hb) + bias[size_t(H + k)]))
                                             : std::tanh(in(1, k) + dot(whh, H + k, H, rh.data()) + bias[size_t(H + k)]);
                    next[size_t(b * H + k)] = float((1 - z[size_t(k)]) * o + z[size_t(k)] * hb[k]);
                }
            }
            h = next;
            std::copy(h.begin(), h.end(), seq.begin() + t * B * H);
        }
        SCOPED_TRACE(std::string(cs.reverse ? "reverse" : "forward") + (cs.resetAfter ? ", reset after" : ", reset before"));
        expectNear(outputFloats(*out, "seq"), seq, 2e-5f);
        expectNear(outputFloats(*out, "hn"), h, 2e-5f);
    }
}

TEST(MLSequenceOps, RnnActivationsDirectionsAndLastStep) {
    const int T = 3, B = 1, I = 4, H = 3;
    auto xv = randomValues(T * B * I, 11), wih = randomValues(H * I, 12), whh = randomValues(H * H, 13), bias = randomValues(H, 14);
    for (std::string act : {"tanh", "relu"})
        for (bool reverse : {false, true}) {
            ModelBench bench;
            auto& w = bench.writer;
            std::string body = w.constBlob("wih", "fp32", {H, I}, wih) + w.constBlob("whh", "fp32", {H, H}, whh) +
                               w.constBlob("b", "fp32", {H}, bias) +
                               "        (tensor<fp32, [1, 1, 3]> last, tensor<fp32, [1, 3]> hn) = rnn(x = x, weight_ih = wih, weight_hh = whh, bias = b, direction = string(\"" +
                               (reverse ? "reverse" : "forward") + "\"), output_sequence = bool(false), activation = string(\"" + act +
                               "\"))[name = string(\"r\")];\n";
            auto model = bench.load(W::program("tensor<fp32, [3, 1, 4]> x", body, "last, hn"));
            auto out = model->prediction(MLDictionaryFeatureProvider{{"x", arr({T, B, I}, xv)}});
            std::vector<float> h(H, 0);
            for (int s = 0; s < T; ++s) {
                int t = reverse ? T - 1 - s : s;
                std::vector<float> next(H);
                for (int k = 0; k < H; ++k) {
                    double v = dot(wih, k, I, xv.data() + t * I) + dot(whh, k, H, h.data()) + bias[size_t(k)];
                    next[size_t(k)] = float(act == "tanh" ? std::tanh(v) : std::max(v, 0.0));
                }
                h = next;
            }
            SCOPED_TRACE(act + (reverse ? " reverse" : " forward"));
            expectNear(outputFloats(*out, "last"), h, 2e-5f);
            expectNear(outputFloats(*out, "hn"), h, 2e-5f);
        }
}

// Naive einsum: every assignment of every index, summing what the output lacks.
std::vector<float> refEinsum(const std::vector<std::string>& terms, const std::string& out, const std::vector<std::vector<int64_t>>& shapes,
                             const std::vector<std::vector<float>>& vals) {
    std::map<char, int64_t> size;
    for (size_t k = 0; k < terms.size(); ++k)
        for (size_t i = 0; i < terms[k].size(); ++i) size[terms[k][i]] = std::max(size[terms[k][i]], shapes[k][i]);
    std::string letters;
    for (auto& [ch, n] : size) letters += ch;
    int64_t outCount = 1;
    for (char ch : out) outCount *= size[ch];
    std::vector<double> acc(size_t(outCount), 0);
    std::map<char, int64_t> at;
    std::function<void(size_t)> visit = [&](size_t li) {
        if (li == letters.size()) {
            double p = 1;
            for (size_t k = 0; k < terms.size(); ++k) {
                int64_t off = 0;
                for (size_t i = 0; i < terms[k].size(); ++i) off = off * shapes[k][i] + (shapes[k][i] == 1 ? 0 : at[terms[k][i]]);
                p *= vals[k][size_t(off)];
            }
            int64_t o = 0;
            for (char ch : out) o = o * size[ch] + at[ch];
            acc[size_t(o)] += p;
            return;
        }
        for (int64_t v = 0; v < size[letters[li]]; ++v) {
            at[letters[li]] = v;
            visit(li + 1);
        }
    };
    visit(0);
    return std::vector<float>(acc.begin(), acc.end());
}

TEST(MLSequenceOps, EinsumEquations) {
    struct Case {
        std::string equation;
        std::vector<std::vector<int64_t>> shapes;
        std::vector<std::string> terms;  // the equation with "..." written out, for the reference
        std::string out;
        std::vector<int64_t> outShape;
    } cases[] = {
        {"bhqd,bhkd->bhqk", {{1, 2, 3, 4}, {1, 2, 5, 4}}, {"bhqd", "bhkd"}, "bhqk", {1, 2, 3, 5}},
        {"bhqk,bhkd->bhqd", {{1, 2, 3, 5}, {1, 2, 5, 4}}, {"bhqk", "bhkd"}, "bhqd", {1, 2, 3, 4}},
        {"nchw,nwhu->nchu", {{2, 3, 2, 4}, {2, 4, 2, 3}}, {"nchw", "nwhu"}, "nchu", {2, 3, 2, 3}},
        {"ij,jk", {{3, 4}, {4, 2}}, {"ij", "jk"}, "ik", {3, 2}},
        {"...ij,...jk->...ik", {{2, 1, 3, 4}, {3, 4, 2}}, {"abij", "bjk"}, "abik", {2, 3, 3, 2}},
        {"bi,bj->bij", {{2, 3}, {2, 4}}, {"bi", "bj"}, "bij", {2, 3, 4}},
        {"abc,c->ab", {{2, 3, 4}, {4}}, {"abc", "c"}, "ab", {2, 3}},
        {"ijk->kj", {{2, 3, 4}}, {"ijk"}, "kj", {4, 3}},
        {"ij->", {{3, 4}}, {"ij"}, "", {}},
    };
    uint32_t seed = 20;
    for (const auto& cs : cases) {
        ModelBench bench;
        std::string params, values;
        MLDictionaryFeatureProvider in;
        std::vector<std::vector<float>> vals;
        for (size_t k = 0; k < cs.shapes.size(); ++k) {
            std::string name = k ? "y" : "x";
            int64_t n = 1;
            for (auto d : cs.shapes[k]) n *= d;
            vals.push_back(randomValues(size_t(n), seed++));
            params += (k ? ", " : "") + W::tensorType("fp32", cs.shapes[k]) + " " + name;
            values += (k ? ", " : "") + name;
            in.set(name, arr(cs.shapes[k], vals.back()));
        }
        std::string body = "        " + W::tensorType("fp32", cs.outShape) + " z = einsum(values = (" + values + "), equation = string(\"" +
                           cs.equation + "\"))[name = string(\"z\")];\n";
        auto out = bench.load(W::program(params, body, "z"))->prediction(in);
        SCOPED_TRACE(cs.equation);
        EXPECT_EQ(out->multiArray("z")->shape(), cs.outShape);
        expectNear(outputFloats(*out, "z"), refEinsum(cs.terms, cs.out, cs.shapes, vals), 2e-5f);
    }
}

TEST(MLSequenceOps, AttentionBroadcastsBatchDimensions) {
    // query [2, 1, L, E], key [1, 3, S, E], value [3, S, Ev], additive mask [2, 1, 1, S]: batch [2, 3].
    const int L = 2, S = 4, E = 3, Ev = 2;
    auto qv = randomValues(2 * L * E, 40), kv = randomValues(3 * S * E, 41), vv = randomValues(3 * S * Ev, 42), mv = randomValues(2 * S, 43, -3, 0);
    ModelBench bench;
    std::string body = "        tensor<fp32, [2, 3, 2, 2]> o = scaled_dot_product_attention(query = q, key = k, value = v, attn_mask = m)[name = string(\"o\")];\n";
    auto model = bench.load(W::program("tensor<fp32, [2, 1, 2, 3]> q, tensor<fp32, [1, 3, 4, 3]> k, tensor<fp32, [3, 4, 2]> v, tensor<fp32, [2, 1, 1, 4]> m",
                                       body, "o"));
    auto out = model->prediction(MLDictionaryFeatureProvider{
        {"q", arr({2, 1, L, E}, qv)}, {"k", arr({1, 3, S, E}, kv)}, {"v", arr({3, S, Ev}, vv)}, {"m", arr({2, 1, 1, S}, mv)}});
    std::vector<float> want;
    for (int a = 0; a < 2; ++a)
        for (int h = 0; h < 3; ++h)
            for (int i = 0; i < L; ++i) {
                std::vector<double> w(S);
                double sum = 0;
                for (int j = 0; j < S; ++j) {
                    double s = 0;
                    for (int e = 0; e < E; ++e) s += double(qv[size_t((a * L + i) * E + e)]) * kv[size_t((h * S + j) * E + e)];
                    w[size_t(j)] = std::exp(s / std::sqrt(double(E)) + mv[size_t(a * S + j)]);
                    sum += w[size_t(j)];
                }
                for (int e = 0; e < Ev; ++e) {
                    double acc = 0;
                    for (int j = 0; j < S; ++j) acc += w[size_t(j)] / sum * vv[size_t((h * S + j) * Ev + e)];
                    want.push_back(float(acc));
                }
            }
    EXPECT_EQ(out->multiArray("o")->shape(), (std::vector<int64_t>{2, 3, L, Ev}));
    expectNear(outputFloats(*out, "o"), want, 2e-5f);
    // Batch dimensions that do not broadcast are an error.
    auto bad = bench.load(W::program("tensor<fp32, [2, 2, 3]> q, tensor<fp32, [3, 4, 3]> k, tensor<fp32, [3, 4, 2]> v",
                                     "        tensor<fp32, [2, 2, 2]> o = scaled_dot_product_attention(query = q, key = k, value = v)[name = string(\"o\")];\n", "o"));
    EXPECT_THROW(bad->prediction(MLDictionaryFeatureProvider{{"q", arr({2, 2, 3}, std::vector<float>(12))}, {"k", arr({3, 4, 3}, std::vector<float>(36))},
                                                             {"v", arr({3, 4, 2}, std::vector<float>(24))}}),
                 MLModelError);
}

TEST(MLSequenceOps, LocalResponseNormAndInterleavedConcat) {
    const int C = 5, HW = 3;
    auto xv = randomValues(C * HW, 50, -2, 2);
    ModelBench bench;
    std::string body =
        "        tensor<fp32, [1, 5, 3]> n = local_response_norm(x = x, size = int32(3), alpha = fp32(0.5), beta = fp32(0.75), k = fp32(2))[name = string(\"n\")];\n"
        "        tensor<fp32, [1, 5, 3]> n4 = local_response_norm(x = x, size = int32(4))[name = string(\"n4\")];\n"
        "        tensor<fp32, [1, 10, 3]> il = concat(values = (x, n), axis = int32(1), interleave = bool(true))[name = string(\"il\")];\n";
    auto out = bench.load(W::program("tensor<fp32, [1, 5, 3]> x", body, "n, n4, il"))->prediction(MLDictionaryFeatureProvider{{"x", arr({1, C, HW}, xv)}});
    auto lrn = [&](int size, double alpha, double beta, double k) {
        std::vector<float> y;
        for (int c = 0; c < C; ++c)
            for (int i = 0; i < HW; ++i) {
                double sq = 0;
                for (int w = c - (size - 1) / 2; w <= c + size / 2; ++w)
                    if (w >= 0 && w < C) sq += double(xv[size_t(w * HW + i)]) * xv[size_t(w * HW + i)];
                y.push_back(float(xv[size_t(c * HW + i)] / std::pow(k + alpha / size * sq, beta)));
            }
        return y;
    };
    auto n = lrn(3, 0.5, 0.75, 2);
    expectNear(outputFloats(*out, "n"), n, 2e-5f);
    expectNear(outputFloats(*out, "n4"), lrn(4, 1e-4, 0.75, 1), 2e-5f);
    std::vector<float> il;
    for (int c = 0; c < C; ++c) {
        il.insert(il.end(), xv.begin() + c * HW, xv.begin() + (c + 1) * HW);
        il.insert(il.end(), n.begin() + c * HW, n.begin() + (c + 1) * HW);
    }
    expectNear(outputFloats(*out, "il"), il, 2e-5f);
}


// cond and while_loop: blocks read outer values, nest, and reuse names of sibling blocks.
TEST(MLSequenceOps, CondAndWhileLoopWithNestedBlocks) {
    std::string body =
        "        tensor<fp32, []> s = reduce_sum(x = x, axes = tensor<int32, [1]>([0]), keep_dims = bool(false))[name = string(\"s\")];\n"
        "        tensor<bool, []> pos = greater(x = s, y = fp32(0))[name = string(\"pos\")];\n"
        "        tensor<fp32, [2]> c = cond(pred = pos)[name = string(\"c\")] {\n"
        "            tensor<fp32, [2]> a = mul(x = x, y = fp32(2))[name = string(\"a\")];\n"
        "        } -> (a) {\n"
        "            tensor<fp32, [2]> a = sub(x = x, y = fp32(1))[name = string(\"a\")];\n"
        "        } -> (a);\n"
        "        (tensor<int32, [1]> count, tensor<fp32, [2]> total) = while_loop(loop_vars = (tensor<int32, [1]>([0]), x))[name = string(\"w\")]\n"
        "        (tensor<int32, [1]> i, tensor<fp32, [2]> acc) {\n"
        "            tensor<bool, [1]> go = less(x = i, y = n)[name = string(\"go\")];\n"
        "        } -> (go)\n"
        "        (tensor<int32, [1]> i, tensor<fp32, [2]> acc) {\n"
        "            tensor<int32, [1]> next = add(x = i, y = int32(1))[name = string(\"next\")];\n"
        "            tensor<int32, [1]> r = mod(x = i, y = int32(2))[name = string(\"r\")];\n"
        "            tensor<bool, [1]> even = equal(x = r, y = int32(0))[name = string(\"even\")];\n"
        "            tensor<fp32, [2]> d = cond(pred = even)[name = string(\"d\")] {\n"
        "            } -> (c) {\n"
        "                tensor<fp32, [2]> neg = mul(x = c, y = fp32(-0.5))[name = string(\"neg\")];\n"
        "            } -> (neg);\n"
        "            tensor<fp32, [2]> grown = add(x = acc, y = d)[name = string(\"grown\")];\n"
        "        } -> (next, grown);\n";
    ModelBench bench;
    auto model = bench.load(W::program("tensor<fp32, [2]> x, tensor<int32, [1]> n", body, "c, count, total"));
    struct Case {
        std::vector<float> x;
        int n;
    } cases[] = {{{1, 2}, 0}, {{1, 2}, 5}, {{-3, 1}, 4}};
    for (const auto& cs : cases) {
        auto out = model->prediction(MLDictionaryFeatureProvider{{"x", arr({2}, cs.x)}, {"n", arr({1}, {float(cs.n)}, MLMultiArrayDataType::int32)}});
        std::vector<float> c = cs.x, total = cs.x;
        for (auto& v : c) v = cs.x[0] + cs.x[1] > 0 ? 2 * v : v - 1;
        for (int i = 0; i < cs.n; ++i)
            for (int k = 0; k < 2; ++k) total[size_t(k)] += i % 2 == 0 ? c[size_t(k)] : -0.5f * c[size_t(k)];
        SCOPED_TRACE("n " + std::to_string(cs.n));
        expectNear(outputFloats(*out, "c"), c);
        expectNear(outputFloats(*out, "count"), {float(cs.n)});
        expectNear(outputFloats(*out, "total"), total);
    }
    // Malformed control flow fails while loading.
    const std::pair<std::string, std::string> bad[] = {
        {"        tensor<fp32, [2]> c = cond(pred = bool(true))[name = string(\"c\")] {\n        } -> (x);\n", "two blocks"},
        {"        tensor<fp32, [2]> c = cond(pred = bool(true))[name = string(\"c\")] {\n        } -> (x) {\n        } -> (nowhere);\n", "'nowhere'"},
        {"        tensor<fp32, [2]> c = relu(x = x)[name = string(\"c\")] {\n        } -> (x);\n", "takes no blocks"},
        {"        tensor<fp32, [2]> c = while_loop(loop_vars = (x))[name = string(\"w\")] (tensor<fp32, [2]> v) {\n        } -> (v, v) (tensor<fp32, [2]> v) {\n        } -> (v);\n", "one boolean"},
    };
    for (const auto& [text, part] : bad) {
        try {
            bench.load(W::program("tensor<fp32, [2]> x", text, "c"));
            ADD_FAILURE() << part << ": loaded";
        } catch (const MLModelError& e) {
            EXPECT_EQ(e.code(), MLErrorCode::malformedProgram) << e.what();
            EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace quill::ml::test
