// Matrix products, convolutions, pooling, normalizations, softmax, recurrent layers and attention.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "Platform/MLRuntime/detail/Compute.hpp"
#include "Platform/MLRuntime/detail/Dnnl.hpp"
#include "Platform/MLRuntime/detail/Kernels.hpp"

namespace quill::ml::detail {
namespace {

void gemm(bool ta, bool tb, int64_t m, int64_t n, int64_t k, const float* a, const float* b, float* c, float beta = 0.0f) {
    if (m == 0 || n == 0) return;
    if (k == 0) {
        if (beta == 0.0f) std::fill(c, c + m * n, 0.0f);
        return;
    }
    // Matrix-vector products up to 8M weights stay on this thread: waking the pool for them costs more
    // than the product (a transducer decoder makes thousands of such calls).
    if (m == 1 && n * k <= (int64_t(8) << 20)) {
        if (tb) gemvRows(b, a, c, n, k, beta != 0.0f);
        else gemvCols(a, b, c, k, n, beta != 0.0f);
        return;
    }
    sgemm(ta, tb, m, n, k, a, b, c, beta);
}

void matmulK(OpCtx& c) {
    Tensor x = asFloat(c.req(0)), y = asFloat(c.req(1));
    bool tx = c.boolArg(2, false), ty = c.boolArg(3, false);
    Shape xs = x.shape, ys = y.shape;
    bool xVec = xs.rank == 1, yVec = ys.rank == 1;
    if (xs.rank == 0 || ys.rank == 0) c.error("matmul of a scalar");
    if (xVec) {
        xs = Shape{1, xs[0]};
        tx = false;
    }
    if (yVec) {
        ys = Shape{ys[0], 1};
        ty = false;
    }
    int64_t m = tx ? xs[xs.rank - 1] : xs[xs.rank - 2];
    int64_t kx = tx ? xs[xs.rank - 2] : xs[xs.rank - 1];
    int64_t ky = ty ? ys[ys.rank - 1] : ys[ys.rank - 2];
    int64_t n = ty ? ys[ys.rank - 2] : ys[ys.rank - 1];
    if (kx != ky) c.error("inner dimensions differ: " + x.shape.str() + " x " + y.shape.str());
    Shape bx, by;
    for (int i = 0; i + 2 < xs.rank; ++i) bx.push(xs[i]);
    for (int i = 0; i + 2 < ys.rank; ++i) by.push(ys[i]);
    Shape bs = broadcastShape(c, bx, by);
    Shape out = bs;
    if (!xVec) out.push(m);
    if (!yVec) out.push(n);
    Tensor& o = c.allocF(0, out);
    if (by.count() == 1 && !tx) {
        // One right-hand matrix: fold the left batch into the rows.
        gemm(false, ty, bx.count() * m, n, kx, x.f(), y.f(), o.f());
        return;
    }
    int64_t nb = bs.count();
    BroadcastPlan plan;
    const Shape* ins[2] = {&bx, &by};
    Shape bsFull = bs;
    if (bsFull.rank == 0) bsFull = Shape{1};
    plan.build(bsFull, ins, 2);
    std::vector<int64_t> offX, offY;
    offX.reserve(size_t(nb));
    offY.reserve(size_t(nb));
    plan.forEachRun([&](int64_t, const int64_t* off, int64_t len, const int64_t* st) {
        for (int64_t k = 0; k < len; ++k) {
            offX.push_back(off[0] + k * st[0]);
            offY.push_back(off[1] + k * st[1]);
        }
    });
    for (int64_t b = 0; b < nb; ++b) {
        gemm(tx, ty, m, n, kx, x.f() + offX[size_t(b)] * m * kx, y.f() + offY[size_t(b)] * kx * n, o.f() + b * m * n);
    }
}

void linearK(OpCtx& c) {
    Tensor x = asFloat(c.req(0));
    const Tensor* bias = c.arg(2);
    Tensor b;
    if (bias) b = asFloat(*bias);
    const PostOp act = PostOp(c.ins.fusedActivation);
    Tensor w;
    if (c.ins.cache && c.ins.args[1].slot < 0) {
        // A constant weight used by row blocks: packed once into the kernel's layout and kept with the op;
        // the plain copy is dropped when nothing else reads it.
        std::shared_ptr<PackedLinear> packed;
        bool fresh = false;
        {
            std::lock_guard lock(c.ins.cache->mutex);
            if (!c.ins.cache->value) {
                w = c.req(1);  // a counted reference: the plain weight outlives a release by another thread
                const bool fits = w.isFloat() && w.shape.rank == 2 && w.shape[0] > 0 && w.shape[1] > 0 && x.shape.rank >= 1 &&
                                  x.shape[x.shape.rank - 1] == w.shape[1];
                if (fits && x.count() / w.shape[1] >= 2) {
                    c.ins.cache->value = std::make_shared<PackedLinear>(w.f(), w.shape[0], w.shape[1]);
                    fresh = true;
                }
            }
            packed = std::static_pointer_cast<PackedLinear>(c.ins.cache->value);
        }
        if (packed) {
            const int64_t outF = packed->outFeatures(), inF = packed->inFeatures();
            if (x.shape.rank < 1 || x.shape[x.shape.rank - 1] != inF) {
                c.error("input " + x.shape.str() + " does not match weight [" + std::to_string(outF) + ", " + std::to_string(inF) + "]");
            }
            if (bias && b.count() != outF) c.error("bias does not match the output features");
            Shape s = x.shape;
            s[s.rank - 1] = outF;
            Tensor& o = c.allocF(0, s);
            packed->run(x.f(), x.count() / inF, bias ? b.f() : nullptr, o.f(), act);
            if (fresh && c.ins.releaseConst >= 0) {
                std::lock_guard lock(c.ins.cache->mutex);
                const_cast<CompiledFunction&>(c.fn).consts[size_t(c.ins.releaseConst)] = Tensor();
            }
            return;
        }
    } else {
        w = c.req(1);
    }
    w = asFloat(w);
    if (w.shape.rank != 2) c.error("weight must be [out, in]");
    int64_t outF = w.shape[0], inF = w.shape[1];
    if (x.shape.rank < 1 || x.shape[x.shape.rank - 1] != inF) c.error("input " + x.shape.str() + " does not match weight " + w.shape.str());
    if (bias && b.count() != outF) c.error("bias does not match the output features");
    Shape s = x.shape;
    s[s.rank - 1] = outF;
    Tensor& o = c.allocF(0, s);
    int64_t m = x.count() / std::max<int64_t>(inF, 1);
    float beta = 0.0f;
    if (bias) {
        for (int64_t r = 0; r < m; ++r) std::memcpy(o.f() + r * outF, b.f(), size_t(outF) * 4);
        beta = 1.0f;
    }
    gemm(false, true, m, outF, inF, x.f(), w.f(), o.f(), beta);
    float* y = o.f();
    const int64_t count = m * outF;
    switch (act) {
    case PostOp::none: break;
    case PostOp::relu: for (int64_t i = 0; i < count; ++i) y[i] = y[i] > 0 ? y[i] : 0.0f; break;
    case PostOp::silu: vecMap(VecFn::silu, y, y, count); break;
    case PostOp::sigmoid: vecMap(VecFn::sigmoid, y, y, count); break;
    case PostOp::tanh: vecMap(VecFn::tanh, y, y, count); break;
    }
}

// ---- convolution ----

struct ConvGeom {
    int sp = 0;  // spatial dims (1 or 2)
    int64_t in[2] = {1, 1}, k[2] = {1, 1}, s[2] = {1, 1}, d[2] = {1, 1}, pb[2] = {0, 0}, pe[2] = {0, 0}, out[2] = {1, 1};
};

void convPads(OpCtx& c, ConvGeom& g, const std::string& padType, const std::vector<int64_t>& pad, bool transpose) {
    for (int i = 0; i < g.sp; ++i) {
        int64_t eff = g.d[i] * (g.k[i] - 1) + 1;
        if (padType == "valid") {
            g.pb[i] = g.pe[i] = 0;
        } else if (padType == "custom") {
            if (int(pad.size()) != 2 * g.sp) c.error("custom padding needs two entries per spatial dimension");
            g.pb[i] = pad[size_t(2 * i)];
            g.pe[i] = pad[size_t(2 * i + 1)];
        } else if (padType == "same" || padType == "same_lower") {
            int64_t total;
            if (transpose) total = std::max<int64_t>(0, eff - g.s[i]);
            else total = std::max<int64_t>(0, ((g.in[i] + g.s[i] - 1) / g.s[i] - 1) * g.s[i] + eff - g.in[i]);
            int64_t small = total / 2, big = total - small;
            g.pb[i] = padType == "same" ? small : big;
            g.pe[i] = padType == "same" ? big : small;
        } else {
            c.error("unknown pad_type " + padType);
        }
        if (g.pb[i] < 0 || g.pe[i] < 0) c.error("negative padding");
    }
}

void readGeomArgs(OpCtx& c, ConvGeom& g, int stridesArg, int dilArg) {
    std::vector<int64_t> st = c.intsArg(stridesArg), dl = c.intsArg(dilArg);
    for (int i = 0; i < g.sp; ++i) {
        g.s[i] = st.empty() ? 1 : st[size_t(i)];
        g.d[i] = dl.empty() ? 1 : dl[size_t(i)];
        if (g.s[i] <= 0 || g.d[i] <= 0) c.error("strides and dilations must be positive");
    }
    if ((!st.empty() && int(st.size()) != g.sp) || (!dl.empty() && int(dl.size()) != g.sp)) {
        c.error("strides and dilations need one entry per spatial dimension");
    }
}

// args: x, weight, bias, strides, pad_type, pad, dilations, groups
void convK(OpCtx& c) {
    Tensor x = asFloat(c.req(0)), w = asFloat(c.req(1));
    const Tensor* biasT = c.arg(2);
    int r = x.shape.rank;
    if (r != 3 && r != 4) c.error("only 1-D and 2-D convolutions are supported (input " + x.shape.str() + ")");
    if (w.shape.rank != r) c.error("weight rank does not match the input");
    ConvGeom g;
    g.sp = r - 2;
    int64_t n = x.shape[0], cin = x.shape[1], cout = w.shape[0];
    int64_t groups = c.intArg(7, 1);
    if (groups <= 0 || cin % groups || cout % groups || w.shape[1] * groups != cin) {
        c.error("weight " + w.shape.str() + " and groups " + std::to_string(groups) + " do not match input " + x.shape.str());
    }
    for (int i = 0; i < g.sp; ++i) {
        g.in[i] = x.shape[2 + i];
        g.k[i] = w.shape[2 + i];
    }
    readGeomArgs(c, g, 3, 6);
    convPads(c, g, c.stringArg(4, "valid"), c.intsArg(5), false);
    Shape os{n, cout};
    for (int i = 0; i < g.sp; ++i) {
        int64_t eff = g.d[i] * (g.k[i] - 1) + 1;
        int64_t span = g.in[i] + g.pb[i] + g.pe[i] - eff;
        if (span < 0) c.error("kernel larger than the padded input");
        g.out[i] = span / g.s[i] + 1;
        os.push(g.out[i]);
    }
    // Treat 1-D as 2-D with height 1.
    int64_t H = g.sp == 2 ? g.in[0] : 1, W = g.sp == 2 ? g.in[1] : g.in[0];
    int64_t KH = g.sp == 2 ? g.k[0] : 1, KW = g.sp == 2 ? g.k[1] : g.k[0];
    int64_t SH = g.sp == 2 ? g.s[0] : 1, SW = g.sp == 2 ? g.s[1] : g.s[0];
    int64_t DH = g.sp == 2 ? g.d[0] : 1, DW = g.sp == 2 ? g.d[1] : g.d[0];
    int64_t PH = g.sp == 2 ? g.pb[0] : 0, PW = g.sp == 2 ? g.pb[1] : g.pb[0];
    int64_t OH = g.sp == 2 ? g.out[0] : 1, OW = g.sp == 2 ? g.out[1] : g.out[0];
    int64_t cinG = cin / groups, coutG = cout / groups, kk = KH * KW, ohw = OH * OW, hw = H * W;
    Tensor& o = c.allocF(0, os);
    Tensor bias;
    if (biasT) {
        bias = asFloat(*biasT);
        if (bias.count() != cout) c.error("bias does not match the output channels");
    }
    bool pointwise = kk == 1 && SH == 1 && SW == 1 && PH == 0 && PW == 0 && OH == H && OW == W;
    if (cinG == 1 && coutG == 1 && !pointwise) {
        // Depthwise.
        parallelFor(n * cout, std::max<int64_t>(1, (int64_t(1) << 18) / std::max<int64_t>(ohw * kk, 1)), [&](int64_t p0, int64_t p1) {
            for (int64_t p = p0; p < p1; ++p) {
                const int64_t b = p / cout, ch = p % cout;
                const float* xi = x.f() + (b * cin + ch) * hw;
                const float* wk = w.f() + ch * kk;
                float* oo = o.f() + (b * cout + ch) * ohw;
                float bv = biasT ? bias.f()[ch] : 0.0f;
                for (int64_t oh = 0; oh < OH; ++oh) {
                    float* orow = oo + oh * OW;
                    for (int64_t ow = 0; ow < OW; ++ow) orow[ow] = bv;
                    for (int64_t kh = 0; kh < KH; ++kh) {
                        int64_t ih = oh * SH - PH + kh * DH;
                        if (ih < 0 || ih >= H) continue;
                        const float* xrow = xi + ih * W;
                        for (int64_t kw = 0; kw < KW; ++kw) {
                            float wv = wk[kh * KW + kw];
                            int64_t off = kw * DW - PW;
                            // Valid output range for this tap.
                            int64_t lo = off < 0 ? (-off + SW - 1) / SW : 0;
                            int64_t hi = W - 1 - off < 0 ? -1 : std::min(OW - 1, (W - 1 - off) / SW);
                            if (SW == 1) {
                                for (int64_t ow = lo; ow <= hi; ++ow) orow[ow] += wv * xrow[ow + off];
                            } else {
                                for (int64_t ow = lo; ow <= hi; ++ow) orow[ow] += wv * xrow[ow * SW + off];
                            }
                        }
                    }
                }
            }
        });
        return;
    }
    Tensor colsT;
    if (!pointwise) colsT = Tensor::alloc(DType::fp32, Shape{cinG * kk, ohw});
    float* cols = colsT.present ? colsT.f() : nullptr;
    for (int64_t b = 0; b < n; ++b) {
        float* ob = o.f() + b * cout * ohw;
        if (biasT) {
            parallelFor(cout, std::max<int64_t>(1, (int64_t(1) << 18) / std::max<int64_t>(ohw, 1)), [&](int64_t c0, int64_t c1) {
                for (int64_t ch = c0; ch < c1; ++ch) std::fill(ob + ch * ohw, ob + (ch + 1) * ohw, bias.f()[ch]);
            });
        }
        for (int64_t gi = 0; gi < groups; ++gi) {
            const float* xg = x.f() + (b * cin + gi * cinG) * hw;
            const float* src = xg;
            if (!pointwise) {
                // One row of the column matrix per input channel and kernel tap.
                parallelFor(cinG * kk, std::max<int64_t>(1, (int64_t(1) << 18) / std::max<int64_t>(ohw, 1)), [&](int64_t r0, int64_t r1) {
                    for (int64_t r = r0; r < r1; ++r) {
                        const int64_t ci = r / kk, kh = (r % kk) / KW, kw = r % KW;
                        float* row = cols + ((ci * KH + kh) * KW + kw) * ohw;
                        for (int64_t oh = 0; oh < OH; ++oh) {
                            int64_t ih = oh * SH - PH + kh * DH;
                            float* dst = row + oh * OW;
                            if (ih < 0 || ih >= H) {
                                std::fill(dst, dst + OW, 0.0f);
                                continue;
                            }
                            const float* xrow = xg + ci * hw + ih * W;
                            for (int64_t ow = 0; ow < OW; ++ow) {
                                int64_t iw = ow * SW - PW + kw * DW;
                                dst[ow] = (iw >= 0 && iw < W) ? xrow[iw] : 0.0f;
                            }
                        }
                    }
                });
                src = cols;
            }
            gemm(false, false, coutG, ohw, cinG * kk, w.f() + gi * coutG * cinG * kk, src, ob + gi * coutG * ohw, biasT ? 1.0f : 0.0f);
        }
    }
}

// args: x, weight, bias, pad, output_shape, pad_type, strides, dilations, groups
void convTransposeK(OpCtx& c) {
    Tensor x = asFloat(c.req(0)), w = asFloat(c.req(1));
    const Tensor* biasT = c.arg(2);
    int r = x.shape.rank;
    if (r != 3 && r != 4) c.error("only 1-D and 2-D transposed convolutions are supported");
    if (w.shape.rank != r) c.error("weight rank does not match the input");
    ConvGeom g;
    g.sp = r - 2;
    int64_t n = x.shape[0], cin = x.shape[1];
    int64_t groups = c.intArg(8, 1);
    if (groups <= 0 || w.shape[0] != cin || cin % groups) c.error("weight " + w.shape.str() + " does not match input " + x.shape.str());
    int64_t coutG = w.shape[1], cout = coutG * groups, cinG = cin / groups;
    for (int i = 0; i < g.sp; ++i) {
        g.in[i] = x.shape[2 + i];
        g.k[i] = w.shape[2 + i];
    }
    readGeomArgs(c, g, 6, 7);
    std::vector<int64_t> outShapeArg = c.intsArg(4);
    convPads(c, g, c.stringArg(5, "valid"), c.intsArg(3), true);
    Shape os{n, cout};
    for (int i = 0; i < g.sp; ++i) {
        int64_t full = (g.in[i] - 1) * g.s[i] + g.d[i] * (g.k[i] - 1) + 1;
        g.out[i] = full - g.pb[i] - g.pe[i];
        if (!outShapeArg.empty()) {
            int64_t want = outShapeArg[outShapeArg.size() - size_t(g.sp) + size_t(i)];
            g.out[i] = want;
        }
        if (g.out[i] < 0) c.error("negative output size");
        os.push(g.out[i]);
    }
    int64_t H = g.sp == 2 ? g.in[0] : 1, W = g.sp == 2 ? g.in[1] : g.in[0];
    int64_t KH = g.sp == 2 ? g.k[0] : 1, KW = g.sp == 2 ? g.k[1] : g.k[0];
    int64_t SH = g.sp == 2 ? g.s[0] : 1, SW = g.sp == 2 ? g.s[1] : g.s[0];
    int64_t DH = g.sp == 2 ? g.d[0] : 1, DW = g.sp == 2 ? g.d[1] : g.d[0];
    int64_t PH = g.sp == 2 ? g.pb[0] : 0, PW = g.sp == 2 ? g.pb[1] : g.pb[0];
    int64_t OH = g.sp == 2 ? g.out[0] : 1, OW = g.sp == 2 ? g.out[1] : g.out[0];
    int64_t kk = KH * KW, hw = H * W, ohw = OH * OW;
    Tensor& o = c.allocF(0, os);
    Tensor bias;
    if (biasT) {
        bias = asFloat(*biasT);
        if (bias.count() != cout) c.error("bias does not match the output channels");
    }
    std::vector<float> cols(static_cast<size_t>(coutG * kk * hw));
    for (int64_t b = 0; b < n; ++b) {
        float* ob = o.f() + b * cout * ohw;
        for (int64_t ch = 0; ch < cout; ++ch) std::fill(ob + ch * ohw, ob + (ch + 1) * ohw, biasT ? bias.f()[ch] : 0.0f);
        for (int64_t gi = 0; gi < groups; ++gi) {
            // cols[co*kk + t, pixel] = sum_ci W[ci, co, t] * x[ci, pixel]
            gemm(true, false, coutG * kk, hw, cinG, w.f() + gi * cinG * coutG * kk, x.f() + (b * cin + gi * cinG) * hw, cols.data());
            for (int64_t co = 0; co < coutG; ++co) {
                float* oc = ob + (gi * coutG + co) * ohw;
                for (int64_t kh = 0; kh < KH; ++kh)
                    for (int64_t kw = 0; kw < KW; ++kw) {
                        const float* row = cols.data() + ((co * KH + kh) * KW + kw) * hw;
                        for (int64_t ih = 0; ih < H; ++ih) {
                            int64_t oh = ih * SH - PH + kh * DH;
                            if (oh < 0 || oh >= OH) continue;
                            for (int64_t iw = 0; iw < W; ++iw) {
                                int64_t ow = iw * SW - PW + kw * DW;
                                if (ow >= 0 && ow < OW) oc[oh * OW + ow] += row[ih * W + iw];
                            }
                        }
                    }
            }
        }
    }
}

// ---- pooling: x, kernel_sizes, strides, pad_type, pad, ceil_mode, exclude_padding_from_average ----

enum class Pool { avg, max, l2 };

template <Pool kind>
void poolK(OpCtx& c) {
    Tensor x = asFloat(c.req(0));
    int r = x.shape.rank;
    if (r != 3 && r != 4) c.error("only 1-D and 2-D pooling is supported");
    ConvGeom g;
    g.sp = r - 2;
    std::vector<int64_t> ks = c.intsArg(1), st = c.intsArg(2);
    if (int(ks.size()) != g.sp) c.error("kernel_sizes needs one entry per spatial dimension");
    for (int i = 0; i < g.sp; ++i) {
        g.in[i] = x.shape[2 + i];
        g.k[i] = ks[size_t(i)];
        g.s[i] = st.empty() ? 1 : st[size_t(i)];
        if (g.k[i] <= 0 || g.s[i] <= 0) c.error("kernel sizes and strides must be positive");
    }
    convPads(c, g, c.stringArg(3, "valid"), c.intsArg(4), false);
    bool ceilMode = c.boolArg(5, false);
    bool exclude = c.boolArg(6, true);
    Shape os{x.shape[0], x.shape[1]};
    for (int i = 0; i < g.sp; ++i) {
        int64_t span = g.in[i] + g.pb[i] + g.pe[i] - g.k[i];
        if (span < 0) c.error("pooling window larger than the padded input");
        g.out[i] = (ceilMode ? (span + g.s[i] - 1) / g.s[i] : span / g.s[i]) + 1;
        if (ceilMode && (g.out[i] - 1) * g.s[i] >= g.in[i] + g.pb[i]) --g.out[i];
        os.push(g.out[i]);
    }
    int64_t H = g.sp == 2 ? g.in[0] : 1, W = g.sp == 2 ? g.in[1] : g.in[0];
    int64_t KH = g.sp == 2 ? g.k[0] : 1, KW = g.sp == 2 ? g.k[1] : g.k[0];
    int64_t SH = g.sp == 2 ? g.s[0] : 1, SW = g.sp == 2 ? g.s[1] : g.s[0];
    int64_t PH = g.sp == 2 ? g.pb[0] : 0, PW = g.sp == 2 ? g.pb[1] : g.pb[0];
    int64_t PHe = g.sp == 2 ? g.pe[0] : 0, PWe = g.sp == 2 ? g.pe[1] : g.pe[0];
    int64_t OH = g.sp == 2 ? g.out[0] : 1, OW = g.sp == 2 ? g.out[1] : g.out[0];
    Tensor& o = c.allocF(0, os);
    int64_t planes = x.shape[0] * x.shape[1];
    for (int64_t p = 0; p < planes; ++p) {
        const float* xi = x.f() + p * H * W;
        float* oo = o.f() + p * OH * OW;
        for (int64_t oh = 0; oh < OH; ++oh)
            for (int64_t ow = 0; ow < OW; ++ow) {
                float acc = kind == Pool::max ? -INFINITY : 0.0f;
                int64_t cnt = 0, padded = 0;
                for (int64_t kh = 0; kh < KH; ++kh) {
                    int64_t ih = oh * SH - PH + kh;
                    for (int64_t kw = 0; kw < KW; ++kw) {
                        int64_t iw = ow * SW - PW + kw;
                        bool inside = ih >= 0 && ih < H && iw >= 0 && iw < W;
                        bool inPad = ih >= -PH && ih < H + PHe && iw >= -PW && iw < W + PWe;
                        if (inPad) ++padded;
                        if (!inside) continue;
                        float v = xi[ih * W + iw];
                        ++cnt;
                        if (kind == Pool::max) acc = std::max(acc, v);
                        else if (kind == Pool::avg) acc += v;
                        else acc += v * v;
                    }
                }
                if (kind == Pool::avg) acc = cnt ? acc / float(exclude ? cnt : padded) : 0.0f;
                if (kind == Pool::l2) acc = std::sqrt(acc);
                oo[oh * OW + ow] = acc;
            }
    }
}

// ---- softmax and normalization ----

void softmaxK(OpCtx& c) {
    Tensor x = asFloat(c.req(0));
    int axis = c.axisArg(1, x.shape.rank, -1);
    int64_t outer, mid, inner;
    splitAround(x.shape, axis, axis + 1, outer, mid, inner);
    Tensor& o = c.allocF(0, x.shape);
    if (inner == 1) {
        for (int64_t a = 0; a < outer; ++a) {
            const float* s = x.f() + a * mid;
            float* d = o.f() + a * mid;
            float m = -INFINITY;
            for (int64_t k = 0; k < mid; ++k) m = std::max(m, s[k]);
            float sum = 0;
            for (int64_t k = 0; k < mid; ++k) {
                d[k] = fastExp(s[k] - m);
                sum += d[k];
            }
            float inv = 1.0f / sum;
            for (int64_t k = 0; k < mid; ++k) d[k] *= inv;
        }
        return;
    }
    std::vector<float> m(static_cast<size_t>(inner)), sum(static_cast<size_t>(inner));
    for (int64_t a = 0; a < outer; ++a) {
        const float* s = x.f() + a * mid * inner;
        float* d = o.f() + a * mid * inner;
        std::fill(m.begin(), m.end(), -INFINITY);
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (int64_t k = 0; k < mid; ++k)
            for (int64_t q = 0; q < inner; ++q) m[size_t(q)] = std::max(m[size_t(q)], s[k * inner + q]);
        for (int64_t k = 0; k < mid; ++k)
            for (int64_t q = 0; q < inner; ++q) {
                float e = fastExp(s[k * inner + q] - m[size_t(q)]);
                d[k * inner + q] = e;
                sum[size_t(q)] += e;
            }
        for (int64_t k = 0; k < mid; ++k)
            for (int64_t q = 0; q < inner; ++q) d[k * inner + q] /= sum[size_t(q)];
    }
}

void layerNormK(OpCtx& c) {
    Tensor x = asFloat(c.req(0));
    int r = x.shape.rank;
    std::vector<int64_t> axes = c.intsArg(1);
    std::vector<bool> red(static_cast<size_t>(r), axes.empty() && !c.arg(1));
    for (auto a : axes) red[size_t(normAxis(c, a, r))] = true;
    int first = r, last = -1;
    for (int i = 0; i < r; ++i)
        if (red[size_t(i)]) {
            first = std::min(first, i);
            last = i;
        }
    if (last < 0) {
        c.set(0, x);
        return;
    }
    for (int i = first; i <= last; ++i)
        if (!red[size_t(i)]) c.error("layer_norm over non-adjacent axes is not supported");
    int64_t outer, mid, inner;
    splitAround(x.shape, first, last + 1, outer, mid, inner);
    const Tensor* gT = c.arg(2);
    const Tensor* bT = c.arg(3);
    Tensor gamma, beta;
    if (gT) gamma = asFloat(*gT);
    if (bT) beta = asFloat(*bT);
    if ((gT && gamma.count() != mid) || (bT && beta.count() != mid)) c.error("gamma and beta must match the normalized shape");
    float eps = c.floatArg(4, 1e-5f);
    Tensor& o = c.allocF(0, x.shape);
    parallelFor(outer * inner, std::max<int64_t>(1, (int64_t(1) << 18) / std::max<int64_t>(mid, 1)), [&](int64_t r0, int64_t r1) {
        for (int64_t row = r0; row < r1; ++row) {
            const int64_t a = row / inner, q = row % inner;
            const float* s = x.f() + a * mid * inner + q;
            float* d = o.f() + a * mid * inner + q;
            float mean = 0;
            for (int64_t k = 0; k < mid; ++k) mean += s[k * inner];
            mean /= float(mid);
            float var = 0;
            for (int64_t k = 0; k < mid; ++k) {
                float v = s[k * inner] - mean;
                var += v * v;
            }
            var /= float(mid);
            float inv = 1.0f / std::sqrt(var + eps);
            for (int64_t k = 0; k < mid; ++k) {
                float v = (s[k * inner] - mean) * inv;
                if (gT) v *= gamma.f()[k];
                if (bT) v += beta.f()[k];
                d[k * inner] = v;
            }
        }
    });
}

void batchNormK(OpCtx& c) {
    Tensor x = asFloat(c.req(0));
    Tensor mean = asFloat(c.req(1)), var = asFloat(c.req(2));
    const Tensor* gT = c.arg(3);
    const Tensor* bT = c.arg(4);
    float eps = c.floatArg(5, 1e-5f);
    if (x.shape.rank < 2) c.error("needs rank >= 2");
    int64_t outer, ch, inner;
    splitAround(x.shape, 1, 2, outer, ch, inner);
    Tensor gamma, beta;
    if (gT) gamma = asFloat(*gT);
    if (bT) beta = asFloat(*bT);
    if (mean.count() != ch || var.count() != ch || (gT && gamma.count() != ch) || (bT && beta.count() != ch)) {
        c.error("statistics must have one value per channel");
    }
    Tensor& o = c.allocF(0, x.shape);
    for (int64_t k = 0; k < ch; ++k) {
        float scale = (gT ? gamma.f()[k] : 1.0f) / std::sqrt(var.f()[k] + eps);
        float shift = (bT ? beta.f()[k] : 0.0f) - mean.f()[k] * scale;
        for (int64_t a = 0; a < outer; ++a) {
            const float* s = x.f() + (a * ch + k) * inner;
            float* d = o.f() + (a * ch + k) * inner;
            for (int64_t q = 0; q < inner; ++q) d[q] = s[q] * scale + shift;
        }
    }
}

void instanceNormK(OpCtx& c) {
    Tensor x = asFloat(c.req(0));
    const Tensor* gT = c.arg(1);
    const Tensor* bT = c.arg(2);
    float eps = c.floatArg(3, 1e-5f);
    if (x.shape.rank < 3) c.error("needs rank >= 3");
    int64_t outer, ch, inner;
    splitAround(x.shape, 1, 2, outer, ch, inner);
    Tensor gamma, beta;
    if (gT) gamma = asFloat(*gT);
    if (bT) beta = asFloat(*bT);
    if ((gT && gamma.count() != ch) || (bT && beta.count() != ch)) c.error("gamma and beta need one value per channel");
    Tensor& o = c.allocF(0, x.shape);
    for (int64_t a = 0; a < outer; ++a)
        for (int64_t k = 0; k < ch; ++k) {
            const float* s = x.f() + (a * ch + k) * inner;
            float* d = o.f() + (a * ch + k) * inner;
            float mean = 0, var = 0;
            for (int64_t q = 0; q < inner; ++q) mean += s[q];
            mean /= float(inner);
            for (int64_t q = 0; q < inner; ++q) var += (s[q] - mean) * (s[q] - mean);
            var /= float(inner);
            float inv = 1.0f / std::sqrt(var + eps);
            float gm = gT ? gamma.f()[k] : 1.0f, bt = bT ? beta.f()[k] : 0.0f;
            for (int64_t q = 0; q < inner; ++q) d[q] = (s[q] - mean) * inv * gm + bt;
        }
}

// x / sqrt(max(sum of x^2 over the axes, epsilon)); default axes: all but the first.
// args: x, axes, epsilon
void l2NormK(OpCtx& c) {
    Tensor x = asFloat(c.req(0));
    int r = x.shape.rank;
    std::vector<int64_t> axes = c.intsArg(1);
    float eps = c.floatArg(2, 1e-6f);
    bool reduced[kMaxRank] = {};
    if (axes.empty())
        for (int i = std::min(1, r - 1); i < r; ++i) reduced[i] = true;
    for (auto a : axes) reduced[normAxis(c, a, r)] = true;
    // Index of each element's group: its position with the reduced axes dropped.
    Shape kept;
    for (int i = 0; i < r; ++i) kept.push(reduced[i] ? 1 : x.shape[i]);
    std::vector<float> sums(static_cast<size_t>(kept.count()), 0.0f);
    std::vector<int64_t> group(static_cast<size_t>(x.count()));
    int64_t n = x.count();
    for (int64_t k = 0; k < n; ++k) {
        int64_t rem = k, g = 0, mul = 1;
        for (int i = r - 1; i >= 0; --i) {
            int64_t pos = rem % x.shape[i];
            rem /= x.shape[i];
            if (!reduced[i]) g += pos * mul;
            mul *= kept[i];
        }
        group[size_t(k)] = g;
        sums[size_t(g)] += x.f()[k] * x.f()[k];
    }
    Tensor& o = c.allocF(0, x.shape);
    for (int64_t k = 0; k < n; ++k) o.f()[k] = x.f()[k] / std::sqrt(std::max(sums[size_t(group[size_t(k)])], eps));
}

// ---- lstm ----

using Act = float (*)(float);
float actSigmoid(float v) { return sigmoidF(v); }
float actTanh(float v) { return tanhF(v); }
float actRelu(float v) { return v > 0 ? v : 0; }
float actLinear(float v) { return v; }
float actHardSigmoid(float v) { return std::min(std::max(0.2f * v + 0.5f, 0.0f), 1.0f); }

Act activationByName(OpCtx& c, const std::string& n) {
    if (n == "sigmoid") return actSigmoid;
    if (n == "tanh") return actTanh;
    if (n == "relu") return actRelu;
    if (n == "linear") return actLinear;
    if (n == "sigmoid_hard") return actHardSigmoid;
    c.error("unsupported recurrent activation " + n);
}

// One direction over the sequence; gate order of the weights: input, forget, output, cell.
void lstmDirection(const float* x, int64_t T, int64_t B, int64_t I, int64_t H, const float* wih, const float* whh,
                   const float* bias, const float* peep, float* h, float* cst, bool reverse, float clip, Act ra, Act ca,
                   Act ha, float* seqOut, int64_t seqStride, int64_t seqOffset) {
    std::vector<float> xg(static_cast<size_t>(T * B * 4 * H));
    gemm(false, true, T * B, 4 * H, I, x, wih, xg.data());
    std::vector<float> g(static_cast<size_t>(B * 4 * H));
    for (int64_t step = 0; step < T; ++step) {
        int64_t t = reverse ? T - 1 - step : step;
        std::memcpy(g.data(), xg.data() + t * B * 4 * H, size_t(B * 4 * H) * 4);
        gemm(false, true, B, 4 * H, H, h, whh, g.data(), 1.0f);
        for (int64_t b = 0; b < B; ++b) {
            float* gb = g.data() + b * 4 * H;
            float* hb = h + b * H;
            float* cb = cst + b * H;
            for (int64_t k = 0; k < H; ++k) {
                float gi = gb[k], gf = gb[H + k], go = gb[2 * H + k], gc = gb[3 * H + k];
                if (bias) {
                    gi += bias[k];
                    gf += bias[H + k];
                    go += bias[2 * H + k];
                    gc += bias[3 * H + k];
                }
                if (peep) {
                    gi += peep[k] * cb[k];
                    gf += peep[H + k] * cb[k];
                }
                if (clip > 0) {
                    gi = std::clamp(gi, -clip, clip);
                    gf = std::clamp(gf, -clip, clip);
                    go = std::clamp(go, -clip, clip);
                    gc = std::clamp(gc, -clip, clip);
                }
                float i = ra(gi), f = ra(gf), z = ca(gc);
                float cn = f * cb[k] + i * z;
                if (peep) go += peep[2 * H + k] * cn;
                float o = ra(go);
                cb[k] = cn;
                hb[k] = o * ha(cn);
            }
        }
        if (seqOut) {
            for (int64_t b = 0; b < B; ++b) std::memcpy(seqOut + (t * B + b) * seqStride + seqOffset, h + b * H, size_t(H) * 4);
        }
    }
}

// args: x, initial_h, initial_c, weight_ih, weight_hh, bias, peephole, weight_ih_back, weight_hh_back,
//       bias_back, peephole_back, direction, output_sequence, recurrent_activation, cell_activation,
//       activation, clip
void lstmK(OpCtx& c) {
    Tensor x = asFloat(c.req(0));
    if (x.shape.rank != 3) c.error("x must be [seq, batch, input]");
    int64_t T = x.shape[0], B = x.shape[1], I = x.shape[2];
    Tensor wih = asFloat(c.req(3)), whh = asFloat(c.req(4));
    int64_t H = whh.shape.rank == 2 ? whh.shape[1] : 0;
    if (wih.shape != Shape{4 * H, I} || whh.shape != Shape{4 * H, H}) {
        c.error("weights " + wih.shape.str() + " / " + whh.shape.str() + " do not match input size " + std::to_string(I));
    }
    std::string dir = c.stringArg(11, "forward");
    bool bidir = dir == "bidirectional";
    if (!bidir && dir != "forward" && dir != "reverse") c.error("unknown direction " + dir);
    int64_t D = bidir ? 2 : 1;
    bool outSeq = c.boolArg(12, false);
    Act ra = activationByName(c, c.stringArg(13, "sigmoid"));
    Act ca = activationByName(c, c.stringArg(14, "tanh"));
    Act ha = activationByName(c, c.stringArg(15, "tanh"));
    float clip = c.floatArg(16, 0.0f);
    auto optional = [&](int k, int64_t count) -> Tensor {
        const Tensor* t = c.arg(k);
        if (!t) return Tensor();
        Tensor f = asFloat(*t);
        if (f.count() != count) c.error("argument '" + c.ins.op->args[size_t(k)] + "' has " + std::to_string(f.count()) + " values, expected " + std::to_string(count));
        return f;
    };
    Tensor h0 = optional(1, B * D * H), c0 = optional(2, B * D * H);
    Tensor bias = optional(5, 4 * H), peep = optional(6, 3 * H);
    std::vector<float> h(static_cast<size_t>(B * D * H), 0.0f), cs(size_t(B * D * H), 0.0f);
    // Initial states are [batch, D*H]; split per direction.
    std::vector<float> hd[2], cd[2];
    for (int64_t d = 0; d < D; ++d) {
        hd[d].assign(size_t(B * H), 0.0f);
        cd[d].assign(size_t(B * H), 0.0f);
        for (int64_t b = 0; b < B; ++b) {
            if (h0.present) std::memcpy(hd[d].data() + b * H, h0.f() + b * D * H + d * H, size_t(H) * 4);
            if (c0.present) std::memcpy(cd[d].data() + b * H, c0.f() + b * D * H + d * H, size_t(H) * 4);
        }
    }
    Shape seqShape = outSeq ? Shape{T, B, D * H} : Shape{1, B, D * H};
    Tensor& seq = c.allocF(0, seqShape);
    std::vector<float> full;
    float* seqPtr = seq.f();
    if (!outSeq) {
        full.resize(size_t(T * B * D * H));
        seqPtr = full.data();
    }
    lstmDirection(x.f(), T, B, I, H, wih.f(), whh.f(), bias.present ? bias.f() : nullptr, peep.present ? peep.f() : nullptr,
                  hd[0].data(), cd[0].data(), dir == "reverse", clip, ra, ca, ha, seqPtr, D * H, 0);
    if (bidir) {
        Tensor wihB = asFloat(c.req(7)), whhB = asFloat(c.req(8));
        if (wihB.shape != wih.shape || whhB.shape != whh.shape) c.error("backward weights do not match");
        Tensor biasB = optional(9, 4 * H), peepB = optional(10, 3 * H);
        lstmDirection(x.f(), T, B, I, H, wihB.f(), whhB.f(), biasB.present ? biasB.f() : nullptr,
                      peepB.present ? peepB.f() : nullptr, hd[1].data(), cd[1].data(), true, clip, ra, ca, ha, seqPtr, D * H, H);
    }
    if (!outSeq) {
        // The last step of each direction: forward ends at T-1, backward at 0.
        for (int64_t b = 0; b < B; ++b)
            for (int64_t d = 0; d < D; ++d) std::memcpy(seq.f() + b * D * H + d * H, hd[d].data() + b * H, size_t(H) * 4);
    }
    if (c.numOutputs() > 1) {
        Tensor& ho = c.allocF(1, Shape{B, D * H});
        for (int64_t b = 0; b < B; ++b)
            for (int64_t d = 0; d < D; ++d) std::memcpy(ho.f() + b * D * H + d * H, hd[d].data() + b * H, size_t(H) * 4);
    }
    if (c.numOutputs() > 2) {
        Tensor& co = c.allocF(2, Shape{B, D * H});
        for (int64_t b = 0; b < B; ++b)
            for (int64_t d = 0; d < D; ++d) std::memcpy(co.f() + b * D * H + d * H, cd[d].data() + b * H, size_t(H) * 4);
    }
}

// ---- gru, rnn ----

// Shared frame of the single-direction recurrent layers: x [T, B, I], weights [G*H, I] and [G*H, H].
struct Recurrence {
    Tensor x, wih, whh;
    int64_t T = 0, B = 0, I = 0, H = 0;
    bool reverse = false, outSeq = false;
    std::vector<float> h;   // [B, H]
    std::vector<float> xg;  // W_ih x for every step, [T*B, G*H]

