#include "Platform/LLM/Linear.hpp"

#include <cstring>
#include <immintrin.h>

#include <cblas.h>

#include "Platform/LLM/BufferPool.hpp"
#include "Platform/LLM/ComputePool.hpp"
#include "Platform/LLM/LLMError.hpp"
#include "Platform/MLRuntime/Float16.hpp"

namespace quill::llm {

float bf16ToFloat(std::uint16_t v) {
    std::uint32_t bits = std::uint32_t(v) << 16;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

float loadFloat(const std::byte* data, DType type, std::int64_t index) {
    switch (type) {
    case DType::F32: {
        float f;
        std::memcpy(&f, data + index * 4, 4);
        return f;
    }
    case DType::F16: {
        std::uint16_t h;
        std::memcpy(&h, data + index * 2, 2);
        return quill::ml::halfToFloat(h);
    }
    case DType::BF16: {
        std::uint16_t h;
        std::memcpy(&h, data + index * 2, 2);
        return bf16ToFloat(h);
    }
    default: return 0.0f;
    }
}

std::vector<float> toFloats(const TensorView& tensor) {
    if (tensor.dtype != DType::F32 && tensor.dtype != DType::F16 && tensor.dtype != DType::BF16)
        throw LLMError("Tensor " + tensor.name + " has data type " + tensor.dtypeText + ", expected a float type");
    std::vector<float> out(std::size_t(tensor.elements()));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = loadFloat(tensor.data, tensor.dtype, std::int64_t(i));
    return out;
}

namespace {

bool isFloat(DType t) { return t == DType::F32 || t == DType::F16 || t == DType::BF16; }

bool haveAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}

__attribute__((target("avx2,fma"))) inline float hsum8(__m256 v) {
    __m128 lo = _mm256_castps256_ps128(v), hi = _mm256_extractf128_ps(v, 1);
    lo = _mm_add_ps(lo, hi);
    lo = _mm_add_ps(lo, _mm_movehl_ps(lo, lo));
    lo = _mm_add_ss(lo, _mm_shuffle_ps(lo, lo, 1));
    return _mm_cvtss_f32(lo);
}

// Sum over one group of q_i * x_i, 4-bit values, `words` packed words.
__attribute__((target("avx2,fma"))) float dotGroup4Avx2(const std::uint32_t* w, const float* x, std::int64_t words) {
    const __m256i shifts = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
    const __m256i mask = _mm256_set1_epi32(0xF);
    __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
    std::int64_t i = 0;
    for (; i + 1 < words; i += 2) {
        __m256i q0 = _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(int(w[i])), shifts), mask);
        __m256i q1 = _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(int(w[i + 1])), shifts), mask);
        acc0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(q0), _mm256_loadu_ps(x + 8 * i), acc0);
        acc1 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(q1), _mm256_loadu_ps(x + 8 * i + 8), acc1);
    }
    for (; i < words; ++i) {
        __m256i q0 = _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(int(w[i])), shifts), mask);
        acc0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(q0), _mm256_loadu_ps(x + 8 * i), acc0);
    }
    return hsum8(_mm256_add_ps(acc0, acc1));
}

__attribute__((target("avx2,fma"))) float dotGroup8Avx2(const std::uint32_t* w, const float* x, std::int64_t words) {
    __m256 acc = _mm256_setzero_ps();
    std::int64_t i = 0;
    for (; i + 1 < words; i += 2) {
        __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + i));
        acc = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b)), _mm256_loadu_ps(x + 4 * i), acc);
    }
    float s = hsum8(acc);
    for (; i < words; ++i)
        for (int j = 0; j < 4; ++j) s += float((w[i] >> (8 * j)) & 0xFF) * x[4 * i + j];
    return s;
}

__attribute__((target("avx2,fma"))) float dotF32Avx2(const float* w, const float* x, std::int64_t n) {
    __m256 acc = _mm256_setzero_ps();
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) acc = _mm256_fmadd_ps(_mm256_loadu_ps(w + i), _mm256_loadu_ps(x + i), acc);
    float s = hsum8(acc);
    for (; i < n; ++i) s += w[i] * x[i];
    return s;
}

