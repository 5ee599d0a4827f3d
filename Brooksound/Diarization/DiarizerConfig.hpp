#pragma once
#include <cstdint>
#include <filesystem>

namespace brooksound {

// Settings of the chunked diarizer. The chunk length and overlap are used rounded to whole seconds.
struct DiarizerConfig {
    float clusteringThreshold = 0.7f;
    float minSpeechDuration = 1.0f;
    float minEmbeddingUpdateDuration = 2.0f;
    float minSilenceGap = 0.5f;
    int64_t numClusters = -1;
    float minActiveFramesCount = 10.0f;
    bool debugMode = false;
    float chunkDuration = 10.0f;
    float chunkOverlap = 0.0f;

    static DiarizerConfig defaultConfig() {
        static const DiarizerConfig value{};
        return value;
    }
    friend bool operator==(const DiarizerConfig&, const DiarizerConfig&) = default;
};

// Locations of the two compiled model folders for a local load.
struct ModelPaths {
    std::filesystem::path segmentationPath;
    std::filesystem::path embeddingPath;
};

} // namespace brooksound
