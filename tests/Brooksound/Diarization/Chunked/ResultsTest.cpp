#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Brooksound/Diarization/DiarizationResults.hpp"
#include "Brooksound/Diarization/DiarizerConfig.hpp"
#include "Brooksound/Diarization/DiarizerError.hpp"

using namespace brooksound;

TEST(DiarizerError, DescriptionsOfEveryCase) {
    using C = DiarizerError::Code;
    const std::pair<C, const char*> table[] = {
        {C::notInitialized, "Diarization system not initialized. Call initialize() first."},
        {C::modelDownloadFailed, "Failed to download required models."},
        {C::modelCompilationFailed, "Failed to compile CoreML models."},
        {C::embeddingExtractionFailed, "Failed to extract speaker embedding from audio."},
        {C::invalidAudioData, "Invalid audio data provided."},
        {C::memoryAllocationFailed, "Failed to allocate ANE-aligned memory."},
        {C::invalidArrayBounds, "Array bounds exceeded for zero-copy view."},
    };
    for (const auto& [code, text] : table) {
        DiarizerError e(code);
        EXPECT_STREQ(e.what(), text);
        EXPECT_EQ(e.code(), code);
    }
    EXPECT_STREQ(DiarizerError::processingFailed("x").what(), "Processing failed: x");
}

TEST(DiarizerConfig, DefaultsFieldByField) {
    const auto c = DiarizerConfig::defaultConfig();
    EXPECT_FLOAT_EQ(c.clusteringThreshold, 0.7f);
    EXPECT_FLOAT_EQ(c.minSpeechDuration, 1.0f);
    EXPECT_FLOAT_EQ(c.minEmbeddingUpdateDuration, 2.0f);
    EXPECT_FLOAT_EQ(c.minSilenceGap, 0.5f);
    EXPECT_EQ(c.numClusters, -1);
    EXPECT_FLOAT_EQ(c.minActiveFramesCount, 10.0f);
    EXPECT_FALSE(c.debugMode);
    EXPECT_FLOAT_EQ(c.chunkDuration, 10.0f);
    EXPECT_FLOAT_EQ(c.chunkOverlap, 0.0f);
}

TEST(DiarizationResults, SegmentDuration) {
    EXPECT_FLOAT_EQ(TimedSpeakerSegment("1", {}, 1.5f, 4.0f, 1).durationSeconds(), 2.5f);
    EXPECT_NE(TimedSpeakerSegment("1", {}, 0, 1, 1).id, TimedSpeakerSegment("1", {}, 0, 1, 1).id);
}

TEST(DiarizationResults, TimingsPercentagesAndBottleneck) {
    PipelineTimings t(1, 0, 2, 3, 4, 0);
    EXPECT_DOUBLE_EQ(t.totalInferenceSeconds, 9);
    EXPECT_DOUBLE_EQ(t.totalProcessingSeconds, 10);
    const auto p = t.stagePercentages();
    const std::pair<const char*, double> expected[] = {{"Model Compilation", 10}, {"Audio Loading", 0},
                                                       {"Segmentation", 20},     {"Embedding Extraction", 30},
                                                       {"Speaker Clustering", 40}, {"Post Processing", 0}};
    ASSERT_EQ(p.size(), 6u);
    for (const auto& [name, value] : expected) EXPECT_DOUBLE_EQ(p.at(name), value) << name;
    EXPECT_EQ(t.bottleneckStage(), "Speaker Clustering");

    PipelineTimings zero(0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(zero.stagePercentages().empty());
    EXPECT_EQ(zero.bottleneckStage(), "Model Compilation");
    EXPECT_EQ(PipelineTimings(0, 1, 5, 2, 5, 0).bottleneckStage(), "Segmentation");
}

TEST(DiarizationResults, TimingsJson) {
    nlohmann::json j = PipelineTimings(1, 0, 2, 3, 4, 0);
    EXPECT_EQ(j.size(), 8u);
    auto missing = j;
    missing.erase("postProcessingSeconds");
    EXPECT_THROW(missing.get<PipelineTimings>(), nlohmann::json::exception);
    j["totalProcessingSeconds"] = 99.0;
    const auto back = j.get<PipelineTimings>();
    EXPECT_DOUBLE_EQ(back.totalProcessingSeconds, 99.0);
    EXPECT_DOUBLE_EQ(back.speakerClusteringSeconds, 4.0);
}

TEST(DiarizationResults, ChunkEmbeddingJsonRoundTrip) {
    ChunkEmbedding e{"S2", 3, 1, 10.5, 12.25, {0.5f, -1.0f, 0.125f}, {1.0, 2.5}};
    nlohmann::json j = e;
    EXPECT_EQ(j.size(), 7u);
    EXPECT_EQ(nlohmann::json::parse(j.dump()).get<ChunkEmbedding>(), e);
    j.erase("rho128");
    EXPECT_THROW(j.get<ChunkEmbedding>(), nlohmann::json::exception);
}
