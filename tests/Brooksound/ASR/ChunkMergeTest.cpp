#include <gtest/gtest.h>
#include "Brooksound/ASR/ChunkProcessor.hpp"

using namespace brooksound;

namespace {

const Vocabulary kVocab{{1, "\u2581the"}, {2, "\u2581cat"}, {3, "\u2581sat"}, {4, "\u2581on"}, {5, "s"},
                        {6, "\u2581The"}, {7, "."},       {8, "\u2581THE"}, {20, "\u2581x"}, {21, "\u2581y"},
                        {22, "\u2581z"},  {23, "\u2581w"}, {24, "\u2581v"}};

ChunkProcessor processor() {
    return ChunkProcessor(std::make_shared<ArrayAudioSampleSource>(std::vector<float>{}), 0, 2.0, 1280, 0);
}

std::vector<TokenTuple> toks(std::initializer_list<std::pair<int, int>> idFrame, float confidence = 0.9f) {
    std::vector<TokenTuple> out;
    for (auto [id, frame] : idFrame) out.push_back({id, frame, confidence, 1});
    return out;
}

std::vector<int> ids(const std::vector<TokenTuple>& t) {
    std::vector<int> out;
    for (const auto& x : t) out.push_back(x.token);
    return out;
}

} // namespace

TEST(ChunkMergeTest, BoundaryIdsAndCanonicalIds) {
    auto boundary = ChunkProcessor::boundaryTokenIds(kVocab);
    ASSERT_TRUE(boundary);
    EXPECT_TRUE(boundary->count(1) && boundary->count(7));
    EXPECT_FALSE(boundary->count(5));
    EXPECT_FALSE(ChunkProcessor::boundaryTokenIds({}));
    auto canonical = ChunkProcessor::caseFoldCanonicalIds(kVocab);
    ASSERT_TRUE(canonical);
    EXPECT_EQ(canonical->at(6), 1);
    EXPECT_EQ(canonical->at(8), 1);
    EXPECT_FALSE(canonical->count(2));
}

TEST(ChunkMergeTest, MergeTable) {
    auto p = processor();
    auto boundary = ChunkProcessor::boundaryTokenIds(kVocab);
    auto canonical = ChunkProcessor::caseFoldCanonicalIds(kVocab);
    struct Case {
        const char* name;
        std::vector<TokenTuple> left, right;
        std::vector<int> want;
        size_t leftCopies;  // how many leading tokens must be the left chunk's own (confidence 0.9)
    };
    std::vector<Case> cases{
        {"no overlap in time", toks({{1, 10}, {2, 12}}), toks({{3, 13}, {4, 15}}, 0.5f), {1, 2, 3, 4}, 2},
        {"run of three keeps the left copies", toks({{1, 100}, {2, 102}, {3, 104}}),
         toks({{1, 100}, {2, 102}, {3, 104}, {4, 106}}, 0.5f), {1, 2, 3, 4}, 3},
        {"continuation tail takes the right word", toks({{1, 100}, {2, 102}}),
         toks({{1, 100}, {2, 102}, {5, 103}, {4, 106}}, 0.5f), {1, 2, 5, 4}, 1},
        {"longer unmatched stretch between pairs wins", toks({{1, 100}, {20, 101}, {2, 103}, {23, 104}, {4, 106}}),
         toks({{1, 100}, {21, 101}, {22, 102}, {2, 103}, {24, 104}, {4, 106}}, 0.5f), {1, 21, 22, 2, 23, 4}, 1},
        {"case variants match through the canonical map", toks({{1, 100}, {2, 102}}),
         toks({{6, 100}, {2, 102}, {4, 104}}, 0.5f), {1, 2, 4}, 2},
        {"single overlapping token splits at the midpoint", toks({{1, 10}, {2, 100}}), toks({{4, 99}, {3, 101}}, 0.5f),
         {1, 3}, 1},
    };
    for (const auto& c : cases) {
        auto merged = p.mergeSeam(c.left, c.right, boundary, canonical);
        EXPECT_EQ(ids(merged), c.want) << c.name;
        for (size_t i = 0; i < c.leftCopies && i < merged.size(); ++i) EXPECT_EQ(merged[i].confidence, 0.9f) << c.name;
    }
    EXPECT_EQ(ids(p.mergeSeam({}, toks({{1, 1}}), boundary, canonical)), std::vector<int>{1});
    EXPECT_EQ(ids(p.mergeSeam(toks({{1, 1}}), {}, boundary, canonical)), std::vector<int>{1});
}

TEST(ChunkMergeTest, MonotonicTimestamps) {
    auto out = ChunkProcessor::enforceMonotonicTimestamps(toks({{1, 10}, {2, 12}, {3, 11}, {4, 15}}));
    std::vector<int> frames;
    for (const auto& t : out) frames.push_back(t.timestamp);
    EXPECT_EQ(frames, (std::vector<int>{10, 12, 12, 15}));
}

