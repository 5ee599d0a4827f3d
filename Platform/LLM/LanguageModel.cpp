#include "Platform/LLM/LanguageModel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/LLM/ComputePool.hpp"
#include "Platform/LLM/LLMError.hpp"
#include "Platform/LLM/SafeTensors.hpp"
#include "Platform/MLRuntime/detail/Kernels.hpp"

namespace quill::llm {
namespace fs = std::filesystem;
using quill::ml::detail::fastExp;
using quill::ml::detail::sigmoidF;

namespace {

void rmsNorm(const float* x, const float* w, float* out, int n, float eps) {
    double ss = 0;
    for (int i = 0; i < n; ++i) ss += double(x[i]) * x[i];
    const float r = float(1.0 / std::sqrt(ss / n + eps));
    for (int i = 0; i < n; ++i) out[i] = x[i] * r * w[i];
}

inline float silu(float x) { return x * sigmoidF(x); }

void rope(float* x, int rotary, int pos, float theta) {
    const int half = rotary / 2;
    for (int i = 0; i < half; ++i) {
        const double freq = std::pow(double(theta), -2.0 * i / rotary);
        const double angle = pos * freq;
        const float c = float(std::cos(angle)), s = float(std::sin(angle));
        const float x1 = x[i], x2 = x[i + half];
        x[i] = x1 * c - x2 * s;
        x[i + half] = x2 * c + x1 * s;
    }
}

void l2Normalize(float* x, int n) {
    double ss = 0;
    for (int i = 0; i < n; ++i) ss += double(x[i]) * x[i];
    const float r = float(1.0 / std::sqrt(ss + 1e-6));
    for (int i = 0; i < n; ++i) x[i] *= r;
}

std::vector<float> vectorOf(const WeightStore& w, const std::string& name, std::int64_t size) {
    const TensorView& t = w.get(name);
    if (t.elements() != size) throw LLMError("Tensor " + name + " has " + std::to_string(t.elements()) + " values, expected " + std::to_string(size));
    return toFloats(t);
}

void checkShape(const Linear& l, const std::string& name, std::int64_t out, std::int64_t in) {
    if (l.out() != out || l.in() != in)
        throw LLMError("Tensor " + name + ".weight has shape " + std::to_string(l.out()) + " x " + std::to_string(l.in()) +
                       ", expected " + std::to_string(out) + " x " + std::to_string(in));
}

// Grows a cache buffer to hold `tokens` rows of `row` floats, keeping what it holds.
void reserveRows(Buffer& buffer, std::size_t& capacity, std::size_t tokens, std::size_t row, std::size_t used) {
    if (tokens <= capacity) return;
    std::size_t next = std::max<std::size_t>(tokens, std::max<std::size_t>(64, capacity * 2));
    Buffer grown = bufferPool().acquire(next * row);
    if (used) std::memcpy(grown.data(), buffer.data(), used * row * sizeof(float));
    buffer = std::move(grown);
}

} // namespace

std::shared_ptr<LanguageModel> LanguageModel::load(const fs::path& folder) { return load(folder, ModelConfig::load(folder)); }

std::shared_ptr<LanguageModel> LanguageModel::load(const fs::path& folder, const ModelConfig& config) {
    auto m = std::make_shared<LanguageModel>();
    m->config_ = config;
    m->weights_ = WeightStore::openFolder(folder);
    const WeightStore& w = *m->weights_;
    const ModelConfig& c = m->config_;
    std::string p;
    if (w.contains("language_model.model.embed_tokens.weight")) p = "language_model.";
    else if (!w.contains("model.embed_tokens.weight")) throw LLMError("Missing tensor model.embed_tokens.weight");
    auto lin = [&](const std::string& name, std::int64_t out, std::int64_t in) {
        Linear l = Linear::load(w, p + name, c.quantFor(p + name));
        checkShape(l, p + name, out, in);
        return l;
    };
    const int H = c.hiddenSize;
    m->embed_ = lin("model.embed_tokens", c.vocabSize, H);
    m->finalNorm_ = vectorOf(w, p + "model.norm.weight", H);
    if (c.tieWordEmbeddings && !w.contains(p + "lm_head.weight")) m->lmHead_ = m->embed_;
    else m->lmHead_ = lin("lm_head", c.vocabSize, H);
    const int hd = c.headDim;
    for (int i = 0; i < c.layers; ++i) {
        const std::string L = "model.layers." + std::to_string(i) + ".";
        Layer layer;
        layer.linear = c.linearAttention[std::size_t(i)];
        layer.inputNorm = vectorOf(w, p + L + "input_layernorm.weight", H);
        layer.postNorm = vectorOf(w, p + L + "post_attention_layernorm.weight", H);
        if (layer.linear) {
            const int nk = c.linearKeyHeads, nv = c.linearValueHeads, dk = c.linearKeyHeadDim, dv = c.linearValueHeadDim;
            const std::int64_t convDim = 2LL * nk * dk + std::int64_t(nv) * dv;
            const std::string A = L + "linear_attn.";
            layer.qkv = lin(A + "in_proj_qkv", convDim, H);
            layer.z = lin(A + "in_proj_z", std::int64_t(nv) * dv, H);
            layer.b = lin(A + "in_proj_b", nv, H);
            layer.a = lin(A + "in_proj_a", nv, H);
            layer.out = lin(A + "out_proj", H, std::int64_t(nv) * dv);
            const TensorView& conv = w.get(p + A + "conv1d.weight");
            const int K = c.linearConvKernel;
            std::vector<float> raw = toFloats(conv);
            if (conv.shape == std::vector<std::int64_t>{convDim, K, 1} || conv.shape == std::vector<std::int64_t>{convDim, 1, K} ||
                conv.shape == std::vector<std::int64_t>{convDim, K})
                layer.conv = std::move(raw); // both layouts hold each channel's taps contiguously
            else
                throw LLMError("Tensor " + conv.name + " does not have the shape of a depthwise convolution of kernel " + std::to_string(K));
            layer.dtBias = vectorOf(w, p + A + "dt_bias", nv);
            layer.aLog = vectorOf(w, p + A + "A_log", nv);
            layer.gatedNorm = vectorOf(w, p + A + "norm.weight", dv);
        } else {
            const std::string A = L + "self_attn.";
            const int qOut = c.heads * hd * (c.family == ModelFamily::qwen3_5 && c.attentionOutputGate ? 2 : 1);
            layer.q = lin(A + "q_proj", qOut, H);
            layer.k = lin(A + "k_proj", std::int64_t(c.kvHeads) * hd, H);
            layer.v = lin(A + "v_proj", std::int64_t(c.kvHeads) * hd, H);
            layer.o = lin(A + "o_proj", H, std::int64_t(c.heads) * hd);
            layer.qNorm = vectorOf(w, p + A + "q_norm.weight", hd);
            layer.kNorm = vectorOf(w, p + A + "k_norm.weight", hd);
        }
        layer.gate = lin(L + "mlp.gate_proj", c.intermediateSize, H);
        layer.up = lin(L + "mlp.up_proj", c.intermediateSize, H);
        layer.down = lin(L + "mlp.down_proj", H, c.intermediateSize);
        m->layers_.push_back(std::move(layer));
    }
    return m;
}

std::unique_ptr<ModelState> LanguageModel::newState() const {
    auto s = std::make_unique<ModelState>();
    s->layers_.resize(layers_.size());
    const ModelConfig& c = config_;
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        if (!layers_[i].linear) continue;
        const std::size_t convDim = std::size_t(2 * c.linearKeyHeads * c.linearKeyHeadDim + c.linearValueHeads * c.linearValueHeadDim);
        auto& st = s->layers_[i];
        st.conv = bufferPool().acquire(std::size_t(c.linearConvKernel - 1) * convDim);
        std::fill_n(st.conv.data(), std::size_t(c.linearConvKernel - 1) * convDim, 0.0f);
        const std::size_t rec = std::size_t(c.linearValueHeads) * c.linearKeyHeadDim * c.linearValueHeadDim;
        st.recurrent = bufferPool().acquire(rec);
        std::fill_n(st.recurrent.data(), rec, 0.0f);
    }
    return s;
}

