#include "Brooksound/ASR/MultilingualStreaming/FeatureArrays.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "Platform/MLRuntime/Float16.hpp"

namespace brooksound::MultilingualArrays {

using quill::ml::MLMultiArrayDataType;

float valueAt(const MLMultiArray& a, int64_t offset) {
    switch (a.dataType()) {
    case MLMultiArrayDataType::float16:
        return quill::ml::halfToFloat(a.data<uint16_t>()[offset]);
    case MLMultiArrayDataType::float64:
        return float(a.data<double>()[offset]);
    case MLMultiArrayDataType::int32:
        return float(a.data<int32_t>()[offset]);
    default:
        return a.data<float>()[offset];
    }
}

float element3(const MLMultiArray& a, int64_t i, int64_t j) {
    const auto& s = a.strides();
    return valueAt(a, i * s[1] + j * s[2]);
}

namespace {
void put3(MLMultiArray& a, int64_t i, int64_t j, float v) {
    const auto& s = a.strides();
    a.data<float>()[i * s[1] + j * s[2]] = v;
}
}  // namespace

MLMultiArrayPtr makeEncoderMelInput(const MLMultiArray* melCache, const MLMultiArray& mel, int64_t totalMelFrames,
                                    int64_t melFeatures, int64_t preEncodeCache) {
    auto input = MLMultiArray::make({1, melFeatures, totalMelFrames}, MLMultiArrayDataType::float32);
    if (melCache) {
        const int64_t C = std::min(melCache->shape()[2], totalMelFrames);
        const int64_t rows = std::min(melFeatures, melCache->shape()[1]);
        for (int64_t c = 0; c < rows; ++c)
            for (int64_t j = 0; j < C; ++j) put3(*input, c, j, element3(*melCache, c, j));
    }
    const int64_t n = std::min(totalMelFrames - preEncodeCache, mel.shape()[2]);
    const int64_t rows = std::min(melFeatures, mel.shape()[1]);
    for (int64_t c = 0; c < rows; ++c)
        for (int64_t j = 0; j < n; ++j) put3(*input, c, preEncodeCache + j, element3(mel, c, j));
    return input;
}

MLMultiArrayPtr makeMelCache(const MLMultiArray& mel, int64_t melFeatures, int64_t preEncodeCache) {
    const int64_t T = mel.shape()[2];
    const int64_t k = std::min(T, preEncodeCache);
    auto cache = MLMultiArray::make({1, melFeatures, k}, MLMultiArrayDataType::float32);
    const int64_t rows = std::min(melFeatures, mel.shape()[1]);
    for (int64_t c = 0; c < rows; ++c)
        for (int64_t j = 0; j < k; ++j) put3(*cache, c, j, element3(mel, c, T - k + j));
    return cache;
}

void copyEncoderFrameChannelMajor(MLMultiArray& destination, const MLMultiArray& source, int64_t t) {
    const int64_t D = source.shape()[1];
    float* dst = destination.data<float>();
    for (int64_t i = 0; i < D; ++i) dst[i] = element3(source, i, t);
}

MLMultiArrayPtr makeFirstFrameChannelMajor(const MLMultiArray& source) { return makeEncoderFrameChannelMajor(source, 0); }

MLMultiArrayPtr makeEncoderFrameChannelMajor(const MLMultiArray& source, int64_t t) {
    auto out = MLMultiArray::make({1, source.shape()[1], 1}, MLMultiArrayDataType::float32);
    copyEncoderFrameChannelMajor(*out, source, t);
    return out;
}

void copyEncoderFrameTimeMajor(MLMultiArray& destination, const MLMultiArray& source, int64_t t) {
    const int64_t D = source.shape()[2];
    float* dst = destination.data<float>();
    for (int64_t i = 0; i < D; ++i) dst[i] = element3(source, t, i);
}

MLMultiArrayPtr makeEncoderFrameTimeMajor(const MLMultiArray& source, int64_t t) {
    auto out = MLMultiArray::make({1, 1, source.shape()[2]}, MLMultiArrayDataType::float32);
    copyEncoderFrameTimeMajor(*out, source, t);
    return out;
}

float rootMeanSquare(std::span<const float> samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (float s : samples) sum += double(s) * double(s);
    return float(std::sqrt(sum / double(samples.size())));
}

int64_t firstMaxIndex(const MLMultiArray& a, int64_t offset, int64_t count, int64_t stride, int64_t none) {
    float best = -std::numeric_limits<float>::max();
    int64_t index = none;
    if (a.dataType() == MLMultiArrayDataType::float32 && stride == 1) {
        const float* p = a.data<float>() + offset;
        for (int64_t i = 0; i < count; ++i)
            if (p[i] > best) {
                best = p[i];
                index = i;
            }
        return index;
    }
    for (int64_t i = 0; i < count; ++i) {
        const float v = valueAt(a, offset + i * stride);
        if (v > best) {
            best = v;
            index = i;
        }
    }
    return index;
}

std::string shortestFloatText(float v) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (std::isfinite(v) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace brooksound::MultilingualArrays