TEST(ChunkMergeTest, RepeatedWordsAtSeams) {
    auto p = processor();
    struct Case {
        const char* name;
        std::vector<TokenTuple> in;
        std::vector<int> want;
    };
    std::vector<Case> cases{
        {"capitalised repeat dropped", toks({{1, 100}, {6, 110}}), {1}},
        {"capitalised first dropped", toks({{6, 100}, {1, 110}}), {1}},
        {"equal words stay", toks({{1, 100}, {1, 110}}), {1, 1}},
        {"sentence end keeps both", toks({{1, 100}, {7, 101}, {6, 105}}), {1, 7, 6}},
        {"too far apart", toks({{1, 100}, {6, 130}}), {1, 6}},
        {"three variants keep the first", toks({{1, 100}, {6, 105}, {8, 110}}), {1}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(p.removeRepeatedWords(c.in, kVocab)), c.want) << c.name;
    EXPECT_EQ(ids(p.removeRepeatedWords(toks({{1, 100}, {6, 110}}), {})), (std::vector<int>{1, 6}));
}

TEST(ChunkMergeTest, LcsAlignment) {
    std::vector<ChunkProcessor::IndexedToken> left, right;
    for (int id : {1, 2, 3, 4}) left.push_back({int(left.size()), {id, 0, 1, 1}, 0, 0.08});
    for (int id : {2, 9, 4}) right.push_back({int(right.size()), {id, 0, 1, 1}, 0, 0.08});
    auto pairs = ChunkProcessor::lcsAlignTokens(left, right, [](const auto& a, const auto& b) {
        return a.token.token == b.token.token;
    });
    EXPECT_EQ(pairs, (std::vector<std::pair<int, int>>{{1, 0}, {3, 2}}));
}

namespace {
using Lists = std::vector<std::vector<TokenTuple>>;
Lists lists(int count, float confidence, int firstFrame = 100, int tokenBase = 1) {
    std::vector<TokenTuple> l;
    for (int i = 0; i < count; ++i) l.push_back({tokenBase + i, firstFrame + 10 * i, confidence, 1});
    return {l};
}
} // namespace

TEST(DualDecodeProbeTest, ArbitrationRules) {
    auto none = ChunkProcessor::arbitrate({}, {}, {}, 2.0);
    EXPECT_EQ(none.variant, 'A');
    EXPECT_EQ(none.logLine, "[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) B/A=1.0 C/A=1.0 "
                            "C-agree=1.0 -> A");
    struct Case { const char* name; Lists a, b, c; char want; };
    // C: 20 % more tokens, agreeing on the first ten (timestamps equal), confidence 0.02 below A.
    auto cMore = lists(10, 0.9f);
    cMore[0].push_back({50, 300, 0.78f, 1});
    cMore[0].push_back({51, 310, 0.78f, 1});
    for (auto& t : cMore[0]) t.confidence = 0.88f;
    auto cMoreLowAgree = cMore;
    for (int i = 0; i < 3; ++i) cMoreLowAgree[0][size_t(i)].timestamp += 13;  // beyond the 12-frame tolerance
    std::vector<Case> cases{
        {"identical plans stay with A", lists(10, 0.9f), lists(10, 0.9f), lists(10, 0.9f), 'A'},
        {"C with more tokens and agreement wins", lists(10, 0.9f), lists(8, 0.99f), cMore, 'C'},
        {"C with 70 % agreement does not", lists(10, 0.9f), lists(10, 0.9f), cMoreLowAgree, 'A'},
        {"B with too few tokens", lists(10, 0.9f), lists(5, 0.99f), lists(10, 0.9f), 'A'},
        {"B with fewer, more confident tokens", lists(20, 0.9f), lists(17, 0.95f), lists(20, 0.9f), 'B'},
        {"B within the margin", lists(20, 0.9f), lists(17, 0.9005f), lists(20, 0.9f), 'A'},
        {"no tokens in A", {}, lists(3, 0.9f), lists(3, 0.9f), 'A'},
    };
    for (const auto& c : cases) {
        auto out = ChunkProcessor::arbitrate(c.a, c.b, c.c, 2.0);
        EXPECT_EQ(out.variant, c.want) << c.name << ": " << out.logLine;
    }
    // A timestamp difference equal to the tolerance still agrees.
    auto shifted = lists(10, 0.9f);
    for (auto& t : shifted[0]) t.timestamp += 12;
    shifted[0].push_back({60, 400, 0.9f, 1});
    shifted[0].push_back({61, 410, 0.9f, 1});
    EXPECT_EQ(ChunkProcessor::arbitrate(lists(10, 0.9f), lists(10, 0.9f), shifted, 2.0).variant, 'C');
}
