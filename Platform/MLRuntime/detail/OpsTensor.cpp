// Shape and data-movement ops, gathers and scatters, reductions, sorting and state access.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "Platform/MLRuntime/Float16.hpp"
#include "Platform/MLRuntime/detail/Kernels.hpp"

namespace quill::ml::detail {
namespace {

// Every storage element is 4 bytes, so movement ops copy raw words whatever the type.
inline uint32_t* raw(const Tensor& t) { return static_cast<uint32_t*>(t.ptr); }

Tensor newLike(const Tensor& x, const Shape& s) { return Tensor::alloc(x.dtype, s); }

// out[i0, i1, ...] = x[maps[0][i0], maps[1][i1], ...]; an index of -1 writes fillBits.
void gatherByMaps(const Tensor& x, Tensor& o, const std::vector<std::vector<int64_t>>& maps, uint32_t fillBits) {
    int r = x.shape.rank;
    if (r == 0) {
        raw(o)[0] = raw(x)[0];
        return;
    }
    int64_t xs[kMaxRank];
    int64_t acc = 1;
    for (int i = r - 1; i >= 0; --i) {
        xs[i] = acc;
        acc *= x.shape[i];
    }
    if (o.count() == 0) return;
    const std::vector<int64_t>& last = maps[size_t(r - 1)];
    int64_t inner = int64_t(last.size());
    bool contiguousLast = true;
    for (int64_t k = 1; k < inner; ++k)
        if (last[size_t(k)] != last[0] + k) contiguousLast = false;
    if (inner > 0 && last[0] < 0) contiguousLast = false;
    int64_t idx[kMaxRank] = {};
    int64_t total = o.count() / inner;
    const uint32_t* src = raw(x);
    uint32_t* dst = raw(o);
    for (int64_t run = 0; run < total; ++run) {
        int64_t base = 0;
        bool filled = false;
        for (int i = 0; i + 1 < r; ++i) {
            int64_t m = maps[size_t(i)][size_t(idx[i])];
            if (m < 0) filled = true;
            base += m * xs[i];
        }
        uint32_t* d = dst + run * inner;
        if (filled) {
            std::fill(d, d + inner, fillBits);
        } else if (contiguousLast) {
            std::memcpy(d, src + base + last[0], size_t(inner) * 4);
        } else {
            for (int64_t k = 0; k < inner; ++k) {
                int64_t m = last[size_t(k)];
                d[k] = m < 0 ? fillBits : src[base + m];
            }
        }
        for (int i = r - 2; i >= 0; --i) {
            if (++idx[i] < int64_t(maps[size_t(i)].size())) break;
            idx[i] = 0;
        }
    }
}

uint32_t bitsOf(const Tensor& like, float v) {
    uint32_t b;
    if (like.isFloat()) {
        std::memcpy(&b, &v, 4);
    } else {
        int32_t iv = int32_t(v);
        std::memcpy(&b, &iv, 4);
    }
    return b;
}

// ---- shape ops ----

void reshapeK(OpCtx& c) {
    const Tensor& x = c.req(0);
    std::vector<int64_t> want = c.intsArg(1);
    Shape s;
    int infer = -1;
    int64_t known = 1;
    for (size_t i = 0; i < want.size(); ++i) {
        int64_t d = want[i];
        if (d == -1) {
            if (infer >= 0) c.error("more than one -1 in the new shape");
            infer = int(i);
            d = 1;
        } else if (d == 0 && int(i) < x.shape.rank) {
            d = x.shape[int(i)];
        } else if (d < 0) {
            c.error("negative dimension in the new shape");
        }
        s.push(d);
        known *= d;
    }
    if (infer >= 0) {
        if (known == 0 || x.count() % known != 0) c.error("cannot infer a dimension of the new shape for " + x.shape.str());
        s[infer] = x.count() / known;
    }
    if (s.count() != x.count()) c.error("cannot reshape " + x.shape.str() + " to " + s.str());
    c.set(0, x.reshaped(s));
}

void transposeK(OpCtx& c) {
    const Tensor& x = c.req(0);
    std::vector<int64_t> perm = c.intsArg(1);
    int r = x.shape.rank;
    if (int(perm.size()) != r) c.error("perm has " + std::to_string(perm.size()) + " entries for rank " + std::to_string(r));
    int p[kMaxRank];
    bool seen[kMaxRank] = {};
    bool identity = true;
    Shape s;
    for (int i = 0; i < r; ++i) {
        int a = normAxis(c, perm[size_t(i)], r);
        if (seen[a]) c.error("perm repeats an axis");
        seen[a] = true;
        p[i] = a;
        if (a != i) identity = false;
        s.push(x.shape[a]);
    }
    if (identity) {
        c.set(0, x);
        return;
    }
    Tensor o = newLike(x, s);
    transposeIntoI(x.i(), o.i(), x.shape, p);
    c.set(0, std::move(o));
}

void expandDimsK(OpCtx& c) {
    const Tensor& x = c.req(0);
    std::vector<int64_t> axes = c.intsArg(1);
    int outRank = x.shape.rank + int(axes.size());
    bool isNew[kMaxRank + 8] = {};
    for (auto a : axes) {
        int n = normAxis(c, a, outRank);
        if (isNew[n]) c.error("axes repeat");
        isNew[n] = true;
    }
    Shape s;
    int k = 0;
    for (int i = 0; i < outRank; ++i) s.push(isNew[i] ? 1 : x.shape[k++]);
    c.set(0, x.reshaped(s));
}

void squeezeK(OpCtx& c) {
    const Tensor& x = c.req(0);
    std::vector<int64_t> axes = c.intsArg(1);
    bool drop[kMaxRank] = {};
    if (axes.empty() && !c.arg(1)) {
        for (int i = 0; i < x.shape.rank; ++i) drop[i] = x.shape[i] == 1;
    }
    for (auto a : axes) {
        int n = normAxis(c, a, x.shape.rank);
        if (x.shape[n] != 1) c.error("cannot squeeze axis " + std::to_string(a) + " of " + x.shape.str());
        drop[n] = true;
    }
    Shape s;
    for (int i = 0; i < x.shape.rank; ++i)
        if (!drop[i]) s.push(x.shape[i]);
    c.set(0, x.reshaped(s));
}

void flatten2dK(OpCtx& c) {
    const Tensor& x = c.req(0);
    int axis = c.axisArg(1, x.shape.rank + 1, 1);
    int64_t a = 1, b = 1;
    for (int i = 0; i < x.shape.rank; ++i) (i < axis ? a : b) *= x.shape[i];
    c.set(0, x.reshaped(Shape{a, b}));
}

void shapeK(OpCtx& c) {
    const Tensor& x = c.req(0);
    Tensor& o = c.alloc(0, Shape{int64_t(x.shape.rank)});
    for (int i = 0; i < x.shape.rank; ++i) {
        if (o.isFloat()) o.f()[i] = float(x.shape[i]);
        else o.i()[i] = int32_t(x.shape[i]);
    }
}

// ---- slicing ----

struct SliceSpec {
    std::vector<int64_t> begin, end, stride;
    std::vector<bool> squeeze;
};

void resolveSlice(OpCtx& c, const Shape& xs, int firstArg, std::vector<std::vector<int64_t>>& maps, Shape& outShape,
                  std::vector<bool>& squeezed) {
    int r = xs.rank;
    std::vector<int64_t> begin = c.intsArg(firstArg), end = c.intsArg(firstArg + 1), stride = c.intsArg(firstArg + 2);
    std::vector<int64_t> bm = c.intsArg(firstArg + 3), em = c.intsArg(firstArg + 4), sm = c.intsArg(firstArg + 5);
    if (int(begin.size()) != r || int(end.size()) != r) c.error("begin and end need one entry per dimension of " + xs.str());
    if (stride.empty()) stride.assign(size_t(r), 1);
    maps.assign(size_t(r), {});
    squeezed.assign(size_t(r), false);
    outShape = Shape();
    for (int i = 0; i < r; ++i) {
        int64_t d = xs[i];
        int64_t st = stride[size_t(i)];
        if (st == 0) c.error("slice stride 0");
        bool bMask = i < int(bm.size()) && bm[size_t(i)];
        bool eMask = i < int(em.size()) && em[size_t(i)];
        bool sq = i < int(sm.size()) && sm[size_t(i)];
        int64_t b = begin[size_t(i)], e = end[size_t(i)];
        if (b < 0) b += d;
        if (e < 0) e += d;
        std::vector<int64_t>& m = maps[size_t(i)];
        if (sq) {
            if (b < 0 || b >= d) c.error("slice index out of range for " + xs.str());
            m.push_back(b);
            squeezed[size_t(i)] = true;
            continue;
        }
        if (st > 0) {
            b = bMask ? 0 : std::clamp<int64_t>(b, 0, d);
            e = eMask ? d : std::clamp<int64_t>(e, 0, d);
            for (int64_t k = b; k < e; k += st) m.push_back(k);
        } else {
            b = bMask ? d - 1 : std::clamp<int64_t>(b, -1, d - 1);
            e = eMask ? -1 : std::clamp<int64_t>(e, -1, d - 1);
            for (int64_t k = b; k > e; k += st) m.push_back(k);
        }
        outShape.push(int64_t(m.size()));
    }
}

void sliceByIndexK(OpCtx& c) {
    const Tensor& x = c.req(0);
    std::vector<std::vector<int64_t>> maps;
    Shape outShape;
    std::vector<bool> squeezed;
    resolveSlice(c, x.shape, 1, maps, outShape, squeezed);
    Shape full;
    for (auto& m : maps) full.push(int64_t(m.size()));
    Tensor o = newLike(x, full);
    gatherByMaps(x, o, maps, 0);
    c.set(0, o.reshaped(outShape));
}

void sliceBySizeK(OpCtx& c) {
    const Tensor& x = c.req(0);
    std::vector<int64_t> begin = c.intsArg(1), size = c.intsArg(2);
    int r = x.shape.rank;
    if (int(begin.size()) != r || int(size.size()) != r) c.error("begin and size need one entry per dimension");
    std::vector<std::vector<int64_t>> maps(static_cast<size_t>(r));
    Shape s;
    for (int i = 0; i < r; ++i) {
        int64_t d = x.shape[i];
        int64_t b = begin[size_t(i)] < 0 ? begin[size_t(i)] + d : begin[size_t(i)];
        int64_t n = size[size_t(i)] < 0 ? d - b : size[size_t(i)];
        if (b < 0 || n < 0 || b + n > d) c.error("slice of size " + std::to_string(n) + " at " + std::to_string(b) + " exceeds " + x.shape.str());
        for (int64_t k = 0; k < n; ++k) maps[size_t(i)].push_back(b + k);
        s.push(n);
    }
    Tensor o = newLike(x, s);
    gatherByMaps(x, o, maps, 0);
    c.set(0, std::move(o));
}

void sliceUpdateK(OpCtx& c) {
    const Tensor& x = c.req(0);
    const Tensor& u = c.req(1);
    std::vector<std::vector<int64_t>> maps;
    Shape outShape;
    std::vector<bool> squeezed;
    resolveSlice(c, x.shape, 2, maps, outShape, squeezed);
    if (u.count() != outShape.count()) c.error("update of shape " + u.shape.str() + " does not fill the slice " + outShape.str());
    Tensor src = x.isFloat() == u.isFloat() ? u : (x.isFloat() ? asFloat(u) : asInt(u));
    // The state's buffer is held by the state, the state's frame slot and x's slot only: nobody can see
    // the old contents after this op, so write into it.
    bool inPlace = c.ins.inPlaceState >= 0 && c.state && x.mem && x.mem.use_count() == 3 &&
                   isFloatType(c.outType(0)) == x.isFloat();
    Tensor o = inPlace ? x : newLike(x, x.shape);
    if (!inPlace) std::memcpy(o.ptr, x.ptr, size_t(x.count()) * 4);
    int r = x.shape.rank;
    int64_t xs[kMaxRank];
    int64_t acc = 1;
    for (int i = r - 1; i >= 0; --i) {
        xs[i] = acc;
        acc *= x.shape[i];
    }
    int64_t idx[kMaxRank] = {};
    int64_t n = u.count();
    // Written into a half-precision state: the state keeps half-precision values (see updateStateK).
    bool half = inPlace && c.fn.states[size_t(c.ins.inPlaceState)].dtype == DType::fp16 && o.isFloat();
    for (int64_t k = 0; k < n; ++k) {
        int64_t off = 0;
        for (int i = 0; i < r; ++i) off += maps[size_t(i)][size_t(idx[i])] * xs[i];
        if (half) o.f()[off] = roundToHalf(src.f()[k]);
        else raw(o)[off] = raw(src)[k];
        for (int i = r - 1; i >= 0; --i) {
            if (++idx[i] < int64_t(maps[size_t(i)].size())) break;
            idx[i] = 0;
        }
    }
    c.set(0, std::move(o));
}

void concatK(OpCtx& c) {
    std::vector<const Tensor*> vs = c.tuple(0);
    if (vs.empty()) c.error("nothing to concatenate");
    bool interleave = c.boolArg(2, false);
    const Shape& s0 = vs[0]->shape;
    int axis = c.axisArg(1, s0.rank, 0);
    Shape out = s0;
    out[axis] = 0;
    bool anyFloat = false;
    for (auto* v : vs) {
        if (v->shape.rank != s0.rank) c.error("inputs of different rank");
        for (int i = 0; i < s0.rank; ++i)
            if (i != axis && v->shape[i] != s0[i]) c.error("shapes " + s0.str() + " and " + v->shape.str() + " differ off the axis");
        if (interleave && v->shape != s0) c.error("interleaved inputs must have one shape, not " + s0.str() + " and " + v->shape.str());
        out[axis] += v->shape[axis];
        anyFloat |= v->isFloat();
    }
    Tensor& o = c.alloc(0, out);
    int64_t outer, mid, inner;
    splitAround(out, axis, axis + 1, outer, mid, inner);
    if (interleave) {
        // Slice j of input k goes to position j * count + k along the axis.
        int64_t count = int64_t(vs.size()), len = s0[axis];
        for (int64_t k = 0; k < count; ++k) {
            Tensor src = o.isFloat() ? asFloat(*vs[size_t(k)]) : asInt(*vs[size_t(k)]);
            for (int64_t a = 0; a < outer; ++a)
                for (int64_t j = 0; j < len; ++j) {
                    std::memcpy(raw(o) + (a * mid + j * count + k) * inner, raw(src) + (a * len + j) * inner, size_t(inner) * 4);
                }
        }
        return;
    }
    int64_t pos = 0;
    for (auto* v : vs) {
        Tensor src = o.isFloat() ? asFloat(*v) : asInt(*v);
        int64_t chunk = v->shape[axis] * inner;
        for (int64_t a = 0; a < outer; ++a) std::memcpy(raw(o) + a * mid * inner + pos, raw(src) + a * chunk, size_t(chunk) * 4);
        pos += chunk;
    }
}

void stackK(OpCtx& c) {
    std::vector<const Tensor*> vs = c.tuple(0);
    if (vs.empty()) c.error("nothing to stack");
    const Shape& s0 = vs[0]->shape;
    int axis = c.axisArg(1, s0.rank + 1, 0);
    Shape out;
    for (int i = 0; i < s0.rank + 1; ++i) out.push(i == axis ? int64_t(vs.size()) : s0[i < axis ? i : i - 1]);
    Tensor& o = c.alloc(0, out);
    int64_t outer, mid, inner;
    splitAround(s0, 0, axis, outer, mid, inner);
    outer = mid;  // dims before the axis
    int64_t n = int64_t(vs.size());
    for (int64_t k = 0; k < n; ++k) {
        if (vs[size_t(k)]->shape != s0) c.error("stacked values differ in shape");
        Tensor src = o.isFloat() ? asFloat(*vs[size_t(k)]) : asInt(*vs[size_t(k)]);
        for (int64_t a = 0; a < outer; ++a) std::memcpy(raw(o) + (a * n + k) * inner, raw(src) + a * inner, size_t(inner) * 4);
    }
}

void splitK(OpCtx& c) {
    const Tensor& x = c.req(0);
    int axis = c.axisArg(3, x.shape.rank, 0);
    int64_t d = x.shape[axis];
    std::vector<int64_t> sizes = c.intsArg(2);
    size_t nOut = c.numOutputs();
    if (sizes.empty()) {
        int64_t n = c.intArg(1, int64_t(nOut));
        if (n <= 0) c.error("num_splits must be positive");
        int64_t each = (d + n - 1) / n;
        for (int64_t k = 0; k < n; ++k) sizes.push_back(std::min(each, d - k * each));
    }
    if (sizes.size() != nOut) c.error("split into " + std::to_string(sizes.size()) + " parts but " + std::to_string(nOut) + " results");
    int64_t total = 0;
    for (auto s : sizes) total += s;
    if (total != d) c.error("split sizes do not add up to " + std::to_string(d));
    int64_t outer, mid, inner;
    splitAround(x.shape, axis, axis + 1, outer, mid, inner);
    int64_t pos = 0;
    for (size_t j = 0; j < nOut; ++j) {
        Shape s = x.shape;
        s[axis] = sizes[j];
        Tensor o = newLike(x, s);
        int64_t chunk = sizes[j] * inner;
        for (int64_t a = 0; a < outer; ++a) std::memcpy(raw(o) + a * chunk, raw(x) + a * mid * inner + pos, size_t(chunk) * 4);
        pos += chunk;
        c.set(int(j), std::move(o));
    }
}

void padK(OpCtx& c) {
    const Tensor& x = c.req(0);
    std::vector<int64_t> pad = c.intsArg(1);
    std::string mode = c.stringArg(2, "constant");
    float value = c.floatArg(3, 0.0f);
    int r = x.shape.rank;
    if (pad.size() % 2 || int(pad.size()) > 2 * r) c.error("pad needs two entries per padded dimension");
    int first = r - int(pad.size()) / 2;
    std::vector<std::vector<int64_t>> maps(static_cast<size_t>(r));
    Shape s;
    for (int i = 0; i < r; ++i) {
        int64_t d = x.shape[i];
        int64_t b = i >= first ? pad[size_t(2 * (i - first))] : 0;
        int64_t e = i >= first ? pad[size_t(2 * (i - first) + 1)] : 0;
        if (b < 0 || e < 0) c.error("negative padding");
        if ((mode == "reflect" && (b >= d || e >= d)) || (mode == "symmetric" && (b > d || e > d)) || (d == 0 && (b || e) && mode != "constant")) {
            c.error("padding exceeds dimension " + std::to_string(d) + " in " + mode + " mode");
        }
        for (int64_t k = -b; k < d + e; ++k) {
            int64_t m = k;
            if (k < 0 || k >= d) {
                if (mode == "constant") m = -1;
                else if (mode == "replicate") m = std::clamp<int64_t>(k, 0, d - 1);
                else if (mode == "reflect") m = k < 0 ? -k : 2 * (d - 1) - k;
                else if (mode == "symmetric") m = k < 0 ? -k - 1 : 2 * d - 1 - k;
                else c.error("unknown pad mode " + mode);
            }
            maps[size_t(i)].push_back(m);
        }
        s.push(d + b + e);
    }
    Tensor o = newLike(x, s);
    gatherByMaps(x, o, maps, bitsOf(x, value));
    c.set(0, std::move(o));
}

void tileK(OpCtx& c) {
    const Tensor& x = c.req(0);
    std::vector<int64_t> reps = c.intsArg(1);
    int r = x.shape.rank;
    if (int(reps.size()) != r) c.error("reps needs one entry per dimension");
    std::vector<std::vector<int64_t>> maps(static_cast<size_t>(r));
    Shape s;
    for (int i = 0; i < r; ++i) {
        if (reps[size_t(i)] < 0) c.error("negative reps");
        for (int64_t k = 0; k < x.shape[i] * reps[size_t(i)]; ++k) maps[size_t(i)].push_back(k % x.shape[i]);
        s.push(x.shape[i] * reps[size_t(i)]);
    }
    Tensor o = newLike(x, s);
    gatherByMaps(x, o, maps, 0);
    c.set(0, std::move(o));
}

void reverseK(OpCtx& c) {
    const Tensor& x = c.req(0);
    std::vector<int64_t> axes = c.intsArg(1);
    int r = x.shape.rank;
    bool rev[kMaxRank] = {};
    if (!c.arg(1))
        for (int i = 0; i < r; ++i) rev[i] = true;
    for (auto a : axes) rev[normAxis(c, a, r)] = true;
    std::vector<std::vector<int64_t>> maps(static_cast<size_t>(r));
    for (int i = 0; i < r; ++i)
        for (int64_t k = 0; k < x.shape[i]; ++k) maps[size_t(i)].push_back(rev[i] ? x.shape[i] - 1 - k : k);
    Tensor o = newLike(x, x.shape);
    gatherByMaps(x, o, maps, 0);
    c.set(0, std::move(o));
}

// The first lengths[b] elements along seq_axis of each batch item b (along batch_axis) reversed.
// args: x, lengths, seq_axis, batch_axis
void reverseSequenceK(OpCtx& c) {
    const Tensor& x = c.req(0);
    std::vector<int64_t> lengths = c.intsArg(1);
    int r = x.shape.rank;
    int seq = c.axisArg(2, r, 0), batch = c.axisArg(3, r, 0);
    if (seq == batch) c.error("seq_axis and batch_axis must differ");
    if (int64_t(lengths.size()) != x.shape[batch]) c.error("lengths holds " + std::to_string(lengths.size()) + " values for batch " + std::to_string(x.shape[batch]));
    for (int64_t len : lengths)
        if (len < 0 || len > x.shape[seq]) c.error("length " + std::to_string(len) + " is outside 0.." + std::to_string(x.shape[seq]));
    Tensor o = newLike(x, x.shape);
    int64_t stride[kMaxRank], acc = 1;
    for (int i = r - 1; i >= 0; --i) {
        stride[i] = acc;
        acc *= x.shape[i];
    }
    int64_t n = x.count();
    for (int64_t k = 0; k < n; ++k) {
        int64_t b = (k / stride[batch]) % x.shape[batch], t = (k / stride[seq]) % x.shape[seq];
        int64_t len = lengths[size_t(b)];
        int64_t src = t < len ? k + (len - 1 - 2 * t) * stride[seq] : k;
        raw(o)[k] = raw(x)[src];
    }
    c.set(0, std::move(o));
}

// The new shape joins slices [begins[i], ends[i]) (to the end where end_masks[i]) of each reference's shape.
// args: x, ref_tensors, begins, ends, end_masks
void reshapeLikeK(OpCtx& c) {
    const Tensor& x = c.req(0);
    std::vector<const Tensor*> refs = c.tuple(1);
    std::vector<int64_t> begins = c.intsArg(2), ends = c.intsArg(3), masks = c.intsArg(4);
    if (begins.size() != refs.size() || ends.size() != refs.size() || masks.size() != refs.size()) {
        c.error("begins, ends and end_masks need one value per reference tensor");
    }
    Shape s;
    for (size_t k = 0; k < refs.size(); ++k) {
        const Shape& rs = refs[k]->shape;
        int64_t b = begins[k] < 0 ? begins[k] + rs.rank : begins[k];
        int64_t e = masks[k] ? rs.rank : (ends[k] < 0 ? ends[k] + rs.rank : ends[k]);
        if (b < 0 || e > rs.rank || b > e) c.error("slice [" + std::to_string(begins[k]) + ", " + std::to_string(ends[k]) + ") is outside the shape " + rs.str());
        for (int64_t i = b; i < e; ++i) s.push(rs[int(i)]);
    }
    if (s.count() != x.count()) c.error("cannot reshape " + x.shape.str() + " to " + s.str());
    c.set(0, x.reshaped(s));
}

void upsampleNearestK(OpCtx& c) {
    const Tensor& x = c.req(0);
    float sh = c.floatArg(1, 1.0f), sw = c.floatArg(2, 1.0f);
    int r = x.shape.rank;
    if (r < 2 || sh <= 0 || sw <= 0) c.error("needs rank >= 2 and positive scales");
    std::vector<std::vector<int64_t>> maps(static_cast<size_t>(r));
    Shape s;
    for (int i = 0; i < r; ++i) {
        float sc = i == r - 2 ? sh : (i == r - 1 ? sw : 1.0f);
        int64_t n = int64_t(std::floor(float(x.shape[i]) * sc));
        for (int64_t k = 0; k < n; ++k) maps[size_t(i)].push_back(std::min<int64_t>(int64_t(std::floor(float(k) / sc)), x.shape[i] - 1));
        s.push(n);
    }
    Tensor o = newLike(x, s);
    gatherByMaps(x, o, maps, 0);
    c.set(0, std::move(o));
}

// ---- gathers and scatters ----

int64_t checkedIndex(OpCtx& c, int64_t v, int64_t d) {
    if (v < 0) v += d;
    if (v < 0 || v >= d) c.error("index " + std::to_string(v) + " is out of range for a dimension of " + std::to_string(d));
    return v;
}

void gatherK(OpCtx& c) {
    const Tensor& x = c.req(0);
    Tensor ind = asInt(c.req(1));
    int axis = c.axisArg(2, x.shape.rank, 0);
    int bd = int(c.intArg(3, 0));
    if (bd < 0) bd += ind.shape.rank;
    if (bd > axis || bd > ind.shape.rank) c.error("batch_dims out of range");
    Shape s;
    for (int i = 0; i < axis; ++i) s.push(x.shape[i]);
    for (int i = bd; i < ind.shape.rank; ++i) s.push(ind.shape[i]);
    for (int i = axis + 1; i < x.shape.rank; ++i) s.push(x.shape[i]);
    int64_t batch = 1, pre = 1, inner = 1, idxPer = 1;
    for (int i = 0; i < bd; ++i) batch *= x.shape[i];
    for (int i = bd; i < axis; ++i) pre *= x.shape[i];
    for (int i = axis + 1; i < x.shape.rank; ++i) inner *= x.shape[i];
    for (int i = bd; i < ind.shape.rank; ++i) idxPer *= ind.shape[i];
    int64_t d = x.shape[axis];
    Tensor o = newLike(x, s);
    uint32_t* dst = raw(o);
    for (int64_t b = 0; b < batch; ++b)
        for (int64_t p = 0; p < pre; ++p)
            for (int64_t k = 0; k < idxPer; ++k) {
                int64_t v = checkedIndex(c, ind.i()[b * idxPer + k], d);
                const uint32_t* src = raw(x) + ((b * pre + p) * d + v) * inner;
                std::memcpy(dst, src, size_t(inner) * 4);
                dst += inner;
            }
    c.set(0, std::move(o));
}

void gatherAlongAxisK(OpCtx& c) {
    const Tensor& x = c.req(0);
    Tensor ind = asInt(c.req(1));
    int axis = c.axisArg(2, x.shape.rank, 0);
    if (ind.shape.rank != x.shape.rank) c.error("indices must have the rank of x");
    for (int i = 0; i < x.shape.rank; ++i)
        if (i != axis && ind.shape[i] != x.shape[i]) c.error("indices " + ind.shape.str() + " do not match x " + x.shape.str());
    int64_t outer, mid, inner;
    splitAround(x.shape, axis, axis + 1, outer, mid, inner);
    int64_t k = ind.shape[axis];
    Tensor o = newLike(x, ind.shape);
    for (int64_t a = 0; a < outer; ++a)
        for (int64_t j = 0; j < k; ++j)
            for (int64_t q = 0; q < inner; ++q) {
                int64_t oi = (a * k + j) * inner + q;
                int64_t v = checkedIndex(c, ind.i()[oi], mid);
                raw(o)[oi] = raw(x)[(a * mid + v) * inner + q];
            }
    c.set(0, std::move(o));
}

void gatherNdK(OpCtx& c) {
    const Tensor& x = c.req(0);
    Tensor ind = asInt(c.req(1));
    if (ind.shape.rank < 1) c.error("indices need rank >= 1");
    int kdim = int(ind.shape[ind.shape.rank - 1]);
    if (kdim > x.shape.rank) c.error("index depth exceeds the rank of x");
    Shape s;
    for (int i = 0; i + 1 < ind.shape.rank; ++i) s.push(ind.shape[i]);
    int64_t inner = 1;
    for (int i = kdim; i < x.shape.rank; ++i) {
        s.push(x.shape[i]);
        inner *= x.shape[i];
    }
    int64_t n = ind.count() / std::max(kdim, 1);
    if (kdim == 0) n = ind.count() == 0 ? s.count() / std::max<int64_t>(inner, 1) : 1;
    Tensor o = newLike(x, s);
    for (int64_t t = 0; t < n; ++t) {
        int64_t off = 0;
        for (int q = 0; q < kdim; ++q) off = off * x.shape[q] + checkedIndex(c, ind.i()[t * kdim + q], x.shape[q]);
        std::memcpy(raw(o) + t * inner, raw(x) + off * inner, size_t(inner) * 4);
    }
    c.set(0, std::move(o));
}

template <typename T>
T combine(OpCtx& c, const std::string& mode, T old, T v) {
    if (mode == "update") return v;
    if (mode == "add") return old + v;
    if (mode == "sub") return old - v;
    if (mode == "mul") return old * v;
    if (mode == "div") return v == T(0) ? old : old / v;
    if (mode == "max") return std::max(old, v);
    if (mode == "min") return std::min(old, v);
    c.error("unknown scatter mode " + mode);
}

// Scatters updates[k] into o at flat offset offs[k].
void scatterInto(OpCtx& c, Tensor& o, const Tensor& upd, const std::vector<int64_t>& offs, const std::string& mode) {
    if (o.isFloat()) {
        Tensor u = asFloat(upd);
        for (size_t k = 0; k < offs.size(); ++k) o.f()[offs[k]] = combine(c, mode, o.f()[offs[k]], u.f()[k]);
    } else {
        Tensor u = asInt(upd);
        for (size_t k = 0; k < offs.size(); ++k) o.i()[offs[k]] = combine(c, mode, o.i()[offs[k]], u.i()[k]);
    }
}

Tensor copyOf(const Tensor& x) {
    Tensor o = newLike(x, x.shape);
    std::memcpy(o.ptr, x.ptr, size_t(x.count()) * 4);
    return o;
}

void scatterK(OpCtx& c) {
    const Tensor& data = c.req(0);
    Tensor ind = asInt(c.req(1));
    const Tensor& upd = c.req(2);
    int axis = c.axisArg(3, data.shape.rank, 0);
    std::string mode = c.stringArg(4, "add");
    int64_t outer, mid, inner;
    splitAround(data.shape, axis, axis + 1, outer, mid, inner);
    int64_t k = ind.count();
    if (upd.count() != outer * k * inner) c.error("updates " + upd.shape.str() + " do not match the indices");
    std::vector<int64_t> offs;
    offs.reserve(size_t(upd.count()));
    for (int64_t a = 0; a < outer; ++a)
        for (int64_t j = 0; j < k; ++j) {
            int64_t v = checkedIndex(c, ind.i()[j], mid);
            for (int64_t q = 0; q < inner; ++q) offs.push_back((a * mid + v) * inner + q);
        }
    Tensor o = copyOf(data);
    scatterInto(c, o, upd, offs, mode);
    c.set(0, std::move(o));
}

void scatterAlongAxisK(OpCtx& c) {
    const Tensor& data = c.req(0);
    Tensor ind = asInt(c.req(1));
    const Tensor& upd = c.req(2);
    int axis = c.axisArg(3, data.shape.rank, 0);
    std::string mode = c.stringArg(4, "add");
    if (ind.shape != upd.shape || ind.shape.rank != data.shape.rank) c.error("indices and updates must match in shape");
    int64_t outer, mid, inner;
    splitAround(data.shape, axis, axis + 1, outer, mid, inner);
    int64_t k = ind.shape[axis];
    std::vector<int64_t> offs;
    for (int64_t a = 0; a < outer; ++a)
        for (int64_t j = 0; j < k; ++j)
            for (int64_t q = 0; q < inner; ++q) {
                int64_t v = checkedIndex(c, ind.i()[(a * k + j) * inner + q], mid);
                offs.push_back((a * mid + v) * inner + q);
            }
    Tensor o = copyOf(data);
    scatterInto(c, o, upd, offs, mode);
    c.set(0, std::move(o));
}

void scatterNdK(OpCtx& c) {
    const Tensor& data = c.req(0);
    Tensor ind = asInt(c.req(1));
    const Tensor& upd = c.req(2);
    std::string mode = c.stringArg(3, "add");
    int kdim = int(ind.shape[ind.shape.rank - 1]);
    int64_t inner = 1;
    for (int i = kdim; i < data.shape.rank; ++i) inner *= data.shape[i];
    int64_t n = ind.count() / std::max(kdim, 1);
    if (upd.count() != n * inner) c.error("updates do not match the indices");
    std::vector<int64_t> offs;
    for (int64_t t = 0; t < n; ++t) {
        int64_t off = 0;
        for (int q = 0; q < kdim; ++q) off = off * data.shape[q] + checkedIndex(c, ind.i()[t * kdim + q], data.shape[q]);
        for (int64_t q = 0; q < inner; ++q) offs.push_back(off * inner + q);
    }
    Tensor o = copyOf(data);
    scatterInto(c, o, upd, offs, mode);
    c.set(0, std::move(o));
}

// ---- creation ----

void fillK(OpCtx& c) {
    std::vector<int64_t> shape = c.intsArg(0);
    float v = c.floatArg(1, 0.0f);
    Tensor& o = c.alloc(0, Shape::of(shape));
    if (o.isFloat()) std::fill(o.f(), o.f() + o.count(), v);
    else std::fill(o.i(), o.i() + o.count(), int32_t(v));
}

void fillLikeK(OpCtx& c) {
    const Tensor& ref = c.req(0);
    float v = c.floatArg(1, 0.0f);
    Tensor& o = c.alloc(0, ref.shape);
    if (o.isFloat()) std::fill(o.f(), o.f() + o.count(), v);
    else std::fill(o.i(), o.i() + o.count(), int32_t(v));
}

void range1dK(OpCtx& c) {
    float end = c.floatArg(0, 0), start = c.floatArg(1, 0), step = c.floatArg(2, 1);
    if (step == 0) c.error("step 0");
    int64_t n = std::max<int64_t>(0, int64_t(std::ceil((end - start) / step)));
    if (n > (int64_t(1) << 31)) c.error("range too long");
    Tensor& o = c.alloc(0, Shape{n});
    for (int64_t k = 0; k < n; ++k) {
        if (o.isFloat()) o.f()[k] = start + float(k) * step;
        else o.i()[k] = int32_t(start + float(k) * step);
    }
}

void oneHotK(OpCtx& c) {
    Tensor ind = asInt(c.req(0));
    int64_t depth = c.intArg(1, 0);
    int axis = c.axisArg(2, ind.shape.rank + 1, -1);
    float on = c.floatArg(3, 1), off = c.floatArg(4, 0);
    Shape s;
    for (int i = 0; i < ind.shape.rank + 1; ++i) s.push(i == axis ? depth : ind.shape[i < axis ? i : i - 1]);
    Tensor& o = c.alloc(0, s);
    int64_t outer, mid, inner;
    splitAround(ind.shape, 0, axis, outer, mid, inner);
    outer = mid;
    for (int64_t a = 0; a < outer; ++a)
        for (int64_t d = 0; d < depth; ++d)
            for (int64_t q = 0; q < inner; ++q) {
                int64_t v = ind.i()[a * inner + q];
                if (v < 0) v += depth;
                float val = v == d ? on : off;
                int64_t oi = (a * depth + d) * inner + q;
                if (o.isFloat()) o.f()[oi] = val;
                else o.i()[oi] = int32_t(val);
            }
}

void nonZeroK(OpCtx& c) {
    const Tensor& x = c.req(0);
    int r = x.shape.rank;
    std::vector<int64_t> hits;
    for (int64_t k = 0; k < x.count(); ++k)
        if (x.getF(k) != 0) hits.push_back(k);
    Tensor& o = c.alloc(0, Shape{int64_t(hits.size()), int64_t(r)});
    for (size_t h = 0; h < hits.size(); ++h) {
        int64_t k = hits[h];
        for (int i = r - 1; i >= 0; --i) {
            o.i()[int64_t(h) * r + i] = int32_t(k % x.shape[i]);
            k /= x.shape[i];
        }
    }
}

void bandPartK(OpCtx& c) {
    const Tensor& x = c.req(0);
    int64_t lower = c.intArg(1, -1), upper = c.intArg(2, -1);
    int r = x.shape.rank;
    if (r < 2) c.error("needs rank >= 2");
    int64_t m = x.shape[r - 2], n = x.shape[r - 1];
    Tensor o = copyOf(x);
    int64_t batches = x.count() / std::max<int64_t>(m * n, 1);
    for (int64_t b = 0; b < batches; ++b)
        for (int64_t i = 0; i < m; ++i)
            for (int64_t j = 0; j < n; ++j) {
                bool keep = (lower < 0 || i - j <= lower) && (upper < 0 || j - i <= upper);
                if (!keep) raw(o)[(b * m + i) * n + j] = 0;
            }
    c.set(0, std::move(o));
}

void cumsumK(OpCtx& c) {
    Tensor x = c.req(0);
    int axis = c.axisArg(1, x.shape.rank, 0);
    bool exclusive = c.boolArg(2, false), reverse = c.boolArg(3, false);
    int64_t outer, mid, inner;
    splitAround(x.shape, axis, axis + 1, outer, mid, inner);
    Tensor& o = c.alloc(0, x.shape);
    Tensor xf = asFloat(x);
    for (int64_t a = 0; a < outer; ++a)
        for (int64_t q = 0; q < inner; ++q) {
            double acc = 0;
            for (int64_t t = 0; t < mid; ++t) {
                int64_t k = reverse ? mid - 1 - t : t;
                int64_t i = (a * mid + k) * inner + q;
                double v = xf.f()[i];
                double outv = exclusive ? acc : acc + v;
                acc += v;
                if (o.isFloat()) o.f()[i] = float(outv);
                else o.i()[i] = int32_t(outv);
            }
        }
}

// ---- reductions ----

enum class Red { sum, mean, max, min, prod, l1, l2, logsum, logsumexp, sumsquare, argmax, argmin };

// Moves the reduced axes last and contiguous; returns [outer, r] layout data.
Tensor reduceLayout(OpCtx& c, const Tensor& x, const std::vector<bool>& reduced, int64_t& outer, int64_t& r) {
    int rank = x.shape.rank;
    int p[kMaxRank];
    int k = 0;
    bool inOrder = true;
    for (int i = 0; i < rank; ++i)
        if (!reduced[size_t(i)]) p[k++] = i;
    for (int i = 0; i < rank; ++i)
        if (reduced[size_t(i)]) p[k++] = i;
    for (int i = 0; i < rank; ++i)
        if (p[i] != i) inOrder = false;
    outer = 1;
    r = 1;
    for (int i = 0; i < rank; ++i) (reduced[size_t(i)] ? r : outer) *= x.shape[i];
    Tensor xf = asFloat(x);
    if (inOrder) return xf;
    (void)c;
    Tensor t = Tensor::alloc(DType::fp32, xf.shape);
    transposeInto(xf.f(), t.f(), xf.shape, p);
    return t;
}

template <Red op>
void reduceKernel(OpCtx& c) {
    const Tensor& x = c.req(0);
    int rank = x.shape.rank;
    std::vector<bool> reduced(static_cast<size_t>(rank), false);
    bool keep;
    constexpr bool isArg = op == Red::argmax || op == Red::argmin;
    if constexpr (isArg) {
        reduced[size_t(c.axisArg(1, rank, -1))] = true;
        keep = c.boolArg(2, false);
    } else {
        std::vector<int64_t> axes = c.intsArg(1);
        if (!c.arg(1)) reduced.assign(size_t(rank), true);
        for (auto a : axes) reduced[size_t(normAxis(c, a, rank))] = true;
        keep = c.boolArg(2, false);
    }
    Shape s;
    for (int i = 0; i < rank; ++i) {
        if (!reduced[size_t(i)]) s.push(x.shape[i]);
        else if (keep) s.push(1);
    }
    int64_t outer, r;
    Tensor xf = reduceLayout(c, x, reduced, outer, r);
    Tensor& o = c.alloc(0, s);
    for (int64_t a = 0; a < outer; ++a) {
        const float* v = xf.f() + a * r;
        double res = 0;
        if constexpr (op == Red::sum || op == Red::mean) {
            float acc = 0;
            for (int64_t k = 0; k < r; ++k) acc += v[k];
            res = op == Red::mean ? acc / float(r) : acc;
        } else if constexpr (op == Red::max || op == Red::min || isArg) {
            if (r == 0) c.error("reduction over an empty axis");
            float best = v[0];
            int64_t bi = 0;
            for (int64_t k = 1; k < r; ++k) {
                bool better = (op == Red::max || op == Red::argmax) ? v[k] > best : v[k] < best;
                if (better) {
                    best = v[k];
                    bi = k;
                }
            }
            res = isArg ? double(bi) : double(best);
        } else if constexpr (op == Red::prod) {
            double acc = 1;
            for (int64_t k = 0; k < r; ++k) acc *= v[k];
            res = acc;
        } else if constexpr (op == Red::l1) {
            float acc = 0;
            for (int64_t k = 0; k < r; ++k) acc += std::fabs(v[k]);
            res = acc;
        } else if constexpr (op == Red::l2 || op == Red::sumsquare) {
            float acc = 0;
            for (int64_t k = 0; k < r; ++k) acc += v[k] * v[k];
            res = op == Red::l2 ? std::sqrt(acc) : acc;
        } else if constexpr (op == Red::logsum) {
            float acc = 0;
            for (int64_t k = 0; k < r; ++k) acc += v[k];
            res = std::log(acc);
        } else if constexpr (op == Red::logsumexp) {
            float m = -INFINITY;
            for (int64_t k = 0; k < r; ++k) m = std::max(m, v[k]);
            float acc = 0;
            for (int64_t k = 0; k < r; ++k) acc += fastExp(v[k] - m);
            res = m + std::log(acc);
        }
        if (o.isFloat()) o.f()[a] = float(res);
        else o.i()[a] = int32_t(res);
    }
}

// ---- sorting ----

void topkK(OpCtx& c) {
    const Tensor& x = c.req(0);
    int axis = c.axisArg(2, x.shape.rank, -1);
    int64_t k = c.intArg(1, 1);
    bool ascending = c.boolArg(3, false);
    int64_t outer, mid, inner;
    splitAround(x.shape, axis, axis + 1, outer, mid, inner);
    if (k < 0) c.error("negative k");
    k = std::min(k, mid);
    Shape s = x.shape;
    s[axis] = k;
    Tensor xf = asFloat(x);
    Tensor& vals = c.alloc(0, s);
    Tensor* idxs = c.numOutputs() > 1 ? &c.alloc(1, s) : nullptr;
    std::vector<int32_t> order(static_cast<size_t>(mid));
    std::vector<float> col(static_cast<size_t>(mid));
    for (int64_t a = 0; a < outer; ++a)
        for (int64_t q = 0; q < inner; ++q) {
            for (int64_t t = 0; t < mid; ++t) col[size_t(t)] = xf.f()[(a * mid + t) * inner + q];
            std::iota(order.begin(), order.end(), 0);
            auto cmp = [&](int32_t l, int32_t r) {
                float lv = col[size_t(l)], rv = col[size_t(r)];
                if (lv != rv) return ascending ? lv < rv : lv > rv;
                return l < r;
            };
            std::partial_sort(order.begin(), order.begin() + k, order.end(), cmp);
            for (int64_t t = 0; t < k; ++t) {
                int64_t oi = (a * k + t) * inner + q;
                float v = col[size_t(order[size_t(t)])];
                if (vals.isFloat()) vals.f()[oi] = v;
                else vals.i()[oi] = int32_t(v);
                if (idxs) idxs->i()[oi] = order[size_t(t)];
            }
        }
}

void argsortK(OpCtx& c) {
    const Tensor& x = c.req(0);
    int axis = c.axisArg(1, x.shape.rank, -1);
    bool ascending = c.boolArg(2, false);
    int64_t outer, mid, inner;
    splitAround(x.shape, axis, axis + 1, outer, mid, inner);
    Tensor xf = asFloat(x);
    Tensor& o = c.alloc(0, x.shape);
    std::vector<int32_t> order(static_cast<size_t>(mid));
    for (int64_t a = 0; a < outer; ++a)
        for (int64_t q = 0; q < inner; ++q) {
            std::iota(order.begin(), order.end(), 0);
            auto at = [&](int32_t t) { return xf.f()[(a * mid + t) * inner + q]; };
            std::stable_sort(order.begin(), order.end(), [&](int32_t l, int32_t r) { return ascending ? at(l) < at(r) : at(l) > at(r); });
            for (int64_t t = 0; t < mid; ++t) {
                int64_t oi = (a * mid + t) * inner + q;
                if (o.isFloat()) o.f()[oi] = float(order[size_t(t)]);
                else o.i()[oi] = order[size_t(t)];
            }
        }
}

// ---- state ----

int stateIndex(OpCtx& c, int argIndex) {
    int slot = c.ins.args[size_t(argIndex)].slot;
    for (size_t k = 0; k < c.fn.states.size(); ++k)
        if (c.fn.states[k].slot == slot) return int(k);
    c.error("argument is not a state of the function");
}

void readStateK(OpCtx& c) {
    stateIndex(c, 0);
    c.set(0, c.req(0));
}

void updateStateK(OpCtx& c) {
    int k = stateIndex(c, 0);
    const auto& sp = c.fn.states[size_t(k)];
    Tensor v = c.req(1);
    if (v.shape != sp.shape) c.error("value " + v.shape.str() + " does not match state '" + sp.name + "' " + sp.shape.str());
    v = isFloatType(sp.dtype) ? asFloat(v) : asInt(v);
    if (!c.state) c.error("no state object was passed to the prediction");
    // A half-precision state stores what a half-precision buffer would: round a copy (the value may be
    // shared with an input, a constant or another output). Its own buffer, updated in place, is rounded
    // already.
    if (sp.dtype == DType::fp16 && v.ptr != c.state->tensors[size_t(k)].ptr) {
        Tensor r = Tensor::alloc(DType::fp16, v.shape);
        for (int64_t q = 0; q < v.count(); ++q) r.f()[q] = roundToHalf(v.f()[q]);
        v = std::move(r);
    }
    v.dtype = sp.dtype;
    c.state->tensors[size_t(k)] = v;
    c.slots[size_t(sp.slot)] = v;  // later reads in this call see the new value
    for (size_t j = 0; j < c.numOutputs(); ++j) c.set(int(j), v);
}

}  // namespace

void registerTensorOps(OpRegistry& r) {
    r.add("reshape", {"x", "shape"}, reshapeK);
    r.add("transpose", {"x", "perm"}, transposeK);
    r.add("expand_dims", {"x", "axes"}, expandDimsK);
    r.add("squeeze", {"x", "axes"}, squeezeK);
    r.add("flatten2d", {"x", "axis"}, flatten2dK);
    r.add("shape", {"x"}, shapeK);
    r.add("slice_by_index", {"x", "begin", "end", "stride", "begin_mask", "end_mask", "squeeze_mask"}, sliceByIndexK);
    r.add("slice_by_size", {"x", "begin", "size"}, sliceBySizeK);
    r.add("slice_update", {"x", "update", "begin", "end", "stride", "begin_mask", "end_mask", "squeeze_mask"}, sliceUpdateK);
    r.add("concat", {"values", "axis", "interleave"}, concatK);
    r.add("stack", {"values", "axis"}, stackK);
    r.add("split", {"x", "num_splits", "split_sizes", "axis"}, splitK);
    r.add("pad", {"x", "pad", "mode", "constant_val"}, padK);
    r.add("tile", {"x", "reps"}, tileK);
    r.add("reverse", {"x", "axes"}, reverseK);
    r.add("reverse_sequence", {"x", "lengths", "seq_axis", "batch_axis"}, reverseSequenceK);
    r.add("reshape_like", {"x", "ref_tensors", "begins", "ends", "end_masks"}, reshapeLikeK);
    r.add("upsample_nearest_neighbor", {"x", "scale_factor_height", "scale_factor_width"}, upsampleNearestK);
    r.add("gather", {"x", "indices", "axis", "batch_dims", "validate_indices"}, gatherK);
    r.add("gather_along_axis", {"x", "indices", "axis", "validate_indices"}, gatherAlongAxisK);
    r.add("gather_nd", {"x", "indices", "batch_dims", "validate_indices"}, gatherNdK);
    r.add("scatter", {"data", "indices", "updates", "axis", "mode", "validate_indices"}, scatterK);
    r.add("scatter_along_axis", {"data", "indices", "updates", "axis", "mode", "validate_indices"}, scatterAlongAxisK);
    r.add("scatter_nd", {"data", "indices", "updates", "mode", "validate_indices"}, scatterNdK);
    r.add("fill", {"shape", "value"}, fillK);
    r.add("fill_like", {"ref_tensor", "value"}, fillLikeK);
    r.add("range_1d", {"end", "start", "step"}, range1dK);
    r.add("one_hot", {"indices", "one_hot_vector_size", "axis", "on_value", "off_value"}, oneHotK);
    r.add("non_zero", {"x"}, nonZeroK);
    r.add("band_part", {"x", "lower", "upper"}, bandPartK);
    r.add("cumsum", {"x", "axis", "exclusive", "reverse"}, cumsumK);
    const std::vector<std::string> red = {"x", "axes", "keep_dims"};
    r.add("reduce_sum", red, reduceKernel<Red::sum>);
    r.add("reduce_mean", red, reduceKernel<Red::mean>);
    r.add("reduce_max", red, reduceKernel<Red::max>);
    r.add("reduce_min", red, reduceKernel<Red::min>);
    r.add("reduce_prod", red, reduceKernel<Red::prod>);
    r.add("reduce_l1_norm", red, reduceKernel<Red::l1>);
    r.add("reduce_l2_norm", red, reduceKernel<Red::l2>);
    r.add("reduce_log_sum", red, reduceKernel<Red::logsum>);
    r.add("reduce_log_sum_exp", red, reduceKernel<Red::logsumexp>);
    r.add("reduce_sum_square", red, reduceKernel<Red::sumsquare>);
    r.add("reduce_argmax", {"x", "axis", "keep_dims"}, reduceKernel<Red::argmax>);
    r.add("reduce_argmin", {"x", "axis", "keep_dims"}, reduceKernel<Red::argmin>);
    r.add("topk", {"x", "k", "axis", "ascending", "sort", "return_indices"}, topkK);
    r.add("argsort", {"x", "axis", "ascending"}, argsortK);
    r.add("read_state", {"input"}, readStateK, false);
    r.add("coreml_update_state", {"state", "value"}, updateStateK, false);
}

}  // namespace quill::ml::detail