    Recurrence(OpCtx& c, int64_t gates, int hArg, int dirArg, int seqArg) {
        x = asFloat(c.req(0));
        if (x.shape.rank != 3) c.error("x must be [seq, batch, input], not " + x.shape.str());
        T = x.shape[0], B = x.shape[1], I = x.shape[2];
        wih = asFloat(c.req(2)), whh = asFloat(c.req(3));
        H = whh.shape.rank == 2 ? whh.shape[1] : 0;
        if (wih.shape != Shape{gates * H, I} || whh.shape != Shape{gates * H, H}) {
            c.error("weight_ih " + wih.shape.str() + " and weight_hh " + whh.shape.str() + " do not match input size " + std::to_string(I) +
                    " with " + std::to_string(gates) + " gate(s)");
        }
        std::string dir = c.stringArg(dirArg, "forward");
        if (dir != "forward" && dir != "reverse") c.error("unknown direction " + dir);
        reverse = dir == "reverse";
        outSeq = c.boolArg(seqArg, false);
        h.assign(size_t(B * H), 0.0f);
        if (const Tensor* h0 = c.arg(hArg)) {
            Tensor f = asFloat(*h0);
            if (f.count() != B * H) c.error("initial_h has " + std::to_string(f.count()) + " values, expected " + std::to_string(B * H));
            std::copy(f.f(), f.f() + B * H, h.begin());
        }
        xg.resize(size_t(T * B * gates * H));
        gemm(false, true, T * B, gates * H, I, x.f(), wih.f(), xg.data());
    }
    Tensor vector(OpCtx& c, int k, int64_t n) const {
        const Tensor* t = c.arg(k);
        if (!t) return Tensor();
        Tensor f = asFloat(*t);
        if (f.count() != n) c.error("argument '" + c.ins.op->args[size_t(k)] + "' has " + std::to_string(f.count()) + " values, expected " + std::to_string(n));
        return f;
    }
    // Runs step(t, gatesOfStep) over the sequence in its direction and writes the outputs.
    template <typename Step>
    void run(OpCtx& c, Step step) {
        Tensor& seq = c.allocF(0, outSeq ? Shape{T, B, H} : Shape{1, B, H});
        for (int64_t s = 0; s < T; ++s) {
            int64_t t = reverse ? T - 1 - s : s;
            step(t);
            if (outSeq) std::copy(h.begin(), h.end(), seq.f() + t * B * H);
        }
        if (!outSeq) std::copy(h.begin(), h.end(), seq.f());
        if (c.numOutputs() > 1) {
            Tensor& ho = c.allocF(1, Shape{B, H});
            std::copy(h.begin(), h.end(), ho.f());
        }
    }
};

// Gate order of the weights and biases: reset, output (candidate), update.
//   r = ra(Wr x + Ur h + br), z = ra(Wz x + Uz h + bz), o = act(Wo x + Uo (r * h) + bo), h = (1 - z) o + z h
// With reset_after the reset gate scales the recurrent product instead: o = act(Wo x + r * (Uo h + bo)).
// input_bias, when given, is added to the input products.
// args: x, initial_h, weight_ih, weight_hh, input_bias, bias, direction, output_sequence,
//       recurrent_activation, activation, reset_after
void gruK(OpCtx& c) {
    Recurrence rc(c, 3, 1, 6, 7);
    int64_t B = rc.B, H = rc.H;
    Tensor ib = rc.vector(c, 4, 3 * H), bias = rc.vector(c, 5, 3 * H);
    Act ra = activationByName(c, c.stringArg(8, "sigmoid"));
    Act act = activationByName(c, c.stringArg(9, "tanh"));
    bool resetAfter = c.boolArg(10, false);
    std::vector<float> gh(size_t(B * 3 * H)), rh(size_t(B * H)), ho(size_t(B * H)), z(size_t(B * H));
    const float* uo = rc.whh.f() + H * H;
    rc.run(c, [&](int64_t t) {
        gemm(false, true, B, 3 * H, H, rc.h.data(), rc.whh.f(), gh.data());
        for (int64_t b = 0; b < B; ++b)
            for (int64_t k = 0; k < H; ++k) {
                const float* gx = rc.xg.data() + (t * B + b) * 3 * H;
                const float* g = gh.data() + b * 3 * H;
                auto in = [&](int64_t gate) { return gx[gate * H + k] + (ib.present ? ib.f()[gate * H + k] : 0.0f); };
                auto bi = [&](int64_t gate) { return bias.present ? bias.f()[gate * H + k] : 0.0f; };
                float r = ra(in(0) + g[k] + bi(0));
                z[size_t(b * H + k)] = ra(in(2) + g[2 * H + k] + bi(2));
                if (resetAfter) ho[size_t(b * H + k)] = act(in(1) + r * (g[H + k] + bi(1)));
                else rh[size_t(b * H + k)] = r * rc.h[size_t(b * H + k)];
            }
        if (!resetAfter) {
            gemm(false, true, B, H, H, rh.data(), uo, ho.data());
            for (int64_t b = 0; b < B; ++b)
                for (int64_t k = 0; k < H; ++k) {
                    float in = rc.xg[size_t((t * B + b) * 3 * H + H + k)] + (ib.present ? ib.f()[H + k] : 0.0f);
                    ho[size_t(b * H + k)] = act(in + ho[size_t(b * H + k)] + (bias.present ? bias.f()[H + k] : 0.0f));
                }
        }
        for (size_t q = 0; q < rc.h.size(); ++q) rc.h[q] = (1.0f - z[q]) * ho[q] + z[q] * rc.h[q];
    });
}

// h = act(W x + U h + b)
// args: x, initial_h, weight_ih, weight_hh, bias, direction, output_sequence, activation
void rnnK(OpCtx& c) {
    Recurrence rc(c, 1, 1, 5, 6);
    int64_t B = rc.B, H = rc.H;
    Tensor bias = rc.vector(c, 4, H);
    Act act = activationByName(c, c.stringArg(7, "tanh"));
    std::vector<float> g(size_t(B * H));
    rc.run(c, [&](int64_t t) {
        std::copy(rc.xg.begin() + t * B * H, rc.xg.begin() + (t + 1) * B * H, g.begin());
        gemm(false, true, B, H, H, rc.h.data(), rc.whh.f(), g.data(), 1.0f);
        for (int64_t b = 0; b < B; ++b)
            for (int64_t k = 0; k < H; ++k) rc.h[size_t(b * H + k)] = act(g[size_t(b * H + k)] + (bias.present ? bias.f()[k] : 0.0f));
    });
}

// ---- einsum ----

// Copies `t` (dimension i labelled letters[i]) into a contiguous buffer laid out as `target`; letters the
// tensor lacks, and its dimensions of size 1, repeat (stride 0).
std::vector<float> gatherLetters(const Tensor& t, const std::string& letters, const std::string& target, const std::map<char, int64_t>& size) {
    int r = int(target.size());
    std::vector<int64_t> dims(static_cast<size_t>(r)), stride(static_cast<size_t>(r), 0);
    int64_t total = 1;
    for (int i = 0; i < r; ++i) {
        dims[size_t(i)] = size.at(target[size_t(i)]);
        total *= dims[size_t(i)];
    }
    int64_t acc = 1;
    for (int j = int(letters.size()) - 1; j >= 0; --j) {
        size_t at = target.find(letters[size_t(j)]);
        if (at != std::string::npos && t.shape[j] != 1) stride[at] += acc;
        acc *= t.shape[j];
    }
    std::vector<float> out(static_cast<size_t>(total));
    std::vector<int64_t> idx(size_t(r), 0);
    int64_t off = 0;
    for (int64_t k = 0; k < total; ++k) {
        out[size_t(k)] = t.f()[off];
        for (int i = r - 1; i >= 0; --i) {
            off += stride[size_t(i)];
            if (++idx[size_t(i)] < dims[size_t(i)]) break;
            off -= stride[size_t(i)] * dims[size_t(i)];
            idx[size_t(i)] = 0;
        }
    }
    return out;
}

// One or two operands, any equation without repeated letters in one operand: letters in both operands
// and the output are batch dimensions, letters missing from the output are summed, "..." stands for the
// leading dimensions (aligned from the right) and an equation without "->" outputs the letters used once,
// in alphabetical order. The product runs as one matrix product per batch.
// args: values, equation
void einsumK(OpCtx& c) {
    std::vector<const Tensor*> vs = c.tuple(0);
    if (vs.empty() || vs.size() > 2) c.error("expects one or two operands, not " + std::to_string(vs.size()));
    std::string eq;
    for (char ch : c.stringArg(1, "")) if (ch != ' ') eq += ch;
    size_t arrow = eq.find("->");
    std::string lhs = eq.substr(0, arrow);
    std::vector<std::string> terms;
    for (size_t p = 0;;) {
        size_t comma = lhs.find(',', p);
        terms.push_back(lhs.substr(p, comma == std::string::npos ? std::string::npos : comma - p));
        if (comma == std::string::npos) break;
        p = comma + 1;
    }
    if (terms.size() != vs.size()) c.error("equation '" + eq + "' names " + std::to_string(terms.size()) + " operand(s), given " + std::to_string(vs.size()));
    // Expand "..." into the digits '0'.. for the leading dimensions, aligned from the right.
    int ell = 0;
    for (size_t k = 0; k < terms.size(); ++k) {
        size_t e = terms[k].find("...");
        if (e != std::string::npos) ell = std::max(ell, vs[k]->shape.rank - int(terms[k].size() - 3));
    }
    auto expand = [&](const std::string& term, int rank) {
        size_t e = term.find("...");
        if (e == std::string::npos) return term;
        int n = rank < 0 ? ell : rank - int(term.size() - 3);
        std::string digits;
        for (int i = ell - n; i < ell; ++i) digits += char('0' + i);
        return term.substr(0, e) + digits + term.substr(e + 3);
    };
    std::map<char, int64_t> size;
    std::map<char, int> uses;
    for (size_t k = 0; k < terms.size(); ++k) {
        terms[k] = expand(terms[k], vs[k]->shape.rank);
        const std::string& t = terms[k];
        if (int(t.size()) != vs[k]->shape.rank) c.error("term '" + t + "' does not match operand shape " + vs[k]->shape.str());
        for (size_t i = 0; i < t.size(); ++i) {
            char ch = t[i];
            if (!std::isalnum(static_cast<unsigned char>(ch))) c.error("equation '" + eq + "' is not supported");
            if (t.find(ch) != i) c.error("repeated index '" + std::string(1, ch) + "' within one operand is not supported");
            int64_t d = vs[k]->shape[int(i)];
            auto it = size.find(ch);
            if (it == size.end() || it->second == 1) size[ch] = d;
            else if (d != 1 && d != it->second) c.error("index '" + std::string(1, ch) + "' has sizes " + std::to_string(it->second) + " and " + std::to_string(d));
            ++uses[ch];
        }
    }
    std::string out;
    if (arrow != std::string::npos) {
        out = expand(eq.substr(arrow + 2), -1);
    } else {
        for (int i = 0; i < ell; ++i) out += char('0' + i);
        for (auto& [ch, n] : uses)
            if (n == 1 && !std::isdigit(static_cast<unsigned char>(ch))) out += ch;
    }
    for (char ch : out)
        if (!size.count(ch)) c.error("output index '" + std::string(1, ch) + "' appears in no operand");
    Tensor one = Tensor::scalarF(1.0f);
    Tensor x = asFloat(*vs[0]), y = vs.size() > 1 ? asFloat(*vs[1]) : one;
    std::string tx = terms[0], ty = vs.size() > 1 ? terms[1] : "";
    std::string batch, m, n, k;
    for (char ch : out) {
        bool inX = tx.find(ch) != std::string::npos, inY = ty.find(ch) != std::string::npos;
        (inX && inY ? batch : inX ? m : n) += ch;
    }
    for (const auto& [ch, cnt] : size)
        if (out.find(ch) == std::string::npos) k += ch;
    auto prod = [&](const std::string& ls) {
        int64_t p = 1;
        for (char ch : ls) p *= size[ch];
        return p;
    };
    int64_t Bn = prod(batch), M = prod(m), N = prod(n), K = prod(k);
    std::vector<float> xa = gatherLetters(x, tx, batch + m + k, size), ya = gatherLetters(y, ty, batch + k + n, size);
    Tensor res = Tensor::alloc(DType::fp32, Shape{Bn, M, N});
    for (int64_t b = 0; b < Bn; ++b) gemm(false, false, M, N, K, xa.data() + b * M * K, ya.data() + b * K * N, res.f() + b * M * N);
    Shape os;
    for (char ch : out) os.push(size[ch]);
    Shape rs;
    for (char ch : batch + m + n) rs.push(size[ch]);
    std::vector<float> o = gatherLetters(res.reshaped(rs), batch + m + n, out, size);
    Tensor& ot = c.allocF(0, os);
    std::copy(o.begin(), o.end(), ot.f());
}

// ---- local response normalization ----

// Across channels (axis 1): y = x / (k + alpha / size * sum of x^2 over the window)^beta, the window
// reaching (size - 1) / 2 channels back and size / 2 forward.
// args: x, size, alpha, beta, k
void localResponseNormK(OpCtx& c) {
    Tensor x = asFloat(c.req(0));
    if (x.shape.rank < 3) c.error("x must have rank 3 or more, not " + x.shape.str());
    int64_t size = c.intArg(1, 0);
    if (size < 1) c.error("size must be positive");
    float alpha = c.floatArg(2, 1e-4f), beta = c.floatArg(3, 0.75f), bias = c.floatArg(4, 1.0f);
    int64_t outer, C, inner;
    splitAround(x.shape, 1, 2, outer, C, inner);
    Tensor& o = c.allocF(0, x.shape);
    int64_t back = (size - 1) / 2, fwd = size / 2;
    for (int64_t a = 0; a < outer; ++a)
        for (int64_t ch = 0; ch < C; ++ch)
            for (int64_t i = 0; i < inner; ++i) {
                float sq = 0;
                for (int64_t w = std::max<int64_t>(0, ch - back); w <= std::min(C - 1, ch + fwd); ++w) {
                    float v = x.f()[(a * C + w) * inner + i];
                    sq += v * v;
                }
                int64_t at = (a * C + ch) * inner + i;
                o.f()[at] = x.f()[at] / std::pow(bias + alpha / float(size) * sq, beta);
            }
}

// ---- attention ----

// Offsets of the batch matrices of several operands under numpy broadcasting of their leading
// (batch) dimensions: offsets[k][b] is the matrix index in operand k for output batch b.
struct BatchBroadcast {
    Shape batch;  // broadcast batch shape
    std::vector<std::vector<int64_t>> offsets;

