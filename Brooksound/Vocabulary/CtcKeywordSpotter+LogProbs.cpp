#include <algorithm>
#include <cmath>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/Vocabulary/CtcKeywordSpotter.hpp"
#include "Brooksound/Vocabulary/VocabularyText.hpp"
#include "Platform/MLRuntime/MLFeature.hpp"

namespace brooksound {

using quill::ml::MLDictionaryFeatureProvider;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;
using quill::ml::MLMultiArrayPtr;

namespace {
MLMultiArrayPtr int32Scalar(int64_t value) {
    auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    array->data<int32_t>()[0] = static_cast<int32_t>(value);
    return array;
}

std::string bracketed(const std::vector<int64_t>& shape) {
    std::string s = "[";
    for (size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + "]";
}
} // namespace

CtcLogProbResult CtcKeywordSpotter::computeLogProbs(const std::vector<float>& audio) const {
    const int64_t window = maxModelSamples;
    const int64_t n = std::min<int64_t>(int64_t(audio.size()), window);

    // The mel model's declared input decides the array's rank and element type.
    std::vector<int64_t> shape{window};
    MLMultiArrayDataType type = MLMultiArrayDataType::float32;
    if (const auto* input = models.melSpectrogram->modelDescription().input("audio");
        input && input->multiArrayConstraint) {
        if (input->multiArrayConstraint->shape.size() == 2) shape = {1, window};
        if (input->multiArrayConstraint->dataType == MLMultiArrayDataType::float16) type = MLMultiArrayDataType::float16;
    }
    auto audioArray = MLMultiArray::make(shape, type);
    {
        std::vector<float> padded(size_t(window), 0.0f);
        std::copy(audio.begin(), audio.begin() + n, padded.begin());
        audioArray->writeFloats(padded.data());
    }
    if (debugMode) {
        float absMax = 0;
        double sum = 0;
        for (int64_t i = 0; i < n; ++i) {
            absMax = std::max(absMax, std::fabs(audio[size_t(i)]));
            sum += audio[size_t(i)];
        }
        logger.debug("  Audio input: count=" + std::to_string(n) + "/" + std::to_string(window) + ", abs_max=" +
                     VocabularyText::formatFixed(absMax, 4) + ", mean=" +
                     VocabularyText::formatFixed(n > 0 ? sum / double(n) : 0.0, 6));
        std::string mid;
        for (int64_t i = n / 2; i < n && i < n / 2 + 5; ++i)
            mid += (i > n / 2 ? ", " : "") + VocabularyText::formatFixed(audio[size_t(i)], 4);
        logger.debug("  mid_5=[" + mid + "]");
    }

    MLDictionaryFeatureProvider melInput;
    melInput.set("audio", audioArray);
    melInput.set("audio_length", int32Scalar(n));
    const quill::ml::MLPredictionOptions options; // no output backings
    auto melOutput = models.melSpectrogram->prediction(melInput, options);
    MLMultiArrayPtr features = melOutput->multiArray("melspectrogram_features");
    if (!features) throw ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");
    std::optional<int64_t> melLength;
    if (auto lengths = melOutput->multiArray("mel_length"); lengths && lengths->count() > 0)
        melLength = int64_t(lengths->toFloats()[0]);
    else if (!features->shape().empty())
        melLength = features->shape().back();
    if (features->shape().size() == 4) melLength = features->shape()[2];
    if (debugMode)
        logger.debug("Mel features shape: " + bracketed(features->shape()) +
                     ", mel_length: " + (melLength ? std::to_string(*melLength) : std::string("nil")));

    const int64_t length = melLength.value_or(features->shape().empty() ? 0 : features->shape().back());
    if (length < 1) throw ASRError::processingFailed("Invalid mel_length for CTC encoder input");
    MLDictionaryFeatureProvider encoderInput;
    encoderInput.set("melspectrogram_features", features);
    encoderInput.set("mel_length", int32Scalar(length));
    try {
        auto one = MLMultiArray::make({1, 1, 1, 1}, MLMultiArrayDataType::float16);
        const float value = 1.0f;
        one->writeFloats(&value);
        encoderInput.set("input_1", one);
    } catch (const std::exception&) {
        // Models that do not take it work without it.
    }
    auto encoderOutput = models.encoder->prediction(encoderInput, options);
    MLMultiArrayPtr raw = encoderOutput->multiArray("ctc_head_raw_output");
    MLMultiArrayPtr normalized = raw ? nullptr : encoderOutput->multiArray("ctc_head_output");
    MLMultiArrayPtr output = raw ? raw : normalized;
    if (debugMode) {
        logger.debug(std::string("CTC outputs available: ctc_head_raw_output=") + (raw ? "true" : "false") +
                     ", ctc_head_output=" + (encoderOutput->multiArray("ctc_head_output") ? "true" : "false"));
        if (raw) logger.debug("CTC raw output shape: " + bracketed(raw->shape()));
    }
    if (!output)
        throw ASRError::processingFailed(
            "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");
    if (debugMode)
        logger.debug(raw ? "Using output: ctc_head_raw_output (raw logits)"
                         : "Using output: ctc_head_output (post-softmax)");

    const auto& s = output->shape();
    if (s.size() != 3 && s.size() != 4) throw ASRError::processingFailed("Unexpected CTC output rank: " + bracketed(s));
    const bool frameMajor = s.size() == 3;
    const int64_t T = frameMajor ? s[1] : s[3];
    const int64_t V = frameMajor ? s[2] : s[1];
    CtcLogProbs rows;
    if (T >= 1 && V >= 1) {
        if (V != int64_t(models.vocabulary.size()) + 1 && !widthWarned_->exchange(true))
            logger.warning("CTC output has " + std::to_string(V) + " columns but the vocabulary has " +
                           std::to_string(models.vocabulary.size()) + " entries; the blank id will not match");
        const std::vector<float> values = output->toFloats();
        rows.reserve(size_t(T));
        std::vector<float> row(static_cast<size_t>(V));
        for (int64_t t = 0; t < T; ++t) {
            for (int64_t v = 0; v < V; ++v)
                row[size_t(v)] = frameMajor ? values[size_t(t * V + v)] : values[size_t(v * T + t)];
            auto normalizedRow = logSoftmax(row, temperature);
            if (blankBias != 0 && blankId >= 0 && blankId < V) normalizedRow[size_t(blankId)] -= blankBias;
            rows.push_back(std::move(normalizedRow));
        }
    }

    const int64_t totalFrames = int64_t(rows.size());
    if (totalFrames > 0 && n < window) {
        const double samplesPerFrame = double(window) / double(totalFrames);
        const int64_t validFrames = int64_t(std::ceil(double(n) / samplesPerFrame));
        const int64_t kept = std::max<int64_t>(1, std::min(totalFrames, validFrames));
        if (debugMode) {
            logger.debug("[DEBUG] Trimming CTC frames:");
            logger.debug("[DEBUG]   totalFrames=" + std::to_string(totalFrames) + ", sampleCount=" + std::to_string(n) +
                         ", maxModelSamples=" + std::to_string(window));
            logger.debug("[DEBUG]   samplesPerFrame=" + VocabularyText::formatFixed(samplesPerFrame, 2) +
                         ", validFrames=" + std::to_string(validFrames) + ", clampedFrames=" + std::to_string(kept));
        }
        rows.resize(size_t(kept));
    }
    const int64_t remaining = int64_t(rows.size());
    if (debugMode)
        logger.debug("Log-probs: " + std::to_string(remaining) + " frames (total: " + std::to_string(totalFrames) +
                     "), vocab size: " + std::to_string(rows.empty() ? 0 : rows[0].size()));
    const double frameDuration = remaining > 0 ? double(n) / double(remaining) / double(sampleRate) : 0.0;
    return {std::move(rows), frameDuration, remaining, n};
}

} // namespace brooksound
