#include "Brooksound/TTS/StyleTTS2/StyleTTS2Tensors.hpp"

#include <cblas.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "Brooksound/TTS/StyleTTS2/StyleTTS2Constants.hpp"

namespace brooksound {

namespace {

std::string listText(const std::vector<int64_t>& shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
    return out + "]";
}

std::vector<int64_t> checkedShape(std::size_t count, const std::vector<int>& shape) {
    std::vector<int64_t> dims(shape.begin(), shape.end());
    int64_t product = 1;
    for (int d : shape) {
        if (d < 0) throw std::invalid_argument("negative dimension in shape " + listText(dims));
        product *= d;
    }
    if (static_cast<std::size_t>(product) != count) {
        throw std::invalid_argument("shape " + listText(dims) + " holds " + std::to_string(product) +
                                    " values, got " + std::to_string(count));
    }
    return dims;
}

} // namespace

std::vector<double> StyleTTS2DiffusionSchedule::karrasSigmas(int steps, double sigmaMin, double sigmaMax,
                                                             double rho) {
    if (steps < 2) throw std::invalid_argument("karrasSigmas needs at least 2 steps");
    const double inv = 1.0 / rho;
    const double hi = std::pow(sigmaMax, inv);
    const double lo = std::pow(sigmaMin, inv);
    std::vector<double> sigmas(static_cast<std::size_t>(steps) + 1, 0.0);
    for (int i = 0; i < steps; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(steps - 1);
        sigmas[i] = std::pow(hi + t * (lo - hi), rho);
    }
    return sigmas;
}

StyleTTS2NoiseSource::StyleTTS2NoiseSource(std::uint64_t seed) : state(seed == 0 ? 0xDEADBEEFCAFEBABEull : seed) {}

double StyleTTS2NoiseSource::nextUniform() {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z = z ^ (z >> 31);
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

float StyleTTS2NoiseSource::nextGaussian() {
    double u1 = nextUniform();
    double u2 = nextUniform();
    if (u1 == 0.0) u1 = 0x1.0p-1022;
    if (u2 == 0.0) u2 = 0x1.0p-1022;
    return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2));
}

std::vector<float> StyleTTS2NoiseSource::gaussians(int count) {
    std::vector<float> out(static_cast<std::size_t>(std::max(count, 0)));
    for (auto& v : out) v = nextGaussian();
    return out;
}

std::vector<int> StyleTTS2GlueOps::durations(const quill::ml::MLMultiArray& logits) {
    const auto& shape = logits.shape();
    if (shape.size() != 3) {
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", listText(shape));
    }
    const int64_t tokens = shape[1];
    const int64_t classes = shape[2];
    std::vector<int> out;
    out.reserve(static_cast<std::size_t>(tokens));
    for (int64_t i = 0; i < tokens; ++i) {
        float sum = 0.0f;
        for (int64_t j = 0; j < classes; ++j) {
            const float x = static_cast<float>(logits.value(std::vector<int64_t>{0, i, j}));
            sum += 1.0f / (1.0f + std::exp(-x));
        }
        // Refused before rounding: a NaN or infinite sum has no integer duration.
        if (!std::isfinite(sum)) {
            throw StyleTTS2Error::invalidTensorShape("duration_logits", "finite duration sums",
                                                     "a non-finite sum at token " + std::to_string(i));
        }
        out.push_back(std::max(1, static_cast<int>(std::round(sum))));
    }
    return out;
}

std::pair<std::vector<float>, int> StyleTTS2GlueOps::alignmentMatrix(const std::vector<int>& durations) {
    int frames = 0;
    for (int d : durations) {
        if (d < 0) throw std::invalid_argument("negative duration");
        frames += d;
    }
    std::vector<float> matrix(durations.size() * static_cast<std::size_t>(frames), 0.0f);
    int start = 0;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        float* row = matrix.data() + i * static_cast<std::size_t>(frames);
        std::fill(row + start, row + start + durations[i], 1.0f);
        start += durations[i];
    }
    return {std::move(matrix), frames};
}

