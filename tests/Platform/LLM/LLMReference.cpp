#include "LLMReference.hpp"

#include <algorithm>
#include <cmath>

namespace quill::testing {

namespace {

using Vec = std::vector<float>;

Vec matvec(const LLMTestTensor& w, const Vec& x) {
    const auto out = w.shape[0], in = w.shape[1];
    Vec y(static_cast<std::size_t>(out), 0.0f);
    for (std::int64_t r = 0; r < out; ++r) {
        double s = 0;
        for (std::int64_t i = 0; i < in; ++i) s += double(w.values[std::size_t(r * in + i)]) * x[std::size_t(i)];
        y[std::size_t(r)] = float(s);
    }
    return y;
}

Vec rms(const Vec& x, const Vec& w, std::size_t off, std::size_t n, float eps = 1e-6f) {
    double ss = 0;
    for (std::size_t i = 0; i < n; ++i) ss += double(x[off + i]) * x[off + i];
    double r = 1.0 / std::sqrt(ss / double(n) + eps);
    Vec o(n);
    for (std::size_t i = 0; i < n; ++i) o[i] = float(x[off + i] * r * w[i]);
    return o;
}

float sigmoid(float x) { return float(1.0 / (1.0 + std::exp(-double(x)))); }
float silu(float x) { return x * sigmoid(x); }

void rotate(float* x, int rotary, int pos) {
    for (int i = 0; i < rotary / 2; ++i) {
        double angle = pos * std::pow(1000000.0, -2.0 * i / rotary);
        float a = x[i], b = x[i + rotary / 2];
        x[i] = float(a * std::cos(angle) - b * std::sin(angle));
        x[i + rotary / 2] = float(b * std::cos(angle) + a * std::sin(angle));
    }
}

} // namespace

std::vector<std::vector<float>> referenceLogits(const std::map<std::string, LLMTestTensor>& w, const LLMTestModelSpec& s,
                                                const std::vector<int>& tokens) {
    const int T = int(tokens.size()), H = s.hidden, hd = s.headDim;
    const bool hybrid = s.family == "qwen3_5";
    auto W = [&](const std::string& n) -> const LLMTestTensor& { return w.at(n); };
    std::vector<Vec> x(static_cast<std::size_t>(T));
    const auto& emb = W("model.embed_tokens.weight");
    for (int t = 0; t < T; ++t) x[std::size_t(t)] = Vec(emb.values.begin() + std::ptrdiff_t(tokens[std::size_t(t)]) * H,
                                                        emb.values.begin() + std::ptrdiff_t(tokens[std::size_t(t)] + 1) * H);
    for (int l = 0; l < s.layers; ++l) {
        const std::string L = "model.layers." + std::to_string(l) + ".";
        std::vector<Vec> h(static_cast<std::size_t>(T)), mix(static_cast<std::size_t>(T));
        for (int t = 0; t < T; ++t) h[std::size_t(t)] = rms(x[std::size_t(t)], W(L + "input_layernorm.weight").values, 0, std::size_t(H));
        const bool lin = hybrid && s.layerTypes[std::size_t(l)] == "linear_attention";
        if (lin) {
            const std::string A = L + "linear_attn.";
            const int nk = s.linearKeyHeads, nv = s.linearValueHeads, dk = s.linearKeyDim, dv = s.linearValueDim, K = s.convKernel;
            const int convDim = 2 * nk * dk + nv * dv;
            std::vector<Vec> raw(static_cast<std::size_t>(T));
            for (int t = 0; t < T; ++t) raw[std::size_t(t)] = matvec(W(A + "in_proj_qkv.weight"), h[std::size_t(t)]);
            const auto& conv = W(A + "conv1d.weight").values;
            std::vector<Vec> S(static_cast<std::size_t>(nv), Vec(std::size_t(dk * dv), 0.0f));
            for (int t = 0; t < T; ++t) {
                Vec c(static_cast<std::size_t>(convDim));
                for (int ch = 0; ch < convDim; ++ch) {
                    double acc = 0;
                    for (int j = 0; j < K; ++j) {
                        int src = t - (K - 1) + j;
                        if (src >= 0) acc += conv[std::size_t(ch * K + j)] * raw[std::size_t(src)][std::size_t(ch)];
                    }
                    c[std::size_t(ch)] = silu(float(acc));
                }
                auto l2 = [&](int off, int n) {
                    double ss = 0;
                    for (int i = 0; i < n; ++i) ss += double(c[std::size_t(off + i)]) * c[std::size_t(off + i)];
                    for (int i = 0; i < n; ++i) c[std::size_t(off + i)] = float(c[std::size_t(off + i)] / std::sqrt(ss + 1e-6));
                };
                for (int j = 0; j < nk; ++j) { l2(j * dk, dk); l2(nk * dk + j * dk, dk); }
                Vec z = matvec(W(A + "in_proj_z.weight"), h[std::size_t(t)]), b = matvec(W(A + "in_proj_b.weight"), h[std::size_t(t)]),
                    a = matvec(W(A + "in_proj_a.weight"), h[std::size_t(t)]);
                Vec o(static_cast<std::size_t>(nv * dv));
                for (int hv = 0; hv < nv; ++hv) {
                    const int hk = hv / (nv / nk);
                    const float beta = sigmoid(b[std::size_t(hv)]);
                    const double sp = std::log1p(std::exp(double(a[std::size_t(hv)] + W(A + "dt_bias").values[std::size_t(hv)])));
                    const double decay = std::exp(-std::exp(double(W(A + "A_log").values[std::size_t(hv)])) * sp);
                    Vec& St = S[std::size_t(hv)];
                    for (auto& v : St) v = float(v * decay);
                    for (int j = 0; j < dv; ++j) {
                        double kv = 0;
                        for (int i = 0; i < dk; ++i) kv += St[std::size_t(i * dv + j)] * c[std::size_t(nk * dk + hk * dk + i)];
                        const double delta = (c[std::size_t(2 * nk * dk + hv * dv + j)] - kv) * beta;
                        for (int i = 0; i < dk; ++i) St[std::size_t(i * dv + j)] += float(c[std::size_t(nk * dk + hk * dk + i)] * delta);
                    }
                    for (int j = 0; j < dv; ++j) {
                        double acc = 0;
                        for (int i = 0; i < dk; ++i) acc += St[std::size_t(i * dv + j)] * c[std::size_t(hk * dk + i)] / std::sqrt(double(dk));
                        o[std::size_t(hv * dv + j)] = float(acc);
                    }
                    Vec normed = rms(o, W(A + "norm.weight").values, std::size_t(hv * dv), std::size_t(dv));
                    for (int j = 0; j < dv; ++j) o[std::size_t(hv * dv + j)] = normed[std::size_t(j)] * silu(z[std::size_t(hv * dv + j)]);
                }
                mix[std::size_t(t)] = matvec(W(A + "out_proj.weight"), o);
            }
        } else {
            const std::string A = L + "self_attn.";
            const int rotary = int(float(hd) * s.partialRotary);
            std::vector<Vec> q(static_cast<std::size_t>(T)), gate(static_cast<std::size_t>(T)), k(static_cast<std::size_t>(T)), v(static_cast<std::size_t>(T));
            for (int t = 0; t < T; ++t) {
                Vec qq = matvec(W(A + "q_proj.weight"), h[std::size_t(t)]);
                q[std::size_t(t)].resize(std::size_t(s.heads * hd));
                gate[std::size_t(t)].resize(std::size_t(s.heads * hd));
                for (int j = 0; j < s.heads; ++j)
                    for (int i = 0; i < hd; ++i) {
                        const int stride = hybrid ? 2 * hd : hd;
                        q[std::size_t(t)][std::size_t(j * hd + i)] = qq[std::size_t(j * stride + i)];
                        if (hybrid) gate[std::size_t(t)][std::size_t(j * hd + i)] = qq[std::size_t(j * stride + hd + i)];
                    }
                k[std::size_t(t)] = matvec(W(A + "k_proj.weight"), h[std::size_t(t)]);
                v[std::size_t(t)] = matvec(W(A + "v_proj.weight"), h[std::size_t(t)]);
                for (int j = 0; j < s.heads; ++j) {
                    Vec n = rms(q[std::size_t(t)], W(A + "q_norm.weight").values, std::size_t(j * hd), std::size_t(hd));
                    std::copy(n.begin(), n.end(), q[std::size_t(t)].begin() + j * hd);
                    rotate(q[std::size_t(t)].data() + j * hd, rotary, t);
                }
                for (int j = 0; j < s.kvHeads; ++j) {
                    Vec n = rms(k[std::size_t(t)], W(A + "k_norm.weight").values, std::size_t(j * hd), std::size_t(hd));
                    std::copy(n.begin(), n.end(), k[std::size_t(t)].begin() + j * hd);
                    rotate(k[std::size_t(t)].data() + j * hd, rotary, t);
                }
            }
            for (int t = 0; t < T; ++t) {
                Vec ctx(static_cast<std::size_t>(s.heads * hd), 0.0f);
                for (int j = 0; j < s.heads; ++j) {
                    const int g = j / (s.heads / s.kvHeads);
                    std::vector<double> sc(static_cast<std::size_t>(t + 1));
                    double mx = -1e300;
                    for (int u = 0; u <= t; ++u) {
                        double d = 0;
                        for (int i = 0; i < hd; ++i) d += double(q[std::size_t(t)][std::size_t(j * hd + i)]) * k[std::size_t(u)][std::size_t(g * hd + i)];
                        sc[std::size_t(u)] = d / std::sqrt(double(hd));
                        mx = std::max(mx, sc[std::size_t(u)]);
                    }
                    double sum = 0;
                    for (auto& e : sc) sum += (e = std::exp(e - mx));
                    for (int i = 0; i < hd; ++i) {
                        double acc = 0;
                        for (int u = 0; u <= t; ++u) acc += sc[std::size_t(u)] / sum * v[std::size_t(u)][std::size_t(g * hd + i)];
                        ctx[std::size_t(j * hd + i)] = float(hybrid ? acc * sigmoid(gate[std::size_t(t)][std::size_t(j * hd + i)]) : acc);
                    }
                }
                mix[std::size_t(t)] = matvec(W(A + "o_proj.weight"), ctx);
            }
        }
        for (int t = 0; t < T; ++t) {
            for (int i = 0; i < H; ++i) x[std::size_t(t)][std::size_t(i)] += mix[std::size_t(t)][std::size_t(i)];
            Vec hh = rms(x[std::size_t(t)], W(L + "post_attention_layernorm.weight").values, 0, std::size_t(H));
            Vec g = matvec(W(L + "mlp.gate_proj.weight"), hh), u = matvec(W(L + "mlp.up_proj.weight"), hh);
            for (std::size_t i = 0; i < g.size(); ++i) g[i] = silu(g[i]) * u[i];
            Vec d = matvec(W(L + "mlp.down_proj.weight"), g);
            for (int i = 0; i < H; ++i) x[std::size_t(t)][std::size_t(i)] += d[std::size_t(i)];
        }
    }
    const auto& head = s.tiedEmbeddings ? W("model.embed_tokens.weight") : W("lm_head.weight");
    std::vector<Vec> logits;
    logits.push_back(matvec(head, rms(x[std::size_t(T - 1)], W("model.norm.weight").values, 0, std::size_t(H))));
    return logits;
}

std::vector<int> referenceGreedy(const std::map<std::string, LLMTestTensor>& w, const LLMTestModelSpec& s, std::vector<int> seq, int count) {
    std::vector<int> out;
    for (int n = 0; n < count; ++n) {
        auto logits = referenceLogits(w, s, seq).back();
        int next = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
        out.push_back(next);
        seq.push_back(next);
    }
    return out;
}

} // namespace quill::testing
