#include "ControllerTestSupport.hpp"

namespace quillmere {
namespace {

using namespace indicator_test;
using Property = RecordingIndicatorModelProperty;

TEST_F(ControllerTest, AnEqualSnapshotChangesNothing) {
    attach();
    recording();
    int notified = 0;
    model().addObserver([&](Property) { ++notified; });
    int shows = panel->shows;
    int reads = store->snapshotReads;
    store->changed();
    store->changed(); // one turn of the main loop: one rebuild
    settle();
    EXPECT_EQ(store->snapshotReads, reads + 1);
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(panel->shows, shows);
}

TEST_F(ControllerTest, CompletedShowsTheDeliveredOutcomeThenHides) {
    store->snapshot.outputMode = OutputMode::clipboardOnly;
    attach();
    recording();
    ASSERT_TRUE(panel->visible);
    change([](PanelSnapshot& s) { s.flow = AppFlowState::completed; });
    EXPECT_EQ(model().outcome(), RecordingPanelOutcome::delivered(OutputMode::clipboardOnly));
    // An idle snapshot right after keeps the outcome and its delay.
    change([](PanelSnapshot& s) { s.flow = AppFlowState::idle; });
    advance(1.39);
    EXPECT_TRUE(panel->visible);
    EXPECT_TRUE(model().outcome());
    advance(0.02);
    EXPECT_FALSE(panel->visible);
    EXPECT_FALSE(model().outcome());
}

TEST_F(ControllerTest, ErrorShowsTheFailedOutcomeForFourSeconds) {
    attach();
    recording();
    change([](PanelSnapshot& s) {
        s.flow = AppFlowState::error;
        s.lastError = "";
    });
    EXPECT_EQ(model().outcome(), RecordingPanelOutcome::failed(""));
    advance(3.99);
    EXPECT_TRUE(panel->visible);
    advance(0.02);
    EXPECT_FALSE(panel->visible);
    EXPECT_FALSE(model().outcome());
}

TEST_F(ControllerTest, ACancelledRecordingHidesSoonWithoutOutcome) {
    attach();
    recording();
    change([](PanelSnapshot& s) { s.flow = AppFlowState::idle; });
    EXPECT_FALSE(model().outcome());
    advance(0.17);
    EXPECT_TRUE(panel->visible);
    advance(0.02);
    EXPECT_FALSE(panel->visible);
}

TEST_F(ControllerTest, ANewRecordingCancelsThePendingDismissal) {
    attach();
    recording();
    change([](PanelSnapshot& s) { s.flow = AppFlowState::completed; });
    advance(1.0);
    recording();
    EXPECT_FALSE(model().outcome());
    advance(2.0);
    EXPECT_TRUE(panel->visible);
}

TEST_F(ControllerTest, LevelThresholdsDriveTheBarsAndTheDot) {
    attach();
    store->setLevel(0.5); // not recording: off whatever the level
    EXPECT_FALSE(model().isLevelAnimationActive());
    recording();
    struct Case {
        double level;
        bool animating;
        bool voice;
    };
    for (const auto& c : {Case{0.08, true, false}, Case{0.0805, true, true}, Case{0.001, false, false},
                          Case{0.0011, true, false}, Case{0, false, false}}) {
        store->setLevel(c.level);
        EXPECT_EQ(model().isLevelAnimationActive(), c.animating) << c.level;
        EXPECT_EQ(model().isVoiceDetected(), c.voice) << c.level;
    }
    store->setLevel(0.5);
    change([](PanelSnapshot& s) { s.flow = AppFlowState::transcribing; });
    EXPECT_FALSE(model().isLevelAnimationActive());
    EXPECT_FALSE(model().isVoiceDetected());
}

TEST_F(ControllerTest, DurationCountsWholeSecondsFromTheStart) {
    attach();
    change([&](PanelSnapshot& s) {
        s.flow = AppFlowState::recording;
        s.recordingStartedAt = clock->wallNow() - std::chrono::milliseconds(2900);
    });
    EXPECT_EQ(model().recordingDuration(), 2);
    advance(1.0);
    EXPECT_EQ(model().recordingDuration(), 3);
    // A new session's start restarts the count; a start in the future shows 0.
    change([&](PanelSnapshot& s) { s.recordingStartedAt = clock->wallNow() + std::chrono::seconds(5); });
    EXPECT_EQ(model().recordingDuration(), 0);
    change([](PanelSnapshot& s) { s.flow = AppFlowState::transcribing; });
    EXPECT_EQ(model().recordingDuration(), 0);
}

TEST_F(ControllerTest, SwitchingTheIndicatorOffHidesAtOnceWhileTheModelFollows) {
    attach();
    recording(true);
    ASSERT_TRUE(panel->visible);
    change([](PanelSnapshot& s) { s.notchUI.enabled = false; });
    EXPECT_FALSE(panel->visible);
    EXPECT_FALSE(controller->isPanelInteractive());
    change([](PanelSnapshot& s) { s.realtimePreviewCommittedText = "still following"; });
    EXPECT_EQ(model().realtimePreviewCommittedText(), "still following");
    EXPECT_FALSE(panel->visible);
    change([](PanelSnapshot& s) { s.notchUI.enabled = true; });
    EXPECT_TRUE(panel->visible);
}

TEST_F(ControllerTest, ASecondAttachSilencesTheFirst) {
    attach();
    auto first = store;
    auto staleHandler = first->onSnapshot;
    store = std::make_shared<FakeStore>();
    attach();
    first->snapshot.flow = AppFlowState::recording;
    staleHandler();
    settle();
    EXPECT_EQ(model().flow(), AppFlowState::idle);
    EXPECT_FALSE(panel->visible);
    recording();
    EXPECT_TRUE(panel->visible);
}

TEST_F(ControllerTest, ThePanelTakesMouseEventsOnlyWhileRecording) {
    attach();
    EXPECT_TRUE(panel->ignoresMouse);
    change([](PanelSnapshot& s) { s.flow = AppFlowState::transcribing; });
    EXPECT_TRUE(panel->ignoresMouse);
    recording();
    EXPECT_FALSE(panel->ignoresMouse);
    EXPECT_TRUE(controller->isPanelInteractive());
    model().onHoldButtonTap()();
    EXPECT_EQ(store->holdTaps, 1);
    change([](PanelSnapshot& s) { s.flow = AppFlowState::delivering; });
    EXPECT_TRUE(panel->ignoresMouse);
    change([](PanelSnapshot& s) { s.flow = AppFlowState::idle; });
    advance(0.2);
    EXPECT_TRUE(panel->ignoresMouse);
}

TEST_F(ControllerTest, TheHoldActionIsSilentOnceTheStoreIsGone) {
    attach();
    store->alive = false;
    model().onHoldButtonTap()();
    EXPECT_EQ(store->holdTaps, 0);
}

} // namespace
} // namespace quillmere
