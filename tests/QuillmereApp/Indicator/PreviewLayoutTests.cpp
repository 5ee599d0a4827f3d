#include <gtest/gtest.h>

#include "QuillmereApp/Indicator/PreviewLayout.hpp"
#include "QuillmereApp/Indicator/RecordingIndicatorPanelModel.hpp"

namespace quillmere {
namespace {

using Lines = std::vector<std::string>;

PreviewLayoutSignature recording(bool preview) {
    PreviewLayoutSignature s;
    s.flow = AppFlowState::recording;
    s.isRealtimePreviewEnabled = preview;
    s.activeProfileLanguage = "English";
    return s;
}

TEST(PreviewLayout, RecordingWithoutPreviewShowsTheListeningStatus) {
    auto out = computePreviewLayoutSnapshot(recording(false));
    EXPECT_FALSE(out.shouldShowRealtimePreviewLine);
    EXPECT_EQ(out.statusLine, "Listening. Keep talking ...");
    EXPECT_EQ(out.miniStatusLine, "Listening");
    EXPECT_EQ(out.statusLineLimit, 1);
}

TEST(PreviewLayout, StatusTextsFollowTheFlow) {
    struct Case {
        AppFlowState flow;
        const char* status;
        const char* mini;
    };
    for (const auto& c : {Case{AppFlowState::idle, "Ready.", "Ready"},
                          Case{AppFlowState::transcribing, "Transcribing...", "Transcribing"},
                          Case{AppFlowState::postProcessing, "Cleaning up transcript...", "Cleaning up"},
                          Case{AppFlowState::delivering, "Inserting text...", "Inserting"},
                          Case{AppFlowState::completed, "Done.", "Done"},
                          Case{AppFlowState::error, "Transcription failed.", "Failed"}}) {
        auto s = recording(true); // the preview shows only while recording
        s.flow = c.flow;
        s.realtimePreviewCommittedText = "some words";
        auto out = computePreviewLayoutSnapshot(s);
        EXPECT_FALSE(out.shouldShowRealtimePreviewLine);
        EXPECT_EQ(out.statusLine, c.status);
        EXPECT_EQ(out.miniStatusLine, c.mini);
        EXPECT_EQ(out.statusLineLimit, 1);
    }
}

TEST(PreviewLayout, PreviewWithoutTextIsOnePlaceholderLine) {
    auto out = computePreviewLayoutSnapshot(recording(true));
    EXPECT_TRUE(out.shouldShowRealtimePreviewLine);
    EXPECT_EQ(out.statusLine, "");
    EXPECT_EQ(out.miniStatusLine, "");
    EXPECT_EQ(out.statusLineLimit, 1);
    EXPECT_EQ(out.miniRealtimePreviewLines, Lines{"Listening..."});
    EXPECT_EQ(out.notchRealtimePreviewLines, Lines{"Listening..."});
}

TEST(PreviewLayout, NormalizationDropsLeadingNoiseAndCollapsesSpaces) {
    struct Case {
        const char* input;
        const char* expected;
    };
    for (const auto& c : {Case{"  ..hello   world", "hello world"}, Case{"\u2026, ok", "ok"},
                          Case{"a\u3000\u3000b", "a b"}, Case{"\u3000x", "x"}, Case{" . ", ""},
                          Case{"keep. this!", "keep. this!"}})
        EXPECT_EQ(normalizedPreviewText(c.input), c.expected) << c.input;
}

TEST(PreviewLayout, StatusLineLimitFollowsThePhase) {
    struct Case {
        RealtimePreviewPhase phase;
        int limit;
    };
    for (const auto& c : {Case{RealtimePreviewPhase::listening, 3}, Case{RealtimePreviewPhase::previewing, 3},
                          Case{RealtimePreviewPhase::finalizing, 2}, Case{RealtimePreviewPhase::legacyFallback, 2}}) {
        auto s = recording(true);
        s.realtimePreviewCommittedText = "hello there";
        s.realtimePreviewPhase = c.phase;
        EXPECT_EQ(computePreviewLayoutSnapshot(s).statusLineLimit, c.limit);
    }
}

TEST(PreviewLayout, JapaneseTextIsCutIntoCharactersWithoutSpaces) {
    auto s = recording(true);
    s.activeProfileLanguage = "Japanese";
    std::string committed;
    for (int i = 0; i < 100; ++i) committed += (i % 2 ? "\u3042" : "\u6F22");
    s.realtimePreviewCommittedText = committed;
    auto out = computePreviewLayoutSnapshot(s);
    ASSERT_EQ(out.miniRealtimePreviewLines.size(), 3u);
    // 100 characters in lines of 28: 28, 28, 28, 16; the last three are kept.
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(out.miniRealtimePreviewLines[i].size(), 28u * 3) << i;
    EXPECT_EQ(out.miniRealtimePreviewLines[2].size(), 16u * 3);
    for (const auto& line : out.miniRealtimePreviewLines) EXPECT_EQ(line.find(' '), std::string::npos);
}

TEST(PreviewLayout, ChunkTextWinsOverCommittedText) {
    auto s = recording(true);
    s.realtimePreviewCommittedText = "committed words";
    s.realtimePreviewChunkTexts = {" first chunk", "", "..second"};
    auto out = computePreviewLayoutSnapshot(s);
    EXPECT_EQ(out.miniRealtimePreviewLines, (Lines{"", "", "first chunk second"}));
}

TEST(PreviewLayout, CommittedAndUnstableAreJoinedBySpaceOnlyWithWordSpacing) {
    EXPECT_EQ(previewDisplayText("", "hello", "world", "ignored", std::string("en")), "hello world");
    EXPECT_EQ(previewDisplayText("", "\u65E5\u672C", "\u8A9E", "", std::string("ja")), "\u65E5\u672C\u8A9E");
    EXPECT_EQ(previewDisplayText("", "", "", "preview only", std::nullopt), "preview only");
}

TEST(PreviewLayout, MiniLineLimitIsClamped) {
    struct Case {
        std::int64_t configured;
        std::int64_t limit;
    };
    for (const auto& c : {Case{1, 2}, Case{5, 5}, Case{50, 10}, Case{-3, 2}}) {
        auto s = recording(true);
        s.miniRealtimeChunkLineLimit = c.configured;
        s.realtimePreviewCommittedText = "one";
        auto out = computePreviewLayoutSnapshot(s);
        EXPECT_EQ(out.miniRealtimePreviewLineLimit, c.limit);
        EXPECT_EQ(out.miniRealtimePreviewLines.size(), static_cast<size_t>(c.limit));
    }
}

TEST(PreviewLayout, WrappingPadsAtTheTopAndKeepsTheNewestLines) {
    EXPECT_EQ(wrapPreviewLines("a b c d e f g h i", 4, 7, std::string("en")),
              (Lines{"", "", "a b c d e f g", "h i"}));
    EXPECT_EQ(wrapPreviewLines("1 2 3 4 5 6 7", 2, 2, std::string("en")), (Lines{"5 6", "7"}));
    EXPECT_EQ(wrapPreviewLines("", 4, 7, std::nullopt), Lines{"Listening..."});
    EXPECT_EQ(wrapPreviewLines("   ", 4, 7, std::nullopt), Lines{"Listening..."});
    // Units per line below 1 become 1.
    EXPECT_EQ(wrapPreviewLines("x y", 2, 0, std::string("en")), (Lines{"x", "y"}));
}

TEST(PreviewLayout, CacheComputesOncePerChangeOfInputs) {
    RecordingIndicatorPanelModel model;
    model.setFlow(AppFlowState::recording);
    model.setIsRealtimePreviewEnabled(true);
    model.setRealtimePreviewCommittedText("hello world");
    PreviewLayoutCache cache;
    auto first = previewLayoutSnapshot(model, 7, cache);
    auto second = previewLayoutSnapshot(model, 7, cache);
    EXPECT_EQ(cache.computeCount, 1);
    EXPECT_EQ(first, second);
    model.setMiniRealtimeChunkLineLimit(5);
    EXPECT_EQ(previewLayoutSnapshot(model, 7, cache).miniRealtimePreviewLines.size(), 5u);
    EXPECT_EQ(cache.computeCount, 2);
}

} // namespace
} // namespace quillmere
