#include "Brooksound/Diarization/OfflineSortformer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Diarization/DiarizerModelFiles.hpp"
#include "Brooksound/Models/ModelLoader.hpp"
#include "Brooksound/Shared/MLModelConfigurationUtils.hpp"
#include "Brooksound/Shared/ZeroCopyFeatureProvider.hpp"
#include "Platform/Concurrency/Cancellation.hpp"

namespace brooksound {

namespace fs = std::filesystem;
using quill::ml::MLComputeUnits;
using quill::ml::MLMultiArrayDataType;

namespace {
const AppLogger& modelsLogger() {
    static const AppLogger value("OfflineSortformerModels");
    return value;
}

DiarizerTimelineConfig defaultTimelineConfig(const OfflineSortformerConfig& c) {
    return DiarizerTimelineConfig::make(c.numSpeakers, c.frameDurationSeconds(), 0.5f, 0.5f, 0, 0, 0, 0, std::nullopt,
                                        DiarizerActivityType::sigmoids, true);
}
} // namespace

const OfflineSortformerConfig& OfflineSortformerConfig::defaults() {
    static const OfflineSortformerConfig value(ModelNames::Sortformer::ModelPrecision::fp16, 100);
    return value;
}

// MARK: models

OfflineSortformerModels::OfflineSortformerModels(quill::ml::MLModelPtr model, double duration, OfflineSortformerConfig c)
    : mainModel(std::move(model)), compilationDuration(duration), config(c),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {
    melArray = memoryOptimizer->createAlignedArray({1, config.melFeatures, config.windowMelFrames()}, MLMultiArrayDataType::float32);
    melLengthArray = memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::int32);
}

OfflineSortformerModels OfflineSortformerModels::load(const OfflineSortformerConfig& config, const fs::path& path,
                                                      MLComputeUnits units) {
    const auto start = std::chrono::steady_clock::now();
    const fs::path compiled = compiledModelFolder(path, [](const std::string& m) { return SortformerError::modelLoadFailed(m); });
    auto model = quill::ml::MLModel::load(compiled, MLModelConfigurationUtils::defaultConfiguration(units));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    modelsLogger().info("Loaded offline Sortformer model in " + fixedDecimals(seconds, 2) + "s " + "(computeUnits=" +
                        std::to_string(int(units)) + ")");
    return OfflineSortformerModels(std::move(model), seconds, config);
}

OfflineSortformerModels OfflineSortformerModels::loadFromHub(const OfflineSortformerConfig& config,
                                                             const std::optional<fs::path>& cacheDirectory,
                                                             MLComputeUnits units, const ProgressHandler& progress,
                                                             const std::optional<HubSession>& session) {
    const auto start = std::chrono::steady_clock::now();
    const fs::path root = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const std::string file = ModelNames::Sortformer::offlineFileName(config.precision);
    modelsLogger().info("Downloading offline Sortformer model: " + file + "...");
    auto loaded = ModelHub::loadModelsWithRecovery(Repo::sortformer, {file}, root, units, file,
                                                   DownloadConfig{1800, 1048576, 120, 4}, progress, session);
    auto found = loaded.find(file);
    if (found == loaded.end() || !found->second)
        throw SortformerError::modelLoadFailed("Failed to load offline Sortformer model from HuggingFace");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    modelsLogger().info("Offline Sortformer model loaded from HuggingFace in " + fixedDecimals(seconds, 2) + "s");
    return OfflineSortformerModels(found->second, seconds, config);
}

std::vector<float> OfflineSortformerModels::predict(std::span<const float> mel, int64_t frameCount) const {
    const int64_t window = config.windowMelFrames(), bands = config.melFeatures;
    const int64_t n = std::max<int64_t>(0, std::min({window, frameCount, int64_t(mel.size()) / bands}));
    std::vector<float> transposed(size_t(bands * window), 0.0f);
    for (int64_t t = 0; t < n; ++t)
        for (int64_t b = 0; b < bands; ++b) transposed[size_t(b * window + t)] = mel[size_t(t * bands + b)];
    melArray->writeFloats(transposed.data());
    const auto length = int32_t(n);
    melLengthArray->writeInt32(&length);
    using quill::ml::MLFeatureValue;
    ZeroCopyDiarizerFeatureProvider input({{"mel", MLFeatureValue::fromMultiArray(melArray)},
                                           {"mel_length", MLFeatureValue::fromMultiArray(melLengthArray)}});
    auto output = mainModel->prediction(input);
    auto preds = output->multiArray("speaker_preds");
    if (!preds || (preds->dataType() != MLMultiArrayDataType::float32 && preds->dataType() != MLMultiArrayDataType::float16))
        throw SortformerError::inferenceFailed("Missing speaker_preds");
    return preds->toFloats();
}

