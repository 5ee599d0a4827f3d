// Weight decompression ops. Their inputs are constants, so each runs once while the model loads.
#include <algorithm>
#include <cmath>

#include "Platform/MLRuntime/Float16.hpp"
#include "Platform/MLRuntime/detail/Kernels.hpp"

namespace quill::ml::detail {
namespace {

// Per-axis (or scalar) parameter value for element position along `axis`.
float perAxis(const Tensor& p, int64_t index) { return p.count() == 1 ? p.getF(0) : p.getF(index); }

void needFloat(OpCtx& c, int k) {
    if (!c.req(k).isFloat()) {
        c.error("operand '" + c.ins.op->args[size_t(k)] + "' must hold floating point values, not " + dtypeName(c.req(k).dtype));
    }
}
void needInteger(OpCtx& c, int k) {
    if (c.req(k).isFloat() || c.req(k).isString()) {
        c.error("operand '" + c.ins.op->args[size_t(k)] + "' must hold integers, not " + dtypeName(c.req(k).dtype));
    }
}

// Scale and zero point (absent: 0) of the affine (de)quantizers, scalars or one value per slice of axis.
struct AffineParams {
    Tensor zero, scale;
    int axis = 0;
    int64_t outer = 1, mid = 1, inner = 1;

    AffineParams(OpCtx& c, const Shape& data, int zpArg, int scaleArg, int axisArg) {
        needFloat(c, scaleArg);
        scale = c.req(scaleArg);
        zero = c.arg(zpArg) ? *c.arg(zpArg) : Tensor::scalarF(0.0f);
        axis = c.axisArg(axisArg, data.rank, 0);
        splitAround(data, axis, axis + 1, outer, mid, inner);
        const Tensor* params[] = {&zero, &scale};
        for (int k = 0; k < 2; ++k) {
            if (params[k]->count() != 1 && (params[k]->shape.rank != 1 || params[k]->count() != mid)) {
                c.error("operand '" + c.ins.op->args[size_t(k ? scaleArg : zpArg)] + "' has shape " + params[k]->shape.str() +
                        ": expected a scalar or one value per slice of axis " + std::to_string(axis) + " (" + std::to_string(mid) + ")");
            }
        }
    }
    // f(flat index, zero point, scale) over every element.
    template <typename F>
    void forEach(F f) const {
        for (int64_t a = 0; a < outer; ++a)
            for (int64_t k = 0; k < mid; ++k) {
                float z = perAxis(zero, k), s = perAxis(scale, k);
                for (int64_t i = 0; i < inner; ++i) f((a * mid + k) * inner + i, z, s);
            }
    }
};

// (q - zero_point) * scale. args: quantized_data (or input), zero_point, scale, axis
void affineDequantizeK(OpCtx& c) {
    const Tensor& q = c.req(0);
    needInteger(c, 0);
    AffineParams ap(c, q.shape, 1, 2, 3);
    Tensor& o = c.allocF(0, q.shape);
    ap.forEach([&](int64_t idx, float z, float s) { o.f()[idx] = (q.getF(idx) - z) * s; });
}

// round(x / scale + zero_point), clamped to the 8-bit type; ties round to even.
// args: input, zero_point, scale, axis, output_dtype
void quantizeK(OpCtx& c) {
    const Tensor& x = c.req(0);
    needFloat(c, 0);
    AffineParams ap(c, x.shape, 1, 2, 3);
    std::string type = c.stringArg(4, "int8");
    if (type != "int8" && type != "uint8") c.error("output_dtype must be int8 or uint8, not " + type);
    float lo = type == "int8" ? -128.0f : 0.0f, hi = type == "int8" ? 127.0f : 255.0f;
    Tensor& o = c.alloc(0, x.shape);
    if (o.isFloat()) c.error("the result must be declared int8 or uint8");
    ap.forEach([&](int64_t idx, float z, float s) { o.i()[idx] = int32_t(std::clamp(std::nearbyint(x.f()[idx] / s + z), lo, hi)); });
}

// Block size of every dimension: data dim / param dim, which must divide.
void blockOffsets(OpCtx& c, const Shape& data, const Shape& param, const char* paramName, int64_t* blockSize) {
    if (param.rank != data.rank) {
        c.error(std::string("operand '") + paramName + "' has rank " + std::to_string(param.rank) + ", the data has rank " +
                std::to_string(data.rank));
    }
    for (int i = 0; i < data.rank; ++i) {
        if (param[i] <= 0 || data[i] % param[i]) {
            c.error(std::string("operand '") + paramName + "' shape " + param.str() + " does not divide the data shape " + data.str());
        }
        blockSize[i] = data[i] / param[i];
    }
}

// Index of the parameter block that holds the element at multi-index pos.
int64_t blockIndex(const Shape& param, const int64_t* blockSize, const int64_t* pos) {
    int64_t idx = 0;
    for (int i = 0; i < param.rank; ++i) idx = idx * param[i] + pos[i] / blockSize[i];
    return idx;
}

void unflatten(const Shape& s, int64_t flat, int64_t* pos) {
    for (int i = s.rank - 1; i >= 0; --i) {
        pos[i] = flat % s[i];
        flat /= s[i];
    }
}

// Per-block scale and optional offset of the shift-scale ops, both as floats.
struct BlockParams {
    Tensor scale, offset;
    int64_t blockSize[kMaxRank] = {};
    bool hasOffset = false;

