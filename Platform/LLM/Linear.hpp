#pragma once
// Weights of one linear map y = W x (W: out x in) as stored: plain floats (F32, F16, BF16) or MLX affine
// group quantization (4 or 8 bits packed in uint32 words, one scale and bias per group along `in`).
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/LLM/SafeTensors.hpp"

namespace quill::llm {

float bf16ToFloat(std::uint16_t v);
// One stored value of a float tensor (F32, F16 or BF16) as f32.
float loadFloat(const std::byte* data, DType type, std::int64_t index);
std::vector<float> toFloats(const TensorView& tensor);

struct QuantSpec {
    int bits = 0;      // 0: not quantized
    int groupSize = 0;
};

class Linear {
public:
    Linear() = default;
    // `name` is the module path ("model.layers.0.mlp.up_proj"); reads "<name>.weight" and, when quantized,
    // "<name>.scales" and "<name>.biases". Errors name the tensor.
    static Linear load(const WeightStore& store, const std::string& name, QuantSpec spec);

    std::int64_t in() const { return in_; }
    std::int64_t out() const { return out_; }
    int bits() const { return bits_; }
    // Bytes read by one matrix-vector product (weights, scales and biases).
    std::size_t bytesPerPass() const;

    // y[out] = W x[in]. On the compute pool.
    void matvec(const float* x, float* y) const;
    // Y[rows x out] = X[rows x in] W^T; several rows go through dequantized tiles and sgemm.
    void matmul(const float* x, std::int64_t rows, float* y) const;
    // Rows [r0, r1) of W as floats, (r1 - r0) x in.
    void dequantizeRows(std::int64_t r0, std::int64_t r1, float* out) const;

private:
    void matvecRows(const float* x, const float* groupSums, float* y, std::int64_t r0, std::int64_t r1) const;
    std::int64_t in_ = 0, out_ = 0;
    int bits_ = 0, groupSize_ = 0;
    const std::byte* weight_ = nullptr;
    DType weightType_ = DType::F32;
    const std::byte* scales_ = nullptr;
    const std::byte* biases_ = nullptr;
    DType scaleType_ = DType::F32;
};

} // namespace quill::llm
