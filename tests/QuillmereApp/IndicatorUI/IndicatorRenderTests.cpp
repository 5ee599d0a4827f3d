#include <algorithm>

#include <QPainter>
#include <gtest/gtest.h>

#include "QuillmereApp/Indicator/IndicatorViewRules.hpp"
#include "QuillmereApp/UI/Indicator/RecordingIndicatorView.hpp"
#include "QuillmereApp/UI/Kit/QMTheme.hpp"
#include "UISupport/Screens.hpp"

namespace quillmere::ui {
namespace {

using namespace quill::uitest;
namespace palette = overlay_palette;

bool has(const RecordingIndicatorView& view, const std::string& text) {
    const auto& texts = view.drawn().texts;
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The panel is transparent around the overlay; the saved pictures show it over the kit's window colour.
void save(const QImage& image, const std::string& name) {
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        theme(appearance);
        QImage shown(image.size(), QImage::Format_ARGB32_Premultiplied);
        shown.fill(qmColor(kit::role::windowBackground));
        QPainter p(&shown);
        p.drawImage(0, 0, image);
        p.end();
        grab(shown, name);
    }
}

int alphaAt(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)); }
QColor colorAt(const QImage& image, QPointF point) { return image.pixelColor(point.toPoint()); }

// The view over its model, rendered on transparency larger than the overlay.
struct ViewTest : ::testing::Test {
    RecordingIndicatorPanelModel model;
    RecordingIndicatorView view{model};
    QImage render(const std::string& name, QSize size) {
        auto image = view.render(size);
        save(image, name);
        return image;
    }
};

struct MiniTest : ViewTest {
    void SetUp() override {
        model.setStyle(RecordingOverlayStyle::mini);
        model.setFlow(AppFlowState::recording);
        model.setActiveProfileName("Meeting notes for the whole team");
        model.setActiveProfileLanguage("English");
        model.setRecordingDuration(65);
    }
    QImage render(const std::string& name) { return ViewTest::render(name, QSize(440, 230)); }
};

TEST_F(MiniTest, RecordingWithoutPreviewIsTheSmallKeyCard) {
    auto image = render("mini-recording");
    EXPECT_EQ(view.drawn().overlay, QRectF(0, 0, 300, 106));
    // Face, the darker 4-point side at the bottom, the light line along the top edge only.
    EXPECT_TRUE(near(image.pixelColor(8, 60), rgb(palette::keySurface), 2)) << describe(image.pixelColor(8, 60));
    EXPECT_TRUE(near(image.pixelColor(150, 104), rgb(palette::keyBase), 1)) << describe(image.pixelColor(150, 104));
    EXPECT_TRUE(near(image.pixelColor(150, 0), rgb(palette::keyEdgeHighlight), 2)) << describe(image.pixelColor(150, 0));
    EXPECT_FALSE(near(image.pixelColor(1, 60), rgb(palette::keyEdgeHighlight), 8));
    EXPECT_EQ(alphaAt(image, 305, 50), 0);
    EXPECT_EQ(alphaAt(image, 150, 108), 0);
    ASSERT_TRUE(view.drawn().statusDot);
    EXPECT_TRUE(near(colorAt(image, view.drawn().statusDot->center()), rgb(palette::recordingTint), 1));
    EXPECT_TRUE(has(view, "Listening"));
    EXPECT_TRUE(has(view, "01:05"));
    EXPECT_TRUE(has(view, "Release to insert"));
    EXPECT_TRUE(has(view, "Meeting notes fo"));
    EXPECT_TRUE(has(view, "lock"));
    EXPECT_FALSE(view.drawn().caret);
    EXPECT_FALSE(view.drawn().footer);
}

