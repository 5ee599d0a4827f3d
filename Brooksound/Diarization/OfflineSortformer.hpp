#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Brooksound/Audio/AudioMelSpectrogram.hpp"
#include "Brooksound/Diarization/DiarizerTimeline.hpp"
#include "Brooksound/Diarization/SortformerConfig.hpp"
#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Shared/ANEMemoryOptimizer.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

// Shape of the offline model and the window plan. Stores what it is given; the diarizer clamps the overlap.
struct OfflineSortformerConfig {
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    int64_t windowOutputFrames = 384;
    int64_t subsamplingFactor = 8;
    int64_t numSpeakers = 4;
    int64_t melFeatures = 128;
    int64_t sampleRate = 16000;
    int64_t melWindow = 400;
    int64_t melStride = 160;
    int64_t overlapOutputFrames = 100;

    explicit OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16,
                                     int64_t overlapOutputFrames = 100)
        : precision(precision), overlapOutputFrames(overlapOutputFrames) {}
    static const OfflineSortformerConfig& defaults();

    float frameDurationSeconds() const { return float(subsamplingFactor) * float(melStride) / float(sampleRate); }
    int64_t windowMelFrames() const { return windowOutputFrames * subsamplingFactor; }

    friend bool operator==(const OfflineSortformerConfig&, const OfflineSortformerConfig&) = default;
};

struct OfflineSortformerModels {
    quill::ml::MLModelPtr mainModel;
    double compilationDuration = 0;
    OfflineSortformerConfig config;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    quill::ml::MLMultiArrayPtr melArray;       // [1, melFeatures, windowMelFrames]
    quill::ml::MLMultiArrayPtr melLengthArray; // [1]

    OfflineSortformerModels(quill::ml::MLModelPtr mainModel, double compilationDuration, OfflineSortformerConfig config);

    static OfflineSortformerModels load(const OfflineSortformerConfig& config, const std::filesystem::path& mainModelPath,
                                        quill::ml::MLComputeUnits computeUnits = quill::ml::MLComputeUnits::all);
    static OfflineSortformerModels loadFromHub(const OfflineSortformerConfig& config,
                                               const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                                               quill::ml::MLComputeUnits computeUnits = quill::ml::MLComputeUnits::all,
                                               const ProgressHandler& progressHandler = nullptr,
                                               const std::optional<HubSession>& session = std::nullopt);

    // One window, frame-major mel in; frame-major probabilities out.
    std::vector<float> predict(std::span<const float> mel, int64_t frameCount) const;
};

// The window plan of a whole recording of `melFrames` frames.
struct OfflineWindowPlan {
    struct Window {
        int64_t startMel = 0;   // first mel frame
        int64_t lengthMel = 0;  // mel frames fed (the rest of the window is zeros)
        int64_t outStart = 0;   // first output row
        int64_t validOut = 0;   // output rows used
    };
    std::vector<Window> windows;
    int64_t totalFrames = 0;    // output rows of the recording
    int64_t overlapFrames = 0;  // clamped overlap
};
OfflineWindowPlan planOfflineWindows(const OfflineSortformerConfig& config, int64_t melFrames);

// Map window speaker -> matrix column maximizing the overlap similarity; the identity on ties.
std::vector<int64_t> bestSpeakerPermutation(std::span<const float> previous, std::span<const float> current,
                                            int64_t overlapFrames, int64_t numSpeakers);

// Merges window predictions into one matrix: speakers matched on the overlap, covered rows averaged.
class OfflinePredictionMerger {
public:
    OfflinePredictionMerger(int64_t totalFrames, int64_t numSpeakers, int64_t overlapFrames);
    void add(int64_t windowIndex, int64_t outStart, int64_t validOut, std::span<const float> probabilities);
    const std::vector<float>& matrix() const { return matrix_; }

private:
    int64_t totalFrames_, numSpeakers_, overlap_;
    std::vector<float> matrix_;
    std::vector<bool> written_;
};

class OfflineSortformerDiarizer {
public:
    explicit OfflineSortformerDiarizer(OfflineSortformerConfig config = OfflineSortformerConfig::defaults(),
                                       std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

    const OfflineSortformerConfig& config() const { return config_; }
    const DiarizerTimelineConfig& timelineConfig() const { return timelineConfig_; }
    bool isAvailable() const;

    void initialize(OfflineSortformerModels models);
    void initialize(const std::filesystem::path& mainModelPath,
                    quill::ml::MLComputeUnits computeUnits = quill::ml::MLComputeUnits::all);
    void initialize(quill::ml::MLComputeUnits computeUnits, const ProgressHandler& progressHandler = nullptr,
                    const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                    const std::optional<HubSession>& session = std::nullopt);

    // A new finalized timeline per call; polls quill::throwIfCancellationRequested() between windows.
    DiarizerTimelinePtr process(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt);
    DiarizerTimelinePtr process(const std::filesystem::path& audioFileURL);

private:
    AppLogger logger_;
    OfflineSortformerConfig config_;
    DiarizerTimelineConfig timelineConfig_;
    AudioMelSpectrogram melSpectrogram_;
    mutable std::mutex lock_;
    std::optional<OfflineSortformerModels> models_;
};

}  // namespace brooksound
