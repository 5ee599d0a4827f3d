#include <gtest/gtest.h>

#include "QuillmereApp/Pages/Settings/RecordingPanelPreviewModel.hpp"

namespace quillmere {
namespace {
using namespace panel_preview;

TEST(RecordingPanelPreview, LevelBarsForTheDemonstrationLevels) {
    auto on = levelBars(0.74);
    EXPECT_NEAR(on[0].height, 7.1968, 1e-9);
    EXPECT_NEAR(on[0].opacity, 0.857, 1e-9);
    EXPECT_NEAR(on[4].height, 17.32, 1e-9);
    for (int i = 5; i < 10; ++i) EXPECT_DOUBLE_EQ(on[i].opacity, 1.0) << i;

    auto off = levelBars(0.18);
    EXPECT_NEAR(off[4].height, 7.24, 1e-9);
    EXPECT_NEAR(off[0].opacity, 0.582, 1e-9);
    EXPECT_NEAR(off[1].opacity, 0.582, 1e-9);
    EXPECT_NEAR(off[9].opacity, 0.846, 1e-9);

    auto silent = levelBars(0);
    for (const auto& bar : silent) EXPECT_DOUBLE_EQ(bar.height, 4);
    for (int i = 0; i <= 4; ++i) EXPECT_NEAR(silent[i].opacity, 0.582, 1e-9) << i;
    EXPECT_NEAR(silent[9].opacity, 0.747, 1e-9);
    EXPECT_DOUBLE_EQ(levelBars(-1)[4].height, 4);
    EXPECT_DOUBLE_EQ(levelBars(3)[4].height, 22);
}

TEST(RecordingPanelPreview, TimerAndProfileName) {
    EXPECT_EQ(elapsedText(enabledElapsedSeconds), "01:30");
    EXPECT_EQ(elapsedText(0), "00:00");
    EXPECT_EQ(elapsedText(-5), "00:00");
    EXPECT_EQ(trimmedProfileName("  Quarterly reviews \n"), "Quarterly ");
    EXPECT_EQ(trimmedProfileName(" Writing "), "Writing");
    EXPECT_EQ(trimmedProfileName("Caf\u00e9 \u00e9t\u00e9 notes"), "Caf\u00e9 \u00e9t\u00e9 n");
}

TEST(RecordingPanelPreview, PlacementSummaryFollowsStyle) {
    using S = RecordingOverlayStyle;
    using D = NotchUIDisplay;
    using P = RecordingOverlayPlacement;
    using F = RecordingOverlayFixedPosition;
    struct Case {
        S style;
        D display;
        P placement;
        F fixed;
        std::string text;
    };
    std::vector<Case> cases{
        {S::notch, D::activeScreen, P::fixed, F::center, "Follows the active screen"},
        {S::notch, D::primaryScreen, P::fixed, F::center, "Pinned to the primary display"},
        {S::notch, D::builtInDisplay, P::notch, F::center, "Built-in display target"},
        {S::mini, D::activeScreen, P::notch, F::center, "Uses the notch position"},
        {S::mini, D::activeScreen, P::nearTextCursor, F::center, "Follows the text cursor"},
        {S::mini, D::activeScreen, P::fixed, F::bottomCenter, "Bottom Center"},
        {S::mini, D::primaryScreen, P::fixed, F::topRight, "Top Right"},
    };
    for (const auto& c : cases) EXPECT_EQ(placementSummary(c.style, c.display, c.placement, c.fixed), c.text);
}

TEST(RecordingPanelPreview, MiniLinesAndFrame) {
    for (int limit : {0, 1, 2}) {
        EXPECT_EQ(miniSampleLines(limit),
                  (std::vector<std::string>{"Second chunk starts a new line.", "Newest chunk stays visible."}))
            << limit;
    }
    for (int limit : {3, 10, 40}) EXPECT_EQ(miniSampleLines(limit).size(), 3u);
    EXPECT_EQ(miniFrame(true, false), (Size{448, 154}));
    EXPECT_EQ(miniFrame(true, true), (Size{448, 178}));
    EXPECT_EQ(miniFrame(false, false), (Size{246, 110}));
}

} // namespace
} // namespace quillmere
