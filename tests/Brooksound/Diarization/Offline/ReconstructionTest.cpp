#include <gtest/gtest.h>

#include "../../Models/FakeHub.hpp"
#include "Brooksound/Diarization/Offline/OfflineReconstruction.hpp"

using namespace brooksound;

namespace {

// One window's weights: frames × 3, with `active[s]` giving the frames [from, to) of local speaker s.
std::vector<std::vector<float>> window(int64_t frames, const std::vector<std::pair<int64_t, int64_t>>& active) {
    std::vector<std::vector<float>> w(size_t(frames), std::vector<float>(3, 0.0f));
    for (size_t s = 0; s < active.size(); ++s)
        for (int64_t f = active[s].first; f < active[s].second; ++f) w[size_t(f)][s] = 1.0f;
    return w;
}

SegmentationOutput segmentation(std::vector<std::vector<std::vector<float>>> windows, std::vector<double> offsets,
                                double frameDuration) {
    SegmentationOutput s;
    s.numChunks = int64_t(windows.size());
    s.numFrames = int64_t(windows.front().size());
    s.numSpeakers = 3;
    s.speakerWeights = std::move(windows);
    s.chunkOffsets = std::move(offsets);
    s.frameDuration = frameDuration;
    return s;
}

OfflineReconstruction plain() {
    OfflineReconstruction r;
    r.config.embedding.minSegmentDurationSeconds = 0;
    r.config.postProcessing.minGapDurationSeconds = 0;
    r.config.postProcessing.exclusiveSegments = false;
    return r;
}

TimedSpeakerSegment seg(const std::string& id, float start, float end, float quality = 1.0f) {
    return TimedSpeakerSegment(id, {1.0f, 0.0f}, start, end, quality);
}

} // namespace

TEST(OfflineReconstruction, OneWindowOneSpeakerIsOneFullQualitySegment) {
    const auto s = segmentation({window(10, {{0, 10}})}, {0.0}, 0.5);
    const auto out = plain().reconstruct(s, {{0, -2, -2}}, {{1.0, 0.0}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].speakerId, "S1");
    EXPECT_FLOAT_EQ(out[0].startTimeSeconds, 0.0f);
    EXPECT_FLOAT_EQ(out[0].endTimeSeconds, 5.0f);
    EXPECT_FLOAT_EQ(out[0].qualityScore, 1.0f);
    EXPECT_EQ(out[0].embedding, (std::vector<float>{1.0f, 0.0f}));
}

TEST(OfflineReconstruction, OverlappingWindowsAverageTheirVotes) {
    // Two 10-frame windows overlapping by half, both voting for cluster 1 (a second centroid exists).
    const auto s = segmentation({window(10, {{0, 10}}), window(10, {{0, 10}})}, {0.0, 2.5}, 0.5);
    const auto out = plain().reconstruct(s, {{1, -2, -2}, {1, -2, -2}}, {{1.0, 0.0}, {0.0, 1.0}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].speakerId, "S2");
    EXPECT_FLOAT_EQ(out[0].startTimeSeconds, 0.0f);
    EXPECT_FLOAT_EQ(out[0].endTimeSeconds, 7.5f);
    EXPECT_FLOAT_EQ(out[0].qualityScore, 1.0f) << "the overlap's two votes are averaged, not summed";
}

TEST(OfflineReconstruction, SpeakerCountRoundsHalfToEvenAndNeverExceedsTheClusters) {
    // Frame weights summing to the mean activity per frame; three clusters with three centroids.
    struct Case {
        std::vector<float> weights;
        size_t clusters;
        size_t expected;
    };
    const std::vector<Case> cases{{{0.5f, 0, 0}, 3, 0}, {{1.0f, 0.5f, 0}, 3, 2}, {{1.0f, 1.0f, 0.5f}, 3, 2},
                                  {{1.0f, 1.0f, 1.0f}, 3, 3}, {{1.0f, 1.0f, 1.0f}, 1, 1}, {{0.6f, 0, 0}, 3, 1}};
    for (const auto& c : cases) {
        SegmentationOutput s = segmentation({std::vector<std::vector<float>>(4, c.weights)}, {0.0}, 1.0);
        std::vector<std::vector<double>> centroids;
        for (size_t k = 0; k < c.clusters; ++k) {
            std::vector<double> v(3, 0.0);
            v[k] = 1;
            centroids.push_back(v);
        }
        std::vector<int64_t> assignment{0, int64_t(std::min<size_t>(1, c.clusters - 1)), int64_t(std::min<size_t>(2, c.clusters - 1))};
        const auto out = plain().reconstruct(s, {assignment}, centroids);
        std::set<std::string> speakers;
        for (const auto& segment : out) speakers.insert(segment.speakerId);
        EXPECT_EQ(speakers.size(), c.expected) << c.weights[0] << "+" << c.weights[1] << "+" << c.weights[2] << " with "
                                               << c.clusters << " clusters";
    }
}

TEST(OfflineReconstruction, UnassignedSpeakerCountsButDoesNotVote) {
    // Speaker 1 (unassigned) and speaker 0 (cluster 0) both active: two expected, only cluster 0 voted, so
    // the second active cluster is the zero-vote cluster 1, the lowest index left.
    const auto s = segmentation({window(6, {{0, 6}, {0, 6}})}, {0.0}, 1.0);
    const auto out = plain().reconstruct(s, {{0, -2, -2}}, {{1, 0}, {0, 1}});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].speakerId, "S1");
    EXPECT_FLOAT_EQ(out[0].qualityScore, 1.0f);
    EXPECT_EQ(out[1].speakerId, "S2");
    EXPECT_FLOAT_EQ(out[1].qualityScore, 0.0f);
}