    BlockParams(OpCtx& c, const Shape& data, int scaleArg, int offsetArg) {
        needFloat(c, scaleArg);
        scale = asFloat(c.req(scaleArg));
        blockOffsets(c, data, scale.shape, "scale", blockSize);
        if (const Tensor* off = c.arg(offsetArg)) {
            offset = asFloat(*off);
            hasOffset = true;
            if (offset.shape != scale.shape) c.error("operand 'offset' has shape " + offset.shape.str() + ", operand 'scale' " + scale.shape.str());
        }
    }
    float apply(float v, const int64_t* pos) const {
        int64_t p = blockIndex(scale.shape, blockSize, pos);
        return (hasOffset ? v - offset.f()[p] : v) * scale.f()[p];
    }
};

// args: data, scale, offset
void blockwiseShiftScaleK(OpCtx& c) {
    const Tensor& d = c.req(0);
    BlockParams bp(c, d.shape, 1, 2);
    Tensor& o = c.allocF(0, d.shape);
    int64_t n = d.count(), pos[kMaxRank];
    for (int64_t k = 0; k < n; ++k) {
        unflatten(d.shape, k, pos);
        o.f()[k] = bp.apply(d.getF(k), pos);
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

// The `shape` operand of the older forms: positive dimensions of a bounded count.
Shape shapeOperand(OpCtx& c, int k) {
    std::vector<int64_t> dims = c.intsArg(k);
    if (dims.size() > size_t(kMaxRank)) c.error("operand 'shape' has rank " + std::to_string(dims.size()) + ", above 8");
    // Bounded like every tensor (2^40 elements), before anything is sized from it.
    constexpr int64_t kLimit = int64_t(1) << 40;
    Shape s;
    int64_t count = 1;
    for (int64_t d : dims) {
        if (d <= 0) c.error("operand 'shape' " + Shape::of(dims).str() + " has a dimension below 1");
        if (d > kLimit / count) c.error("operand 'shape' " + Shape::of(dims).str() + " is too large");
        count *= d;
        s.push(d);
    }
    return s;
}

void writeValue(Tensor& o, int64_t k, float v) {
    if (o.isFloat()) o.f()[k] = v;
    else o.i()[k] = int32_t(v);
}

// The newer palettes: lut [blocks..., palette, vector] for indices of rank r. Looks up the value of
// output element `pos` (output shape: indices shape, times the vector length along vector_axis).
struct Palette {
    Tensor lut;
    Shape blocks;
    int64_t blockSize[kMaxRank] = {};
    int64_t palette = 0, vec = 1;
    int vectorAxis = -1;

    // indexShape: shape of the index positions (the indices, or the mask of the sparse form).
    Palette(OpCtx& c, const Shape& indexShape, int lutArg, int axisArg) {
        const Tensor& l = c.req(lutArg);
        int r = indexShape.rank;
        if (l.shape.rank != r + 2) c.error("operand 'lut' has shape " + l.shape.str() + ", expected rank " + std::to_string(r + 2));
        palette = l.shape[r];
        vec = l.shape[r + 1];
        if (palette < 1 || vec < 1) c.error("operand 'lut' has shape " + l.shape.str() + " without entries");
        if (vec > 1) vectorAxis = c.axisArg(axisArg, r, 0);
        for (int i = 0; i < r; ++i) blocks.push(l.shape[i]);
        blockOffsets(c, indexShape, blocks, "lut", blockSize);
        lut = asFloat(l);
    }
    Shape outShape(const Shape& indexShape) const {
        Shape s = indexShape;
        if (vectorAxis >= 0) s[vectorAxis] *= vec;
        return s;
    }
    // Output element k -> its position in the index tensor (pos, and the returned flat index) and the
    // element of its palette vector.
    int64_t locate(const Shape& out, const Shape& indexShape, int64_t k, int64_t* pos, int64_t& element) const {
        unflatten(out, k, pos);
        element = 0;
        if (vectorAxis >= 0) {
            element = pos[vectorAxis] % vec;
            pos[vectorAxis] /= vec;
        }
        int64_t flat = 0;
        for (int i = 0; i < indexShape.rank; ++i) flat = flat * indexShape[i] + pos[i];
        return flat;
    }
    float at(OpCtx& c, const char* indexName, int64_t index, const int64_t* indexPos, int64_t element) const {
        if (index < 0 || index >= palette) {
            c.error(std::string("operand '") + indexName + "' holds index " + std::to_string(index) + ", outside the table of " +
                    std::to_string(palette) + " entries of operand 'lut'");
        }
        return lut.f()[(blockIndex(blocks, blockSize, indexPos) * palette + index) * vec + element];
    }
};

// Older form: lut [2^n], indices (bytes packing n-bit indices), shape. Newer form: indices (n-bit tensor of
// the output shape), lut [blocks..., palette, vector], vector_axis.
// args: indices, lut, vector_axis, shape
void lutToDenseK(OpCtx& c) {
    const Tensor& ind = c.req(0);
    const Tensor& lut = c.req(1);
    needInteger(c, 0);
    if (c.arg(3)) {
        Shape s = shapeOperand(c, 3);
        int64_t n = s.count();
        int64_t lutSize = lut.count();
        int bits = 0;
        while ((int64_t(1) << bits) < lutSize) ++bits;
        if ((int64_t(1) << bits) != lutSize || bits == 0 || bits > 8) {
            c.error("operand 'lut' holds " + std::to_string(lutSize) + " entries; the table size must be 2, 4, ..., 256");
        }
        if (ind.count() * 8 < n * bits) {
            c.error("operand 'indices' holds " + std::to_string(ind.count()) + " bytes, too few for shape " + s.str() + " at " +
                    std::to_string(bits) + " bits each");
        }
        Tensor& o = c.alloc(0, s);
        for (int64_t k = 0; k < n; ++k) writeValue(o, k, lut.getF(int64_t(unpackBits(ind, k, bits))));
        return;
    }
    Palette pal(c, ind.shape, 1, 2);
    Shape outShape = pal.outShape(ind.shape);
    Tensor& o = c.alloc(0, outShape);
    int64_t n = outShape.count(), pos[kMaxRank], e;
    for (int64_t k = 0; k < n; ++k) {
        int64_t flat = pal.locate(outShape, ind.shape, k, pos, e);
        writeValue(o, k, pal.at(c, "indices", ind.getI(flat), pos, e));
    }
}

// Positions of the set mask elements, in order; errors unless there are exactly `expected` of them.
std::vector<int64_t> maskPositions(OpCtx& c, const Tensor& mask, const char* maskName, int64_t expected, const char* dataName) {
    std::vector<int64_t> out;
    for (int64_t k = 0; k < mask.count(); ++k)
        if (mask.getI(k) != 0) out.push_back(k);
    if (int64_t(out.size()) != expected) {
        c.error(std::string("operand '") + maskName + "' selects " + std::to_string(out.size()) + " values, operand '" + dataName +
                "' holds " + std::to_string(expected));
    }
    return out;
}

// Older form: nonzero_data, mask (packed bits), shape. Newer form: nonzero_data, mask (1-bit tensor).
void sparseToDenseK(OpCtx& c) {
    const Tensor& nz = c.req(0);
    const Tensor& mask = c.req(1);
    needInteger(c, 1);
    bool packed = c.arg(2) != nullptr;
    Shape s = packed ? shapeOperand(c, 2) : mask.shape;
    int64_t n = s.count();
    if (packed && mask.count() * 8 < n) c.error("operand 'mask' holds " + std::to_string(mask.count()) + " bytes, too few for shape " + s.str());
    Tensor bits = mask;
    if (packed) {
        bits = Tensor::alloc(DType::int32, s);
        for (int64_t k = 0; k < n; ++k) bits.i()[k] = int32_t(unpackBits(mask, k, 1));
    }
    std::vector<int64_t> at = maskPositions(c, bits, "mask", nz.count(), "nonzero_data");
    Tensor& o = c.zeros(0, s);
    for (size_t q = 0; q < at.size(); ++q) writeValue(o, at[q], nz.getF(int64_t(q)));
}

// Palettized values of a sparse tensor: the mask keeps its positions (widened along vector_axis), the
// non-zero values come from the tables.
// args: indices_mask, indices_nonzero_data, lut, vector_axis
void lutToSparseK(OpCtx& c) {
    const Tensor& mask = c.req(0);
    const Tensor& ind = c.req(1);
    needInteger(c, 0);
    needInteger(c, 1);
    Palette pal(c, mask.shape, 2, 3);
    std::vector<int64_t> at = maskPositions(c, mask, "indices_mask", ind.count(), "indices_nonzero_data");
    Shape outShape = pal.outShape(mask.shape);
    // Non-zero index of every set mask position, so that the widened mask can be walked in order.
    std::vector<int64_t> rankOf(size_t(mask.count()), -1);
    for (size_t q = 0; q < at.size(); ++q) rankOf[size_t(at[q])] = int64_t(q);
    Tensor& om = c.alloc(0, outShape);
    Tensor& ov = c.alloc(1, Shape{int64_t(at.size()) * pal.vec});
    int64_t n = outShape.count(), next = 0, pos[kMaxRank], e;
    for (int64_t k = 0; k < n; ++k) {
        int64_t q = rankOf[size_t(pal.locate(outShape, mask.shape, k, pos, e))];
        om.i()[k] = q >= 0;
        if (q >= 0) writeValue(ov, next++, pal.at(c, "indices_nonzero_data", ind.getI(q), pos, e));
    }
}

// Dequantizes the non-zero values of a sparse tensor with the block of each one's position.
// args: data_mask, nonzero_data, scale, offset
void sparseBlockwiseShiftScaleK(OpCtx& c) {
    const Tensor& mask = c.req(0);
    const Tensor& nz = c.req(1);
    needInteger(c, 0);
    BlockParams bp(c, mask.shape, 2, 3);
    std::vector<int64_t> at = maskPositions(c, mask, "data_mask", nz.count(), "nonzero_data");
    Tensor& om = c.alloc(0, mask.shape);
    for (int64_t k = 0; k < mask.count(); ++k) om.i()[k] = mask.getI(k) != 0;
    Tensor& ov = c.allocF(1, Shape{int64_t(at.size())});
    int64_t pos[kMaxRank];
    for (size_t q = 0; q < at.size(); ++q) {
        unflatten(mask.shape, at[q], pos);
        ov.f()[q] = bp.apply(nz.getF(int64_t(q)), pos);
    }
}

// args: source_val, output_dtype
void constexprCastK(OpCtx& c) {
    const Tensor& x = c.req(0);
    Tensor& o = c.alloc(0, x.shape);
    bool half = o.dtype == DType::fp16;
    for (int64_t k = 0; k < x.count(); ++k) writeValue(o, k, half ? roundToHalf(x.getF(k)) : x.getF(k));
}

}  // namespace

void registerConstexprOps(OpRegistry& r) {
    r.add("const", {}, nullptr);
    r.add("constexpr_affine_dequantize", {"quantized_data", "zero_point", "scale", "axis"}, affineDequantizeK);
    r.add("dequantize", {"input", "zero_point", "scale", "axis"}, affineDequantizeK);
    r.add("quantize", {"input", "zero_point", "scale", "axis", "output_dtype"}, quantizeK);
    r.add("constexpr_blockwise_shift_scale", {"data", "scale", "offset"}, blockwiseShiftScaleK);
    r.add("constexpr_lut_to_dense", {"indices", "lut", "vector_axis", "shape"}, lutToDenseK);
    r.add("constexpr_sparse_to_dense", {"nonzero_data", "mask", "shape"}, sparseToDenseK);
    r.add("constexpr_cast", {"source_val", "output_dtype"}, constexprCastK);
    r.add("constexpr_lut_to_sparse", {"indices_mask", "indices_nonzero_data", "lut", "vector_axis"}, lutToSparseK);
    r.add("constexpr_sparse_blockwise_shift_scale", {"data_mask", "nonzero_data", "scale", "offset"}, sparseBlockwiseShiftScaleK);
}

}  // namespace quill::ml::detail