float dotGroupPortable(const std::uint32_t* w, const float* x, std::int64_t words, int bits) {
    const int per = 32 / bits;
    const std::uint32_t mask = (1u << bits) - 1;
    float s = 0;
    for (std::int64_t i = 0; i < words; ++i)
        for (int j = 0; j < per; ++j) s += float((w[i] >> (bits * j)) & mask) * x[i * per + j];
    return s;
}

} // namespace

Linear Linear::load(const WeightStore& store, const std::string& name, QuantSpec spec) {
    Linear l;
    const TensorView& w = store.get(name + ".weight");
    if (w.shape.size() != 2) throw LLMError("Tensor " + w.name + " is not a matrix");
    const TensorView* scales = store.find(name + ".scales");
    if (!scales) {
        if (!isFloat(w.dtype)) throw LLMError("Tensor " + w.name + " is packed but " + name + ".scales is missing");
        l.out_ = w.shape[0];
        l.in_ = w.shape[1];
        l.weight_ = w.data;
        l.weightType_ = w.dtype;
        return l;
    }
    if (spec.bits != 4 && spec.bits != 8)
        throw LLMError("Tensor " + w.name + " is quantized with " + std::to_string(spec.bits) +
                       " bits; only 4 and 8 bits are supported");
    if (spec.groupSize != 32 && spec.groupSize != 64 && spec.groupSize != 128)
        throw LLMError("Tensor " + w.name + " uses group size " + std::to_string(spec.groupSize) +
                       "; only 32, 64 and 128 are supported");
    if (w.dtype != DType::U32) throw LLMError("Tensor " + w.name + " is quantized but not stored as U32");
    const TensorView& biases = store.get(name + ".biases");
    if (!isFloat(scales->dtype) || scales->dtype != biases.dtype)
        throw LLMError("Tensor " + scales->name + " has data type " + scales->dtypeText + ", expected the biases' float type");
    l.out_ = w.shape[0];
    l.in_ = w.shape[1] * 32 / spec.bits;
    l.bits_ = spec.bits;
    l.groupSize_ = spec.groupSize;
    const std::int64_t groups = l.in_ / spec.groupSize;
    if (l.in_ % spec.groupSize != 0 || scales->shape != std::vector<std::int64_t>{l.out_, groups} ||
        biases.shape != scales->shape)
        throw LLMError("Tensor " + scales->name + " does not fit " + w.name + " with " + std::to_string(spec.bits) +
                       "-bit groups of " + std::to_string(spec.groupSize));
    l.weight_ = w.data;
    l.weightType_ = DType::U32;
    l.scales_ = scales->data;
    l.biases_ = biases.data;
    l.scaleType_ = scales->dtype;
    return l;
}

std::size_t Linear::bytesPerPass() const {
    if (!bits_) return std::size_t(in_ * out_) * dtypeSize(weightType_);
    return std::size_t(in_ * out_ * bits_ / 8) + std::size_t(2 * out_ * (in_ / groupSize_)) * dtypeSize(scaleType_);
}

void Linear::matvecRows(const float* x, const float* groupSums, float* y, std::int64_t r0, std::int64_t r1) const {
    const bool avx = haveAvx2();
    if (!bits_) {
        std::vector<float> row;
        for (std::int64_t r = r0; r < r1; ++r) {
            if (weightType_ == DType::F32) {
                const float* w = reinterpret_cast<const float*>(weight_) + r * in_;
                y[r] = avx ? dotF32Avx2(w, x, in_) : [&] { float s = 0; for (std::int64_t i = 0; i < in_; ++i) s += w[i] * x[i]; return s; }();
            } else {
                row.resize(std::size_t(in_));
                for (std::int64_t i = 0; i < in_; ++i) row[std::size_t(i)] = loadFloat(weight_, weightType_, r * in_ + i);
                float s = 0;
                for (std::int64_t i = 0; i < in_; ++i) s += row[std::size_t(i)] * x[i];
                y[r] = s;
            }
        }
        return;
    }
    const std::int64_t groups = in_ / groupSize_;
    const std::int64_t wordsPerGroup = groupSize_ * bits_ / 32;
    const std::int64_t wordsPerRow = in_ * bits_ / 32;
    const auto* packed = reinterpret_cast<const std::uint32_t*>(weight_);
    for (std::int64_t r = r0; r < r1; ++r) {
        const std::uint32_t* w = packed + r * wordsPerRow;
        float acc = 0;
        for (std::int64_t g = 0; g < groups; ++g) {
            const float* xg = x + g * groupSize_;
            float dot;
            if (avx && bits_ == 4) dot = dotGroup4Avx2(w + g * wordsPerGroup, xg, wordsPerGroup);
            else if (avx && bits_ == 8) dot = dotGroup8Avx2(w + g * wordsPerGroup, xg, wordsPerGroup);
            else dot = dotGroupPortable(w + g * wordsPerGroup, xg, wordsPerGroup, bits_);
            const std::int64_t si = r * groups + g;
            acc += loadFloat(scales_, scaleType_, si) * dot + loadFloat(biases_, scaleType_, si) * groupSums[g];
        }
        y[r] = acc;
    }
}

