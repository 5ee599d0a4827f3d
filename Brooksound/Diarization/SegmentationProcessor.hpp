#pragma once
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Brooksound/Diarization/DiarizationResults.hpp"
#include "Brooksound/Shared/ANEMemoryOptimizer.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

// Checks of a recording and of a speaker embedding before they are used. Samples are taken at 16 kHz.
struct AudioValidation {
    static AudioValidationResult validateAudio(std::span<const float> samples);
    static float rootMeanSquare(std::span<const float> samples);
    static bool validateEmbedding(const std::vector<float>& embedding);
};

// Runs the powerset segmentation model on one chunk and decodes each frame's winning class into the
// activity (1 or 0) of three local speakers: classes 0 none, 1-3 one speaker, 4-6 the pairs 01, 02, 12.
class SegmentationProcessor {
public:
    static constexpr int64_t kSpeakers = 3;
    static constexpr int64_t kMaxClasses = 7;

    explicit SegmentationProcessor(std::string category = "Segmentation");

    // [chunk][frame][speaker] with one chunk. The slice is zero-padded or cut to chunkSize samples.
    // Throws DiarizerError(processingFailed) when "segments" is missing or not of shape [.., frames, classes]
    // with at most 7 classes; prediction errors pass through.
    std::vector<std::vector<std::vector<float>>> getSegments(std::span<const float> audio, const quill::ml::MLModel& model,
                                                             int64_t chunkSize) const;

    static std::vector<std::vector<float>> decodePowerset(const float* scores, int64_t frames, int64_t classes);

private:
    AppLogger logger_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
};

} // namespace brooksound
