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

#include <immintrin.h>

namespace quill::ml::detail {

bool cpuHasAvx2Fma() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}

namespace {

__attribute__((target("avx2,fma"))) inline float hsum(__m256 v) {
    __m128 lo = _mm256_castps256_ps128(v), hi = _mm256_extractf128_ps(v, 1);
    lo = _mm_add_ps(lo, hi);
    lo = _mm_hadd_ps(lo, lo);
    lo = _mm_hadd_ps(lo, lo);
    return _mm_cvtss_f32(lo);
}

__attribute__((target("avx2,fma"))) void gemvRowsAvx2(const float* w, const float* x, float* y, int64_t n, int64_t k, bool acc) {
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const float* w0 = w + i * k;
        const float* w1 = w0 + k;
        const float* w2 = w1 + k;
        const float* w3 = w2 + k;
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
        int64_t j = 0;
        for (; j + 8 <= k; j += 8) {
            __m256 xv = _mm256_loadu_ps(x + j);
            a0 = _mm256_fmadd_ps(_mm256_loadu_ps(w0 + j), xv, a0);
            a1 = _mm256_fmadd_ps(_mm256_loadu_ps(w1 + j), xv, a1);
            a2 = _mm256_fmadd_ps(_mm256_loadu_ps(w2 + j), xv, a2);
            a3 = _mm256_fmadd_ps(_mm256_loadu_ps(w3 + j), xv, a3);
        }
        float s0 = hsum(a0), s1 = hsum(a1), s2 = hsum(a2), s3 = hsum(a3);
        for (; j < k; ++j) {
            s0 += w0[j] * x[j];
            s1 += w1[j] * x[j];
            s2 += w2[j] * x[j];
            s3 += w3[j] * x[j];
        }
        y[i] = acc ? y[i] + s0 : s0;
        y[i + 1] = acc ? y[i + 1] + s1 : s1;
        y[i + 2] = acc ? y[i + 2] + s2 : s2;
        y[i + 3] = acc ? y[i + 3] + s3 : s3;
    }
    for (; i < n; ++i) {
        const float* wr = w + i * k;
        __m256 a = _mm256_setzero_ps();
        int64_t j = 0;
        for (; j + 8 <= k; j += 8) a = _mm256_fmadd_ps(_mm256_loadu_ps(wr + j), _mm256_loadu_ps(x + j), a);
        float s = hsum(a);
        for (; j < k; ++j) s += wr[j] * x[j];
        y[i] = acc ? y[i] + s : s;
    }
}

__attribute__((target("avx2,fma"))) void gemvColsAvx2(const float* x, const float* b, float* y, int64_t k, int64_t n, bool acc) {
    if (!acc) std::memset(y, 0, size_t(n) * sizeof(float));
    for (int64_t q = 0; q < k; ++q) {
        __m256 xv = _mm256_set1_ps(x[q]);
        const float* row = b + q * n;
        int64_t j = 0;
        for (; j + 8 <= n; j += 8) _mm256_storeu_ps(y + j, _mm256_fmadd_ps(xv, _mm256_loadu_ps(row + j), _mm256_loadu_ps(y + j)));
        for (; j < n; ++j) y[j] += x[q] * row[j];
    }
}

}  // namespace

void gemvRows(const float* w, const float* x, float* y, int64_t n, int64_t k, bool accumulate) {
    if (cpuHasAvx2Fma()) {
        gemvRowsAvx2(w, x, y, n, k, accumulate);
        return;
    }
    for (int64_t i = 0; i < n; ++i) {
        const float* wr = w + i * k;
        float s = 0;
        for (int64_t j = 0; j < k; ++j) s += wr[j] * x[j];
        y[i] = accumulate ? y[i] + s : s;
    }
}