void Linear::matvec(const float* x, float* y) const {
    std::vector<float> sums;
    if (bits_) {
        const std::int64_t groups = in_ / groupSize_;
        sums.assign(std::size_t(groups), 0.0f);
        for (std::int64_t g = 0; g < groups; ++g)
            for (std::int64_t i = 0; i < groupSize_; ++i) sums[std::size_t(g)] += x[g * groupSize_ + i];
    }
    const float* s = sums.data();
    computePool().parallelFor(out_, [&](std::int64_t a, std::int64_t b) { matvecRows(x, s, y, a, b); }, 16);
}

void Linear::dequantizeRows(std::int64_t r0, std::int64_t r1, float* out) const {
    for (std::int64_t r = r0; r < r1; ++r) {
        float* o = out + (r - r0) * in_;
        if (!bits_) {
            if (weightType_ == DType::F32) std::memcpy(o, weight_ + std::size_t(r * in_) * 4, std::size_t(in_) * 4);
            else for (std::int64_t i = 0; i < in_; ++i) o[i] = loadFloat(weight_, weightType_, r * in_ + i);
            continue;
        }
        const std::int64_t groups = in_ / groupSize_;
        const std::int64_t wordsPerRow = in_ * bits_ / 32;
        const auto* w = reinterpret_cast<const std::uint32_t*>(weight_) + r * wordsPerRow;
        const int per = 32 / bits_;
        const std::uint32_t mask = (1u << bits_) - 1;
        for (std::int64_t g = 0; g < groups; ++g) {
            const float sc = loadFloat(scales_, scaleType_, r * groups + g), bi = loadFloat(biases_, scaleType_, r * groups + g);
            for (std::int64_t i = g * groupSize_; i < (g + 1) * groupSize_; ++i)
                o[i] = sc * float((w[i / per] >> (bits_ * (i % per))) & mask) + bi;
        }
    }
}

void Linear::matmul(const float* x, std::int64_t rows, float* y) const {
    if (rows <= 2) {
        Buffer tmp = bufferPool().acquire(std::size_t(out_));
        for (std::int64_t t = 0; t < rows; ++t) {
            matvec(x + t * in_, tmp.data());
            std::memcpy(y + t * out_, tmp.data(), std::size_t(out_) * 4);
        }
        return;
    }
    if (!bits_ && weightType_ == DType::F32) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rows), int(out_), int(in_), 1.0f, x, int(in_),
                    reinterpret_cast<const float*>(weight_), int(in_), 0.0f, y, int(out_));
        return;
    }
    // Tiles of output rows: dequantized in parallel, then one sgemm each.
    const std::int64_t tile = std::max<std::int64_t>(64, std::min<std::int64_t>(out_, (std::int64_t(4) << 20) / std::max<std::int64_t>(1, in_)));
    Buffer w = bufferPool().acquire(std::size_t(tile * in_));
    for (std::int64_t r0 = 0; r0 < out_; r0 += tile) {
        const std::int64_t r1 = std::min(out_, r0 + tile);
        computePool().parallelFor(r1 - r0, [&](std::int64_t a, std::int64_t b) { dequantizeRows(r0 + a, r0 + b, w.data() + a * in_); }, 8);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rows), int(r1 - r0), int(in_), 1.0f, x, int(in_), w.data(),
                    int(in_), 0.0f, y + r0, int(out_));
    }
}

} // namespace quill::llm
