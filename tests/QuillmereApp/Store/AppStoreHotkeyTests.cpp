#include <gtest/gtest.h>

#include "StoreTestSupport.hpp"

namespace quillmere {
namespace {

constexpr const char* kHoldMessage = "Hold mode enabled. Release the hotkey to keep recording.";

struct Hotkeys : testing::StoreHarness {
    explicit Hotkeys(std::int64_t holdSeconds = 0) {
        auto config = testing::twoProfileConfig();
        config.hotkeyHoldTriggerDurationSeconds = holdSeconds;
        config.profiles[1].hotkey = HotkeyShortcut{"F9", 101, 0};
        store->applyBootstrapSnapshot(config, std::nullopt);
        store->setHasLoadedInitialData(true);
        store->registerHotkeys();
        settle();
    }
    HotkeyShortcut general() const { return store->config().pushToTalkHotkey; }
    HotkeyShortcut mail() const { return *store->config().profiles[1].hotkey; }
    // Press, or release, and let the store run; virtual time does not move.
    void press(const HotkeyShortcut& key) {
        hotkeys->press(key);
        settle();
    }
    void release(const HotkeyShortcut& key) {
        hotkeys->release(key);
        settle();
    }
    AppFlowState flow() const { return store->state().displayedFlowState(); }
};

TEST(HotkeyTest, RegistrationFollowsTheConfiguration) {
    Hotkeys h;
    const auto& profiles = h.store->config().profiles;
    EXPECT_EQ(h.hotkeys->ids(), (std::vector<std::string>{"general.pushToTalk", "profile.hotkey." + profiles[1].id.uuidString()}));
    // A profile loses its hotkey; a hotkey profile that no longer exists is forgotten.
    h.store->mutateConfig([](AppConfig& c) { c.profiles[1].hotkey.reset(); });
    h.store->mutateState([](AppRuntimeState& s) { s.activeProfileHotkeyProfileID = quill::UUID(); });
    h.store->registerHotkeys();
    EXPECT_EQ(h.hotkeys->ids(), std::vector<std::string>{"general.pushToTalk"});
    EXPECT_FALSE(h.store->state().activeProfileHotkeyProfileID);
}

TEST(HotkeyTest, HoldZeroReleaseStopsAfterTheDelay) {
    Hotkeys h(0);
    h.press(h.general());
    ASSERT_EQ(h.flow(), AppFlowState::recording);
    h.release(h.general());
    h.advance(0.11);
    EXPECT_TRUE(h.coordinator->stops().empty());
    h.advance(0.01);
    EXPECT_EQ(h.coordinator->stops().size(), 1u);
    EXPECT_FALSE(h.coordinator->stops()[0].tailTrim);
    EXPECT_FALSE(h.store->state().isHotkeyHoldModeEnabled);
}

TEST(HotkeyTest, HoldTwoSecondsLocksTheRecording) {
    Hotkeys h(2);
    h.press(h.general());
    h.advance(1.99);
    EXPECT_FALSE(h.store->state().isHotkeyHoldModeEnabled);
    h.advance(0.01);
    EXPECT_TRUE(h.store->state().isHotkeyHoldModeEnabled);
    EXPECT_EQ(h.store->state().statusMessage, kHoldMessage);
    h.advance(1);
    h.release(h.general());
    h.advance(0.5);
    EXPECT_TRUE(h.coordinator->stops().empty());
    EXPECT_EQ(h.flow(), AppFlowState::recording);
    h.press(h.general());
    ASSERT_EQ(h.coordinator->stops().size(), 1u);
    EXPECT_FALSE(h.store->state().isHotkeyHoldModeEnabled);
    h.release(h.general());
    h.advance(0.5);
    EXPECT_EQ(h.coordinator->stops().size(), 1u);
}

TEST(HotkeyTest, PressReleasePressWithinTheDelayKeepsRecording) {
    Hotkeys h(0);
    h.press(h.general());
    h.release(h.general());
    h.advance(0.05);
    h.press(h.general());
    h.advance(0.5);
    EXPECT_TRUE(h.coordinator->stops().empty());
    EXPECT_EQ(h.flow(), AppFlowState::recording);
    h.release(h.general());
    h.advance(0.12);
    EXPECT_EQ(h.coordinator->stops().size(), 1u);
}

TEST(HotkeyTest, ReleaseBeforeTheStartRanCancelsIt) {
    Hotkeys h(0);
    h.hotkeys->press(h.general());
    // The start task has not run yet when the delayed release completes.
    h.store->completeHotkeyRelease();
    EXPECT_EQ(h.store->state().statusMessage, "Cancelled before recording");
    h.settle();
    EXPECT_TRUE(h.coordinator->startRequests().empty());
    EXPECT_TRUE(h.store->state().inFlightSessions.empty());
}

TEST(HotkeyTest, ReleaseWhileCaptureHasNotBegunWithdrawsTheStart) {
    Hotkeys h(0);
    h.permissions->microphoneDelay = 1;
    h.press(h.general());
    auto id = h.store->pendingRecordingCaptureSessionID();
    ASSERT_TRUE(id);
    h.release(h.general());
    h.advance(0.12);
    EXPECT_EQ(h.coordinator->cancels(), std::vector<std::optional<quill::UUID>>{id});
    EXPECT_TRUE(h.store->state().inFlightSessions.empty());
    h.advance(1);
    EXPECT_TRUE(h.coordinator->startRequests().empty());
}

TEST(HotkeyTest, HoldTimerWhileCaptureIsPendingLocksTheRecording) {
    Hotkeys h(1);
    h.permissions->microphoneDelay = 2;
    h.press(h.general());
    h.advance(1);
    EXPECT_TRUE(h.store->state().isHotkeyHoldModeEnabled);
    EXPECT_EQ(h.store->state().statusMessage, kHoldMessage);
    h.release(h.general());
    h.advance(1.5);
    ASSERT_EQ(h.coordinator->startRequests().size(), 1u);
    EXPECT_TRUE(h.store->state().isHotkeyHoldModeEnabled);
    EXPECT_TRUE(h.coordinator->stops().empty());
}

TEST(HotkeyTest, HoldRequestedAtStartShowsTheTriggersMessage) {
    for (auto [trigger, message] : {std::pair{RecordingStartTrigger::menuBar, kHoldMessage},
                                    std::pair{RecordingStartTrigger::wakeWord,
                                              "Listening. Stop talking to finish, or press the shortcut."}}) {
        Hotkeys h(0);
        h.coordinator->reportsStarted = false;
        h.store->requestRecordingStart(trigger, true);
        h.settle();
        EXPECT_TRUE(h.store->state().isHotkeyHoldModeEnabled);
        EXPECT_EQ(h.store->state().statusMessage, message);
    }
}

TEST(HotkeyTest, ProfileHotkeyActivatesItsProfileEvenWhenTheStartIsRefused) {
    Hotkeys h(0);
    // A general start is still pending (its task has not run) when the profile key goes down.
    h.hotkeys->press(h.general());
    h.hotkeys->press(h.mail());
    const auto& mail = h.store->config().profiles[1];
    EXPECT_EQ(h.store->config().activeProfileID, mail.id);
    EXPECT_EQ(h.store->state().activeProfileHotkeyProfileID, mail.id);
    EXPECT_EQ(h.store->state().statusMessage, "Active profile: Mail");
    h.settle();
    ASSERT_EQ(h.coordinator->startRequests().size(), 1u);
    h.advance(0.3);
    ASSERT_EQ(h.configStore->writes.size(), 1u);
    EXPECT_EQ(h.configStore->writes[0].config.activeProfileID, mail.id);
}

TEST(HotkeyTest, IdenticalShortcutsFireInRegistrationOrder) {
    Hotkeys h(0);
    h.store->mutateConfig([&](AppConfig& c) { c.profiles[1].hotkey = c.pushToTalkHotkey; });
    h.store->registerHotkeys();
    h.press(h.general());
    const auto& mail = h.store->config().profiles[1];
    // The general press came first; the profile press made its profile the session's.
    EXPECT_EQ(h.store->state().activeProfileHotkeyProfileID, mail.id);
    ASSERT_EQ(h.coordinator->startRequests().size(), 1u);
    EXPECT_EQ(h.coordinator->startRequests()[0].profileID, mail.id);
}

} // namespace
} // namespace quillmere
