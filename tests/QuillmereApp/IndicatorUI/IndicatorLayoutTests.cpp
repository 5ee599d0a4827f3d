#include <algorithm>

#include <gtest/gtest.h>

#include "QuillmereApp/Indicator/IndicatorViewRules.hpp"
#include "QuillmereApp/UI/Indicator/RecordingIndicatorView.hpp"
#include "QuillmereApp/UI/Kit/QMTheme.hpp"
#include "UISupport/ManualAnimationClock.hpp"
#include "UISupport/Screens.hpp"

namespace quillmere::ui {
namespace {

using quill::uitest::ManualAnimationClock;

struct AnimationsOn {
    AnimationsOn() { QMTheme::setAnimationsEnabled(true); }
    ~AnimationsOn() { QMTheme::setAnimationsEnabled(false); }
};

bool has(const RecordingIndicatorView& view, const std::string& text) {
    const auto& texts = view.drawn().texts;
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Recording with the live preview on and nothing heard yet: the layout's line limit is 1.
struct LiveLayout : ::testing::Test {
    RecordingIndicatorPanelModel model;
    RecordingIndicatorView view{model};
    void SetUp() override {
        model.setGeometry({0, 32, 385, false});
        model.setFlow(AppFlowState::recording);
        model.setIsRealtimePreviewEnabled(true);
    }
    void draw() { view.render(QSize(440, 230)); }
};

TEST_F(LiveLayout, LineLimitChangeFadesToTheNewLayoutWithAnEaseOut) {
    AnimationsOn on;
    ManualAnimationClock clock;
    int frames = 0;
    view.setAnimationFrameHandler([&] { ++frames; });
    draw();
    ASSERT_EQ(view.layout().statusLineLimit, 1);
    EXPECT_TRUE(has(view, "Listening..."));
    EXPECT_DOUBLE_EQ(view.layoutTransition(), 1);

    model.setRealtimePreviewCommittedText("hello there");
    draw();
    ASSERT_EQ(view.layout().statusLineLimit, 3);
    EXPECT_DOUBLE_EQ(view.layoutTransition(), 0);
    EXPECT_TRUE(has(view, "Listening..."));
    EXPECT_FALSE(has(view, "hello there")) << "the new layout is still fully transparent";

    clock.advanceMs(0);
    clock.advanceMs(90);
    const double half = view.layoutTransition();
    EXPECT_GT(half, 0.5) << "not easing out";
    EXPECT_LT(half, 1.0) << "jumped";
    draw();
    EXPECT_TRUE(has(view, "Listening...")) << "the old layout fades out over the new one";
    EXPECT_TRUE(has(view, "hello there"));
    EXPECT_GT(frames, 1) << "the host is not asked to redraw while it moves";

    clock.advanceMs(180);
    EXPECT_DOUBLE_EQ(view.layoutTransition(), 1);
    draw();
    EXPECT_FALSE(has(view, "Listening..."));
    EXPECT_TRUE(has(view, "hello there"));

    // New words under the same limit are not animated; only the limit is the key.
    model.setRealtimePreviewCommittedText("hello there again");
    draw();
    EXPECT_DOUBLE_EQ(view.layoutTransition(), 1);
    // Finalizing drops the limit to 2: animated again, in the mini style too.
    model.setStyle(RecordingOverlayStyle::mini);
    model.setRealtimePreviewPhase(RealtimePreviewPhase::finalizing);
    draw();
    ASSERT_EQ(view.layout().statusLineLimit, 2);
    EXPECT_DOUBLE_EQ(view.layoutTransition(), 0);
    clock.advanceMs(0);
    clock.advanceMs(200);
    EXPECT_DOUBLE_EQ(view.layoutTransition(), 1);
}

TEST_F(LiveLayout, WithAnimationsOffTheNewLayoutIsDrawnAtOnce) {
    for (auto style : {RecordingOverlayStyle::notch, RecordingOverlayStyle::mini}) {
        SCOPED_TRACE(static_cast<int>(style));
        model.setStyle(style);
        model.setRealtimePreviewCommittedText("");
        draw();
        model.setRealtimePreviewCommittedText("hello there");
        draw();
        EXPECT_DOUBLE_EQ(view.layoutTransition(), 1);
        EXPECT_TRUE(has(view, "hello there"));
        EXPECT_FALSE(has(view, "Listening..."));
    }
}

// The columns of `frame` (header rows only) holding anything brighter than the black panel.
std::pair<int, int> inkColumns(const QImage& image, const QRectF& frame) {
    int first = -1, last = -1;
    for (int x = static_cast<int>(frame.left()); x < static_cast<int>(frame.right()); ++x) {
        for (int y = static_cast<int>(frame.top()); y < static_cast<int>(frame.bottom()); ++y) {
            if (qGray(image.pixel(x, y)) > 60) {
                if (first < 0) first = x;
                last = x;
                break;
            }
        }
    }
    return {first, last};
}

struct NotchSlots : LiveLayout {
    void SetUp() override {
        LiveLayout::SetUp();
        model.setIsRealtimePreviewEnabled(false);
        model.setActiveProfileName("Al");
        model.setActiveProfileLanguage("en");
        model.setRecordingDuration(5);
    }
};

TEST_F(NotchSlots, SlotsTakeAtLeastTheirMinimumWidthsFromThePanelEdges) {
    struct Case {
        NotchUIContent content;
        bool exactlyMinimum; // the content is narrower than the minimum
    };
    const Case cases[] = {
        {NotchUIContent::status, true},       {NotchUIContent::timer, false},
        {NotchUIContent::waveform, false},    {NotchUIContent::profileName, true},
        {NotchUIContent::profileLanguage, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.content));
        model.setLeftContent(c.content);
        model.setRightContent(c.content);
        auto image = view.render(QSize(385, 100));
        const auto& drawn = view.drawn();
        ASSERT_TRUE(drawn.leadingSlot && drawn.trailingSlot && drawn.holdButton);
        const double minimum = notchSlotMinimumWidth(c.content);
        for (const auto& slot : {*drawn.leadingSlot, *drawn.trailingSlot}) {
            if (c.exactlyMinimum) {
                EXPECT_DOUBLE_EQ(slot.width(), minimum);
            } else {
                EXPECT_GE(slot.width(), minimum);
            }
        }
        EXPECT_DOUBLE_EQ(drawn.leadingSlot->left(), 14);
        EXPECT_DOUBLE_EQ(drawn.trailingSlot->right(), drawn.holdButton->left() - 8);
        if (!c.exactlyMinimum || c.content == NotchUIContent::status) continue;
        // A short label keeps to the panel edge of its wider slot.
        auto [leadFirst, leadLast] = inkColumns(image, *drawn.leadingSlot);
        ASSERT_GE(leadFirst, 0) << "nothing drawn in the leading slot";
        EXPECT_LT(leadLast, drawn.leadingSlot->center().x());
        auto [trailFirst, trailLast] = inkColumns(image, *drawn.trailingSlot);
        ASSERT_GE(trailFirst, 0) << "nothing drawn in the trailing slot";
        EXPECT_GT(trailFirst, drawn.trailingSlot->center().x());
    }
}

TEST_F(NotchSlots, SlotNeverReachesOverTheNotch) {
    // 240 of the 385 points are the housing: 58.5 left of it, 44.5 of them past the padding.
    model.setGeometry({240, 32, 385, true});
    model.setLeftContent(NotchUIContent::profileLanguage);
    view.render(QSize(385, 100));
    ASSERT_TRUE(view.drawn().leadingSlot);
    EXPECT_DOUBLE_EQ(view.drawn().leadingSlot->left(), 14);
    EXPECT_DOUBLE_EQ(view.drawn().leadingSlot->right(), (385 - 240) / 2.0);
}

} // namespace
} // namespace quillmere::ui