void LanguageModel::attention(const Layer& layer, ModelState::Layer& st, int pos0, int T, const float* h, float* out) const {
    const ModelConfig& c = config_;
    const int hd = c.headDim, nh = c.heads, nkv = c.kvHeads;
    const bool gated = c.family == ModelFamily::qwen3_5 && c.attentionOutputGate;
    const int qRow = nh * hd * (gated ? 2 : 1), kvRow = nkv * hd;
    const int rotary = int(float(hd) * c.partialRotaryFactor);
    Buffer q = bufferPool().acquire(std::size_t(T) * qRow), k = bufferPool().acquire(std::size_t(T) * kvRow),
           v = bufferPool().acquire(std::size_t(T) * kvRow), ctx = bufferPool().acquire(std::size_t(T) * nh * hd);
    layer.q.matmul(h, T, q.data());
    layer.k.matmul(h, T, k.data());
    layer.v.matmul(h, T, v.data());
    std::size_t vcap = st.capacity;
    reserveRows(st.keys, st.capacity, std::size_t(pos0 + T), std::size_t(kvRow), std::size_t(pos0));
    reserveRows(st.values, vcap, std::size_t(pos0 + T), std::size_t(kvRow), std::size_t(pos0));
    for (int t = 0; t < T; ++t) {
        for (int j = 0; j < nh; ++j) {
            float* qh = q.data() + std::size_t(t) * qRow + std::size_t(j) * hd * (gated ? 2 : 1);
            rmsNorm(qh, layer.qNorm.data(), qh, hd, c.rmsNormEps);
            rope(qh, rotary, pos0 + t, c.ropeTheta);
        }
        for (int j = 0; j < nkv; ++j) {
            float* kh = k.data() + std::size_t(t) * kvRow + std::size_t(j) * hd;
            rmsNorm(kh, layer.kNorm.data(), kh, hd, c.rmsNormEps);
            rope(kh, rotary, pos0 + t, c.ropeTheta);
        }
    }
    std::memcpy(st.keys.data() + std::size_t(pos0) * kvRow, k.data(), std::size_t(T) * kvRow * sizeof(float));
    std::memcpy(st.values.data() + std::size_t(pos0) * kvRow, v.data(), std::size_t(T) * kvRow * sizeof(float));
    const float scale = 1.0f / std::sqrt(float(hd));
    const float* keys = st.keys.data();
    const float* values = st.values.data();
    computePool().parallelFor(std::int64_t(T) * nh, [&](std::int64_t a, std::int64_t b) {
        std::vector<float> scores;
        for (std::int64_t item = a; item < b; ++item) {
            const int t = int(item / nh), j = int(item % nh), g = j / (nh / nkv);
            const float* qh = q.data() + std::size_t(t) * qRow + std::size_t(j) * hd * (gated ? 2 : 1);
            const int n = pos0 + t + 1;
            scores.resize(std::size_t(n));
            float mx = -INFINITY;
            for (int s = 0; s < n; ++s) {
                const float* kh = keys + std::size_t(s) * kvRow + std::size_t(g) * hd;
                float d = 0;
                for (int i = 0; i < hd; ++i) d += qh[i] * kh[i];
                scores[std::size_t(s)] = d * scale;
                mx = std::max(mx, d * scale);
            }
            float sum = 0;
            for (int s = 0; s < n; ++s) sum += (scores[std::size_t(s)] = fastExp(scores[std::size_t(s)] - mx));
            float* o = ctx.data() + std::size_t(t) * nh * hd + std::size_t(j) * hd;
            std::fill_n(o, hd, 0.0f);
            for (int s = 0; s < n; ++s) {
                const float pw = scores[std::size_t(s)] / sum;
                const float* vh = values + std::size_t(s) * kvRow + std::size_t(g) * hd;
                for (int i = 0; i < hd; ++i) o[i] += pw * vh[i];
            }
            if (gated)
                for (int i = 0; i < hd; ++i) o[i] *= sigmoidF(qh[hd + i]);
        }
    });
    layer.o.matmul(ctx.data(), T, out);
}

