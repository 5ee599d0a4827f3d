#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "QuillmereApp/Pages/Kit/KitMetrics.hpp"

using namespace quillmere::kit;

TEST(KitTokens, TableHasEveryTokenOnceInDeclarationOrder) {
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < colorTokens().size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(colorTokens()[i].color), i);
        names.insert(colorTokens()[i].name);
    }
    EXPECT_EQ(names.size(), 32u);
    EXPECT_EQ(resolve(QMColor::surface, Appearance::light), 0xFFFFFFu);
    EXPECT_EQ(resolve(QMColor::surface, Appearance::dark), 0x22212Eu);
    EXPECT_EQ(resolve(QMColor::accent, Appearance::dark), resolve(QMColor::accent, Appearance::light));
    // The aliases other windows use are the same tokens.
    EXPECT_EQ(role::windowBackground, QMColor::canvas);
    EXPECT_EQ(role::cardSurface, QMColor::surface);
}

TEST(KitTokens, NeutralToneUsesSecondaryText) {
    EXPECT_EQ(toneForeground(QMTone::neutral), QMColor::textSecondary);
    EXPECT_EQ(toneFill(QMTone::danger), QMColor::dangerSoft);
}

TEST(KitKeycap, MetricsFollowTheFontSize) {
    struct Case { double f, side, top, bottom, lip, radius; bool elevated; };
    const Case cases[] = {
        {10, 7, 3.5, 5.5, 2, 6, false},
        {12, 8.4, 4.2, 6.2, 2, 7.2, false},
        {13, 9.1, 4.55, 7.55, 3, 7.8, false},
        {18, 12.6, 6.3, 11.3, 5, 10.8, true},
        {8, 5.6, 2.8, 4.8, 2, 6, false}, // the radius never drops below 6
    };
    for (const Case& c : cases) {
        const KeycapMetrics m = keycapMetrics(c.f);
        EXPECT_NEAR(m.sidePadding, c.side, 1e-9) << c.f;
        EXPECT_NEAR(m.topPadding, c.top, 1e-9) << c.f;
        EXPECT_NEAR(m.bottomPadding, c.bottom, 1e-9) << c.f;
        EXPECT_EQ(m.lip, c.lip) << c.f;
        EXPECT_NEAR(m.radius, c.radius, 1e-9) << c.f;
        EXPECT_EQ(m.elevated, c.elevated) << c.f;
    }
    EXPECT_EQ(keycapAccessibleName(""), "Shortcut ");
}

TEST(KitButtons, MetricsAndPressRules) {
    struct Case { QMButtonSize size; double rest, pressed, drop; };
    for (const Case& c : {Case{QMButtonSize::small, 27, 25, 2}, Case{QMButtonSize::regular, 31, 29, 2},
                          Case{QMButtonSize::large, 40, 37, 3}}) {
        const ButtonState rest = buttonState(QMButtonVariant::secondary, c.size, true, false);
        const ButtonState held = buttonState(QMButtonVariant::secondary, c.size, true, true);
        EXPECT_EQ(rest.height, c.rest);
        EXPECT_EQ(held.height, c.pressed);
        EXPECT_EQ(held.drop, c.drop);
        EXPECT_EQ(held.lip, 1);
        EXPECT_FALSE(held.elevated);
        EXPECT_TRUE(rest.elevated);
    }
    // A disabled button never counts as pressed.
    const ButtonState disabled = buttonState(QMButtonVariant::primary, QMButtonSize::regular, false, true);
    EXPECT_FALSE(disabled.pressed);
    EXPECT_EQ(disabled.lip, 3);
    EXPECT_EQ(disabled.drop, 0);
    EXPECT_EQ(disabled.opacity, 0.45);
    // Flat variants fade and do not move.
    for (QMButtonVariant v : {QMButtonVariant::plain, QMButtonVariant::quiet}) {
        const ButtonState held = buttonState(v, QMButtonSize::regular, true, true);
        EXPECT_EQ(held.drop, 0);
        EXPECT_EQ(held.lip, 0);
        EXPECT_EQ(held.opacity, 0.7);
    }
    EXPECT_EQ(buttonLabelColor(QMButtonVariant::destructive), QMColor::dangerForeground);
    EXPECT_EQ(segmentedControlHeight(QMButtonSize::regular), 37);
}