// MARK: window plan and merge

OfflineWindowPlan planOfflineWindows(const OfflineSortformerConfig& c, int64_t m) {
    const int64_t w = c.windowOutputFrames, s = c.subsamplingFactor;
    const int64_t windowMel = w * s;
    const int64_t overlapRaw = std::min(w - 1, c.overlapOutputFrames);
    const int64_t overlap = std::max<int64_t>(0, overlapRaw);
    const int64_t hopMel = (w - overlap) * s;
    OfflineWindowPlan plan;
    plan.totalFrames = (m + s - 1) / s;
    plan.overlapFrames = overlapRaw;
    for (int64_t start = 0;;) {
        const int64_t len = std::min(m - start, windowMel);
        plan.windows.push_back({start, len, start / s, std::min((len + s - 1) / s, w)});
        if (m - start < windowMel) break;
        start += hopMel;
        if (start >= m) break;
    }
    return plan;
}

std::vector<int64_t> bestSpeakerPermutation(std::span<const float> prev, std::span<const float> cur, int64_t ov, int64_t n) {
    std::vector<int64_t> identity(static_cast<size_t>(n));
    for (int64_t j = 0; j < n; ++j) identity[size_t(j)] = j;
    if (ov <= 0 || int64_t(prev.size()) < ov * n || int64_t(cur.size()) < ov * n) return identity;
    std::vector<float> sim(size_t(n * n), 0.0f);
    for (int64_t f = 0; f < ov; ++f)
        for (int64_t j = 0; j < n; ++j)
            for (int64_t k = 0; k < n; ++k) sim[size_t(j * n + k)] += prev[size_t(f * n + j)] * cur[size_t(f * n + k)];
    std::vector<int64_t> p = identity, best = identity;
    float bestScore = std::numeric_limits<float>::lowest();
    // Recursive swap order: the identity comes first, and only a strictly better score replaces it.
    auto visit = [&](auto&& self, int64_t depth) -> void {
        if (depth == n) {
            float score = 0;
            for (int64_t j = 0; j < n; ++j) score += sim[size_t(j * n + p[size_t(j)])];
            if (score > bestScore) {
                bestScore = score;
                best = p;
            }
            return;
        }
        for (int64_t i = depth; i < n; ++i) {
            std::swap(p[size_t(depth)], p[size_t(i)]);
            self(self, depth + 1);
            std::swap(p[size_t(depth)], p[size_t(i)]);
        }
    };
    visit(visit, 0);
    std::vector<int64_t> map(static_cast<size_t>(n));
    for (int64_t j = 0; j < n; ++j) map[size_t(best[size_t(j)])] = j;
    return map;
}

OfflinePredictionMerger::OfflinePredictionMerger(int64_t totalFrames, int64_t numSpeakers, int64_t overlapFrames)
    : totalFrames_(totalFrames), numSpeakers_(numSpeakers), overlap_(overlapFrames),
      matrix_(size_t(totalFrames * numSpeakers), 0.0f), written_(size_t(totalFrames), false) {}

void OfflinePredictionMerger::add(int64_t k, int64_t outStart, int64_t validOut, std::span<const float> probs) {
    const int64_t n = numSpeakers_;
    std::vector<int64_t> map(static_cast<size_t>(n));
    for (int64_t j = 0; j < n; ++j) map[size_t(j)] = j;
    if (k > 0 && overlap_ >= 1) {
        const int64_t ov = std::min({totalFrames_ - outStart, validOut, std::max<int64_t>(0, overlap_)});
        if (ov >= 1)
            map = bestSpeakerPermutation(std::span(matrix_).subspan(size_t(outStart * n), size_t(ov * n)), probs, ov, n);
    }
    const int64_t rows = std::min(validOut, totalFrames_ - outStart);
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t row = outStart + r;
        for (int64_t j = 0; j < n; ++j) {
            const auto index = size_t(r * n + j);
            const float v = index < probs.size() ? probs[index] : 0.0f;
            float& cell = matrix_[size_t(row * n + map[size_t(j)])];
            cell = written_[size_t(row)] ? (cell + v) * 0.5f : v;
        }
        written_[size_t(row)] = true;
    }
}

