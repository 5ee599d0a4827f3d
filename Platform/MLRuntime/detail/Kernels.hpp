#pragma once
// Shared helpers of the op kernels.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Platform/MLRuntime/detail/Interpreter.hpp"

namespace quill::ml::detail {

// exp for vectorizable loops: range reduction to 2^f and a degree-8 polynomial (relative error ~1e-7).
inline float fastExp(float x) {
    x = x < -87.0f ? -87.0f : (x > 88.0f ? 88.0f : x);
    float t = x * 1.4426950408889634f;
    int ti = int(t);
    float fi = float(ti);
    fi = fi > t ? fi - 1.0f : fi;
    float f = t - fi;
    float p = 1.3215486790e-06f;
    p = p * f + 1.5252733804e-05f;
    p = p * f + 1.5403530393e-04f;
    p = p * f + 1.3333558146e-03f;
    p = p * f + 9.6181291076e-03f;
    p = p * f + 5.5504108665e-02f;
    p = p * f + 2.4022650696e-01f;
    p = p * f + 6.9314718056e-01f;
    p = p * f + 1.0000000000e+00f;
    int32_t bits = (int32_t(fi) + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, 4);
    return p * scale;
}

inline float sigmoidF(float x) { return 1.0f / (1.0f + fastExp(-x)); }
inline float tanhF(float x) {
    float e = fastExp(-2.0f * (x < 0 ? -x : x));
    float r = (1.0f - e) / (1.0f + e);
    return x < 0 ? -r : r;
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
