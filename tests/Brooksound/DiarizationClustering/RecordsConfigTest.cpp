#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "Brooksound/Diarization/OfflineDiarizationError.hpp"
#include "Brooksound/Diarization/OfflineDiarizationRecords.hpp"
#include "Brooksound/Diarization/OfflineDiarizerConfig.hpp"

using namespace brooksound;

TEST(OfflineRecordsTest, ClusterCounts) {
    struct Case {
        std::vector<std::vector<double>> gamma;
        std::vector<double> pi;
        int64_t numClusters;
        int64_t effective;
        int64_t weighted;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases{
        {{}, {}, 4, 4, 4},
        {{{0.5, 0.5}, {0.2, 0.8}}, {0.5, 0.5}, 2, 2, 2},
        {{{0.5, 0.5}, {0.6, 0.4}}, {0.5, 0.5}, 2, 1, 2},
        {{}, {1e-7, 2e-7, 0.3}, 3, 2, 2},
        {{}, {1e-9, 1e-8}, 2, 0, 0},
        {{{}, {}}, {0.3, nan}, 5, 1, 1},
        {{{nan, 0.9}, {0.1, nan}}, {}, 3, 1, 3},
    };
    for (const auto& c : cases) {
        VBxOutput out;
        out.gamma = c.gamma;
        out.pi = c.pi;
        out.numClusters = c.numClusters;
        EXPECT_EQ(out.effectiveClusterCount(), c.effective);
        EXPECT_EQ(out.weightedClusterCount(), c.weighted);
    }
    EXPECT_EQ(minimumClusterWeight, 1e-7);
}

TEST(OfflineRecordsTest, TimedEmbeddingFramesAndTimes) {
    std::vector<float> mask(20, 0.0f);
    for (int f = 3; f <= 7; ++f) mask[size_t(f)] = 1.0f;
    const auto e = TimedEmbedding::fromMask(4, 1, mask, 12.0, 0.02, std::vector<float>(256, 0.5f), {});
    EXPECT_EQ(e.startFrame, 3);
    EXPECT_EQ(e.endFrame, 7);
    EXPECT_DOUBLE_EQ(e.startTime, 12.06);
    EXPECT_DOUBLE_EQ(e.endTime, 12.16);
    EXPECT_EQ(e.chunkIndex, 4);
    EXPECT_EQ(e.speakerIndex, 1);
    const auto silent = TimedEmbedding::fromMask(0, 0, std::vector<float>(10, 0.001f), 5.0, 0.5, {}, {});
    EXPECT_EQ(silent.startFrame, 0);
    EXPECT_EQ(silent.endFrame, 0);
    EXPECT_DOUBLE_EQ(silent.endTime, 5.5);
}

TEST(OfflineRecordsTest, LabelledChunkEmbeddings) {
    std::vector<TimedEmbedding> timed(4);
    for (size_t i = 0; i < timed.size(); ++i) {
        timed[i].chunkIndex = int64_t(i / 2);
        timed[i].speakerIndex = int64_t(i % 2);
        timed[i].startTime = double(i);
        timed[i].endTime = double(i) + 0.5;
        timed[i].embedding256 = {float(i)};
        timed[i].rho128 = {double(i) * 2};
    }
    const auto chunks = makeLabelledChunkEmbeddings(timed, {0, 1, 0});
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].speakerId, "S1");
    EXPECT_EQ(chunks[1].speakerId, "S2");
    EXPECT_EQ(chunks[2].speakerId, "S1");
    EXPECT_EQ(chunks[2], (ChunkEmbedding{"S1", 1, 0, 2.0, 2.5, {2.0f}, {4.0}}));
    EXPECT_EQ(makeLabelledChunkEmbeddings(timed, {2, -2, INT64_MAX, INT64_MIN})[0].speakerId, "S3");
    const auto edge = makeLabelledChunkEmbeddings(timed, {2, -2, INT64_MAX, INT64_MIN});
    EXPECT_EQ(edge[1].speakerId, "S-1");
    EXPECT_EQ(edge[2].speakerId, "S9223372036854775808");
    EXPECT_EQ(edge[3].speakerId, "S-9223372036854775807");
}