TEST_F(MiniTest, PreviewLinesEndWithTheCaret) {
    model.setIsRealtimePreviewEnabled(true);
    model.setMiniRealtimeChunkLineLimit(4);
    model.setRealtimePreviewCommittedText("one two three");
    auto image = render("mini-preview-1-line");
    EXPECT_EQ(view.drawn().overlay, QRectF(0, 0, 420, 170));
    EXPECT_TRUE(has(view, "one two three"));
    ASSERT_TRUE(view.drawn().caret);
    EXPECT_EQ(view.drawn().caret->width(), 2);
    EXPECT_TRUE(near(colorAt(image, view.drawn().caret->center()), rgb(palette::accent), 2));

    model.setRealtimePreviewCommittedText("this is the first line of text and here comes the second one and third words");
    render("mini-preview-3-lines");
    EXPECT_TRUE(has(view, "this is the first line of text"));
    EXPECT_TRUE(has(view, "third words"));
    model.setUsesBackgroundAudio(true);
    image = render("mini-preview-footer");
    EXPECT_EQ(view.drawn().overlay, QRectF(0, 0, 420, 194));
    ASSERT_TRUE(view.drawn().footer);
    EXPECT_TRUE(has(view, "Background Audio on \u00B7 mic not used"));
}

TEST_F(MiniTest, HoldModeShowsTheAccentKeyWithTheDarkLabel) {
    model.setIsHotkeyHoldModeEnabled(true);
    auto image = render("mini-hold");
    EXPECT_TRUE(has(view, "Listening \u00B7 locked"));
    EXPECT_TRUE(has(view, "Press shortcut to stop"));
    EXPECT_TRUE(has(view, "locked"));
    ASSERT_TRUE(view.drawn().holdButton);
    auto key = view.drawn().holdButton->toRect();
    EXPECT_GT(fractionOf(image, key, rgb(palette::accent), 2), 0.4);
    EXPECT_GT(fractionOf(image, key, rgb(palette::lockedLabel), 12), 0.01); // the label's strokes
    int taps = 0;
    model.setOnHoldButtonTap([&] { ++taps; });
    EXPECT_TRUE(view.click(view.drawn().holdButton->center()));
    EXPECT_FALSE(view.click(QPointF(5, 5)));
    EXPECT_EQ(taps, 1);
}

TEST_F(MiniTest, WorkingAndOutcomeStates) {
    model.setFlow(AppFlowState::transcribing);
    render("mini-transcribing");
    EXPECT_TRUE(has(view, "Transcribing\u2026"));
    EXPECT_FALSE(view.drawn().holdButton);
    EXPECT_FALSE(has(view, "Release to insert"));

    struct Case {
        OutputMode mode;
        const char* title;
        const char* name;
    };
    for (const auto& c : {Case{OutputMode::insertAtCursorPreferred, "Inserted", "mini-delivered-insert"},
                          Case{OutputMode::clipboardOnly, "Copied to clipboard", "mini-delivered-clipboard"},
                          Case{OutputMode::doNothing, "Done", "mini-delivered-nothing"}}) {
        model.setOutcome(RecordingPanelOutcome::delivered(c.mode));
        render(c.name);
        EXPECT_TRUE(has(view, c.title)) << c.title;
        EXPECT_EQ(view.drawn().overlay, QRectF(0, 0, 300, 106));
    }
    model.setFlow(AppFlowState::error);
    model.setOutcome(RecordingPanelOutcome::failed(""));
    render("mini-failed");
    EXPECT_TRUE(has(view, "Transcription failed"));
    EXPECT_TRUE(has(view, "Details are in History."));
}

