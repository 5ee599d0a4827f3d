#include "Brooksound/ASR/Streaming/UnifiedConfig.hpp"

#include <cmath>

namespace brooksound {

using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;

std::string UnifiedConfig::streamingEncoderSuffix() const {
    return std::to_string(leftFrames) + "_" + std::to_string(chunkFrames) + "_" + std::to_string(rightFrames);
}

UnifiedConfig UnifiedConfig::streaming(int64_t left, int64_t chunk, int64_t right) {
    UnifiedConfig config;
    config.leftFrames = left;
    config.chunkFrames = chunk;
    config.rightFrames = right;
    return config;
}

std::string rawValue(UnifiedEncoderPrecision precision) {
    return precision == UnifiedEncoderPrecision::int8 ? "int8" : "fp16";
}

std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecision(std::string_view raw) {
    if (raw == "int8") return UnifiedEncoderPrecision::int8;
    if (raw == "fp16") return UnifiedEncoderPrecision::fp16;
    return std::nullopt;
}

int64_t UnifiedBatchLayout::overlapSamples() const {
    const int64_t frame = config.frameSamples;
    return frame * (std::min(windowSamples() / 2, 2 * config.sampleRate) / frame);
}

std::vector<int64_t> UnifiedBatchLayout::windowStarts(int64_t totalSamples) const {
    if (totalSamples < 1) return {};
    std::vector<int64_t> starts{0};
    const int64_t stride = strideSamples(), overlap = overlapSamples();
    if (stride >= totalSamples) return starts;
    for (int64_t k = 1; k * stride < totalSamples; ++k)
        if (k * stride + overlap < totalSamples) starts.push_back(k * stride);
    return starts;
}

UnifiedMelExtractor::UnifiedMelExtractor(int64_t melFeatures, int64_t windowSamples)
    : mel(std::make_shared<AudioMelSpectrogram>(16000, melFeatures, 512, 160, 400, 1,
                                                AudioMelSpectrogram::LogFloorMode::additive, false, 0.97f,
                                                std::ldexp(1.0f, -24))),
      nMels(melFeatures),
      windowSamples(windowSamples),
      totalFrames(windowSamples / 160 + 1) {}

UnifiedMelExtractor::Features UnifiedMelExtractor::computeFeatures(const std::vector<float>& samples,
                                                                   int64_t validSampleCount) const {
    auto flat = mel->computeFlat(samples, AudioMelSpectrogram::PaddingMode::center, totalFrames);
    std::vector<float>& x = flat.features;  // frame-major: frame t, band m at t * nMels + m
    x.resize(size_t(totalFrames * nMels), 0.0f);
    const int64_t validFrames = std::min(totalFrames, std::max<int64_t>(0, validSampleCount) / hopLength);
    if (validFrames < 1) {
        std::fill(x.begin(), x.end(), 0.0f);
    } else {
        const float divisor = validFrames == 1 ? 1.0f : float(validFrames - 1);
        for (int64_t m = 0; m < nMels; ++m) {
            float sum = 0;
            for (int64_t t = 0; t < validFrames; ++t) sum += x[size_t(t * nMels + m)];
            const float mean = sum / float(validFrames);
            float squares = 0;
            for (int64_t t = 0; t < validFrames; ++t) {
                const float d = x[size_t(t * nMels + m)] - mean;
                squares += d * d;
            }
            const float std = std::sqrt(squares / divisor) + 0.00001f;
            for (int64_t t = 0; t < totalFrames; ++t) {
                float& v = x[size_t(t * nMels + m)];
                v = t < validFrames ? (v - mean) / std : 0.0f;
            }
        }
    }
    auto melArray = MLMultiArray::make({1, nMels, totalFrames}, MLMultiArrayDataType::float32);
    float* out = melArray->data<float>();
    for (int64_t t = 0; t < totalFrames; ++t)
        for (int64_t m = 0; m < nMels; ++m) out[m * totalFrames + t] = x[size_t(t * nMels + m)];
    auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    length->data<int32_t>()[0] = int32_t(validFrames);
    return {melArray, length};
}

std::optional<UnifiedStreamingWindow> UnifiedStreamingWindower::nextWindow(int64_t availableSamples, bool isFinal) {
    if (finalFlushEmitted) return std::nullopt;
    int64_t target = consumedSamples + config.chunkSamples();
    if (consumedSamples == 0) target += config.rightContextSamples();
    int64_t end = 0;
    bool final = false;
    if (target <= availableSamples) {
        end = target;
        final = isFinal && target == availableSamples;
    } else if (!isFinal) {
        return std::nullopt;
    } else if (consumedSamples < availableSamples || (consumedSamples == availableSamples && availableSamples >= 1)) {
        end = availableSamples;
        final = true;
    } else {
        return std::nullopt;
    }
    if (final) finalFlushEmitted = true;
    const int64_t frame = config.frameSamples;
    const int64_t rawStart = std::max<int64_t>(0, end - config.windowSamples());
    const int64_t start = (rawStart + frame - 1) / frame * frame;
    consumedSamples = end;
    return UnifiedStreamingWindow{start, end, start / frame, final ? 0 : config.rightFrames};
}

}  // namespace brooksound
