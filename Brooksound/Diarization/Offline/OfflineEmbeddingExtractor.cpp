#include "Brooksound/Diarization/Offline/OfflineEmbeddingExtractor.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Brooksound/Audio/DecimalText.hpp"
#include "Brooksound/Diarization/OfflineDiarizationError.hpp"
#include "Brooksound/Shared/ZeroCopyFeatureProvider.hpp"

namespace brooksound {

using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayConstraint;
using quill::ml::MLMultiArrayDataType;
using quill::ml::MLMultiArrayPtr;

namespace {
constexpr const char* kAudio = "audio";
constexpr const char* kFbank = "fbank_features";
constexpr const char* kWeights = "weights";
constexpr const char* kEmbedding = "embedding";

int64_t declaredLength(const MLMultiArrayConstraint& c, int64_t fallback) {
    const auto& s = c.shape;
    if (s.empty()) return fallback;
    if (s.back() > 0) return s.back();
    if (s.size() >= 2 && s[s.size() - 2] > 0) return s[s.size() - 2];
    return fallback;
}

int64_t rankOf(const MLMultiArrayConstraint& c) {
    if (!c.enumeratedShapes.empty()) return int64_t(c.enumeratedShapes.front().size());
    if (!c.shape.empty()) return int64_t(c.shape.size());
    return int64_t(c.sizeRanges.size());
}

int64_t fallbackAt(const std::vector<int64_t>& f, size_t i) {
    if (f.empty()) return 1;
    return std::max<int64_t>(1, i < f.size() ? f[i] : f.back());
}

std::vector<int64_t> resolveShape(const MLMultiArrayConstraint& c, const std::vector<int64_t>& f) {
    auto resolve = [&](const std::vector<int64_t>& shape) {
        std::vector<int64_t> out(shape.size());
        for (size_t i = 0; i < shape.size(); ++i) out[i] = shape[i] >= 1 ? shape[i] : fallbackAt(f, i);
        return out;
    };
    if (!c.enumeratedShapes.empty() && !c.enumeratedShapes.front().empty()) return resolve(c.enumeratedShapes.front());
    if (!c.shape.empty()) return resolve(c.shape);
    if (!c.sizeRanges.empty()) {
        std::vector<int64_t> out(c.sizeRanges.size());
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = c.sizeRanges[i].lower >= 1 ? c.sizeRanges[i].lower : fallbackAt(f, i);
        return out;
    }
    std::vector<int64_t> out(f);
    for (auto& v : out) v = std::max<int64_t>(1, v);
    return out;
}

std::string joinShape(const std::vector<int64_t>& shape) {
    std::string out;
    for (size_t i = 0; i < shape.size(); ++i) out += (i ? "\u00d7" : "") + std::to_string(shape[i]);
    return out;
}

[[noreturn]] void refuse(const AppLogger& logger, const std::string& message) {
    logger.error(message);
    throw OfflineDiarizationError::processingFailed(message);
}

void copyInto(MLMultiArray& array, const float* values, int64_t count) {
    const int64_t n = std::min(count, array.count());
    if (n > 0) std::memcpy(array.dataPointer(), values, size_t(n) * sizeof(float));
}
} // namespace

OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(quill::ml::MLModelPtr fbankModel, quill::ml::MLModelPtr embeddingModel,
                                                     PLDATransform pldaTransform, OfflineDiarizerConfig config)
    : fbankModel_(std::move(fbankModel)), embeddingModel_(std::move(embeddingModel)),
      pldaTransform_(std::move(pldaTransform)), config_(std::move(config)) {
    const auto* audio = fbankModel_ ? fbankModel_->modelDescription().input(kAudio) : nullptr;
    if (!audio || !audio->multiArrayConstraint)
        refuse(logger_, "FBANK model is missing `audio` multiarray input; required for offline pipeline");
    const int64_t window = config_.segmentation.windowSamples();
    audioSampleCount_ = std::max<int64_t>(1, std::min(window, declaredLength(*audio->multiArrayConstraint, window)));
    std::vector<int64_t> audioFallback(size_t(std::max<int64_t>(3, rankOf(*audio->multiArrayConstraint))), 1);
    audioFallback.back() = audioSampleCount_;
    fbankInputShape_ = resolveShape(*audio->multiArrayConstraint, audioFallback);

    const auto* fbankOut = fbankModel_->modelDescription().output(kFbank);
    if (!fbankOut || fbankOut->type != quill::ml::MLFeatureType::multiArray)
        refuse(logger_, "FBANK model missing `fbank_features` multiarray output");
    const auto* fbankIn = embeddingModel_ ? embeddingModel_->modelDescription().input(kFbank) : nullptr;
    if (!fbankIn || fbankIn->type != quill::ml::MLFeatureType::multiArray)
        refuse(logger_, "Embedding model missing `fbank_features` multiarray input");
    const auto* weights = embeddingModel_->modelDescription().input(kWeights);
    if (!weights || !weights->multiArrayConstraint) refuse(logger_, "Embedding model missing `weights` multiarray input");
    weightFrameCount_ = std::max<int64_t>(1, declaredLength(*weights->multiArrayConstraint, 589));
    std::vector<int64_t> weightFallback(size_t(std::max<int64_t>(2, rankOf(*weights->multiArrayConstraint))), 1);
    weightFallback.back() = weightFrameCount_;
    weightInputShape_ = resolveShape(*weights->multiArrayConstraint, weightFallback);
    modelBatchLimit_ = std::max<int64_t>(1, std::min<int64_t>(config_.embedding.batchSize, 32));
    if (!embeddingModel_->modelDescription().output(kEmbedding))
        refuse(logger_, "Embedding model missing `embedding` multiarray output");
    logger_.debug(std::string("Offline embedding configured with FBANK input ") + kAudio + "[" + joinShape(fbankInputShape_) +
                  "] \u2192 " + kFbank + "; embedding consumes " + kFbank + " + " + kWeights + "[" +
                  joinShape(weightInputShape_) + "] (frames=" + std::to_string(weightFrameCount_) +
                  "), maxBatch=" + std::to_string(modelBatchLimit_) + ", output=" + kEmbedding);
}

MLMultiArrayPtr OfflineEmbeddingExtractor::makeAudioInput(const float* samples, int64_t count) const {
    auto array = memoryOptimizer_->createAlignedArray(fbankInputShape_, MLMultiArrayDataType::float32);
    copyInto(*array, samples, std::min(count, audioSampleCount_));
    return array;
}

MLMultiArrayPtr OfflineEmbeddingExtractor::makeWeightsInput(const std::vector<float>& weights) const {
    auto array = memoryOptimizer_->createAlignedArray(weightInputShape_, MLMultiArrayDataType::float32);
    copyInto(*array, weights.data(), std::min(int64_t(weights.size()), weightFrameCount_));
    return array;
}

void OfflineEmbeddingExtractor::normalizeFbank(MLMultiArray& output, const MLMultiArray& input) {
    if (output.dataType() != MLMultiArrayDataType::float32 || input.dataType() != MLMultiArrayDataType::float32 ||
        output.rank() != 4)
        return;
    const auto values = input.toFloats();
    const int64_t N = int64_t(values.size());
    std::vector<int64_t> nonZeroBefore(static_cast<size_t>(N) + 1, 0);
    for (int64_t i = 0; i < N; ++i) nonZeroBefore[size_t(i) + 1] = nonZeroBefore[size_t(i)] + (values[size_t(i)] != 0.0f);
    const int64_t bins = output.shape()[2], T = output.shape()[3];
    std::vector<char> audible(static_cast<size_t>(std::max<int64_t>(T, 0)), 0);
    int64_t audibleCount = 0;
    for (int64_t a = 0; a < T; ++a) {
        const int64_t start = std::min(160 * a, N), end = std::min(start + 400, N);
        audible[size_t(a)] = nonZeroBefore[size_t(end)] - nonZeroBefore[size_t(start)] > 0;
        audibleCount += audible[size_t(a)];
    }
    if (audibleCount == 0 || audibleCount == T) return;
    float* data = output.data<float>();
    const auto& st = output.strides();
    for (int64_t i0 = 0; i0 < output.shape()[0]; ++i0)
        for (int64_t i1 = 0; i1 < output.shape()[1]; ++i1)
            for (int64_t b = 0; b < bins; ++b) {
                float* row = data + i0 * st[0] + i1 * st[1] + b * st[2];
                double sum = 0;
                for (int64_t a = 0; a < T; ++a)
                    if (audible[size_t(a)]) sum += row[a * st[3]];
                const float mean = float(sum / double(audibleCount));
                for (int64_t a = 0; a < T; ++a) row[a * st[3]] -= mean;
            }
}

std::vector<MLMultiArrayPtr> OfflineEmbeddingExtractor::computeFbankBatch(const std::vector<MLMultiArrayPtr>& inputs) const {
    if (inputs.empty()) return {};
    quill::ml::MLArrayBatchProvider batch;
    for (const auto& input : inputs)
        batch.add(std::make_shared<ZeroCopyDiarizerFeatureProvider>(
            std::map<std::string, MLFeatureValue>{{kAudio, MLFeatureValue::fromMultiArray(input)}}));
    const auto results = fbankModel_->predictions(batch);
    if (results.size() != inputs.size())
        throw OfflineDiarizationError::processingFailed("FBANK batch produced " + std::to_string(results.size()) +
                                                        " outputs for " + std::to_string(inputs.size()) + " inputs");
    std::vector<MLMultiArrayPtr> out;
    out.reserve(results.size());
    for (size_t i = 0; i < results.size(); ++i) {
        auto features = results[i] ? results[i]->multiArray(kFbank) : nullptr;
        if (!features)
            throw OfflineDiarizationError::processingFailed(std::string("FBANK model missing ") + kFbank +
                                                            " output at batch index " + std::to_string(i));
        normalizeFbank(*features, *inputs[i]);
        out.push_back(std::move(features));
    }
    return out;
}

MLMultiArrayPtr OfflineEmbeddingExtractor::computeFbank(const MLMultiArrayPtr& input) const {
    auto out = computeFbankBatch({input});
    if (out.empty()) throw OfflineDiarizationError::processingFailed("FBANK model produced no output");
    return out.front();
}

std::vector<float> OfflineEmbeddingExtractor::runEmbedding(const MLMultiArrayPtr& fbank, const MLMultiArrayPtr& weights) const {
    ZeroCopyDiarizerFeatureProvider input(
        {{kFbank, MLFeatureValue::fromMultiArray(fbank)}, {kWeights, MLFeatureValue::fromMultiArray(weights)}});
    auto result = embeddingModel_->prediction(input);
    auto embedding = result ? result->multiArray(kEmbedding) : nullptr;
    if (!embedding)
        throw OfflineDiarizationError::processingFailed(std::string("Embedding model missing ") + kEmbedding + " output");
    return embedding->toFloats();
}

std::vector<float> OfflineEmbeddingExtractor::embedSpan(const AudioSampleSource& source, double startSeconds,
                                                        double endSeconds) const {
    const double rate = double(float(config_.segmentation.sampleRate));
    const int64_t W = config_.segmentation.windowSamples();
    auto sampleAt = [](double v) -> int64_t {
        const double r = std::round(v);
        if (!(r > -9.2e18)) return INT64_MIN / 2;
        if (!(r < 9.2e18)) return INT64_MAX / 2;
        return int64_t(r);
    };
    const int64_t first = std::max<int64_t>(0, sampleAt(rate * startSeconds));
    const int64_t last = std::min(source.sampleCount(), sampleAt(rate * endSeconds));
    const int64_t n = std::min(last - first, W);
    if (n < 1)
        throw OfflineDiarizationError::processingFailed("embedSpan: empty span [" + shortestDecimal(startSeconds) + "s, " +
                                                        shortestDecimal(endSeconds) + "s)");
    std::vector<float> window(static_cast<size_t>(W), 0.0f);
    source.copySamples(window.data(), first, n);
    for (int64_t i = n; i < W; ++i) window[size_t(i)] = window[size_t(i % n)];
    auto fbank = computeFbank(makeAudioInput(window.data(), W));
    return runEmbedding(fbank, makeWeightsInput(std::vector<float>(size_t(weightFrameCount_), 1.0f)));
}

void OfflineEmbeddingExtractor::warmUp() const {
    auto silence = memoryOptimizer_->createAlignedArray(fbankInputShape_, MLMultiArrayDataType::float32);
    auto fbank = computeFbank(silence);
    (void)runEmbedding(fbank, makeWeightsInput(std::vector<float>(size_t(weightFrameCount_), 0.0f)));
}

void OfflineEmbeddingExtractor::writeProfilingLog(const std::string& line) {
    const std::string text = "[Profiling] " + line + "\n";
    if (std::fwrite(text.data(), 1, text.size(), stderr) != text.size() || std::fflush(stderr) != 0)
        AppLogger("OfflineEmbedding").warning(std::string("Failed to write profiling log: ") + std::strerror(errno));
}

std::vector<float> OfflineEmbeddingExtractor::resampleMask(const std::vector<float>& mask, int64_t m) {
    const int64_t n = int64_t(mask.size());
    if (n == 0 || m < 1) return {};
    if (n == m) return mask;
    const float scale = float(m) / float(n);
    std::vector<float> out(static_cast<size_t>(m), 0.0f);
    for (int64_t i = 0; i < m; ++i) {
        const float x = std::clamp((float(i) + 0.5f) / scale - 0.5f, 0.0f, float(n - 1));
        const int64_t lo = int64_t(std::floor(x));
        const int64_t hi = std::min(n - 1, lo + 1);
        const float w = x - float(lo);
        out[size_t(i)] = mask[size_t(lo)] * (1 - w) + mask[size_t(hi)] * w;
    }
    return out;
}

} // namespace brooksound
