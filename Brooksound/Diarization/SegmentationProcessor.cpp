#include "Brooksound/Diarization/SegmentationProcessor.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Brooksound/Diarization/DiarizerError.hpp"

namespace brooksound {

using quill::ml::MLFeatureValue;

AudioValidationResult AudioValidation::validateAudio(std::span<const float> samples) {
    AudioValidationResult result;
    result.durationSeconds = float(samples.size()) / 16000.0f;
    if (result.durationSeconds < 1) result.issues.emplace_back("Audio too short (minimum 1 second)");
    if (samples.empty()) result.issues.emplace_back("No audio data");
    if (rootMeanSquare(samples) < 0.01f) {
        result.issues.emplace_back("Audio too quiet or silent");
        result.isValid = false;
    } else {
        result.isValid = result.issues.empty();
    }
    return result;
}

float AudioValidation::rootMeanSquare(std::span<const float> samples) {
    if (samples.empty()) return 0;
    float sum = 0;
    for (float x : samples) sum += x * x;
    return std::sqrt(sum / float(samples.size()));
}

bool AudioValidation::validateEmbedding(const std::vector<float>& embedding) {
    if (embedding.empty()) return false;
    float sum = 0;
    for (float x : embedding) {
        if (!std::isfinite(x)) return false;
        sum += x * x;
    }
    return std::sqrt(sum) > 0.1f;
}

SegmentationProcessor::SegmentationProcessor(std::string category)
    : logger_(std::move(category)), memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {}

std::vector<std::vector<float>> SegmentationProcessor::decodePowerset(const float* scores, int64_t frames, int64_t classes) {
    static constexpr int kClassSpeakers[7][2] = {{-1, -1}, {0, -1}, {1, -1}, {2, -1}, {0, 1}, {0, 2}, {1, 2}};
    std::vector<std::vector<float>> out(size_t(frames), std::vector<float>(size_t(kSpeakers), 0.0f));
    for (int64_t f = 0; f < frames; ++f) {
        const float* row = scores + f * classes;
        int64_t best = 0;
        for (int64_t c = 1; c < classes; ++c)
            if (row[c] > row[best]) best = c;
        for (int s : kClassSpeakers[best])
            if (s >= 0) out[size_t(f)][size_t(s)] = 1.0f;
    }
    return out;
}

std::vector<std::vector<std::vector<float>>> SegmentationProcessor::getSegments(std::span<const float> audio,
                                                                                const quill::ml::MLModel& model,
                                                                                int64_t chunkSize) const {
    auto input = memoryOptimizer_->createAlignedArray({1, 1, chunkSize}, quill::ml::MLMultiArrayDataType::float32);
    const size_t copied = std::min(audio.size(), size_t(chunkSize));
    memoryOptimizer_->copyFloats(audio.first(copied), *input, 0, true);
    ZeroCopyDiarizerFeatureProvider features({{"audio", MLFeatureValue::fromMultiArray(input)}});
    auto output = model.prediction(features);
    auto segments = output ? output->multiArray("segments") : nullptr;
    if (!segments) throw DiarizerError::processingFailed("Missing segments output from segmentation model");
    const auto& shape = segments->shape();
    auto shapeText = [&] {
        std::string text = "[";
        for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
        return text + "]";
    };
    // A rank below 3 or more classes than the powerset has would be read past its end.
    if (shape.size() < 3 || shape[2] < 1 || shape[2] > kMaxClasses)
        throw DiarizerError::processingFailed("Unexpected segments output shape " + shapeText());
    const int64_t frames = shape[1], classes = shape[2];
    const auto scores = segments->toFloats();
    return {decodePowerset(scores.data(), frames, classes)};
}

} // namespace brooksound
