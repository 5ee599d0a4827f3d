#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Brooksound/Vocabulary/CtcDPAlgorithm.hpp"
#include "Brooksound/Vocabulary/CtcKeywordSpotter.hpp"

using namespace brooksound;
using CtcDPAlgorithm::Occurrence;

namespace {

constexpr int64_t kBlank = 4;
constexpr int64_t kV = 5;

// One row per entry: the named id is likely (log-probability `hit`), everything else unlikely.
CtcLogProbs frames(const std::vector<int64_t>& hot, float hit = -0.01f, float miss = -8.0f) {
    CtcLogProbs rows;
    for (int64_t id : hot) {
        std::vector<float> row(kV, miss);
        row[size_t(id)] = hit;
        rows.push_back(row);
    }
    return rows;
}

std::vector<Occurrence> find(const CtcLogProbs& m, const std::vector<int64_t>& keyword, float threshold = -15.0f) {
    return CtcDPAlgorithm::findKeywordOccurrences(m, keyword, true, kBlank, threshold);
}

TEST(AlignmentTest, NothingToAlign) {
    EXPECT_TRUE(find(frames({1, 2}), {}).empty());
    EXPECT_TRUE(find(frames({1}), {1, 2}).empty());
    EXPECT_TRUE(find({}, {1}).empty());
    EXPECT_EQ(CtcDPAlgorithm::expandWithBlanks({1, -1}).size(), 5u);
    EXPECT_EQ(CtcDPAlgorithm::scoringTokenCount({1, -1, 2}), 2);
}

TEST(AlignmentTest, EqualNeighbouringIdsNeedABlankBetween) {
    // Two frames cannot hold 1, 1; three can with a blank in the middle.
    EXPECT_TRUE(find(frames({1, 1}), {1, 1}).empty());
    auto three = find(frames({1, kBlank, 1}), {1, 1});
    ASSERT_EQ(three.size(), 1u);
    EXPECT_EQ(three[0].startFrame, 0);
    EXPECT_EQ(three[0].endFrame, 3);
    // Different ids may take consecutive frames.
    auto pair = find(frames({1, 2}), {1, 2});
    ASSERT_EQ(pair.size(), 1u);
    EXPECT_NEAR(pair[0].score, -0.01f, 1e-6);
    EXPECT_EQ(pair[0].endFrame, 2);
}

TEST(AlignmentTest, WildcardScoresZeroAndPeaksAtTheLastRow) {
    auto o = find(frames({1, 2, 3, 1, 2}), {-1}, 0.0f);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0], (Occurrence{0.0f, 0, 5}));
    EXPECT_TRUE(find(frames({1, 2, 3}), {-1}, 0.5f).empty());
}

TEST(AlignmentTest, LeadingFramesAddNothingAndShiftTheSpan) {
    auto early = find(frames({1, 2, kBlank, kBlank, kBlank}), {1, 2});
    auto late = find(frames({kBlank, kBlank, kBlank, 1, 2}), {1, 2});
    ASSERT_EQ(early.size(), 1u);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_FLOAT_EQ(early[0].score, late[0].score);
    EXPECT_EQ(early[0].startFrame + 3, late[0].startFrame);
    EXPECT_EQ(early[0].endFrame + 3, late[0].endFrame);
    // The occurrence is reported at its own peak: trailing blanks lower the last column.
    EXPECT_EQ(early[0].endFrame, 2);
}

TEST(AlignmentTest, PlateauReportsItsLastRow) {
    // Blank frames of probability one add exactly 0 after the occurrence: a plateau to the end.
    auto m = frames({1, 2, kBlank, kBlank}, -0.01f, -8.0f);
    for (size_t t = 2; t < 4; ++t) m[t][kBlank] = 0.0f;
    auto o = CtcDPAlgorithm::findKeywordOccurrences(m, {1, 2}, false, kBlank, -15.0f);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].startFrame, 0);
    EXPECT_EQ(o[0].endFrame, 2); // the end frame travels with the path through the blanks
    auto tables = CtcDPAlgorithm::fillDPTable(m, {1, 2}, kBlank);
    EXPECT_FLOAT_EQ(tables.scores[4][2], tables.scores[2][2]);
}