void LanguageModel::linearAttention(const Layer& layer, ModelState::Layer& st, int T, const float* h, float* out) const {
    const ModelConfig& c = config_;
    const int nk = c.linearKeyHeads, nv = c.linearValueHeads, dk = c.linearKeyHeadDim, dv = c.linearValueHeadDim;
    const int K = c.linearConvKernel;
    const int convDim = 2 * nk * dk + nv * dv;
    Buffer mixed = bufferPool().acquire(std::size_t(T) * convDim), z = bufferPool().acquire(std::size_t(T) * nv * dv),
           bb = bufferPool().acquire(std::size_t(T) * nv), aa = bufferPool().acquire(std::size_t(T) * nv),
           o = bufferPool().acquire(std::size_t(T) * nv * dv);
    layer.qkv.matmul(h, T, mixed.data());
    layer.z.matmul(h, T, z.data());
    layer.b.matmul(h, T, bb.data());
    layer.a.matmul(h, T, aa.data());
    // Causal depthwise convolution with SiLU, token by token through the kept inputs.
    float* hist = st.conv.data();
    std::vector<float> current(static_cast<std::size_t>(convDim));
    for (int t = 0; t < T; ++t) {
        float* x = mixed.data() + std::size_t(t) * convDim;
        std::memcpy(current.data(), x, std::size_t(convDim) * sizeof(float));
        for (int ch = 0; ch < convDim; ++ch) {
            const float* w = layer.conv.data() + std::size_t(ch) * K;
            float s = w[K - 1] * current[std::size_t(ch)];
            for (int j = 0; j < K - 1; ++j) s += w[j] * hist[std::size_t(j) * convDim + ch];
            x[ch] = silu(s);
        }
        if (K > 1) {
            std::memmove(hist, hist + convDim, std::size_t(K - 2) * convDim * sizeof(float));
            std::memcpy(hist + std::size_t(K - 2) * convDim, current.data(), std::size_t(convDim) * sizeof(float));
        }
        for (int j = 0; j < nk; ++j) {
            l2Normalize(x + std::size_t(j) * dk, dk);
            l2Normalize(x + std::size_t(nk * dk) + std::size_t(j) * dk, dk);
        }
    }
    const float qScale = 1.0f / std::sqrt(float(dk));
    float* S0 = st.recurrent.data();
    computePool().parallelFor(nv, [&](std::int64_t a, std::int64_t b) {
        std::vector<float> kv(static_cast<std::size_t>(dv)), delta(static_cast<std::size_t>(dv));
        for (std::int64_t hv = a; hv < b; ++hv) {
            const int hk = int(hv / (nv / nk));
            float* S = S0 + std::size_t(hv) * dk * dv;
            for (int t = 0; t < T; ++t) {
                const float* x = mixed.data() + std::size_t(t) * convDim;
                const float* qh = x + std::size_t(hk) * dk;
                const float* kh = x + std::size_t(nk * dk) + std::size_t(hk) * dk;
                const float* vh = x + std::size_t(2 * nk * dk) + std::size_t(hv) * dv;
                const float beta = sigmoidF(bb.data()[std::size_t(t) * nv + hv]);
                const float av = aa.data()[std::size_t(t) * nv + hv] + layer.dtBias[std::size_t(hv)];
                const float softplus = av > 20.0f ? av : std::log1p(std::exp(av));
                const float decay = std::exp(-std::exp(layer.aLog[std::size_t(hv)]) * softplus);
                std::fill(kv.begin(), kv.end(), 0.0f);
                for (int i = 0; i < dk; ++i) {
                    float* row = S + std::size_t(i) * dv;
                    const float ki = kh[i];
                    for (int j = 0; j < dv; ++j) {
                        row[j] *= decay;
                        kv[std::size_t(j)] += row[j] * ki;
                    }
                }
                for (int j = 0; j < dv; ++j) delta[std::size_t(j)] = (vh[j] - kv[std::size_t(j)]) * beta;
                float* oh = o.data() + std::size_t(t) * nv * dv + std::size_t(hv) * dv;
                std::fill_n(oh, dv, 0.0f);
                for (int i = 0; i < dk; ++i) {
                    float* row = S + std::size_t(i) * dv;
                    const float ki = kh[i], qi = qh[i] * qScale;
                    for (int j = 0; j < dv; ++j) {
                        row[j] += ki * delta[std::size_t(j)];
                        oh[j] += row[j] * qi;
                    }
                }
                // Gated RMSNorm of the head's output.
                rmsNorm(oh, layer.gatedNorm.data(), oh, dv, c.rmsNormEps);
                const float* zh = z.data() + std::size_t(t) * nv * dv + std::size_t(hv) * dv;
                for (int j = 0; j < dv; ++j) oh[j] *= silu(zh[j]);
            }
        }
    });
    layer.out.matmul(o.data(), T, out);
}

