#pragma once
// Shared helpers of the op kernels.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>

#include "Platform/MLRuntime/detail/Interpreter.hpp"

namespace quill::ml::detail {

// exp for vectorizable loops: range reduction to 2^f and a degree-8 polynomial (relative error ~1e-7).
inline float fastExp(float x) {
    // Branch-free so that loops over it vectorize: round x*log2(e) to the nearest integer with the
    // 1.5*2^23 trick, evaluate 2^f on [-0.5, 0.5] and put the integer into the exponent.
    x = std::min(std::max(x, -87.0f), 88.0f);
    float t = x * 1.4426950408889634f;
    const float magic = 12582912.0f;
    float rm = t + magic;
    float r = rm - magic;
    float f = t - r;
    float p = 1.3215486790e-06f;
    p = p * f + 1.5252733804e-05f;
    p = p * f + 1.5403530393e-04f;
    p = p * f + 1.3333558146e-03f;
    p = p * f + 9.6181291076e-03f;
    p = p * f + 5.5504108665e-02f;
    p = p * f + 2.4022650696e-01f;
    p = p * f + 6.9314718056e-01f;
    p = p * f + 1.0000000000e+00f;
    int32_t ri;
    std::memcpy(&ri, &rm, 4);
    int32_t bits = (ri - 0x4B400000 + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, 4);
    return p * scale;
}

inline float sigmoidF(float x) { return 1.0f / (1.0f + fastExp(-x)); }
inline float tanhF(float x) {
    float e = fastExp(-2.0f * std::fabs(x));
    return std::copysign((1.0f - e) / (1.0f + e), x);
}

int normAxis(OpCtx& c, int64_t axis, int rank);

// Output shape of numpy-style broadcasting; errors name the op.
Shape broadcastShape(OpCtx& c, const Shape& a, const Shape& b);

// Broadcast iteration: strides of each input aligned to the output (0 on broadcast dimensions), with
// adjacent dimensions merged where every input allows it.
struct BroadcastPlan {
    int rank = 0;
    int64_t shape[kMaxRank] = {};
    int64_t stride[3][kMaxRank] = {};
    int nInputs = 0;
    void build(const Shape& out, const Shape* const* ins, int n);
    // f(outOffset, inOffsets[], runLength, innerStrides[]) per innermost run.
    template <typename F>
    void forEachRun(F&& f) const {
        int64_t inner = rank ? shape[rank - 1] : 1;
        int64_t is[3] = {rank ? stride[0][rank - 1] : 0, rank ? stride[1][rank - 1] : 0, rank ? stride[2][rank - 1] : 0};
        int64_t idx[kMaxRank] = {};
        int64_t total = 1;
        for (int i = 0; i + 1 < rank; ++i) total *= shape[i];
        if (inner == 0) return;
        int64_t outOff = 0;
        for (int64_t run = 0; run < total; ++run) {
            int64_t off[3] = {0, 0, 0};
            for (int i = 0; i + 1 < rank; ++i)
                for (int k = 0; k < nInputs; ++k) off[k] += idx[i] * stride[k][i];
            f(outOff, off, inner, is);
            outOff += inner;
            for (int i = rank - 2; i >= 0; --i) {
                if (++idx[i] < shape[i]) break;
                idx[i] = 0;
            }
        }
    }
};

// A float copy of any tensor (integers converted); shares memory when already float.
Tensor asFloat(const Tensor& t);
// An int copy of any tensor.
Tensor asInt(const Tensor& t);

// Generic strided transpose into a new contiguous buffer.
void transposeInto(const float* src, float* dst, const Shape& shape, const int* perm);
void transposeIntoI(const int32_t* src, int32_t* dst, const Shape& shape, const int* perm);

// Splits a shape around [axisBegin, axisEnd): outer * mid * inner.
inline void splitAround(const Shape& s, int a0, int a1, int64_t& outer, int64_t& mid, int64_t& inner) {
    outer = mid = inner = 1;
    for (int i = 0; i < s.rank; ++i) {
        if (i < a0) outer *= s[i];
        else if (i < a1) mid *= s[i];
        else inner *= s[i];
    }
}

}  // namespace quill::ml::detail

namespace quill::ml::detail {

bool cpuHasAvx2Fma();

// y = W x (+ y when accumulate), W [n, k] row-major; single-threaded, for matrix-vector products where
// waking BLAS threads costs more than the product.
void gemvRows(const float* w, const float* x, float* y, int64_t n, int64_t k, bool accumulate);
// y = x B (+ y when accumulate), B [k, n] row-major.
void gemvCols(const float* x, const float* b, float* y, int64_t k, int64_t n, bool accumulate);

// d[i] = f(s[i]); compiled twice so that wide vector units are used where the processor has them.
template <typename F>
__attribute__((target("avx2,fma"))) void mapFloatsAvx2(const float* s, float* d, int64_t n, F f) {
    for (int64_t k = 0; k < n; ++k) d[k] = f(s[k]);
}
template <typename F>
void mapFloats(const float* s, float* d, int64_t n, F f) {
    if (cpuHasAvx2Fma()) {
        mapFloatsAvx2(s, d, n, f);
        return;
    }
    for (int64_t k = 0; k < n; ++k) d[k] = f(s[k]);
}

}  // namespace quill::ml::detail

namespace quill::ml::detail {
// Vectorized transcendental maps over float arrays (AVX2 where available).
enum class VecFn { exp, sigmoid, silu, tanh };
void vecMap(VecFn fn, const float* s, float* d, int64_t n);
}  // namespace quill::ml::detail

namespace quill::ml::detail {
// Set while a model that asked for one intra-op thread runs on this thread: its products and loops get a
// thread share of one and stay on the calling thread.
bool callingThreadOnly();
class CallingThreadOnlyScope {
public:
    explicit CallingThreadOnlyScope(bool on);
    ~CallingThreadOnlyScope();
    CallingThreadOnlyScope(const CallingThreadOnlyScope&) = delete;
    CallingThreadOnlyScope& operator=(const CallingThreadOnlyScope&) = delete;

private:
    bool previous_;
};
}  // namespace quill::ml::detail