TEST_F(MiniTest, AnimationsEaseTheDotTurnTheSpinnerAndStepTheBars) {
    view.setAnimated(true);
    EXPECT_DOUBLE_EQ(view.dotScale(), 0.92);
    model.setIsVoiceDetected(true);
    EXPECT_TRUE(view.tick(0.09));
    EXPECT_NEAR(view.dotScale(), 1.0, 1e-9);
    view.tick(0.09);
    EXPECT_NEAR(view.dotScale(), 1.08, 1e-9);
    EXPECT_FALSE(view.tick(0.01)); // nothing else moves while recording with silent bars

    model.setIsLevelAnimationActive(true);
    view.tick(0.5);
    EXPECT_NEAR(view.voiceBarPhase(), 1, 1e-9);
    view.tick(5.75);
    EXPECT_NEAR(view.voiceBarPhase(), 0.5, 1e-9); // 12.5 steps wrap to 0.5
    model.setIsLevelAnimationActive(false);
    view.tick(0.2);
    EXPECT_EQ(view.voiceBarPhase(), 0);

    model.setFlow(AppFlowState::transcribing);
    EXPECT_TRUE(view.tick(0.1)); // the spinner turns while the session works
    model.setOutcome(RecordingPanelOutcome::delivered(OutputMode::doNothing));
    model.setIsVoiceDetected(false);
    view.tick(1);
    EXPECT_FALSE(view.tick(0.01));

    // With animations off the view draws the resting values.
    view.setAnimated(false);
    model.setIsVoiceDetected(true);
    EXPECT_DOUBLE_EQ(view.dotScale(), 1.08);
    EXPECT_EQ(view.voiceBarPhase(), 0);
}

struct NotchTest : ViewTest {
    void SetUp() override {
        model.setGeometry({0, 32, 385, false});
        model.setFlow(AppFlowState::recording);
        model.setActiveProfileName("Default");
        model.setActiveProfileLanguage("English");
    }
    QImage render(const std::string& name) { return ViewTest::render(name, QSize(385, 160)); }
};

TEST_F(NotchTest, BlackPanelInsideTheNotchShapeAndTransparentAround) {
    auto image = render("notch-recording");
    EXPECT_EQ(view.drawn().overlay, QRectF(0, 0, 385, 80));
    auto black = image.pixelColor(8, 40);
    EXPECT_EQ(black.alpha(), 255);
    EXPECT_TRUE(near(black, QColor(0, 0, 0), 0)) << describe(black);
    EXPECT_EQ(alphaAt(image, 2, 40), 0);
    EXPECT_EQ(alphaAt(image, 200, 90), 0);
    EXPECT_TRUE(has(view, "Listening. Keep talking ..."));
    EXPECT_TRUE(has(view, "Release to insert"));
    ASSERT_TRUE(view.drawn().holdButton);
}

TEST_F(NotchTest, PreviewRowsAndStates) {
    model.setIsRealtimePreviewEnabled(true);
    model.setRealtimePreviewCommittedText("hello there");
    render("notch-preview-1-line");
    EXPECT_EQ(view.drawn().overlay.height(), 124);
    EXPECT_TRUE(has(view, "hello there"));
    EXPECT_TRUE(view.drawn().caret);
    model.setRealtimePreviewCommittedText("one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen");
    render("notch-preview-3-lines");
    model.setIsHotkeyHoldModeEnabled(true);
    render("notch-hold");
    EXPECT_TRUE(has(view, "locked"));

    model.setIsRealtimePreviewEnabled(false);
    model.setIsHotkeyHoldModeEnabled(false);
    model.setFlow(AppFlowState::transcribing);
    render("notch-transcribing");
    EXPECT_EQ(view.drawn().overlay.height(), 64);
    EXPECT_TRUE(has(view, "Transcribing\u2026"));
    EXPECT_FALSE(view.drawn().holdButton);

    for (auto mode : {OutputMode::insertAtCursorPreferred, OutputMode::clipboardOnly, OutputMode::doNothing}) {
        model.setOutcome(RecordingPanelOutcome::delivered(mode));
        render(std::string("notch-delivered-") + std::to_string(static_cast<int>(mode)));
        EXPECT_TRUE(has(view, statusTitle(model.outcome(), model.flow())));
    }
    model.setOutcome(RecordingPanelOutcome::failed(""));
    model.setUsesBackgroundAudio(true);
    render("notch-failed-footer");
    EXPECT_TRUE(has(view, "Details are in History."));
    EXPECT_TRUE(view.drawn().footer);
    EXPECT_EQ(view.drawn().overlay.height(), 88);
}

} // namespace
} // namespace quillmere::ui