TEST(OfflineConfigTest, DefaultsAndDerivedCounts) {
    const auto config = OfflineDiarizerConfig::defaults();
    EXPECT_NO_THROW(config.validate());
    EXPECT_EQ(config.segmentation.windowSamples(), 160000);
    EXPECT_EQ(config.segmentation.stepSamples(), 32000);
    EXPECT_EQ(config.clustering.threshold, 0.6);
    EXPECT_EQ(config.vbx.maxIterations, 20);
    EXPECT_TRUE(config.clustering.constrainedAssignment);
    EXPECT_FALSE(config.exposeChunkEmbeddings);
    auto tiny = config;
    tiny.segmentation.windowDurationSeconds = 1.0 / 16000;
    tiny.segmentation.stepRatio = 0.000001;
    EXPECT_EQ(tiny.segmentation.windowSamples(), 1);
    EXPECT_EQ(tiny.segmentation.stepSamples(), 1);
    EXPECT_NO_THROW(tiny.validate());
}

TEST(OfflineConfigTest, ValidationRulesFireInOrderWithTheirTexts) {
    using Edit = std::function<void(OfflineDiarizerConfig&)>;
    using Code = OfflineDiarizationError::Code;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Edit edit;
        Code code;
        std::string description;  // empty: passes
    };
    const std::vector<Case> cases{
        {[](auto& c) { c.clustering.threshold = 2.0; }, Code::invalidConfiguration, ""},
        {[](auto& c) { c.clustering.threshold = 0.0; }, Code::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got 0.0"},
        {[](auto& c) { c.clustering.threshold = 2.5; }, Code::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got 2.5"},
        {[&](auto& c) { c.clustering.threshold = nan; }, Code::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got nan"},
        {[](auto& c) { c.clustering.warmStartFa = 0; }, Code::invalidConfiguration,
         "Invalid configuration: clustering warm-start Fa/Fb must be positive (Fa=0.0, Fb=0.8)"},
        {[](auto& c) {
             c.clustering.threshold = 3;
             c.segmentation.stepRatio = 0;
         },
         Code::invalidConfiguration, "Invalid configuration: clustering.threshold must be within (0, 2], got 3.0"},
        {[](auto& c) { c.segmentation.windowDurationSeconds = -1; }, Code::invalidConfiguration,
         "Invalid configuration: segmentation.windowDurationSeconds must be positive, got -1.0"},
        {[](auto& c) { c.segmentation.sampleRate = 0; }, Code::invalidConfiguration, "Invalid configuration: sampleRate must be positive"},
        {[](auto& c) { c.segmentation.stepRatio = 1.0; }, Code::invalidConfiguration, ""},
        {[](auto& c) { c.segmentation.stepRatio = 0.0; }, Code::invalidConfiguration,
         "Invalid configuration: segmentation.stepRatio must be within (0, 1], got 0.0"},
        {[](auto& c) { c.embedding.batchSize = 32; }, Code::invalidBatchSize, ""},
        {[](auto& c) { c.embedding.batchSize = 0; }, Code::invalidBatchSize, "Invalid batch size: embeddingBatchSize must be > 0"},
        {[](auto& c) { c.embedding.batchSize = 33; }, Code::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
        {[](auto& c) { c.vbx.maxIterations = 0; }, Code::invalidConfiguration,
         "Invalid configuration: maxVBxIterations must be > 0, got 0"},
        {[&](auto& c) { c.vbx.convergenceTolerance = nan; }, Code::invalidConfiguration,
         "Invalid configuration: convergenceTolerance must be positive"},
        {[](auto& c) { c.embedding.minSegmentDurationSeconds = -0.1; }, Code::invalidConfiguration,
         "Invalid configuration: embedding.minSegmentDuration must be >= 0"},
        {[](auto& c) { c.postProcessing.minGapDurationSeconds = -1; }, Code::invalidConfiguration,
         "Invalid configuration: minGapDuration must be >= 0"},
        {[](auto& c) { c.zeroVoteReembed.minDurationSeconds = -0.5; }, Code::invalidConfiguration,
         "Invalid configuration: zeroVoteReembed.minDurationSeconds must be >= 0, got -0.5"},
        {[](auto& c) { c.segmentation.minDurationOn = -1; }, Code::invalidConfiguration,
         "Invalid configuration: segmentation.minDurationOn must be >= 0"},
        {[](auto& c) { c.segmentation.minDurationOff = -1; }, Code::invalidConfiguration,
         "Invalid configuration: segmentation.minDurationOff must be >= 0"},
        {[](auto& c) { c.segmentation.speechOnsetThreshold = 1.5f; }, Code::invalidConfiguration,
         "Invalid configuration: speechOnsetThreshold must be within [0, 1], got 1.5"},
        {[](auto& c) { c.segmentation.speechOffsetThreshold = 0.6f; }, Code::invalidConfiguration,
         "Invalid configuration: speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.6"},
        {[](auto& c) {
             c.segmentation.speechOnsetThreshold = 0;
             c.segmentation.speechOffsetThreshold = 0;
         },
         Code::invalidConfiguration, ""},
        // The added rule: a window whose sample counts cannot be represented.
        {[](auto& c) { c.segmentation.windowDurationSeconds = INFINITY; }, Code::invalidConfiguration,
         "Invalid configuration: segmentation window and step sample counts must be finite and fit 63 bits "
         "(windowDurationSeconds=inf, sampleRate=16000, stepRatio=0.2)"},
        {[](auto& c) {
             c.segmentation.windowDurationSeconds = 1e15;
             c.segmentation.sampleRate = 1000000;
         },
         Code::invalidConfiguration,
         "Invalid configuration: segmentation window and step sample counts must be finite and fit 63 bits "
         "(windowDurationSeconds=1e+15, sampleRate=1000000, stepRatio=0.2)"},
    };
    for (const auto& c : cases) {
        auto config = OfflineDiarizerConfig::defaults();
        c.edit(config);
        if (c.description.empty()) {
            EXPECT_NO_THROW(config.validate());
            continue;
        }
        try {
            config.validate();
            ADD_FAILURE() << "passed: " << c.description;
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(std::string(error.what()), c.description);
        }
    }
    auto infinite = OfflineDiarizerConfig::defaults();
    infinite.segmentation.windowDurationSeconds = INFINITY;
    EXPECT_THROW(infinite.segmentation.windowSamples(), OfflineDiarizationError);
}

TEST(OfflineConfigTest, CopiesWithSpeakerCounts) {
    const auto bounded = OfflineDiarizerConfig::defaults().withSpeakerBounds(2, 5);
    EXPECT_EQ(bounded.clustering.minSpeakers, 2);
    EXPECT_EQ(bounded.clustering.maxSpeakers, 5);
    const auto exact = bounded.withNumSpeakers(3);
    EXPECT_EQ(exact.clustering.numSpeakers, 3);
    EXPECT_FALSE(exact.clustering.minSpeakers);
    EXPECT_FALSE(exact.clustering.maxSpeakers);
    auto noAssignment = exact;
    noAssignment.clustering.constrainedAssignment = false;
    const auto rebounded = noAssignment.withSpeakerBounds(2, std::nullopt);
    EXPECT_FALSE(rebounded.clustering.numSpeakers);
    EXPECT_EQ(rebounded.clustering.minSpeakers, 2);
    EXPECT_FALSE(rebounded.clustering.maxSpeakers);
    EXPECT_FALSE(rebounded.clustering.constrainedAssignment);

    auto config = OfflineDiarizerConfig::flat(0.7, 0.1, 0.9, 8.0, 16000, 0.1, 0.2, 0.5, 0.6f, 0.4f, 16, false, 0.5,
                                              OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.9f), 10, 1e-3,
                                              0.3, false, std::string("/tmp/x.json"));
    EXPECT_NO_THROW(config.validate());
    EXPECT_EQ(config.clusteringThreshold(), 0.7);
    EXPECT_EQ(config.segmentation.windowSamples(), 128000);
    EXPECT_TRUE(config.clustering.constrainedAssignment);
    EXPECT_FALSE(config.zeroVoteReembed.enabled);
    EXPECT_EQ(config.zeroVoteReembed.minDurationSeconds, 0.4);
    config.maxVBxIterations() = 4;
    config.embeddingsPath().reset();
    EXPECT_EQ(config.vbx.maxIterations, 4);
    EXPECT_FALSE(config.exportSettings.embeddingsPath);
}

TEST(OfflineConfigTest, ErrorDescriptions) {
    EXPECT_STREQ(OfflineDiarizationError::noSpeechDetected().what(), "No speech detected in audio");
    EXPECT_STREQ(OfflineDiarizationError::modelNotLoaded("Segmentation").what(), "Model not loaded: Segmentation");
    EXPECT_STREQ(OfflineDiarizationError::processingFailed("x").what(), "Processing failed: x");
    EXPECT_STREQ(OfflineDiarizationError::exportFailed("y").what(), "Failed to export data: y");
}