TEST(AlignmentTest, TouchingOccurrencesMerge) {
    // 1 2 1 2: peaks end at frame 2 and start at frame 2.
    auto equal = find(frames({1, 2, 1, 2}), {1, 2});
    ASSERT_EQ(equal.size(), 1u);
    EXPECT_EQ(equal[0].startFrame, 0);
    EXPECT_EQ(equal[0].endFrame, 4);
    // A stronger later occurrence gives the merged one its start and score.
    auto m = frames({1, 2, 1, 2});
    m[0][1] = m[1][2] = -0.5f;
    m[2][1] = m[3][2] = -0.001f;
    auto stronger = find(m, {1, 2});
    ASSERT_EQ(stronger.size(), 1u);
    EXPECT_NEAR(stronger[0].score, -0.001f, 1e-6);
    EXPECT_EQ(stronger[0].startFrame, 2);
    EXPECT_EQ(stronger[0].endFrame, 4);
    // Without merging both are reported in row order.
    EXPECT_EQ(CtcDPAlgorithm::findKeywordOccurrences(m, {1, 2}, false, kBlank, -15.0f).size(), 2u);
}

TEST(AlignmentTest, OutOfRangeIdsAreUnreachableAndAnOutOfRangeBlankIsFree) {
    EXPECT_TRUE(find(frames({1, 2}), {9}).empty());
    auto free = CtcDPAlgorithm::findKeywordOccurrences(frames({1, 3, 3, 2}), {1, 2}, true, 99, -15.0f);
    ASSERT_EQ(free.size(), 1u);
    EXPECT_NEAR(free[0].score, -0.01f, 1e-6); // the two middle frames cost nothing as blanks
}

CustomVocabularyTerm term(const std::string& text, std::vector<int64_t> ids, bool ctc = true) {
    return ctc ? CustomVocabularyTerm(text, std::nullopt, std::nullopt, std::nullopt, ids)
               : CustomVocabularyTerm(text, std::nullopt, std::nullopt, ids, std::nullopt);
}

CtcKeywordSpotter spotter() { return CtcKeywordSpotter(CtcModels{}, kBlank); }

TEST(SpotterTest, ThresholdsFollowTheTokenCount) {
    // Every token at -4 per frame: a normalized score of -4.
    auto m = frames({1, 2, 3, 1, 2, kBlank}, -4.0f, -9.0f);
    m[5][kBlank] = -0.01f;
    CustomVocabularyContext five({term("fivetok", {1, 2, 3, 1, 2})}, 0.5f, -12.0f, 0.5f, 0.5f, 3);
    CustomVocabularyContext two({term("twotok", {1, 2})}, 0.5f, -12.0f, 0.5f, 0.5f, 3);
    auto s = spotter();
    EXPECT_EQ(s.spotKeywordsFromLogProbs(m, 0.08, five, -3.0f).detections.size(), 1u); // threshold -5
    EXPECT_TRUE(s.spotKeywordsFromLogProbs(m, 0.08, two, -3.0f).detections.empty());   // threshold -3
    EXPECT_EQ(s.spotKeywordsFromLogProbs(m, 0.08, two).detections.size(), 2u);         // threshold -15: both places
}

