#pragma once
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Platform/MLRuntime/MLMultiArray.hpp"

// Small building blocks of the StyleTTS2 engine: the Karras noise schedule, the seeded Gaussian noise source, the
// host-side tensor operations between model stages and host-array <-> multi-array conversions. Host tensors are
// flat row-major float arrays with the shape passed beside them.
namespace brooksound {

struct StyleTTS2DiffusionSchedule {
    // steps + 1 noise levels from sigmaMax down to sigmaMin, then 0. steps must be at least 2.
    static std::vector<double> karrasSigmas(int steps, double sigmaMin, double sigmaMax, double rho);
};

// SplitMix64 uniforms through Box-Muller (cosine branch only); seed 0 stands for 0xDEADBEEFCAFEBABE.
struct StyleTTS2NoiseSource {
    std::uint64_t state;

    explicit StyleTTS2NoiseSource(std::uint64_t seed);
    float nextGaussian();
    std::vector<float> gaussians(int count);

private:
    double nextUniform();
};

struct StyleTTS2GlueOps {
    // max(1, round(sum of sigmoids)) per token of a [1, T, C] logits array, read through its strides. Throws
    // invalidTensorShape("duration_logits") for another rank or a non-finite sum.
    static std::vector<int> durations(const quill::ml::MLMultiArray& logits);
    // T x F matrix with row i set over its own run of frames; F = sum of the durations.
    static std::pair<std::vector<float>, int> alignmentMatrix(const std::vector<int>& durations);
    static std::vector<float> matmul(const std::vector<float>& a, int rows, int inner, const std::vector<float>& b,
                                     int cols);
    static std::vector<float> transpose(const std::vector<float>& in, int rows, int cols);
    // Each row moved one column right, its first value repeated.
    static std::vector<float> shiftFramesRight(const std::vector<float>& in, int rows, int cols);
    // (acoustic, prosodic) halves of two 256-value style vectors mixed by alpha and beta.
    static std::pair<std::vector<float>, std::vector<float>> mixStyles(const std::vector<float>& predicted,
                                                                       const std::vector<float>& reference,
                                                                       float alpha, float beta);
};

struct StyleTTS2MultiArray {
    static std::shared_ptr<quill::ml::MLMultiArray> makeFloat32(const std::vector<float>& values,
                                                                const std::vector<int>& shape);
    static std::shared_ptr<quill::ml::MLMultiArray> makeInt32(const std::vector<std::int32_t>& values,
                                                              const std::vector<int>& shape);
    // Every element in logical order, read through the array's strides.
    static std::vector<float> multiArrayToFloatArray(const quill::ml::MLMultiArray& array);
    static std::vector<int> shape(const quill::ml::MLMultiArray& array);
};

} // namespace brooksound