// MARK: diarizer

OfflineSortformerDiarizer::OfflineSortformerDiarizer(OfflineSortformerConfig config, std::optional<DiarizerTimelineConfig> timeline)
    : logger_("OfflineSortformerDiarizer"), config_(config),
      timelineConfig_(timeline ? (timeline->validate(), *timeline) : defaultTimelineConfig(config)),
      melSpectrogram_(16000, 128, 512, 160, 400, 1, AudioMelSpectrogram::LogFloorMode::additive, false, 0.97f, 5.9604645e-8f) {}

bool OfflineSortformerDiarizer::isAvailable() const {
    std::lock_guard guard(lock_);
    return models_.has_value();
}

void OfflineSortformerDiarizer::initialize(OfflineSortformerModels models) {
    std::lock_guard guard(lock_);
    models_.emplace(std::move(models));
}

void OfflineSortformerDiarizer::initialize(const fs::path& mainModelPath, MLComputeUnits computeUnits) {
    initialize(OfflineSortformerModels::load(config_, mainModelPath, computeUnits));
}

void OfflineSortformerDiarizer::initialize(MLComputeUnits computeUnits, const ProgressHandler& progress,
                                           const std::optional<fs::path>& cacheDirectory,
                                           const std::optional<HubSession>& session) {
    initialize(OfflineSortformerModels::loadFromHub(config_, cacheDirectory, computeUnits, progress, session));
}

DiarizerTimelinePtr OfflineSortformerDiarizer::process(const fs::path& audioFileURL) {
    AudioConverter converter(quill::audio::AudioFormat::monoFloat(double(config_.sampleRate)));
    const auto samples = converter.resampleAudioFile(audioFileURL);
    return process(samples, std::nullopt);
}

DiarizerTimelinePtr OfflineSortformerDiarizer::process(std::span<const float> input, std::optional<double> sourceSampleRate) {
    std::lock_guard guard(lock_);
    if (!models_) throw SortformerError::notInitialized();
    std::vector<float> samples(input.begin(), input.end());
    if (sourceSampleRate && *sourceSampleRate != double(config_.sampleRate) && !samples.empty()) {
        AudioConverter converter(quill::audio::AudioFormat::monoFloat(double(config_.sampleRate)));
        samples = converter.resampleSamples(samples, *sourceSampleRate, double(config_.sampleRate));
    }
    if (samples.empty()) return std::make_shared<DiarizerTimeline>(timelineConfig_);

    auto mel = melSpectrogram_.computeFlat(samples, AudioMelSpectrogram::PaddingMode::center);
    const int64_t m = mel.paddedFrameCount, bands = config_.melFeatures;
    const auto plan = planOfflineWindows(config_, m);
    OfflinePredictionMerger merger(plan.totalFrames, config_.numSpeakers, plan.overlapFrames);
    for (size_t k = 0; k < plan.windows.size(); ++k) {
        quill::throwIfCancellationRequested();
        const auto& w = plan.windows[k];
        auto probs = models_->predict(std::span(mel.features).subspan(size_t(w.startMel * bands), size_t(w.lengthMel * bands)),
                                      w.lengthMel);
        merger.add(int64_t(k), w.outStart, w.validOut, probs);
    }
    logger_.info("Offline diarization: " + std::to_string(plan.windows.size()) + " window(s), " +
                 std::to_string(plan.totalFrames) + " frames");

    auto timeline = std::make_shared<DiarizerTimeline>(timelineConfig_);
    std::lock_guard timelineLock(timeline->mutex());
    const auto& matrix = merger.matrix();
    timeline->validatePredictions(matrix, {});
    timeline->resetWhileLocked(false);
    timeline->setPredictionsWhileLocked(matrix, {});
    timeline->formSegments(matrix, true, false);
    timeline->setFinalizedCursorWhileLocked(int64_t(matrix.size()) / timelineConfig_.numSpeakers);
    timeline->formSegments({}, false, true);
    timeline->finalizeWhileLocked();
    return timeline;
}

} // namespace brooksound
