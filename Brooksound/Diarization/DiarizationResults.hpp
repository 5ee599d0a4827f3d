#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Brooksound/Diarization/OfflineDiarizationRecords.hpp"
#include "Platform/Foundation/UUID.hpp"

namespace brooksound {

// One stretch of speech by one speaker.
struct TimedSpeakerSegment {
    quill::UUID id;
    std::string speakerId;
    std::vector<float> embedding;
    float startTimeSeconds = 0;
    float endTimeSeconds = 0;
    float qualityScore = 0;

    TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds, float endTimeSeconds,
                        float qualityScore)
        : speakerId(std::move(speakerId)), embedding(std::move(embedding)), startTimeSeconds(startTimeSeconds),
          endTimeSeconds(endTimeSeconds), qualityScore(qualityScore) {}
    float durationSeconds() const { return endTimeSeconds - startTimeSeconds; }
};

// Stage times in seconds; the two totals are derived when built from the stages and kept as stored when read.
struct PipelineTimings {
    double modelCompilationSeconds = 0;
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    double speakerClusteringSeconds = 0;
    double postProcessingSeconds = 0;
    double totalInferenceSeconds = 0;
    double totalProcessingSeconds = 0;

    PipelineTimings() = default;
    PipelineTimings(double modelCompilation, double audioLoading, double segmentation, double embeddingExtraction,
                    double speakerClustering, double postProcessing);

    // Stage name -> share of totalProcessingSeconds in percent; empty when the total is not positive.
    std::map<std::string, double> stagePercentages() const;
    // The largest stage; ties keep the earlier stage, so all zeros give "Model Compilation".
    std::string bottleneckStage() const;

    friend bool operator==(const PipelineTimings&, const PipelineTimings&) = default;
};

struct DiarizationResult {
    std::vector<TimedSpeakerSegment> segments;
    std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    std::optional<PipelineTimings> timings;
};

struct AudioValidationResult {
    bool isValid = false;
    float durationSeconds = 0;
    std::vector<std::string> issues;
};

void to_json(nlohmann::json& j, const PipelineTimings& timings);
void from_json(const nlohmann::json& j, PipelineTimings& timings); // every key required
void to_json(nlohmann::json& j, const ChunkEmbedding& embedding);
void from_json(const nlohmann::json& j, ChunkEmbedding& embedding); // every key required

} // namespace brooksound
