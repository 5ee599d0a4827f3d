// Weight decompression ops. Their inputs are constants, so each runs once while the model loads.
#include <cmath>

#include "Platform/MLRuntime/Float16.hpp"
#include "Platform/MLRuntime/detail/Kernels.hpp"

namespace quill::ml::detail {
namespace {

// Per-axis (or scalar) parameter value for element position along `axis`.
float perAxis(const Tensor& p, int64_t index) { return p.count() == 1 ? p.getF(0) : p.getF(index); }

// args: quantized_data, zero_point, scale, axis
void affineDequantizeK(OpCtx& c) {
    const Tensor& q = c.req(0);
    const Tensor& zp = c.req(1);
    const Tensor& sc = c.req(2);
    int axis = c.axisArg(3, q.shape.rank, 0);
    int64_t outer, mid, inner;
    splitAround(q.shape, axis, axis + 1, outer, mid, inner);
    if ((zp.count() != 1 && zp.count() != mid) || (sc.count() != 1 && sc.count() != mid)) {
        c.error("zero_point and scale must be scalars or have one value per slice of axis " + std::to_string(axis));
    }
    Tensor& o = c.alloc(0, q.shape);
    for (int64_t a = 0; a < outer; ++a)
        for (int64_t k = 0; k < mid; ++k) {
            float z = perAxis(zp, k), s = perAxis(sc, k);
            for (int64_t i = 0; i < inner; ++i) {
                int64_t idx = (a * mid + k) * inner + i;
                o.f()[idx] = (q.getF(idx) - z) * s;
            }
        }
}

// Block index of every dimension of an element: position / (dim / paramDim).
bool blockOffsets(OpCtx& c, const Shape& data, const Shape& param, int64_t* blockSize) {
    if (param.rank != data.rank) c.error("parameter rank " + std::to_string(param.rank) + " does not match data rank " + std::to_string(data.rank));
    for (int i = 0; i < data.rank; ++i) {
        if (param[i] <= 0 || data[i] % param[i]) c.error("parameter shape " + param.str() + " does not divide data shape " + data.str());
        blockSize[i] = data[i] / param[i];
    }
    return true;
}

int64_t paramIndex(const Shape& data, const Shape& param, const int64_t* blockSize, int64_t flat) {
    int64_t idx = 0, mul = 1;
    for (int i = data.rank - 1; i >= 0; --i) {
        int64_t pos = flat % data[i];
        flat /= data[i];
        idx += (pos / blockSize[i]) * mul;
        mul *= param[i];
    }
    return idx;
}

// args: data, scale, offset
void blockwiseShiftScaleK(OpCtx& c) {
    const Tensor& d = c.req(0);
    Tensor sc = asFloat(c.req(1));
    const Tensor* off = c.arg(2);
    int64_t bs[kMaxRank];
    blockOffsets(c, d.shape, sc.shape, bs);
    Tensor offF;
    if (off) {
        offF = asFloat(*off);
        if (offF.shape != sc.shape) c.error("offset must have the shape of scale");
    }
    Tensor& o = c.alloc(0, d.shape);
    int64_t n = d.count();
    for (int64_t k = 0; k < n; ++k) {
        int64_t p = paramIndex(d.shape, sc.shape, bs, k);
        float v = d.getF(k);
        if (off) v -= offF.f()[p];
        o.f()[k] = v * sc.f()[p];
    }
}

uint32_t unpackBits(const Tensor& bytes, int64_t index, int bits) {
    uint32_t v = 0;
    uint64_t bit = uint64_t(index) * uint64_t(bits);
    for (int q = 0; q < bits; ++q) {
        uint64_t pos = bit + uint64_t(q);
        v |= uint32_t((uint32_t(bytes.i()[pos >> 3]) >> (pos & 7)) & 1u) << q;
    }
    return v;
}

// Older form: lut [2^n], indices (bytes packing n-bit indices), shape. Newer form: indices (n-bit tensor of
// the output shape), lut [blocks..., palette, vector], vector_axis.
// args: indices, lut, vector_axis, shape
void lutToDenseK(OpCtx& c) {
    const Tensor& ind = c.req(0);
    const Tensor& lut = c.req(1);
    if (c.arg(3)) {
        std::vector<int64_t> shape = c.intsArg(3);
        Shape s = Shape::of(shape);
        int64_t n = s.count();
        int64_t lutSize = lut.count();
        int bits = 0;
        while ((int64_t(1) << bits) < lutSize) ++bits;
        if ((int64_t(1) << bits) != lutSize || bits == 0 || bits > 8) c.error("look-up table size must be 2, 4, ..., 256");
        if (ind.count() * 8 < n * bits) c.error("packed indices are too short for shape " + s.str());
        Tensor& o = c.alloc(0, s);
        for (int64_t k = 0; k < n; ++k) {
            uint32_t v = unpackBits(ind, k, bits);
            if (o.isFloat()) o.f()[k] = lut.getF(int64_t(v));
            else o.i()[k] = int32_t(lut.getI(int64_t(v)));
        }
        return;
    }
    int r = ind.shape.rank;
    if (lut.shape.rank != r + 2) c.error("lut " + lut.shape.str() + " must have rank " + std::to_string(r + 2));
    int64_t palette = lut.shape[r], vec = lut.shape[r + 1];
    Shape outShape = ind.shape;
    int va = -1;
    if (vec > 1) {
        va = c.axisArg(2, r, 0);
        outShape[va] *= vec;
    }
    Shape blocks;
    for (int i = 0; i < r; ++i) blocks.push(lut.shape[i]);
    int64_t bs[kMaxRank];
    blockOffsets(c, ind.shape, blocks, bs);
    Tensor lf = asFloat(lut);
    Tensor& o = c.alloc(0, outShape);
    int64_t n = outShape.count();
    for (int64_t k = 0; k < n; ++k) {
        // Position in the output -> position in indices (and element of the vector).
        int64_t rem = k, pos[kMaxRank] = {};
        for (int i = r - 1; i >= 0; --i) {
            pos[i] = rem % outShape[i];
            rem /= outShape[i];
        }
        int64_t e = 0;
        if (va >= 0) {
            e = pos[va] % vec;
            pos[va] /= vec;
        }
        int64_t flat = 0, blk = 0;
        for (int i = 0; i < r; ++i) {
            flat = flat * ind.shape[i] + pos[i];
            blk = blk * blocks[i] + pos[i] / bs[i];
        }
        int64_t v = ind.getI(flat);
        if (v < 0 || v >= palette) c.error("palette index " + std::to_string(v) + " out of range");
        float val = lf.f()[(blk * palette + v) * vec + e];
        if (o.isFloat()) o.f()[k] = val;
        else o.i()[k] = int32_t(val);
    }
}

// Older form: nonzero_data, mask (packed bits), shape. Newer form: nonzero_data, mask (1-bit tensor).
void sparseToDenseK(OpCtx& c) {
    const Tensor& nz = c.req(0);
    const Tensor& mask = c.req(1);
    bool packed = c.arg(2) != nullptr;
    Shape s = packed ? Shape::of(c.intsArg(2)) : mask.shape;
    int64_t n = s.count();
    if (packed && mask.count() * 8 < n) c.error("mask is too short for shape " + s.str());
    Tensor& o = c.zeros(0, s);
    int64_t next = 0;
    for (int64_t k = 0; k < n; ++k) {
        bool set = packed ? unpackBits(mask, k, 1) != 0 : mask.getI(k) != 0;
        if (!set) continue;
        if (next >= nz.count()) c.error("mask selects more values than nonzero_data holds");
        if (o.isFloat()) o.f()[k] = nz.getF(next);
        else o.i()[k] = int32_t(nz.getI(next));
        ++next;
    }
}

// args: source_val, output_dtype
void constexprCastK(OpCtx& c) {
    const Tensor& x = c.req(0);
    Tensor& o = c.alloc(0, x.shape);
    for (int64_t k = 0; k < x.count(); ++k) {
        if (o.isFloat()) o.f()[k] = x.getF(k);
        else o.i()[k] = int32_t(x.getI(k));
    }
}

}  // namespace

void registerConstexprOps(OpRegistry& r) {
    r.add("const", {}, nullptr);
    r.add("constexpr_affine_dequantize", {"quantized_data", "zero_point", "scale", "axis"}, affineDequantizeK);
    r.add("constexpr_blockwise_shift_scale", {"data", "scale", "offset"}, blockwiseShiftScaleK);
    r.add("constexpr_lut_to_dense", {"indices", "lut", "vector_axis", "shape"}, lutToDenseK);
    r.add("constexpr_sparse_to_dense", {"nonzero_data", "mask", "shape"}, sparseToDenseK);
    r.add("constexpr_cast", {"source_val", "output_dtype"}, constexprCastK);
}

}  // namespace quill::ml::detail
