#include <cmath>

#include <gtest/gtest.h>

#include "QuillmereApp/Indicator/IndicatorViewRules.hpp"
#include "QuillmereApp/Indicator/RecordingIndicatorPanelModel.hpp"

namespace quillmere {
namespace {

using Outcome = std::optional<RecordingPanelOutcome>;

TEST(VoiceBars, InactiveBarsRestAtTheMinimum) {
    VoiceBarsShape shape;
    for (int i = 0; i < 9; ++i)
        for (double phase : {0.0, 3.0, 7.0}) EXPECT_EQ(voiceBarHeight(shape, false, i, phase), 4);
}

TEST(VoiceBars, EnvelopeIsHighestInTheMiddle) {
    EXPECT_DOUBLE_EQ(voiceBarEnvelope(4, 9), 1.0);
    EXPECT_NEAR(voiceBarEnvelope(0, 9), 0.58, 1e-12);
    EXPECT_NEAR(voiceBarEnvelope(8, 9), 0.58, 1e-12);
    VoiceBarsShape shape;
    for (int phase = 0; phase < 12; ++phase)
        for (int i = 0; i < 9; ++i) {
            double h = voiceBarHeight(shape, true, i, phase);
            double e = voiceBarEnvelope(i, 9);
            // Every active bar stays at least 18 % of its envelope above the minimum, and within it.
            EXPECT_GE(h, 4 + e * 18 * 0.18 - 1e-9);
            EXPECT_LE(h, 4 + e * 18 + 1e-9);
        }
}

TEST(VoiceBars, PhaseWrapsAfterEleven) {
    EXPECT_EQ(nextVoiceBarPhase(11), 0);
    EXPECT_EQ(nextVoiceBarPhase(3), 4);
}

IndicatorScreen screen(double width, double inset, std::optional<double> left, std::optional<double> right) {
    IndicatorScreen s;
    s.frame = {0, 0, width, 900};
    s.availableFrame = s.frame;
    s.topInset = inset;
    s.auxiliaryTopLeftWidth = left;
    s.auxiliaryTopRightWidth = right;
    return s;
}

TEST(NotchGeometryRules, PanelWidthComesFromTheWidestNotch) {
    auto plain = screen(1440, 0, std::nullopt, std::nullopt);
    EXPECT_EQ(notchPanelWidth({plain}), 385);
    EXPECT_EQ(notchPanelWidth({}), 385);
    auto notched = screen(1512, 32, 640, 640);
    EXPECT_EQ(usableNotchWidth(notched), 236);
    EXPECT_EQ(notchPanelWidth({plain, notched}), 436);

    auto g = notchGeometry(notched, {plain, notched});
    EXPECT_EQ(g, (NotchGeometry{236, 32, 436, true}));
    EXPECT_EQ(notchGeometry(plain, {plain}), (NotchGeometry{0, 32, 385, false}));
}

TEST(NotchGeometryRules, InsetWithoutOneAuxiliaryAreaIsNotchedButHasNoWidth) {
    auto partial = screen(1512, 38, 640, std::nullopt);
    EXPECT_EQ(notchPanelWidth({partial}), 385);
    auto g = notchGeometry(partial, {partial});
    EXPECT_TRUE(g.hasNotch);
    EXPECT_EQ(g.notchWidth, 0);
    EXPECT_EQ(g.notchHeight, 38);
}

TEST(NotchShapeRules, ZeroRadiiTraceThePlainRectangle) {
    auto path = notchShapePath({10, 20, 100, 50}, 0, 0);
    EXPECT_EQ(path.startX, 10);
    EXPECT_EQ(path.startY, 20);
    std::vector<std::pair<double, double>> corners;
    for (const auto& segment : path.segments) {
        // Curves of zero radius collapse onto their end point.
        EXPECT_EQ(segment.controlX, segment.endX);
        EXPECT_EQ(segment.controlY, segment.endY);
        corners.emplace_back(segment.endX, segment.endY);
    }
    for (const auto& [x, y] : corners) {
        EXPECT_TRUE(x == 10 || x == 110) << x;
        EXPECT_TRUE(y == 20 || y == 70) << y;
    }
    EXPECT_EQ(corners.back(), (std::pair<double, double>{10, 20}));
}

TEST(NotchShapeRules, BodyIsInsetByTheTopRadius) {
    auto path = notchShapePath({0, 0, 200, 100}, 6, 20);
    ASSERT_EQ(path.segments.size(), 8u);
    EXPECT_EQ(path.segments[0].endX, 6);
    EXPECT_EQ(path.segments[0].endY, 6);
    EXPECT_EQ(path.segments[1].endY, 80);
    EXPECT_EQ(path.segments[2].endX, 26);
    EXPECT_EQ(path.segments[2].endY, 100);
    EXPECT_EQ(path.segments[6].endX, 200);
    EXPECT_EQ(path.segments[6].endY, 0);
}

TEST(ViewTexts, FormattedElapsedTime) {
    struct Case {
        double seconds;
        const char* text;
    };
    for (const auto& c : {Case{3725.9, "62:05"}, Case{4500, "75:00"}, Case{-3, "00:00"}, Case{0.99, "00:00"},
                          Case{59.5, "00:59"}, Case{NAN, "00:00"}, Case{INFINITY, "00:00"}})
        EXPECT_EQ(formattedElapsedTime(c.seconds), c.text) << c.seconds;
}

TEST(ViewTexts, TitlesAndTintsByOutcomeAndFlow) {
    struct Case {
        Outcome outcome;
        AppFlowState flow;
        const char* status;
        const char* mini;
        IndicatorTint tint;
    };
    const auto delivered = [](OutputMode m) { return Outcome(RecordingPanelOutcome::delivered(m)); };
    std::vector<Case> cases{
        {std::nullopt, AppFlowState::recording, "", "Listening", IndicatorTint::recordingTint},
        {std::nullopt, AppFlowState::transcribing, "Transcribing\u2026", "Transcribing\u2026", IndicatorTint::busyTint},
        {std::nullopt, AppFlowState::postProcessing, "Cleaning up\u2026", "Cleaning up\u2026", IndicatorTint::busyTint},
        {std::nullopt, AppFlowState::delivering, "Inserting\u2026", "Inserting\u2026", IndicatorTint::busyTint},
        {std::nullopt, AppFlowState::idle, "", "", IndicatorTint::secondaryText},
        {std::nullopt, AppFlowState::completed, "", "", IndicatorTint::successTint},
        {std::nullopt, AppFlowState::error, "", "", IndicatorTint::failureTint},
        {RecordingPanelOutcome::failed(""), AppFlowState::recording, "Transcription failed", "Transcription failed",
         IndicatorTint::failureTint},
        {delivered(OutputMode::insertAtCursorPreferred), AppFlowState::idle, "Inserted", "Inserted", IndicatorTint::successTint},
        {delivered(OutputMode::clipboardOnly), AppFlowState::error, "Copied to clipboard", "Copied to clipboard",
         IndicatorTint::successTint},
        {delivered(OutputMode::doNothing), AppFlowState::completed, "Done", "Done", IndicatorTint::successTint},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(statusTitle(c.outcome, c.flow), c.status);
        EXPECT_EQ(miniTitle(c.outcome, c.flow, false), c.mini);
        EXPECT_EQ(statusTint(c.outcome, c.flow), c.tint);
    }
    EXPECT_EQ(miniTitle(std::nullopt, AppFlowState::recording, true), "Listening \u00B7 locked");
    EXPECT_EQ(holdHintText(true), "Press shortcut to stop");
    EXPECT_EQ(holdHintText(false), "Release to insert");
    EXPECT_EQ(failureDetailText(""), "Details are in History.");
    EXPECT_EQ(failureDetailText("Network down"), "Network down");
}

TEST(ViewTexts, ProfileKeyCapKeepsTheFirstCharactersAfterTrimming) {
    EXPECT_EQ(profileKeyCapText("  Meeting notes for the team  "), "Meeting notes fo");
    EXPECT_EQ(profileKeyCapText("Fifteen chars. x"), "Fifteen chars. x");
    // A 16th character that is a space is kept.
    EXPECT_EQ(profileKeyCapText("abcdefghijklmno pq"), "abcdefghijklmno ");
    EXPECT_EQ(profileKeyCapText("Meeting notes for the team", 10), "Meeting no");
    EXPECT_EQ(profileKeyCapText("\u00C9t\u00E9 tr\u00E8s long profil", 4), "\u00C9t\u00E9 ");
}

TEST(PanelHeights, NotchAndMiniHeightsFollowTheirParts) {
    RecordingIndicatorPanelModel model;
    model.setGeometry({0, 32, 385, false});
    model.setFlow(AppFlowState::recording);
    EXPECT_EQ(notchPanelHeight(model, true), 124);
    EXPECT_EQ(notchPanelHeight(model, false), 80);
    model.setFlow(AppFlowState::transcribing);
    EXPECT_EQ(notchPanelHeight(model, false), 64);
    model.setUsesBackgroundAudio(true);
    EXPECT_EQ(notchPanelHeight(model, false), 88);
    EXPECT_EQ(miniPanelHeight(true, 4, false), 170);
    EXPECT_EQ(miniPanelHeight(true, 4, true), 194);
    EXPECT_EQ(miniPanelHeight(false, 4, false), 106);
    EXPECT_EQ(miniPanelHeight(false, 4, true), 130);
}

} // namespace
} // namespace quillmere
