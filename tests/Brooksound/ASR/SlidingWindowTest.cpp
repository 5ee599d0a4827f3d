#include <gtest/gtest.h>
#include "Brooksound/ASR/AsrManager.hpp"
#include "Support/TempDir.hpp"
#include "TinyAsrFamily.hpp"

using namespace brooksound;
using TT = AsrManager::TimedToken;

namespace {
const std::string M = "\u2581";
std::vector<int64_t> frames(std::initializer_list<int64_t> v) { return v; }
} // namespace

TEST(WindowSeamTest, WordPieces) {
    EXPECT_TRUE(AsrManager::isWordStartPiece({M + "'", "s"}, 0));
    EXPECT_FALSE(AsrManager::isWordStartPiece({M + "."}, 0));
    std::vector<std::string> dont{M + "don", "'", "t", M + "go"};
    EXPECT_EQ(AsrManager::wordEndIndex(dont, 0), 3u);
    EXPECT_EQ(AsrManager::normalizedWordKey({dont.begin(), dont.begin() + 3}), "don't");
    EXPECT_EQ(AsrManager::normalizedWordKey({M + "Hello", ","}), "hello");
    EXPECT_TRUE(AsrManager::isPunctuationOnlyPiece(M + "."));
    EXPECT_FALSE(AsrManager::isPunctuationOnlyPiece(M));
    EXPECT_EQ(AsrManager::lastWordStartIndex({M + "hello", M + "wor"}), 1u);
    EXPECT_FALSE(AsrManager::lastWordStartIndex({M + "hel", "lo"}).has_value());
}

TEST(WindowSeamTest, OverlapAndDuplicateRunSearches) {
    auto prev = AsrManager::pairTokensWithFrames({10, 20, 30, 40}, std::vector<int>{100, 104, 108, 112});
    auto cur = AsrManager::pairTokensWithFrames({30, 40, 50}, std::vector<int>{109, 113, 118});
    auto overlap = AsrManager::findSuffixPrefixOverlap(prev, cur, 12, 25);
    ASSERT_TRUE(overlap);
    EXPECT_EQ(overlap->second, 2u);
    auto far = AsrManager::pairTokensWithFrames({30, 40, 50}, std::vector<int>{140, 144, 150});
    EXPECT_FALSE(AsrManager::findSuffixPrefixOverlap(prev, far, 12, 10));
    EXPECT_FALSE(AsrManager::findDuplicateSequence(prev, far, 15, 20, 10));
    // Unknown frames match any frame; a wrong-length frame list counts as unknown.
    EXPECT_EQ(AsrManager::pairTokensWithFrames({1, 2}, std::vector<int>{5})[0].timestamp, -1);
    auto p = AsrManager::pairTokensWithFrames({1, 2, 3, 4, 5}, std::nullopt);
    auto c = AsrManager::pairTokensWithFrames({9, 3, 4, 8}, std::nullopt);
    auto run = AsrManager::findDuplicateSequence(p, c, 15, 20, 10);
    ASSERT_TRUE(run);
    EXPECT_EQ(*run, std::make_tuple(size_t(2), size_t(1), size_t(2)));
    EXPECT_FALSE(AsrManager::findDuplicateSequence(p, c, 15, 1, 10));  // start 1 is beyond the search
}

TEST(WindowSeamTest, SeamReconciliation) {
    // The window decodes the cut-off last word whole: the previous fragment goes.
    auto cut = AsrManager::reconcileWindowSeam({1, 2, 3}, frames({100, 110, 120}), 2, {4, 5}, frames({121, 130}),
                                               {M + "sat", M + "on"}, {M + "the", M + "cat", M + "sa"}, {}, {});
    EXPECT_EQ(cut, (std::pair<size_t, size_t>{1, 0}));
    // The same word again at the anchor: the window's copy goes.
    auto same = AsrManager::reconcileWindowSeam({1, 2}, frames({100, 110}), 1, {2, 3}, frames({112, 130}),
                                                {M + "cat", M + "sat"}, {M + "the", M + "cat"}, {}, {});
    EXPECT_EQ(same, (std::pair<size_t, size_t>{0, 1}));
    // A window that adds nothing beyond the margin never drops previous tokens.
    auto shortWindow = AsrManager::reconcileWindowSeam({1, 2, 3}, frames({100, 110, 120}), 2, {4}, frames({121}),
                                                       {M + "sat"}, {M + "the", M + "cat", M + "sa"}, {}, {});
    EXPECT_EQ(shortWindow.first, 0u);
}

TEST(SlidingWindowTest, RestartsBeforeThePreviousLastWordAndDropsItsRepeat) {
    quill::testing::TempDir dir("asr-sliding-");
    asrtest::TinyFamilyOptions o;
    o.version = AsrModelVersion::v2;
    o.tokenIds = {10, 11, 12, 13};
    o.pieces = {M + "hel", "lo", M + "world", M + "again"};
    asrtest::writeTinyFamily(dir / "m", o);
    AsrManager manager(ASRConfig::defaultConfig(), asrtest::loadTinyFamily(dir / "m", o));
    auto audio = asrtest::ToneClip().silence(6400).tone(0, 6400).tone(1, 6400).silence(6400).tone(2, 12800).silence(12800)
                     .tone(3, 12800).silence(25600);
    TdtDecoderState state(2);
    std::vector<float> first(audio.samples.begin(), audio.samples.begin() + 51200);
    auto w1 = asrtest::await(manager.transcribeSlidingWindow(first, state, {}, std::nullopt, 0, false));
    EXPECT_EQ(w1.tokens, (std::vector<int>{10, 11, 12}));
    EXPECT_EQ(w1.timestamps, (std::vector<int>{5, 10, 20}));
    EXPECT_EQ(w1.droppedPreviousTokenCount, 0);

    // The second window starts at frame 10 and holds ▁world again, then ▁again.
    std::vector<float> second(audio.samples.begin() + 12800, audio.samples.end());
    auto w2 = asrtest::await(manager.transcribeSlidingWindow(second, state, w1.tokens, w1.timestamps, 10, true));
    EXPECT_EQ(w2.tokens, std::vector<int>{13});
    EXPECT_EQ(w2.timestamps, std::vector<int>{30});
    EXPECT_EQ(w2.droppedPreviousTokenCount, 0);
    // The restart gave the decoder a fresh state that then saw ▁again last.
    EXPECT_EQ(state.lastToken, 13);
}