TEST(SpotterTest, DetectionsCarryTimesAndSkipShortOrTokenlessTerms) {
    auto m = frames({kBlank, 1, 2, kBlank});
    CustomVocabularyContext vocabulary({term("ab", {1, 2}), term("none", {}), term("plain", {1, 2}, false)}, 0.5f,
                                       -12.0f, 0.5f, 0.5f, 3);
    auto result = spotter().spotKeywordsFromLogProbs(m, 0.08, vocabulary);
    ASSERT_EQ(result.detections.size(), 1u);
    const auto& d = result.detections[0];
    EXPECT_EQ(d.term.text, "plain"); // searched with its caller-given ids
    EXPECT_EQ(d.startFrame, 1);
    EXPECT_EQ(d.endFrame, 3);
    EXPECT_DOUBLE_EQ(d.endTime, 3 * 0.08);
    EXPECT_EQ(d.totalFrames, 4);
    EXPECT_EQ(result.totalFrames, 4);

    auto empty = spotter().spotKeywordsFromLogProbs(m, 0.08, CustomVocabularyContext{});
    EXPECT_TRUE(empty.detections.empty());
    EXPECT_EQ(empty.logProbs.size(), 4u);
    EXPECT_TRUE(spotter().spotKeywordsFromLogProbs({}, 0.08, vocabulary).logProbs.empty());
}

TEST(SpotterTest, WindowScoreIsClamped) {
    auto s = spotter();
    auto m = frames({kBlank, 1, 2, kBlank});
    auto full = s.scoreKeywordInWindow(m, {1, 2}, -5, 40);
    // The first maximum: after the second token, before the trailing blank costs anything.
    EXPECT_NEAR(full.score, -0.01f, 1e-6);
    EXPECT_EQ(full.startFrame, 1);
    EXPECT_EQ(full.endFrame, 3);
    auto inner = s.scoreKeywordInWindow(m, {1, 2}, 1, 3);
    EXPECT_NEAR(inner.score, -0.01f, 1e-6);
    EXPECT_EQ(inner.startFrame, 1);
    EXPECT_EQ(inner.endFrame, 3);
    auto empty = s.scoreKeywordInWindow(m, {1, 2}, 3, 2);
    EXPECT_TRUE(std::isinf(empty.score) && empty.score < 0);
    EXPECT_EQ(empty.startFrame, 3);
    EXPECT_EQ(empty.endFrame, 3);
    EXPECT_TRUE(std::isinf(s.scoreKeywordInWindow(m, {1, 2, 1}, 2, 4).score)); // fewer rows than tokens
}

TEST(SpotterTest, RowNormalizationAndAveraging) {
    auto row = CtcKeywordSpotter::logSoftmax({1.0f, 2.0f, 3.0f}, 1.0f);
    double total = 0;
    for (float x : row) total += std::exp(double(x));
    EXPECT_NEAR(total, 1.0, 1e-6);
    EXPECT_NEAR(row[2] - row[1], 1.0f, 1e-6);
    EXPECT_NEAR(CtcKeywordSpotter::logSoftmax({1.0f, 2.0f}, 2.0f)[1] - CtcKeywordSpotter::logSoftmax({1.0f, 2.0f}, 2.0f)[0], 0.5f, 1e-6);
    EXPECT_TRUE(CtcKeywordSpotter::logSoftmax({}, 1.0f).empty());

    const float inf = std::numeric_limits<float>::infinity();
    auto avg = CtcKeywordSpotter::averageLogProbRows({-1.0f, -2.0f, -inf, 0.5f}, {-1.0f, -inf, -inf});
    ASSERT_EQ(avg.size(), 3u);
    EXPECT_FLOAT_EQ(avg[0], -1.0f);
    EXPECT_NEAR(avg[1], -2.0f - 0.6931472f, 1e-6);
    EXPECT_TRUE(std::isinf(avg[2]) && avg[2] < 0);
}

TEST(SpotterTest, ChunkPlan) {
    auto s = spotter();
    using Plan = std::vector<std::pair<int64_t, int64_t>>;
    EXPECT_EQ(s.chunkPlan(0), Plan{});
    EXPECT_EQ(s.chunkPlan(240000), (Plan{{0, 240000}}));
    EXPECT_EQ(s.chunkPlan(240001), (Plan{{0, 240000}, {208000, 240001}}));
    EXPECT_EQ(s.chunkPlan(500000), (Plan{{0, 240000}, {208000, 448000}, {416000, 500000}}));
}

} // namespace
