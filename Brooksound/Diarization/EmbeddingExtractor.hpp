#pragma once
#include <memory>
#include <span>
#include <vector>

#include "Brooksound/Shared/ANEMemoryOptimizer.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

// One 256-value speaker embedding per frame mask, from the embedding model ("waveform" [3, 160000],
// "mask" [3, M] in, "embedding" [3, >=256] out; only row 0 carries data). Audio shorter than the window is
// repeated, and its mask with it.
class EmbeddingExtractor {
public:
    static constexpr int64_t kWindowSamples = 160000;
    static constexpr size_t kEmbeddingSize = 256;

    explicit EmbeddingExtractor(quill::ml::MLModelPtr embeddingModel);

    // Exactly one embedding per mask; a mask whose sum is below the minimum, a missing or short
    // "embedding" output gives the zero embedding. Prediction errors pass through.
    std::vector<std::vector<float>> extractEmbeddings(std::span<const float> audio,
                                                      const std::vector<std::vector<float>>& masks,
                                                      float minActivityThreshold) const;

    // Valid mask frames for the audio: min(M, (M * samples + 80000) / 160000).
    static int64_t validMaskFrames(int64_t maskLength, int64_t audioCount);
    static void fillWaveform(std::span<const float> audio, quill::ml::MLMultiArray& waveform);

    const quill::ml::MLModelPtr& model() const { return wespeakerModel_; }

private:
    quill::ml::MLModelPtr wespeakerModel_;
    AppLogger logger_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
};

} // namespace brooksound