std::vector<float> StyleTTS2GlueOps::matmul(const std::vector<float>& a, int rows, int inner,
                                            const std::vector<float>& b, int cols) {
    if (rows < 0 || inner < 0 || cols < 0 || a.size() != std::size_t(rows) * std::size_t(inner) ||
        b.size() != std::size_t(inner) * std::size_t(cols)) {
        throw std::invalid_argument("matmul operand sizes do not match their shapes");
    }
    std::vector<float> c(std::size_t(rows) * std::size_t(cols), 0.0f);
    if (rows == 0 || cols == 0 || inner == 0) return c;
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, cols, inner, 1.0f, a.data(), inner, b.data(), cols,
                0.0f, c.data(), cols);
    return c;
}

std::vector<float> StyleTTS2GlueOps::transpose(const std::vector<float>& in, int rows, int cols) {
    if (rows < 0 || cols < 0 || in.size() != std::size_t(rows) * std::size_t(cols)) {
        throw std::invalid_argument("transpose input size does not match its shape");
    }
    std::vector<float> out(in.size());
    if (in.empty()) return out;
    cblas_somatcopy(CblasRowMajor, CblasTrans, rows, cols, 1.0f, in.data(), cols, out.data(), rows);
    return out;
}

std::vector<float> StyleTTS2GlueOps::shiftFramesRight(const std::vector<float>& in, int rows, int cols) {
    if (rows < 0 || cols < 0 || in.size() != std::size_t(rows) * std::size_t(cols) || (rows > 0 && cols == 0)) {
        throw std::invalid_argument("shiftFramesRight input size does not match its shape");
    }
    std::vector<float> out(in.size());
    for (int r = 0; r < rows; ++r) {
        const float* src = in.data() + std::size_t(r) * cols;
        float* dst = out.data() + std::size_t(r) * cols;
        dst[0] = src[0];
        std::copy(src, src + cols - 1, dst + 1);
    }
    return out;
}

std::pair<std::vector<float>, std::vector<float>> StyleTTS2GlueOps::mixStyles(const std::vector<float>& predicted,
                                                                              const std::vector<float>& reference,
                                                                              float alpha, float beta) {
    constexpr int half = StyleTTS2Constants::styleHalfDim;
    if (predicted.size() != StyleTTS2Constants::styleDim || reference.size() != StyleTTS2Constants::styleDim) {
        throw std::invalid_argument("mixStyles needs two style vectors of 256 values");
    }
    std::vector<float> acoustic(half), prosodic(half);
    for (int i = 0; i < half; ++i) {
        acoustic[i] = predicted[i] * alpha + (1.0f - alpha) * reference[i];
        prosodic[i] = predicted[half + i] * beta + (1.0f - beta) * reference[half + i];
    }
    return {std::move(acoustic), std::move(prosodic)};
}

std::shared_ptr<quill::ml::MLMultiArray> StyleTTS2MultiArray::makeFloat32(const std::vector<float>& values,
                                                                          const std::vector<int>& shape) {
    auto array = quill::ml::MLMultiArray::make(checkedShape(values.size(), shape),
                                               quill::ml::MLMultiArrayDataType::float32);
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(float));
    return array;
}

std::shared_ptr<quill::ml::MLMultiArray> StyleTTS2MultiArray::makeInt32(const std::vector<std::int32_t>& values,
                                                                        const std::vector<int>& shape) {
    auto array =
        quill::ml::MLMultiArray::make(checkedShape(values.size(), shape), quill::ml::MLMultiArrayDataType::int32);
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(std::int32_t));
    return array;
}

std::vector<float> StyleTTS2MultiArray::multiArrayToFloatArray(const quill::ml::MLMultiArray& array) {
    return array.toFloats();
}

std::vector<int> StyleTTS2MultiArray::shape(const quill::ml::MLMultiArray& array) {
    return std::vector<int>(array.shape().begin(), array.shape().end());
}

} // namespace brooksound