TEST(OfflineReconstruction, ZeroVoteRunsKeepTheTieBreakUnlessReembeddingSucceeds) {
    // Frames 0-9: speaker 0 active but unassigned, so one speaker is expected without any vote.
    const auto s = segmentation({window(10, {{0, 10}})}, {0.0}, 0.5);
    const std::vector<std::vector<double>> centroids{{1, 0}, {0, 1}};
    int calls = 0;
    struct Case {
        const char* name;
        bool enabled;
        double minimum;
        std::optional<std::vector<float>> embedding;
        const char* expected;
        int expectedCalls;
    };
    const std::vector<Case> cases{{"off", false, 0.4, std::vector<float>{0, 1}, "S1", 0},
                                  {"failing", true, 0.4, std::nullopt, "S1", 1},
                                  {"too short", true, 6.0, std::vector<float>{0, 1}, "S1", 0},
                                  {"succeeds", true, 0.4, std::vector<float>{0.1f, 1}, "S2", 1}};
    for (const auto& c : cases) {
        calls = 0;
        auto r = plain();
        r.config.zeroVoteReembed.enabled = c.enabled;
        r.config.zeroVoteReembed.minDurationSeconds = c.minimum;
        quill::testing::LogCapture logs;
        const auto out = r.reconstruct(s, {{-2, -2, -2}}, centroids, [&](double a, double b) {
            ++calls;
            EXPECT_DOUBLE_EQ(a, 0.0);
            EXPECT_DOUBLE_EQ(b, 5.0);
            return c.embedding;
        });
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0].speakerId, c.expected) << c.name;
        EXPECT_EQ(calls, c.expectedCalls) << c.name;
        if (std::string(c.name) == "failing")
            EXPECT_TRUE(logs.contains("Zero-vote re-embed [0.00s\u20135.00s]: embedding failed; keeping tie-break assignment"));
        if (std::string(c.name) == "succeeds")
            EXPECT_TRUE(logs.contains("Zero-vote re-embed [0.00s\u20135.00s]: assigned S2 (cosines [0.100, 0.995])"));
    }
}

TEST(OfflineReconstruction, GapsMergeUpToTheThreshold) {
    const auto r = plain();
    auto merged = r.mergeGaps({seg("S1", 0, 1, 1.0f), seg("S1", 1.2f, 3.2f, 0.4f)}, 0.5);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_FLOAT_EQ(merged[0].startTimeSeconds, 0);
    EXPECT_FLOAT_EQ(merged[0].endTimeSeconds, 3.2f);
    EXPECT_NEAR(merged[0].qualityScore, (1.0 * 1.0 + 2.0 * 0.4) / 3.0, 1e-6);
    EXPECT_EQ(r.mergeGaps({seg("S1", 0, 1), seg("S1", 1.6f, 2)}, 0.5).size(), 2u);
    // Another speaker starting between them keeps them apart.
    EXPECT_EQ(r.mergeGaps({seg("S1", 0, 1), seg("S2", 1.1f, 1.15f), seg("S1", 1.2f, 2)}, 0.5).size(), 3u);
}

TEST(OfflineReconstruction, ExclusiveSegmentsGiveOverlapToTheFirstAndDropShortRemainders) {
    auto r = plain();
    r.config.embedding.minSegmentDurationSeconds = 1.0;
    const auto out = r.makeExclusive({seg("S1", 0, 5, 1.0f), seg("S2", 3, 8, 0.5f), seg("S3", 7.5f, 8.5f)});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].speakerId, "S1");
    EXPECT_EQ(out[1].speakerId, "S2");
    EXPECT_FLOAT_EQ(out[1].startTimeSeconds, 5);
    EXPECT_FLOAT_EQ(out[1].endTimeSeconds, 8);
    EXPECT_FLOAT_EQ(out[1].qualityScore, 0.5f * 3.0f / 5.0f);
}

TEST(OfflineReconstruction, SpeakerEmbeddingsAreTheMeanPerSpeaker) {
    const auto r = plain();
    std::vector<TimedSpeakerSegment> segments{TimedSpeakerSegment("S1", {1, 0}, 0, 1, 1), TimedSpeakerSegment("S2", {0, 2}, 1, 2, 1),
                                              TimedSpeakerSegment("S1", {3, 0}, 2, 3, 1)};
    const auto db = r.speakerEmbeddings(segments);
    ASSERT_EQ(db.size(), 2u);
    EXPECT_EQ(db.at("S1"), (std::vector<float>{2, 0}));
    EXPECT_EQ(db.at("S2"), (std::vector<float>{0, 2}));
}

TEST(OfflineReconstruction, DegenerateInputGivesNothing) {
    auto s = segmentation({window(4, {{0, 4}})}, {0.0}, 0.0);
    EXPECT_TRUE(plain().reconstruct(s, {{0, -2, -2}}, {{1.0}}).empty());
    s.frameDuration = std::numeric_limits<double>::min();  // a grid far beyond any recording
    s.chunkOffsets = {1e300};
    EXPECT_TRUE(plain().reconstruct(s, {{0, -2, -2}}, {{1.0}}).empty());
}
