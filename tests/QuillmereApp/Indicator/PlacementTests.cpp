#include "ControllerTestSupport.hpp"

namespace quillmere {
namespace {

using namespace indicator_test;
using Placement = RecordingOverlayPlacement;
using Fixed = RecordingOverlayFixedPosition;

TEST_F(ControllerTest, NotchPanelHangsCentredFromTheTopEdge) {
    attach();
    recording();
    EXPECT_EQ(panel->shownFrame, (IndicatorRect{527.5, 0, 385, 120}));
    EXPECT_EQ(model().geometry(), (NotchGeometry{0, 32, 385, false}));
    change([](PanelSnapshot& s) { s.isRealtimePreviewEnabled = true; });
    EXPECT_EQ(panel->shownFrame, (IndicatorRect{527.5, 0, 385, 132}));
    change([](PanelSnapshot& s) { s.flow = AppFlowState::transcribing; });
    EXPECT_EQ(panel->shownFrame.height, 120);
    change([](PanelSnapshot& s) { s.usesBackgroundAudio = true; });
    EXPECT_EQ(panel->shownFrame.height, 144);
    recording(true);
    EXPECT_EQ(panel->shownFrame.height, 156);
}

TEST_F(ControllerTest, NotchPanelIsNotShownAgainWhenItsFrameIsUnchanged) {
    attach();
    recording();
    int shows = panel->shows;
    change([](PanelSnapshot& s) { s.realtimePreviewText = "words"; }); // preview off: same frame
    EXPECT_EQ(panel->shows, shows);
}

TEST(PlacementFrames, NearTheCaretPrefersTheSideAwayFromTheScreenEdge) {
    auto screen = makeScreen("HDMI-1", {0, 0, 1440, 900}, IndicatorRect{0, 0, 1440, 875});
    using C = RecordingIndicatorPanelController;
    // Lower half: the panel's bottom 16 px above the caret's top.
    EXPECT_EQ(C::cursorAnchoredFrame(screen, {700, 700, 2, 17}, 300, 106), (IndicatorRect{551, 578, 300, 106}));
    // Upper half: the panel's top 16 px below the caret's bottom.
    EXPECT_EQ(C::cursorAnchoredFrame(screen, {700, 100, 2, 17}, 300, 106), (IndicatorRect{551, 133, 300, 106}));
    // A caret 5 px from the left edge: the panel keeps the 18 px margin.
    EXPECT_EQ(C::cursorAnchoredFrame(screen, {5, 700, 1, 17}, 300, 106).x, 18);

    auto small = makeScreen("HDMI-2", {0, 0, 800, 600});
    // Upper half, but below lacks room: the other side, then clamped to the top margin.
    EXPECT_EQ(C::cursorAnchoredFrame(small, {300, 250, 2, 17}, 420, 290).y, 283);
    EXPECT_EQ(C::cursorAnchoredFrame(small, {300, 270, 2, 17}, 420, 290).y, 18);
    // Lower half without room above: below, clamped to the bottom margin.
    EXPECT_EQ(C::cursorAnchoredFrame(small, {300, 320, 2, 17}, 420, 290).y, 292);
    // Too small for both bounds: the right and top bounds win.
    auto tiny = makeScreen("HDMI-3", {0, 0, 200, 100});
    EXPECT_EQ(C::cursorAnchoredFrame(tiny, {10, 80, 2, 10}, 300, 106), (IndicatorRect{-118, 18, 300, 106}));
}

TEST(PlacementFrames, FixedPositions) {
    auto screen = makeScreen("HDMI-1", {0, 0, 1440, 900}, IndicatorRect{0, 0, 1440, 875});
    using C = RecordingIndicatorPanelController;
    struct Case {
        Fixed position;
        double x, y;
    };
    for (const auto& c : {Case{Fixed::center, 570, 384.5}, Case{Fixed::topRight, 1122, 18},
                          Case{Fixed::bottomRight, 1122, 751}, Case{Fixed::bottomCenter, 570, 751}}) {
        auto frame = C::fixedPositionFrame(screen, c.position, 300, 106);
        EXPECT_EQ(frame.x, c.x);
        EXPECT_EQ(frame.y, c.y);
    }
}

TEST_F(ControllerTest, MiniPanelFollowsTheCaretWithTheSizeOfItsPreview) {
    useMini(Placement::nearTextCursor);
    caret->answer = IndicatorRect{700, 700, 2, 17};
    attach();
    recording();
    EXPECT_EQ(panel->shownFrame, (IndicatorRect{551, 578, 300, 106}));
    EXPECT_EQ(model().placement(), Placement::nearTextCursor);
    struct Case {
        std::int64_t limit;
        double height;
    };
    for (const auto& c : {Case{1, 130}, Case{5, 190}, Case{12, 290}}) {
        change([&](PanelSnapshot& s) {
            s.isRealtimePreviewEnabled = true;
            s.notchUI.miniRealtimeChunkLineLimit = c.limit;
        });
        EXPECT_EQ(panel->shownFrame.width, 420);
        EXPECT_EQ(panel->shownFrame.height, c.height);
        EXPECT_EQ(panel->shownFrame.bottom(), 700 - 16);
    }
    // The caret moves: the next poll follows it.
    caret->answer = IndicatorRect{900, 700, 2, 17};
    advance(0.35);
    EXPECT_EQ(panel->shownFrame.midX(), 901);
}

TEST_F(ControllerTest, MiniCardMakesRoomForTheBackgroundAudioFooter) {
    useMini(Placement::fixed);
    store->snapshot.notchUI.miniRealtimeChunkLineLimit = 1;
    attach();
    struct Case {
        bool preview;
        bool backgroundAudio;
        double width, height;
    };
    for (const auto& c : {Case{false, false, 300, 106}, Case{false, true, 300, 130}, Case{true, false, 420, 130},
                          Case{true, true, 420, 154}}) {
        change([&](PanelSnapshot& s) {
            s.flow = AppFlowState::recording;
            s.isRealtimePreviewEnabled = c.preview;
            s.usesBackgroundAudio = c.backgroundAudio;
        });
        EXPECT_EQ(panel->shownFrame.width, c.width);
        EXPECT_EQ(panel->shownFrame.height, c.height);
    }
}

TEST_F(ControllerTest, MiniWithTheNotchPlacementBehavesAsNearTheCaret) {
    useMini(Placement::notch);
    caret->answer = IndicatorRect{700, 100, 2, 17};
    attach();
    recording();
    EXPECT_EQ(panel->shownFrame, (IndicatorRect{551, 133, 300, 106}));
    EXPECT_TRUE(controller->isTrackingPlacement());
}

TEST_F(ControllerTest, MiniWithoutACaretGoesToTheFixedPosition) {
    useMini(Placement::nearTextCursor);
    store->snapshot.notchUI.fixedPosition = Fixed::center;
    attach();
    recording();
    EXPECT_EQ(panel->shownFrame, (IndicatorRect{570, 384.5, 300, 106}));
}

TEST_F(ControllerTest, InsertingIntoTheOriginalFieldMovesAwayWhileTheFocusIsElsewhere) {
    useMini(Placement::nearTextCursor);
    caret->answer = IndicatorRect{700, 700, 2, 17};
    store->tracker->answer = false;
    attach();
    recording();
    EXPECT_EQ(panel->shownFrame, (IndicatorRect{1122, 751, 300, 106}));
    EXPECT_EQ(model().placement(), Placement::fixed);
    store->tracker->answer = true;
    advance(0.35);
    EXPECT_EQ(panel->shownFrame, (IndicatorRect{551, 578, 300, 106}));
    // An unknown answer counts as a match.
    store->tracker->answer = std::nullopt;
    advance(0.7);
    EXPECT_EQ(panel->shownFrame, (IndicatorRect{551, 578, 300, 106}));
}

TEST_F(ControllerTest, ClipboardOnlyOrTheCurrentFieldNeverFallsBack) {
    for (auto edit : {std::function<void(PanelSnapshot&)>([](PanelSnapshot& s) { s.outputMode = OutputMode::clipboardOnly; }),
                      std::function<void(PanelSnapshot&)>(
                          [](PanelSnapshot& s) { s.insertTargetPreference = InsertTargetPreference::currentField; })}) {
        store = std::make_shared<FakeStore>();
        useMini(Placement::nearTextCursor);
        edit(store->snapshot);
        caret->answer = IndicatorRect{700, 700, 2, 17};
        store->tracker->answer = false;
        attach();
        recording();
        advance(0.7);
        EXPECT_EQ(panel->shownFrame, (IndicatorRect{551, 578, 300, 106}));
        EXPECT_EQ(store->tracker->asks, 0);
        change([](PanelSnapshot& s) { s.flow = AppFlowState::idle; });
        advance(0.2);
    }
}

TEST_F(ControllerTest, ActiveScreenFollowsThePointerButNearCaretFollowsTheCaret) {
    screens->list.push_back(makeScreen("DP-2", {1440, 0, 1920, 1080}));
    screens->pointer = IndicatorPoint{2000, 500};
    attach();
    recording();
    EXPECT_EQ(panel->shownFrame, (IndicatorRect{1440 + 960 - 192.5, 0, 385, 120}));

    change([](PanelSnapshot& s) {
        s.notchUI.style = RecordingOverlayStyle::mini;
        s.notchUI.placement = Placement::fixed;
        s.notchUI.fixedPosition = Fixed::bottomRight;
    });
    EXPECT_EQ(panel->shownFrame, (IndicatorRect{3360 - 300 - 18, 1080 - 106 - 18, 300, 106}));

    caret->answer = IndicatorRect{700, 700, 2, 17};
    change([](PanelSnapshot& s) { s.notchUI.placement = Placement::nearTextCursor; });
    EXPECT_EQ(panel->shownFrame, (IndicatorRect{551, 578, 300, 106}));

    screens->primary = 1;
    screens->pointer.reset();
    change([](PanelSnapshot& s) { s.notchUI.placement = Placement::fixed; });
    EXPECT_EQ(panel->shownFrame.x, 3360 - 300 - 18); // no pointer: the primary screen
}

TEST_F(ControllerTest, AnEnvironmentChangeReplacesAtOnce) {
    attach();
    recording();
    ASSERT_EQ(panel->shownFrame.x, 527.5);
    screens->list[0].frame = {0, 0, 1920, 1080};
    ASSERT_TRUE(screens->handler);
    screens->handler();
    EXPECT_EQ(panel->shownFrame.x, 960 - 192.5);

    // With caret tracking the caches are dropped and a fresh step runs at once.
    caret->answer = IndicatorRect{700, 700, 2, 17};
    change([](PanelSnapshot& s) {
        s.notchUI.style = RecordingOverlayStyle::mini;
        s.notchUI.placement = Placement::nearTextCursor;
    });
    advance(0.1);
    int reads = caret->reads;
    caret->answer = IndicatorRect{300, 700, 2, 17};
    screens->handler();
    settle();
    EXPECT_EQ(caret->reads, reads + 1);
    EXPECT_EQ(panel->shownFrame.midX(), 301);
}

TEST_F(ControllerTest, ASnapshotChangeDuringTheFocusWaitDropsThatStep) {
    useMini(Placement::nearTextCursor);
    caret->answer = IndicatorRect{700, 700, 2, 17};
    store->tracker->hold = true;
    store->tracker->answer = true;
    attach();
    recording();
    EXPECT_EQ(store->tracker->asks, 1);
    change([](PanelSnapshot& s) { s.notchUI.fixedPosition = Fixed::topRight; });
    store->tracker->release();
    settle();
    EXPECT_EQ(panel->shows, 0);
    EXPECT_EQ(caret->reads, 0);
    advance(0.35);
    EXPECT_EQ(panel->shownFrame, (IndicatorRect{551, 578, 300, 106}));
}

} // namespace
} // namespace quillmere