    BatchBroadcast(OpCtx& c, const std::vector<Shape>& batches) {
        for (const Shape& s : batches) batch = broadcastShape(c, batch, s);
        int64_t n = batch.count();
        for (const Shape& s : batches) {
            std::vector<int64_t> off(static_cast<size_t>(n));
            int shift = batch.rank - s.rank;
            for (int64_t b = 0; b < n; ++b) {
                int64_t rem = b, idx = 0, mul = 1;
                for (int i = batch.rank - 1; i >= 0; --i) {
                    int64_t pos = rem % batch[i];
                    rem /= batch[i];
                    int j = i - shift;
                    if (j < 0) continue;
                    if (s[j] != 1) idx += pos * mul;
                    mul *= s[j];
                }
                off[size_t(b)] = idx;
            }
            offsets.push_back(std::move(off));
        }
    }
};

Shape leading(const Shape& s, int drop) {
    Shape r;
    for (int i = 0; i + drop < s.rank; ++i) r.push(s[i]);
    return r;
}

// Batch dimensions of query, key, value and mask broadcast against each other; the mask's last two
// dimensions may be 1.
// args: query, key, value, attn_mask
void sdpaK(OpCtx& c) {
    Tensor q = asFloat(c.req(0)), k = asFloat(c.req(1)), v = asFloat(c.req(2));
    const Tensor* maskT = c.arg(3);
    int r = q.shape.rank;
    if (r < 2 || k.shape.rank < 2 || v.shape.rank < 2) c.error("query, key and value must have rank 2 or more");
    int64_t L = q.shape[r - 2], E = q.shape[r - 1], S = k.shape[k.shape.rank - 2], Ev = v.shape[v.shape.rank - 1];
    if (k.shape[k.shape.rank - 1] != E || v.shape[v.shape.rank - 2] != S) {
        c.error("key " + k.shape.str() + " and value " + v.shape.str() + " do not match the query " + q.shape.str());
    }
    std::vector<Shape> batches = {leading(q.shape, 2), leading(k.shape, 2), leading(v.shape, 2)};
    Tensor mask;
    bool boolMask = false;
    int64_t mL = 1, mS = 1;
    if (maskT) {
        boolMask = !maskT->isFloat();
        mask = asFloat(*maskT);
        int mr = mask.shape.rank;
        mL = mr >= 2 ? mask.shape[mr - 2] : 1;
        mS = mr >= 1 ? mask.shape[mr - 1] : 1;
        if ((mL != 1 && mL != L) || (mS != 1 && mS != S)) {
            c.error("attn_mask " + mask.shape.str() + " does not broadcast to [" + std::to_string(L) + ", " + std::to_string(S) + "]");
        }
        batches.push_back(leading(mask.shape, std::min(mr, 2)));
    }
    BatchBroadcast bb(c, batches);
    Shape os = bb.batch;
    os.push(L);
    os.push(Ev);
    Tensor& o = c.allocF(0, os);
    const float scale = 1.0f / std::sqrt(float(E));
    const int64_t batch = bb.batch.count();
    // Heads (batch entries) run in parallel, each on one thread; within a head, blocks of query rows keep
    // their scores in cache: scores, scale, mask and softmax, then the weighted sum, per block.
    const int64_t rowBlock = std::min<int64_t>(L, 64);
    parallelFor(batch, 1, [&](int64_t b0, int64_t b1) {
        std::vector<float> scores(static_cast<size_t>(rowBlock * S));
        for (int64_t b = b0; b < b1; ++b) {
            const float* qb = q.f() + bb.offsets[0][size_t(b)] * L * E;
            const float* kb = k.f() + bb.offsets[1][size_t(b)] * S * E;
            const float* vb = v.f() + bb.offsets[2][size_t(b)] * S * Ev;
            const float* mb = maskT ? mask.f() + bb.offsets[3][size_t(b)] * mL * mS : nullptr;
            for (int64_t i0 = 0; i0 < L; i0 += rowBlock) {
                const int64_t rows = std::min(rowBlock, L - i0);
                gemm(false, true, rows, S, E, qb + i0 * E, kb, scores.data());
                for (int64_t i = 0; i < rows; ++i) {
                    float* row = scores.data() + i * S;
                    const float* mrow = mb ? mb + (mL == 1 ? 0 : i0 + i) * mS : nullptr;
                    float m = -INFINITY;
                    for (int64_t j = 0; j < S; ++j) {
                        float sc = row[j] * scale;
                        if (mrow) {
                            float mv = mrow[mS == 1 ? 0 : j];
                            sc = boolMask ? (mv != 0 ? sc : -INFINITY) : sc + mv;
                        }
                        row[j] = sc;
                        m = std::max(m, sc);
                    }
                    if (m == -INFINITY) {
                        std::fill(row, row + S, 0.0f);
                        continue;
                    }
                    for (int64_t j = 0; j < S; ++j) row[j] -= m;
                    vecMap(VecFn::exp, row, row, S);
                    float sum = 0;
                    for (int64_t j = 0; j < S; ++j) sum += row[j];
                    const float inv = sum > 0 ? 1.0f / sum : 0.0f;
                    for (int64_t j = 0; j < S; ++j) row[j] *= inv;
                }
                gemm(false, false, rows, Ev, S, scores.data(), vb, o.f() + b * L * Ev + i0 * Ev);
            }
        }
    });
}

}  // namespace

void registerNeuralOps(OpRegistry& r) {
    r.add("matmul", {"x", "y", "transpose_x", "transpose_y"}, matmulK);
    r.add("linear", {"x", "weight", "bias"}, linearK);
    r.add("conv", {"x", "weight", "bias", "strides", "pad_type", "pad", "dilations", "groups"}, convK);
    r.add("conv_transpose", {"x", "weight", "bias", "pad", "output_shape", "pad_type", "strides", "dilations", "groups"}, convTransposeK);
    const std::vector<std::string> pool = {"x", "kernel_sizes", "strides", "pad_type", "pad", "ceil_mode", "exclude_padding_from_average"};
    r.add("avg_pool", pool, poolK<Pool::avg>);
    r.add("max_pool", pool, poolK<Pool::max>);
    r.add("l2_pool", pool, poolK<Pool::l2>);
    r.add("softmax", {"x", "axis"}, softmaxK);
    r.add("layer_norm", {"x", "axes", "gamma", "beta", "epsilon"}, layerNormK);
    r.add("batch_norm", {"x", "mean", "variance", "gamma", "beta", "epsilon"}, batchNormK);
    r.add("instance_norm", {"x", "gamma", "beta", "epsilon"}, instanceNormK);
    r.add("l2_norm", {"x", "axes", "epsilon"}, l2NormK);
    r.add("lstm", {"x", "initial_h", "initial_c", "weight_ih", "weight_hh", "bias", "peephole", "weight_ih_back", "weight_hh_back",
                   "bias_back", "peephole_back", "direction", "output_sequence", "recurrent_activation", "cell_activation",
                   "activation", "clip"},
          lstmK);
    r.add("gru", {"x", "initial_h", "weight_ih", "weight_hh", "input_bias", "bias", "direction", "output_sequence",
                  "recurrent_activation", "activation", "reset_after"},
          gruK);
    r.add("rnn", {"x", "initial_h", "weight_ih", "weight_hh", "bias", "direction", "output_sequence", "activation"}, rnnK);
    r.add("einsum", {"values", "equation"}, einsumK);
    r.add("local_response_norm", {"x", "size", "alpha", "beta", "k"}, localResponseNormK);
    r.add("scaled_dot_product_attention", {"query", "key", "value", "attn_mask"}, sdpaK);
}

}  // namespace quill::ml::detail
