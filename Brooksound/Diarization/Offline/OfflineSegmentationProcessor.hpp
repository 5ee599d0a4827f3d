#pragma once
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Brooksound/Audio/AudioSampleSource.hpp"
#include "Brooksound/Diarization/OfflineDiarizationRecords.hpp"
#include "Brooksound/Diarization/OfflineDiarizerConfig.hpp"
#include "Brooksound/Shared/ANEMemoryOptimizer.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Shared/Signposter.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

// Slides the analysis window over a whole recording, runs the powerset segmentation model on batches
// of up to 32 windows and decodes every frame into log-probabilities and three local speaker weights.
// Each decoded window goes to the chunk handler at once. One run at a time per processor (its pooled
// input arrays are reused).
struct OfflineSegmentationProcessor {
    // Returns true when the receiver takes no more chunks.
    using ChunkHandler = std::function<bool(const SegmentationChunk&)>;

    static constexpr int64_t maxBatchWindows = 32;
    static constexpr int64_t localSpeakers = 3;

    AppLogger logger{"OfflineSegmentation"};
    Signposter signposter{kDiarizationSignpostSubsystem, kPointsOfInterestCategory};
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer = std::make_shared<ANEMemoryOptimizer>();
    // Class index -> active local speakers; a 7-class model uses the first seven.
    std::vector<std::vector<int64_t>> powerset{{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};

    // Throws OfflineDiarizationError (no samples, no windows, missing or malformed output), the source's,
    // pool's and model's errors, and quill::CancellationError (checked before the first batch, before each
    // prediction and after each batch).
    SegmentationOutput segment(const AudioSampleSource& source, const quill::ml::MLModel& model,
                               const OfflineDiarizerConfig::Segmentation& settings,
                               const ChunkHandler& chunkHandler = {}) const;

    // One prediction on a silent window.
    void warmUp(int64_t windowSamples, const quill::ml::MLModel& model) const;

    // The window buffer brought to [start, start + window) of the source, zero past its end: by moving the
    // kept part of the previous window (start = previous + step) or by a fresh read.
    static void fillWindowShifted(std::span<float> buffer, const AudioSampleSource& source, int64_t start,
                                  int64_t stepSamples);
    static void fillWindowFresh(std::span<float> buffer, const AudioSampleSource& source, int64_t start);

    // max + log Σ exp(x − max); −∞ for no values.
    static float logSumExp(std::span<const float> values);
    // "[Profiling] " + line on standard error.
    static void writeProfilingLog(const std::string& line);
};

} // namespace brooksound
