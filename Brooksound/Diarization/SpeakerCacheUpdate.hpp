#pragma once
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "Brooksound/Diarization/Nemotron3Config.hpp"
#include "Brooksound/Diarization/SortformerConfig.hpp"
#include "Brooksound/Shared/AppLogger.hpp"

namespace brooksound {

// Moves each chunk's core frames into the FIFO, spills the FIFO into the speaker cache and compresses the
// cache back to its capacity, keeping per speaker the frames that identify it best plus silence frames.
class SortformerStateUpdater {
public:
    explicit SortformerStateUpdater(SortformerConfig config);

    // Returns (confirmed, tentative) predictions of the chunk. Throws SortformerError
    // (insufficientPredsLength, insufficientChunkLength, configurationError) before touching the FIFO or cache.
    std::pair<std::vector<float>, std::vector<float>> streamingUpdate(SortformerStreamingState& state,
                                                                      std::span<const float> chunkEmbeddings,
                                                                      std::span<const float> predictions,
                                                                      int64_t leftContext, int64_t rightContext) const;

    static std::vector<float> sigmoid(std::span<const float> logits);

    const SortformerConfig& config() const { return config_; }

private:
    void compress(SortformerStreamingState& state) const;

    AppLogger logger_;
    SortformerConfig config_;
};

class Nemotron3StateUpdater {
public:
    // The silence embedding needs at least preEncoderDims values (Nemotron3Error::invalidState otherwise).
    Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding);

    // Throws Nemotron3Error::invalidState when an array is shorter than the slices it must give.
    Nemotron3ChunkResult streamingUpdate(Nemotron3StreamingState& state, std::span<const float> chunkEmbeddings,
                                         int64_t validFrames, std::span<const float> predictions,
                                         std::span<const float> highResPredictions, int64_t leftOffset,
                                         int64_t rightOffset) const;

private:
    Nemotron3Config config_;
    std::vector<float> silenceEmbedding_;
};

// The shared cache compression: for L cache frames (embeddings and predictions) returns the kept frame per
// slot of the new K-frame cache, -1 for a disabled slot.
struct SpeakerCacheCompressionSettings {
    int64_t numSpeakers, spkcacheLen, silFramesPerSpk, maxIndex;
    float predScoreThreshold, scoresBoostLatest, strongBoostRate, weakBoostRate, minPosScoresRate;
    bool nemotronScores; // the Nemotron-3 variant's score and boost rules
};
std::vector<int64_t> selectSpeakerCacheFrames(const SpeakerCacheCompressionSettings& settings,
                                              std::span<const float> predictions, int64_t frames);

}  // namespace brooksound