void LanguageModel::mlp(const Layer& layer, int T, const float* h, float* out) const {
    const std::size_t I = std::size_t(config_.intermediateSize);
    Buffer g = bufferPool().acquire(std::size_t(T) * I), u = bufferPool().acquire(std::size_t(T) * I);
    layer.gate.matmul(h, T, g.data());
    layer.up.matmul(h, T, u.data());
    for (std::size_t i = 0; i < std::size_t(T) * I; ++i) g.data()[i] = silu(g.data()[i]) * u.data()[i];
    layer.down.matmul(g.data(), T, out);
}

std::vector<float> LanguageModel::forward(const int* tokens, int T, ModelState& state, bool allLogits) const {
    if (T <= 0) throw LLMError("Nothing to run: no tokens");
    const ModelConfig& c = config_;
    const int H = c.hiddenSize;
    Buffer x = bufferPool().acquire(std::size_t(T) * H), h = bufferPool().acquire(std::size_t(T) * H),
           y = bufferPool().acquire(std::size_t(T) * H);
    for (int t = 0; t < T; ++t) {
        if (tokens[t] < 0 || tokens[t] >= c.vocabSize) throw LLMError("Token id " + std::to_string(tokens[t]) + " is outside the vocabulary");
        embed_.dequantizeRows(tokens[t], tokens[t] + 1, x.data() + std::size_t(t) * H);
    }
    const int pos0 = state.position_;
    for (std::size_t li = 0; li < layers_.size(); ++li) {
        const Layer& layer = layers_[li];
        for (int t = 0; t < T; ++t) rmsNorm(x.data() + std::size_t(t) * H, layer.inputNorm.data(), h.data() + std::size_t(t) * H, H, c.rmsNormEps);
        if (layer.linear) linearAttention(layer, state.layers_[li], T, h.data(), y.data());
        else attention(layer, state.layers_[li], pos0, T, h.data(), y.data());
        for (std::size_t i = 0; i < std::size_t(T) * H; ++i) x.data()[i] += y.data()[i];
        for (int t = 0; t < T; ++t) rmsNorm(x.data() + std::size_t(t) * H, layer.postNorm.data(), h.data() + std::size_t(t) * H, H, c.rmsNormEps);
        mlp(layer, T, h.data(), y.data());
        for (std::size_t i = 0; i < std::size_t(T) * H; ++i) x.data()[i] += y.data()[i];
    }
    state.position_ += T;
    const int first = allLogits ? 0 : T - 1, rows = T - first;
    for (int t = first; t < T; ++t)
        rmsNorm(x.data() + std::size_t(t) * H, finalNorm_.data(), h.data() + std::size_t(t - first) * H, H, c.rmsNormEps);
    std::vector<float> logits(std::size_t(rows) * c.vocabSize);
    lmHead_.matmul(h.data(), rows, logits.data());
    return logits;
}

