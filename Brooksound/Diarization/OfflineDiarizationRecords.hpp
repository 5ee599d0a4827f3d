#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brooksound/Audio/AudioSampleSource.hpp"

namespace brooksound {

// The smallest mixture weight that still counts as a cluster.
inline constexpr double minimumClusterWeight = 1e-7;

// Whole-file segmentation: [window][frame][class] log-probabilities and [window][frame][local speaker] weights.
struct SegmentationOutput {
    std::vector<std::vector<std::vector<float>>> logProbs;
    std::vector<std::vector<std::vector<float>>> speakerWeights;
    int64_t numChunks = 0;
    int64_t numFrames = 0;
    int64_t numSpeakers = 0;
    std::vector<double> chunkOffsets;
    double frameDuration = 0;
};

// One analysis window of the segmentation, streamed to the embedding stage.
struct SegmentationChunk {
    int64_t chunkIndex = 0;
    double chunkOffsetSeconds = 0;
    double frameDuration = 0;
    std::vector<std::vector<float>> logProbs;
    std::vector<std::vector<float>> speakerWeights;
};

// One speaker embedding of one local speaker of one window, with its PLDA features.
struct TimedEmbedding {
    int64_t chunkIndex = 0;
    int64_t speakerIndex = 0;
    int64_t startFrame = 0;
    int64_t endFrame = 0;  // inclusive
    std::vector<float> frameWeights;
    double startTime = 0;
    double endTime = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;

    // Frames and times from the mask: the first and last frame whose weight exceeds 0.001 (frame 0 for
    // both when none does), the window start plus whole frames.
    static TimedEmbedding fromMask(int64_t chunkIndex, int64_t speakerIndex, std::vector<float> frameWeights,
                                   double chunkOffsetSeconds, double frameDuration, std::vector<float> embedding256,
                                   std::vector<double> rho128);
};

// The result of VBx clustering, and of its speaker-count adjustment.
struct VBxOutput {
    std::vector<std::vector<double>> gamma;
    std::vector<double> pi;
    std::vector<std::vector<int64_t>> hardClusters;
    std::vector<std::vector<double>> centroids;
    int64_t numClusters = 0;
    std::vector<double> elbos;
    bool wasAdjusted = false;
    std::optional<int64_t> originalClusterCount;

    // Clusters that win at least one input (first maximum wins); the weighted count when none does.
    int64_t effectiveClusterCount() const;
    // Mixture weights above minimumClusterWeight; numClusters when there are no weights.
    int64_t weightedClusterCount() const;
};

// What the preparation phase hands to clustering and reconstruction.
struct PreparedDiarization {
    std::shared_ptr<const AudioSampleSource> audioSource;
    SegmentationOutput segmentation;
    std::vector<TimedEmbedding> timedEmbeddings;
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    double prepareWallSeconds = 0;
};

// A public per-chunk embedding with the speaker label it was clustered under ("S1", "S2", …).
struct ChunkEmbedding {
    std::string speakerId;
    int64_t chunkIndex = 0;
    int64_t speakerIndex = 0;
    double startTimeSeconds = 0;
    double endTimeSeconds = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;

    friend bool operator==(const ChunkEmbedding&, const ChunkEmbedding&) = default;
};

// One record per position up to the shorter list, labelled "S" + (label + 1).
std::vector<ChunkEmbedding> makeLabelledChunkEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings,
                                                        const std::vector<int64_t>& labels);

// "S" followed by label + 1 in decimal, also for the largest label.
std::string speakerLabel(int64_t clusterIndex);

} // namespace brooksound