TEST(KitMeter, LitCountsAndColours) {
    EXPECT_EQ(levelMeter(0.25, 10).lit, 3);
    EXPECT_EQ(levelMeter(0.04, 10).lit, 0);
    const LevelMeterModel four = levelMeter(1, 4);
    EXPECT_EQ(four.looks, (std::vector<SegmentLook>{SegmentLook::accent, SegmentLook::accent, SegmentLook::accent,
                                                    SegmentLook::danger}));
    const LevelMeterModel ten = levelMeter(1, 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ten.looks[i], i >= 8 ? SegmentLook::danger : SegmentLook::accent) << i;
    const LevelMeterModel empty = levelMeter(0.5, 0);
    EXPECT_TRUE(empty.looks.empty());
    EXPECT_EQ(empty.accessibleName, "Input level");
    // A negative count draws an empty row; a NaN level draws as 0 and reads 0 percent.
    EXPECT_TRUE(levelMeter(0.5, -3).looks.empty());
    const LevelMeterModel nan = levelMeter(std::numeric_limits<double>::quiet_NaN(), 4);
    EXPECT_EQ(nan.lit, 0);
    EXPECT_EQ(nan.accessibleValue, "0 percent");
    EXPECT_EQ(levelMeter(std::numeric_limits<double>::infinity(), 4).lit, 4);
}

TEST(KitMeter, PercentTexts) {
    struct Case { double v; const char* text; };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : {Case{-0.2, "-20 percent"}, Case{1.5, "150 percent"}, Case{0.125, "13 percent"},
                          Case{-0.005, "-1 percent"}, Case{inf, "100 percent"}, Case{-inf, "0 percent"},
                          Case{std::numeric_limits<double>::quiet_NaN(), "0 percent"}, Case{1e300, "1000000000000000 percent"}})
        EXPECT_EQ(percentText(c.v), c.text) << c.v;
    EXPECT_EQ(drawnFraction(-0.2), 0);
    EXPECT_EQ(drawnFraction(1.5), 1);
}

TEST(KitSlider, SnapsToStepsFromTheLowerBound) {
    struct Case { double value, lower, upper, step, expected; };
    for (const Case& c : {Case{0.74, 0.3, 2, 0.25, 0.8}, Case{0.3, 0.3, 2, 0.25, 0.3}, Case{1.99, 0.3, 2, 0.25, 1.8},
                          Case{5, 0, 10, 3, 6}, Case{-4, 0, 10, 3, 0}, Case{42, 0, 10, 3, 9}, Case{7.3, 0, 10, 0, 7.3}})
        EXPECT_NEAR(snapSliderValue(c.value, c.lower, c.upper, c.step), c.expected, 1e-9) << c.value;
}

TEST(KitSettings, ButtonMappingAndEditorBox) {
    EXPECT_EQ(kitVariant(SettingsButtonVariant::defaultVariant), QMButtonVariant::secondary);
    EXPECT_EQ(kitVariant(SettingsButtonVariant::ghost), QMButtonVariant::plain);
    EXPECT_EQ(kitVariant(SettingsButtonVariant::primary), QMButtonVariant::primary);
    EXPECT_EQ(kitVariant(SettingsButtonVariant::destructive), QMButtonVariant::destructive);
    EXPECT_EQ(kitSize(SettingsButtonSize::small), QMButtonSize::small);
    EXPECT_EQ(kitSize(SettingsButtonSize::normal), QMButtonSize::regular);
    EXPECT_EQ(kitSize(SettingsButtonSize::big), QMButtonSize::large);

    const EditorBoxHeights box = editorBoxHeights(80, 200);
    EXPECT_EQ(box.boxMin, 80);
    EXPECT_EQ(box.boxMax, 216);
    // A maximum below the minimum is raised to it instead of making an impossible frame.
    const EditorBoxHeights raised = editorBoxHeights(80, 20);
    EXPECT_EQ(raised.editorMax, 64);
    EXPECT_EQ(raised.boxMax, 80);
}

TEST(KitPage, ColumnIsCentredOrFillsTheMargins) {
    EXPECT_EQ(pageColumn(1000, 820).x, 90);
    EXPECT_EQ(pageColumn(1000, 820).width, 820);
    EXPECT_EQ(pageColumn(700, 820).x, 28);
    EXPECT_EQ(pageColumn(700, 820).width, 644);
    EXPECT_EQ(cardChevronLabel("Audio", true), "Collapse Audio");
    EXPECT_EQ(cardChevronLabel("Audio", false), "Expand Audio");
}
