#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace brooksound {

// Every setting of the offline (whole-file) speaker diarizer. A plain value: components keep copies.
struct OfflineDiarizerConfig {
    struct Segmentation {
        double windowDurationSeconds = 10.0;
        int64_t sampleRate = 16000;
        double minDurationOn = 0.0;
        double minDurationOff = 0.0;
        double stepRatio = 0.2;
        float speechOnsetThreshold = 0.5f;
        float speechOffsetThreshold = 0.5f;

        static Segmentation defaults() { return {}; }
        // Samples per window and per hop; throw invalidConfiguration when they do not fit 63 bits.
        int64_t windowSamples() const;
        int64_t stepSamples() const;
        friend bool operator==(const Segmentation&, const Segmentation&) = default;
    };

    struct EmbeddingSkipStrategy {
        enum class Kind { none, maskSimilarity };
        Kind kind = Kind::none;
        float threshold = 0;  // for maskSimilarity

        static EmbeddingSkipStrategy none() { return {}; }
        static EmbeddingSkipStrategy maskSimilarity(float threshold) { return {Kind::maskSimilarity, threshold}; }
        friend bool operator==(const EmbeddingSkipStrategy&, const EmbeddingSkipStrategy&) = default;
    };

    struct Embedding {
        int64_t batchSize = 32;
        bool excludeOverlap = true;
        double minSegmentDurationSeconds = 1.0;
        EmbeddingSkipStrategy skipStrategy{};

        static Embedding defaults() { return {}; }
        friend bool operator==(const Embedding&, const Embedding&) = default;
    };

    struct Clustering {
        double threshold = 0.6;
        double warmStartFa = 0.07;
        double warmStartFb = 0.8;
        std::optional<int64_t> minSpeakers;
        std::optional<int64_t> maxSpeakers;
        std::optional<int64_t> numSpeakers;
        bool constrainedAssignment = true;

        static Clustering defaults() { return {}; }
        friend bool operator==(const Clustering&, const Clustering&) = default;
    };

    struct VBx {
        int64_t maxIterations = 20;
        double convergenceTolerance = 0.0001;

        static VBx defaults() { return {}; }
        friend bool operator==(const VBx&, const VBx&) = default;
    };

    struct PostProcessing {
        double minGapDurationSeconds = 0.1;
        bool exclusiveSegments = true;

        static PostProcessing defaults() { return {}; }
        friend bool operator==(const PostProcessing&, const PostProcessing&) = default;
    };

    struct ZeroVoteReembed {
        bool enabled = false;
        double minDurationSeconds = 0.4;

        static ZeroVoteReembed defaults() { return {}; }
        friend bool operator==(const ZeroVoteReembed&, const ZeroVoteReembed&) = default;
    };

    struct Export {
        std::optional<std::string> embeddingsPath;

        static Export defaults() { return {}; }
        friend bool operator==(const Export&, const Export&) = default;
    };

    Segmentation segmentation{};
    Embedding embedding{};
    Clustering clustering{};
    VBx vbx{};
    PostProcessing postProcessing{};
    ZeroVoteReembed zeroVoteReembed{};
    Export exportSettings{};  // "export" is a C++ keyword
    bool exposeChunkEmbeddings = false;

    static OfflineDiarizerConfig defaults() { return {}; }

    // The flat form: no speaker-count bounds or count, constrained assignment on, zero-vote re-embedding
    // off at 0.4 s, no chunk embeddings in the result.
    static OfflineDiarizerConfig flat(double clusteringThreshold, double warmStartFa, double warmStartFb,
                                      double windowDurationSeconds, int64_t sampleRate, double minDurationOn,
                                      double minDurationOff, double stepRatio, float speechOnsetThreshold,
                                      float speechOffsetThreshold, int64_t embeddingBatchSize, bool embeddingExcludeOverlap,
                                      double minSegmentDuration, EmbeddingSkipStrategy embeddingSkipStrategy,
                                      int64_t maxVBxIterations, double convergenceTolerance, double minGapDuration,
                                      bool exclusiveSegments, std::optional<std::string> embeddingsPath);

    OfflineDiarizerConfig withSpeakerBounds(std::optional<int64_t> minimum, std::optional<int64_t> maximum) const;
    OfflineDiarizerConfig withNumSpeakers(int64_t count) const;

    // Throws OfflineDiarizationError with the first rule that fails.
    void validate() const;

    double& clusteringThreshold() { return clustering.threshold; }
    double clusteringThreshold() const { return clustering.threshold; }
    double& warmStartFa() { return clustering.warmStartFa; }
    double warmStartFa() const { return clustering.warmStartFa; }
    double& warmStartFb() { return clustering.warmStartFb; }
    double warmStartFb() const { return clustering.warmStartFb; }
    int64_t& embeddingBatchSize() { return embedding.batchSize; }
    int64_t embeddingBatchSize() const { return embedding.batchSize; }
    bool& embeddingExcludeOverlap() { return embedding.excludeOverlap; }
    bool embeddingExcludeOverlap() const { return embedding.excludeOverlap; }
    double& minSegmentDuration() { return embedding.minSegmentDurationSeconds; }
    double minSegmentDuration() const { return embedding.minSegmentDurationSeconds; }
    EmbeddingSkipStrategy& embeddingSkipStrategy() { return embedding.skipStrategy; }
    EmbeddingSkipStrategy embeddingSkipStrategy() const { return embedding.skipStrategy; }
    int64_t& maxVBxIterations() { return vbx.maxIterations; }
    int64_t maxVBxIterations() const { return vbx.maxIterations; }
    double& convergenceTolerance() { return vbx.convergenceTolerance; }
    double convergenceTolerance() const { return vbx.convergenceTolerance; }
    double& minGapDuration() { return postProcessing.minGapDurationSeconds; }
    double minGapDuration() const { return postProcessing.minGapDurationSeconds; }
    bool& exclusiveSegments() { return postProcessing.exclusiveSegments; }
    bool exclusiveSegments() const { return postProcessing.exclusiveSegments; }
    std::optional<std::string>& embeddingsPath() { return exportSettings.embeddingsPath; }
    const std::optional<std::string>& embeddingsPath() const { return exportSettings.embeddingsPath; }

    friend bool operator==(const OfflineDiarizerConfig&, const OfflineDiarizerConfig&) = default;
};

} // namespace brooksound
