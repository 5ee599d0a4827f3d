#include "Brooksound/Diarization/DiarizationResults.hpp"

#include <nlohmann/json.hpp>

namespace brooksound {

PipelineTimings::PipelineTimings(double modelCompilation, double audioLoading, double segmentation,
                                 double embeddingExtraction, double speakerClustering, double postProcessing)
    : modelCompilationSeconds(modelCompilation), audioLoadingSeconds(audioLoading), segmentationSeconds(segmentation),
      embeddingExtractionSeconds(embeddingExtraction), speakerClusteringSeconds(speakerClustering),
      postProcessingSeconds(postProcessing),
      totalInferenceSeconds(segmentation + embeddingExtraction + speakerClustering),
      totalProcessingSeconds(modelCompilation + audioLoading + segmentation + embeddingExtraction + speakerClustering +
                             postProcessing) {}

namespace {
std::vector<std::pair<std::string, double>> stages(const PipelineTimings& t) {
    return {{"Model Compilation", t.modelCompilationSeconds},       {"Audio Loading", t.audioLoadingSeconds},
            {"Segmentation", t.segmentationSeconds},                {"Embedding Extraction", t.embeddingExtractionSeconds},
            {"Speaker Clustering", t.speakerClusteringSeconds},     {"Post Processing", t.postProcessingSeconds}};
}
} // namespace

std::map<std::string, double> PipelineTimings::stagePercentages() const {
    std::map<std::string, double> out;
    if (!(totalProcessingSeconds > 0)) return out;
    for (const auto& [name, seconds] : stages(*this)) out[name] = seconds / totalProcessingSeconds * 100.0;
    return out;
}

std::string PipelineTimings::bottleneckStage() const {
    const auto all = stages(*this);
    auto best = all.front();
    for (const auto& stage : all)
        if (stage.second > best.second) best = stage;
    return best.first;
}

void to_json(nlohmann::json& j, const PipelineTimings& t) {
    j = nlohmann::json{{"modelCompilationSeconds", t.modelCompilationSeconds},
                       {"audioLoadingSeconds", t.audioLoadingSeconds},
                       {"segmentationSeconds", t.segmentationSeconds},
                       {"embeddingExtractionSeconds", t.embeddingExtractionSeconds},
                       {"speakerClusteringSeconds", t.speakerClusteringSeconds},
                       {"postProcessingSeconds", t.postProcessingSeconds},
                       {"totalInferenceSeconds", t.totalInferenceSeconds},
                       {"totalProcessingSeconds", t.totalProcessingSeconds}};
}

void from_json(const nlohmann::json& j, PipelineTimings& t) {
    t.modelCompilationSeconds = j.at("modelCompilationSeconds").get<double>();
    t.audioLoadingSeconds = j.at("audioLoadingSeconds").get<double>();
    t.segmentationSeconds = j.at("segmentationSeconds").get<double>();
    t.embeddingExtractionSeconds = j.at("embeddingExtractionSeconds").get<double>();
    t.speakerClusteringSeconds = j.at("speakerClusteringSeconds").get<double>();
    t.postProcessingSeconds = j.at("postProcessingSeconds").get<double>();
    t.totalInferenceSeconds = j.at("totalInferenceSeconds").get<double>();
    t.totalProcessingSeconds = j.at("totalProcessingSeconds").get<double>();
}

void to_json(nlohmann::json& j, const ChunkEmbedding& e) {
    j = nlohmann::json{{"speakerId", e.speakerId},
                       {"chunkIndex", e.chunkIndex},
                       {"speakerIndex", e.speakerIndex},
                       {"startTimeSeconds", e.startTimeSeconds},
                       {"endTimeSeconds", e.endTimeSeconds},
                       {"embedding256", e.embedding256},
                       {"rho128", e.rho128}};
}

void from_json(const nlohmann::json& j, ChunkEmbedding& e) {
    e.speakerId = j.at("speakerId").get<std::string>();
    e.chunkIndex = j.at("chunkIndex").get<int64_t>();
    e.speakerIndex = j.at("speakerIndex").get<int64_t>();
    e.startTimeSeconds = j.at("startTimeSeconds").get<double>();
    e.endTimeSeconds = j.at("endTimeSeconds").get<double>();
    e.embedding256 = j.at("embedding256").get<std::vector<float>>();
    e.rho128 = j.at("rho128").get<std::vector<double>>();
}

} // namespace brooksound