void gemvCols(const float* x, const float* b, float* y, int64_t k, int64_t n, bool accumulate) {
    if (cpuHasAvx2Fma()) {
        gemvColsAvx2(x, b, y, k, n, accumulate);
        return;
    }
    if (!accumulate) std::memset(y, 0, size_t(n) * sizeof(float));
    for (int64_t q = 0; q < k; ++q)
        for (int64_t j = 0; j < n; ++j) y[j] += x[q] * b[q * n + j];
}

}  // namespace quill::ml::detail

namespace quill::ml::detail {
namespace {

__attribute__((target("avx2,fma"))) inline __m256 expAvx2(__m256 x) {
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-87.0f)), _mm256_set1_ps(88.0f));
    __m256 t = _mm256_mul_ps(x, _mm256_set1_ps(1.4426950408889634f));
    __m256 r = _mm256_round_ps(t, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 f = _mm256_sub_ps(t, r);
    const float c[9] = {1.0f, 6.9314718056e-01f, 2.4022650695e-01f, 5.5504108664e-02f, 9.6181291076e-03f,
                        1.3333558146e-03f, 1.5403530393e-04f, 1.5252733804e-05f, 1.3215486790e-06f};
    __m256 p = _mm256_set1_ps(c[8]);
    for (int k = 7; k >= 0; --k) p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(c[k]));
    __m256i bits = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(r), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(p, _mm256_castsi256_ps(bits));
}

__attribute__((target("avx2,fma"))) void vecMapAvx2(VecFn fn, const float* s, float* d, int64_t n) {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 signMask = _mm256_set1_ps(-0.0f);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 x = _mm256_loadu_ps(s + i);
        __m256 y = x;
        switch (fn) {
        case VecFn::exp: y = expAvx2(x); break;
        case VecFn::sigmoid: y = _mm256_div_ps(one, _mm256_add_ps(one, expAvx2(_mm256_xor_ps(x, signMask)))); break;
        case VecFn::silu: y = _mm256_div_ps(x, _mm256_add_ps(one, expAvx2(_mm256_xor_ps(x, signMask)))); break;
        case VecFn::tanh: {
            __m256 ax = _mm256_andnot_ps(signMask, x);
            __m256 e = expAvx2(_mm256_mul_ps(ax, _mm256_set1_ps(-2.0f)));
            __m256 r = _mm256_div_ps(_mm256_sub_ps(one, e), _mm256_add_ps(one, e));
            y = _mm256_or_ps(r, _mm256_and_ps(x, signMask));
            break;
        }
        }
        _mm256_storeu_ps(d + i, y);
    }
    for (; i < n; ++i) {
        float x = s[i];
        switch (fn) {
        case VecFn::exp: d[i] = fastExp(x); break;
        case VecFn::sigmoid: d[i] = sigmoidF(x); break;
        case VecFn::silu: d[i] = x * sigmoidF(x); break;
        case VecFn::tanh: d[i] = tanhF(x); break;
        }
    }
}

}  // namespace

void vecMap(VecFn fn, const float* s, float* d, int64_t n) {
    if (cpuHasAvx2Fma()) {
        vecMapAvx2(fn, s, d, n);
        return;
    }
    for (int64_t i = 0; i < n; ++i) {
        float x = s[i];
        switch (fn) {
        case VecFn::exp: d[i] = fastExp(x); break;
        case VecFn::sigmoid: d[i] = sigmoidF(x); break;
        case VecFn::silu: d[i] = x * sigmoidF(x); break;
        case VecFn::tanh: d[i] = tanhF(x); break;
        }
    }
}

}  // namespace quill::ml::detail

namespace quill::ml::detail {

namespace {
thread_local bool tCallingThreadOnly = false;
}  // namespace

bool callingThreadOnly() { return tCallingThreadOnly; }

CallingThreadOnlyScope::CallingThreadOnlyScope(bool on) : previous_(tCallingThreadOnly) { tCallingThreadOnly = on; }
CallingThreadOnlyScope::~CallingThreadOnlyScope() { tCallingThreadOnly = previous_; }

}  // namespace quill::ml::detail