std::vector<float> LanguageModel::prefill(const std::vector<int>& tokens, ModelState& state, int step) const {
    if (tokens.empty()) throw LLMError("Nothing to run: no tokens");
    step = std::max(1, step);
    std::vector<float> logits;
    for (std::size_t i = 0; i < tokens.size(); i += std::size_t(step)) {
        const int n = int(std::min<std::size_t>(std::size_t(step), tokens.size() - i));
        logits = forward(tokens.data() + i, n, state);
    }
    return logits;
}

std::size_t LanguageModel::weightBytesPerToken() const {
    std::size_t total = embed_.bytesPerPass() / std::size_t(std::max(1, config_.vocabSize)) + lmHead_.bytesPerPass();
    for (const auto& l : layers_) {
        for (const Linear* lin : {&l.q, &l.k, &l.v, &l.o, &l.qkv, &l.z, &l.b, &l.a, &l.out, &l.gate, &l.up, &l.down})
            if (lin->out()) total += lin->bytesPerPass();
    }
    return total;
}

int sampleToken(const float* logits, int n, float temperature, std::mt19937_64& rng) {
    if (n <= 0) throw LLMError("No logits to sample from");
    if (!(temperature > 0.0f)) return int(std::max_element(logits, logits + n) - logits);
    const float mx = *std::max_element(logits, logits + n);
    std::vector<double> p(static_cast<std::size_t>(n));
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += (p[std::size_t(i)] = std::exp(double(logits[i] - mx) / temperature));
    double r = std::uniform_real_distribution<double>(0.0, sum)(rng);
    for (int i = 0; i < n; ++i) {
        r -= p[std::size_t(i)];
        if (r < 0) return i;
    }
    return n - 1;
}

} // namespace quill::llm
