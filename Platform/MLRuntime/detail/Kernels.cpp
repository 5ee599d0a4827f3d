#include "Platform/MLRuntime/detail/Kernels.hpp"

namespace quill::ml::detail {

int normAxis(OpCtx& c, int64_t axis, int rank) {
    int64_t r = std::max(rank, 1);
    if (axis < -r || axis >= r) c.error("axis " + std::to_string(axis) + " is out of range for rank " + std::to_string(rank));
    return int(axis < 0 ? axis + r : axis);
}

Shape broadcastShape(OpCtx& c, const Shape& a, const Shape& b) {
    Shape out;
    int r = std::max(a.rank, b.rank);
    out.rank = r;
    for (int i = 0; i < r; ++i) {
        int ia = i - (r - a.rank), ib = i - (r - b.rank);
        int64_t da = ia >= 0 ? a[ia] : 1, db = ib >= 0 ? b[ib] : 1;
        if (da != db && da != 1 && db != 1) c.error("shapes " + a.str() + " and " + b.str() + " do not broadcast");
        out.d[i] = da == 1 ? db : da;
    }
    return out;
}

void BroadcastPlan::build(const Shape& out, const Shape* const* ins, int n) {
    nInputs = n;
    int r = out.rank;
    int64_t st[3][kMaxRank] = {};
    for (int k = 0; k < n; ++k) {
        const Shape& s = *ins[k];
        int64_t acc = 1;
        for (int i = r - 1; i >= 0; --i) {
            int si = i - (r - s.rank);
            int64_t d = si >= 0 ? s[si] : 1;
            st[k][i] = (d == 1) ? 0 : acc;
            acc *= d;
        }
    }
    // Merge dimension i into i+1 when, for every input, stride[i] == stride[i+1] * shape[i+1].
    rank = 0;
    for (int i = 0; i < r; ++i) {
        if (out[i] == 1 && r > 1) continue;  // size-1 dims contribute nothing
        if (rank > 0) {
            bool merge = true;
            for (int k = 0; k < n; ++k)
                if (stride[k][rank - 1] != st[k][i] * out[i]) merge = false;
            if (merge) {
                shape[rank - 1] *= out[i];
                for (int k = 0; k < n; ++k) stride[k][rank - 1] = st[k][i];
                continue;
            }
        }
        shape[rank] = out[i];
        for (int k = 0; k < n; ++k) stride[k][rank] = st[k][i];
        ++rank;
    }
    if (rank == 0) {
        rank = 1;
        shape[0] = out.count();
        for (int k = 0; k < n; ++k) stride[k][0] = 0;
    }
}

Tensor asFloat(const Tensor& t) {
    if (t.isFloat()) return t;
    Tensor r = Tensor::alloc(DType::fp32, t.shape);
    for (int64_t k = 0; k < t.count(); ++k) r.f()[k] = float(t.i()[k]);
    return r;
}

Tensor asInt(const Tensor& t) {
    if (!t.isFloat()) return t;
    Tensor r = Tensor::alloc(DType::int32, t.shape);
    for (int64_t k = 0; k < t.count(); ++k) r.i()[k] = int32_t(t.f()[k]);
    return r;
}

template <typename T>
static void transposeT(const T* src, T* dst, const Shape& shape, const int* perm) {
    int r = shape.rank;
    int64_t inStride[kMaxRank];
    int64_t acc = 1;
    for (int i = r - 1; i >= 0; --i) {
        inStride[i] = acc;
        acc *= shape[i];
    }
    if (r == 0) {
        dst[0] = src[0];
        return;
    }
    int64_t outShape[kMaxRank] = {}, srcStride[kMaxRank] = {};
    for (int i = 0; i < r; ++i) {
        outShape[i] = shape[perm[i]];
        srcStride[i] = inStride[perm[i]];
    }
    int64_t total = acc;
    if (total == 0) return;
    int64_t idx[kMaxRank] = {};
    int64_t inner = outShape[r - 1], innerStride = srcStride[r - 1];
    for (int64_t o = 0; o < total; o += inner) {
        int64_t off = 0;
        for (int i = 0; i + 1 < r; ++i) off += idx[i] * srcStride[i];
        const T* s = src + off;
        T* d = dst + o;
        if (innerStride == 1) std::memcpy(d, s, size_t(inner) * sizeof(T));
        else for (int64_t k = 0; k < inner; ++k) d[k] = s[k * innerStride];
        for (int i = r - 2; i >= 0; --i) {
            if (++idx[i] < outShape[i]) break;
            idx[i] = 0;
        }
    }
}

void transposeInto(const float* src, float* dst, const Shape& shape, const int* perm) { transposeT(src, dst, shape, perm); }
void transposeIntoI(const int32_t* src, int32_t* dst, const Shape& shape, const int* perm) { transposeT(src, dst, shape, perm); }

}  // namespace quill::ml::detail
