#include <gtest/gtest.h>

#include "IndicatorFakes.hpp"
#include "QuillmereApp/Indicator/RecordingIndicatorPanelController.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/Store/StoreTestSupport.hpp"

namespace quillmere {
namespace {

using namespace indicator_test;

struct IndicatorOverStore : testing::StoreHarness {
    std::shared_ptr<FakeScreens> screens = std::make_shared<FakeScreens>();
    FakePanel* panel = nullptr;
    RecordingIndicatorPanelController controller{[this](RecordingIndicatorPanelModel&) {
                                                     auto p = std::make_unique<FakePanel>();
                                                     panel = p.get();
                                                     return p;
                                                 },
                                                 screens, std::make_shared<FakeCaret>(), clock};

    IndicatorOverStore() {
        auto config = testing::twoProfileConfig();
        config.sound.inputSource = SoundInputSource::systemAudio;
        config.profiles[0].preferredLanguage = "en";
        store->applyBootstrapSnapshot(config, std::nullopt);
        store->setHasLoadedInitialData(true);
        store->registerHotkeys();
        controller.attach(store);
        settle();
    }
    void pressHotkey() {
        hotkeys->press(store->config().pushToTalkHotkey);
        settle();
    }
    RecordingIndicatorPanelModel& model() { return controller.model(); }
};

TEST(IndicatorStoreSource, ARecordingOfTheStoreShowsThePanelWithItsProfile) {
    IndicatorOverStore h;
    ASSERT_NE(h.panel, nullptr);
    EXPECT_FALSE(h.panel->visible);
    h.pressHotkey();
    ASSERT_EQ(h.store->state().displayedFlowState(), AppFlowState::recording);
    EXPECT_TRUE(h.panel->visible);
    EXPECT_EQ(h.model().flow(), AppFlowState::recording);
    EXPECT_EQ(h.model().activeProfileName(), h.store->displayedProfile().name);
    EXPECT_EQ(h.model().activeProfileLanguage(), "English");
    EXPECT_TRUE(h.model().usesBackgroundAudio());
    ASSERT_TRUE(h.controller.latestSnapshot());
    EXPECT_EQ(h.controller.latestSnapshot()->sessionID, h.store->state().activeRecordingSessionID);
    EXPECT_TRUE(h.controller.latestSnapshot()->recordingStartedAt);

    h.store->recordingPresentation().setRecordingLevel(0.5);
    EXPECT_TRUE(h.model().isVoiceDetected());
    h.store->recordingPresentation().setRealtimePreviewCommittedText("hello");
    h.settle();
    EXPECT_EQ(h.model().realtimePreviewCommittedText(), "hello");
}

TEST(IndicatorStoreSource, TheHoldButtonLocksThenStopsTheRecording) {
    IndicatorOverStore h;
    h.pressHotkey();
    h.model().onHoldButtonTap()();
    h.settle();
    EXPECT_TRUE(h.store->state().isHotkeyHoldModeEnabled);
    EXPECT_EQ(h.store->state().statusMessage, "Hold mode enabled. Click Stop or press the hotkey again to finish.");
    EXPECT_TRUE(h.model().isHotkeyHoldModeEnabled());
    // Releasing the hotkey no longer stops a locked recording.
    h.hotkeys->release(h.store->config().pushToTalkHotkey);
    h.advance(0.5);
    EXPECT_TRUE(h.coordinator->stops().empty());
    h.model().onHoldButtonTap()();
    h.settle();
    EXPECT_EQ(h.coordinator->stops().size(), 1u);
}

TEST(IndicatorStoreSource, TheHoldButtonDoesNothingOutsideARecording) {
    IndicatorOverStore h;
    h.model().onHoldButtonTap()();
    h.settle();
    EXPECT_FALSE(h.store->state().isHotkeyHoldModeEnabled);
    EXPECT_TRUE(h.coordinator->stops().empty());
}

} // namespace
} // namespace quillmere
