// Settings actions of the store: clamps, statuses and no-ops, immediate saves, launch at login, the hotkey
// mask, and the input switch during a recording on the virtual clock.
#include <cmath>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "../Store/ObserverLog.hpp"
#include "StoreActionsSupport.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "QuillmereApp/App/LaunchAtLoginService.hpp"

namespace quillmere {
namespace {

using testing::ActionsHarness;

struct Settings : ::testing::Test {
    void SetUp() override {
        t.load(testing::twoProfileConfig());
        t.store->onWakeWordListeningRefresh = [this] { ++wakeWordRefreshes; };
    }
    const AppConfig& config() { return t.store->config(); }
    const std::string& status() { return t.store->state().statusMessage; }
    std::size_t savesAfterAutosave() {
        auto before = t.h.configStore->writes.size();
        t.h.advance(0.35);
        return t.h.configStore->writes.size() - before;
    }
    bool selectInput(SoundInputSource source, std::optional<std::string> uid) {
        return t.await<bool>([this, source, uid]() { return t.store->selectAudioInput(source, uid); });
    }
    // A menu-bar recording that has begun capturing.
    quill::UUID startRecording() {
        t.store->requestRecordingStart(RecordingStartTrigger::menuBar, false);
        t.h.settle();
        EXPECT_EQ(t.store->state().displayedFlowState(), AppFlowState::recording);
        return *t.store->state().activeRecordingSessionID;
    }

    ActionsHarness t;
    int wakeWordRefreshes = 0;
};

TEST_F(Settings, NumbersAreClampedAndEqualValuesChangeNothing) {
    struct Case {
        const char* name;
        std::function<void()> action;
        std::function<double()> stored;
        double expected;
        const char* status; // nullptr: nothing may change
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases{
        {"mini lines 1", [&] { t.store->setMiniRealtimeChunkLineLimit(1); },
         [&] { return double(config().notchUI.miniRealtimeChunkLineLimit); }, 2, "Mini panel realtime lines updated"},
        {"mini lines 12", [&] { t.store->setMiniRealtimeChunkLineLimit(12); },
         [&] { return double(config().notchUI.miniRealtimeChunkLineLimit); }, 10, "Mini panel realtime lines updated"},
        {"mini lines 12 again", [&] { t.store->setMiniRealtimeChunkLineLimit(12); },
         [&] { return double(config().notchUI.miniRealtimeChunkLineLimit); }, 10, nullptr},
        {"silence 0.5", [&] { t.store->setRealtimeSilenceThreshold(0.5); },
         [&] { return config().realtimeChunking.silenceThreshold; }, 0.25, "Realtime silence threshold updated"},
        {"silence 0", [&] { t.store->setRealtimeSilenceThreshold(0); },
         [&] { return config().realtimeChunking.silenceThreshold; }, 0.02, "Realtime silence threshold updated"},
        {"silence nan", [&] { t.store->setRealtimeSilenceThreshold(nan); },
         [&] { return config().realtimeChunking.silenceThreshold; }, 0.25, "Realtime silence threshold updated"},
        {"required silence 50", [&] { t.store->setRealtimeRequiredSilenceMilliseconds(50); },
         [&] { return double(config().realtimeChunking.requiredSilenceMilliseconds); }, 120, "Realtime silence duration updated"},
        {"minimum chunk 5000", [&] { t.store->setRealtimeMinimumChunkDurationMilliseconds(5000); },
         [&] { return double(config().realtimeChunking.minimumChunkDurationMilliseconds); }, 2000,
         "Realtime minimum chunk duration updated"},
        {"confidence 0.95", [&] { t.store->setSpeechConfidenceThreshold(0.95); },
         [&] { return config().realtimeChunking.speechConfidenceThreshold; }, 0.9, "Speech confidence updated"},
        {"confidence 0.3", [&] { t.store->setSpeechConfidenceThreshold(0.3); },
         [&] { return config().realtimeChunking.speechConfidenceThreshold; }, 0.5, "Speech confidence updated"},
        {"confidence nan", [&] { t.store->setSpeechConfidenceThreshold(nan); },
         [&] { return config().realtimeChunking.speechConfidenceThreshold; }, 0.75, "Speech confidence updated"},
        {"confidence 0.555", [&] { t.store->setSpeechConfidenceThreshold(0.555); },
         [&] { return config().realtimeChunking.speechConfidenceThreshold; }, 0.56, "Speech confidence updated"},
        {"reduction -5", [&] { t.store->setSystemAudioReductionPercent(-5); },
         [&] { return double(config().sound.systemAudioReductionPercent); }, 0, "Recording sound muted"},
        {"reduction 150", [&] { t.store->setSystemAudioReductionPercent(150); },
         [&] { return double(config().sound.systemAudioReductionPercent); }, 100, "Recording sound volume: 100%"},
        {"reduction 100 again", [&] { t.store->setSystemAudioReductionPercent(100); },
         [&] { return double(config().sound.systemAudioReductionPercent); }, 100, nullptr},
        {"hold 20", [&] { t.store->setHotkeyHoldTriggerDurationSeconds(20); },
         [&] { return double(config().hotkeyHoldTriggerDurationSeconds); }, 15, "Hotkey hold-to-lock: 15 sec"},
        {"hold -3", [&] { t.store->setHotkeyHoldTriggerDurationSeconds(-3); },
         [&] { return double(config().hotkeyHoldTriggerDurationSeconds); }, 0, "Hotkey hold-to-lock disabled"},
        {"hold -3 again", [&] { t.store->setHotkeyHoldTriggerDurationSeconds(-3); },
         [&] { return double(config().hotkeyHoldTriggerDurationSeconds); }, 0, nullptr},
    };
    for (const auto& c : cases) {
        t.store->mutateState([](AppRuntimeState& s) { s.statusMessage = "Ready"; });
        testing::ObserverLog<AppStore> observed(*t.store);
        c.action();
        EXPECT_NEAR(c.stored(), c.expected, 1e-12) << c.name;
        EXPECT_EQ(status(), c.status ? c.status : "Ready") << c.name;
        EXPECT_EQ(savesAfterAutosave(), c.status ? 1u : 0u) << c.name;
        if (!c.status) EXPECT_EQ(observed.count(AppStoreProperty::config), 0) << c.name;
    }
}

TEST_F(Settings, IdleReleaseIsNormalizedAndForwardedInOrder) {
    struct Target final : IdleModelReleaseConfiguring {
        Target(std::string name, std::vector<std::string>& log) : name(std::move(name)), log(log) {}
        asio::awaitable<void> setIdleReleaseInterval(int minutes) override {
            log.push_back(name + " " + std::to_string(minutes));
            co_return;
        }
        std::string name;
        std::vector<std::string>& log;
    };
    std::vector<std::string> log;
    ActionsHarness forwarded{nullptr, [&](AppServices& s) {
        s.idleModelReleaseTargets = {std::make_shared<Target>("engines", log), std::make_shared<Target>("cleanup", log)};
        s.setRealtimePreviewIdleReleaseInterval = [&log](int minutes) -> asio::awaitable<void> {
            log.push_back("preview " + std::to_string(minutes));
            co_return;
        };
    }};
    forwarded.load(testing::twoProfileConfig());
    ASSERT_EQ(forwarded.store->config().modelIdleReleaseIntervalMinutes, 30);
    const std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> cases{
        {32, 30, ""},
        {2, 0, "Idle model release disabled"},
        {13, 15, "Idle model release: 15 min"},
        {120, 60, "Idle model release: 60 min"},
    };
    for (const auto& [given, stored, text] : cases) {
        log.clear();
        forwarded.store->mutateState([](AppRuntimeState& s) { s.statusMessage = ""; });
        forwarded.store->setModelIdleReleaseIntervalMinutes(given);
        forwarded.h.settle();
        EXPECT_EQ(forwarded.store->config().modelIdleReleaseIntervalMinutes, stored) << given;
        EXPECT_EQ(forwarded.store->state().statusMessage, text) << given;
        std::vector<std::string> expected;
        auto m = std::to_string(stored);
        if (!text.empty()) expected = {"engines " + m, "cleanup " + m, "preview " + m};
        EXPECT_EQ(log, expected) << given;
    }
}

TEST_F(Settings, PresetsWriteAllFourValuesOrNothing) {
    testing::ObserverLog<AppStore> observed(*t.store);
    t.store->applySpeechDetectionPreset(SpeechDetectionPreset::balanced);
    EXPECT_EQ(observed.count(AppStoreProperty::config), 0);
    EXPECT_EQ(status(), "Ready");

    t.store->applySpeechDetectionPreset(SpeechDetectionPreset::softVoice);
    EXPECT_EQ(status(), "Speech detection: Soft voice");
    EXPECT_EQ(config().realtimeChunking, (RealtimeChunkingConfig{0.04, 500, 700, 0.65}));
    EXPECT_EQ(observed.count(AppStoreProperty::config), 1);
}

TEST_F(Settings, OverlayStyleAndPlacementGoTogether) {
    using S = RecordingOverlayStyle;
    using P = RecordingOverlayPlacement;
    struct Case {
        S style;
        P placement;
        bool setsStyle;
        S value;
        P expectedPlacement;
        S expectedStyle;
    };
    const std::vector<Case> cases{
        {S::notch, P::notch, true, S::mini, P::nearTextCursor, S::mini},
        {S::mini, P::fixed, true, S::notch, P::notch, S::notch},
        {S::mini, P::fixed, true, S::mini, P::fixed, S::mini},
        {S::notch, P::notch, false, S::mini /* unused */, P::fixed, S::mini},
        {S::mini, P::nearTextCursor, false, S::mini, P::notch, S::notch},
    };
    for (const auto& c : cases) {
        t.store->mutateConfig([&](AppConfig& config) {
            config.notchUI.style = c.style;
            config.notchUI.placement = c.placement;
        });
        if (c.setsStyle) t.store->setRecordingOverlayStyle(c.value);
        else t.store->setRecordingOverlayPlacement(c.expectedPlacement);
        EXPECT_EQ(config().notchUI.placement, c.expectedPlacement);
        EXPECT_EQ(config().notchUI.style, c.expectedStyle);
    }
}

TEST_F(Settings, BooleanAndChoiceSettingsReportTheirState) {
    const std::vector<std::pair<std::function<void()>, const char*>> cases{
        {[&] { t.store->setAutoCheckUpdatesOnSettingsOpen(false); }, "Auto update check disabled for Settings"},
        {[&] { t.store->setStoreAudioHistoryEnabled(false); }, "Audio history saving disabled"},
        {[&] { t.store->setNotchUIEnabled(false); }, "Notch UI disabled"},
        {[&] { t.store->setNotchUIDisplay(NotchUIDisplay::primaryScreen); }, "Notch UI display updated"},
        {[&] { t.store->setNotchUILeftContent(NotchUIContent::timer); }, "Notch UI layout updated"},
        {[&] { t.store->setRecordingOverlayFixedPosition(RecordingOverlayFixedPosition::center); },
         "Recording overlay position updated"},
        {[&] { t.store->setPauseMediaPlaybackOnRecording(true); }, "Media playback will pause during recording"},
        {[&] { t.store->setPauseMediaPlaybackOnRecording(false); }, "Media playback pause disabled"},
    };
    for (const auto& [action, text] : cases) {
        action();
        EXPECT_EQ(status(), text);
    }
    EXPECT_FALSE(config().storeAudioHistoryEnabled);
    EXPECT_EQ(config().notchUI.leftContent, NotchUIContent::timer);
}

TEST_F(Settings, HotkeyMasksFromQtAndFromTheStoredFormsSource) {
    // Command (Meta) and Shift give 0x300; Caps Lock (0x10000) and the keypad flag are dropped.
    t.store->setPushToTalkHotkey("Shift+Meta+K", 40, 0x10000000 | 0x02000000 | 0x20000000);
    EXPECT_EQ(config().pushToTalkHotkey, (HotkeyShortcut{"Shift+Meta+K", 40, 0x300}));
    t.store->setPushToTalkHotkeyFromMacFlags("Cmd+Shift+K", 40, 0x100000 | 0x20000 | 0x10000);
    EXPECT_EQ(config().pushToTalkHotkey.modifierFlags, 0x300u);
    t.store->setPushToTalkHotkey("Ctrl+Alt+Space", 49, 0x04000000 | 0x08000000);
    EXPECT_EQ(config().pushToTalkHotkey.modifierFlags, kHotkeyModifierControl | kHotkeyModifierOption);
    t.store->setPushToTalkHotkeyFromMacFlags("Fn+F5", 96, 0x800000);
    EXPECT_EQ(config().pushToTalkHotkey.modifierFlags, kHotkeyModifierFunction);
    EXPECT_EQ(status(), "Push-to-talk hotkey updated");

    // Written and registered again even when unchanged.
    testing::ObserverLog<AppStore> observed(*t.store);
    t.store->setPushToTalkHotkeyFromMacFlags("Fn+F5", 96, 0x800000);
    EXPECT_EQ(observed.count(AppStoreProperty::config), 1);
    t.h.hotkeys->press(config().pushToTalkHotkey);
    t.h.settle();
    EXPECT_EQ(t.h.coordinator->startRequests().size(), 1u);
}

TEST_F(Settings, LaunchAtLoginStoresWhatTheDesktopDoes) {
    t.store->setLaunchAtLoginEnabled(true);
    EXPECT_TRUE(config().launchAtLoginEnabled);
    EXPECT_EQ(status(), "Launch at login enabled");

    t.launchAtLogin->waitsForApproval = true;
    t.store->setLaunchAtLoginEnabled(true);
    EXPECT_FALSE(config().launchAtLoginEnabled);
    EXPECT_EQ(status(), "Launch at login disabled");

    t.launchAtLogin->waitsForApproval = false;
    t.launchAtLogin->actual = true;
    t.launchAtLogin->failing = true;
    auto saves = savesAfterAutosave();
    t.store->setLaunchAtLoginEnabled(false);
    EXPECT_TRUE(config().launchAtLoginEnabled);
    EXPECT_EQ(t.store->state().lastError, "The login item could not be changed.");
    EXPECT_EQ(status(), "The login item could not be changed.");
    EXPECT_EQ(saves + savesAfterAutosave(), saves);
}

TEST_F(Settings, HoldButtonLocksThenStops) {
    t.store->toggleHoldMode();
    EXPECT_TRUE(t.h.coordinator->stops().empty());
    startRecording();
    t.store->toggleHoldMode();
    EXPECT_TRUE(t.store->state().isHotkeyHoldModeEnabled);
    EXPECT_EQ(status(), "Hold mode enabled. Click Stop or press the hotkey again to finish.");
    t.store->toggleHoldMode();
    t.h.settle();
    EXPECT_EQ(t.h.coordinator->stops().size(), 1u);
}

TEST_F(Settings, ImmediateSavesRepairFirstAndReportFailures) {
    t.store->mutateConfig([](AppConfig& c) { c.profiles[0].preferredLanguage = " FR"; });
    EXPECT_TRUE(t.store->scheduleConfigSave());
    const auto before = t.h.configStore->writes.size();
    t.await<void>([this]() { return t.store->saveSettingsNow(); });
    ASSERT_EQ(t.h.configStore->writes.size(), before + 1);
    EXPECT_EQ(t.h.configStore->writes.back().config.profiles[0].preferredLanguage, "fr");
    EXPECT_EQ(status(), "Settings saved");
    EXPECT_EQ(savesAfterAutosave(), 0u); // the scheduled save was cancelled

    t.h.configStore->failing = true;
    EXPECT_FALSE(t.await<bool>([this]() { return t.store->saveConfigurationNow(); }));
    ASSERT_TRUE(t.store->state().lastError);
    EXPECT_EQ(status(), *t.store->state().lastError);
    t.h.configStore->failing = false;
    EXPECT_TRUE(t.await<bool>([this]() { return t.store->saveConfigurationNow(); }));
    EXPECT_FALSE(t.store->state().lastError);
}

TEST_F(Settings, InputSourceAndDevice) {
    // The same source changes nothing at all.
    EXPECT_TRUE(t.await<bool>([this]() { return t.store->setInputSource(SoundInputSource::microphone); }));
    EXPECT_EQ(wakeWordRefreshes, 0);
    EXPECT_EQ(status(), "Ready");

    // System audio is saved at once, before the check.
    const auto before = t.h.configStore->writes.size();
    EXPECT_TRUE(t.await<bool>([this]() { return t.store->setInputSource(SoundInputSource::systemAudio); }));
    EXPECT_EQ(t.h.configStore->writes.size(), before + 1);
    EXPECT_EQ(status(), "Input source: System-Wide Audio");
    EXPECT_EQ(wakeWordRefreshes, 1);

    t.h.permissions->systemAudioAllowed = false;
    t.store->mutateConfig([](AppConfig& c) { c.sound.inputSource = SoundInputSource::microphone; });
    EXPECT_FALSE(selectInput(SoundInputSource::systemAudio, std::nullopt));
    EXPECT_EQ(config().sound.inputSource, SoundInputSource::systemAudio);

    t.h.levelTester->isRunning = true;
    EXPECT_TRUE(selectInput(SoundInputSource::microphone, std::string(" virt_mic\n")));
    EXPECT_FALSE(t.h.levelTester->isRunning);
    EXPECT_EQ(config().sound.preferredInputDeviceUID, "virt_mic");
    EXPECT_EQ(status(), "Input device updated");
    EXPECT_EQ(savesAfterAutosave(), 1u);

    t.store->mutateState([](AppRuntimeState& s) { s.statusMessage = "Ready"; });
    t.store->setPreferredInputDevice(std::string("virt_mic"));
    EXPECT_EQ(status(), "Ready");
    for (const char* gone : {"   ", "alsa_input.unplugged"}) {
        t.store->setPreferredInputDevice(std::string(gone));
        EXPECT_FALSE(config().sound.preferredInputDeviceUID) << gone;
    }
    EXPECT_EQ(status(), "Input device: System Default");
    EXPECT_TRUE(t.h.coordinator->startRequests().empty());
}

TEST_F(Settings, LevelTestStartsStopsAndReportsItsFailure) {
    EXPECT_TRUE(t.store->startInputLevelTest([](double) {}));
    EXPECT_EQ(status(), "Input level test started");
    t.store->stopInputLevelTest(true);
    EXPECT_EQ(status(), "Input level test started");
    t.store->stopInputLevelTest(false);
    EXPECT_EQ(status(), "Input level test started"); // no test was running any more

    struct Failing final : InputLevelTesting {
        void startInputLevelTest(std::optional<std::string>, std::function<void(double)>) override {
            throw AppError::recordingFailed("Unable to access audio input unit");
        }
        void stopInputLevelTest() override {}
        bool running() const override { return false; }
    };
    ActionsHarness failing{nullptr, [](AppServices& s) { s.inputLevelTester = std::make_shared<Failing>(); }};
    failing.load(testing::twoProfileConfig());
    EXPECT_FALSE(failing.store->startInputLevelTest([](double) {}));
    EXPECT_EQ(failing.store->state().lastError, failing.store->state().statusMessage);
    EXPECT_NE(failing.store->state().statusMessage.find("Unable to access audio input unit"), std::string::npos);
}

TEST_F(Settings, TheLevelTestRecordsTheChosenMicrophoneWhilePresent) {
    struct Case {
        std::optional<std::string> preferred;
        std::optional<std::string> expected;
    } cases[] = {{std::nullopt, std::nullopt},
                 {"virt_mic", "virt_mic"},
                 {"alsa_input.usb-mic", "alsa_input.usb-mic"},
                 // Chosen once, unplugged since: the default input, as dictation would use.
                 {"alsa_input.unplugged", std::nullopt}};
    for (const auto& c : cases) {
        t.store->mutateConfig([&](AppConfig& config) { config.sound.preferredInputDeviceUID = c.preferred; });
        t.h.levelTester->lastSource = "not started";
        ASSERT_TRUE(t.store->startInputLevelTest([](double) {}));
        EXPECT_EQ(t.h.levelTester->lastSource, c.expected) << c.preferred.value_or("none");
        t.store->stopInputLevelTest(true);
    }
}

TEST_F(Settings, SwitchingInputDuringARecordingRestartsOnTheNewInput) {
    const auto first = startRecording();
    EXPECT_TRUE(selectInput(SoundInputSource::microphone, std::string("virt_mic")));
    ASSERT_EQ(t.h.coordinator->stops().size(), 1u);
    EXPECT_EQ(t.h.coordinator->stops()[0].sessionID, first);
    const auto starts = t.h.coordinator->startRequests();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1].soundSettings.preferredInputDeviceUID, "virt_mic");
    EXPECT_EQ(t.store->state().displayedFlowState(), AppFlowState::recording);
    EXPECT_TRUE(t.store->state().isHotkeyHoldModeEnabled);

    // Choosing what is already configured leaves the recording alone.
    EXPECT_TRUE(selectInput(SoundInputSource::microphone, std::string("virt_mic")));
    EXPECT_EQ(t.h.coordinator->stops().size(), 1u);
}

TEST_F(Settings, TheRestartGivesUpAfterFortyChecks) {
    startRecording();
    t.h.permissions->microphoneDelay = 10;
    t.store->switchAudioInputDuringRecording();
    // A start still waiting for the microphone keeps the slot busy.
    t.store->requestRecordingStart(RecordingStartTrigger::generalHotkey, false);
    const std::string giveUp = "Input source updated. Start recording again when ready.";
    t.h.advance(3.8);
    EXPECT_NE(status(), giveUp);
    t.h.advance(0.4);
    EXPECT_EQ(status(), giveUp);
    EXPECT_EQ(t.h.coordinator->startRequests().size(), 1u);
}

TEST_F(Settings, AStartStillWaitingForCaptureIsReplacedAtOnce) {
    t.h.permissions->microphoneDelay = 5;
    t.store->requestRecordingStart(RecordingStartTrigger::menuBar, false);
    t.h.settle();
    ASSERT_TRUE(t.store->pendingRecordingCaptureSessionID());
    const auto waiting = *t.store->pendingRecordingCaptureSessionID();
    EXPECT_TRUE(selectInput(SoundInputSource::microphone, std::string("virt_mic")));
    EXPECT_EQ(t.h.coordinator->cancels(), std::vector<std::optional<quill::UUID>>{waiting});
    EXPECT_FALSE(t.store->state().inFlightSessions.contains(waiting));
    EXPECT_EQ(t.store->pendingRecordingStartTrigger(), RecordingStartTrigger::menuBar);
    t.h.advance(5.1);
    const auto starts = t.h.coordinator->startRequests();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_NE(starts[0].sessionID, waiting);
    EXPECT_EQ(starts[0].soundSettings.preferredInputDeviceUID, "virt_mic");
    EXPECT_TRUE(t.store->state().isHotkeyHoldModeEnabled);
}

} // namespace
} // namespace quillmere

namespace quillmere {
namespace {

// The real service over a temporary XDG_CONFIG_HOME: the autostart entry appears and goes.
TEST(LaunchAtLoginThroughTheDesktopEntry, OnAndOffWriteAndRemoveTheEntry) {
    quill::testing::TempDir configHome{"store-actions-config-"};
    quill::setUserConfigOverride(configHome.path());
    auto service = std::make_shared<LaunchAtLoginService>(std::filesystem::path("/usr/bin/quillmere"));
    testing::ActionsHarness t{nullptr, [&](AppServices& s) { s.launchAtLoginService = service; }};
    t.load(testing::twoProfileConfig());
    const auto entry = configHome / "autostart" / "quillmere.desktop";

    t.store->setLaunchAtLoginEnabled(true);
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_TRUE(t.store->config().launchAtLoginEnabled);
    EXPECT_EQ(t.store->state().statusMessage, "Launch at login enabled");
    t.store->setLaunchAtLoginEnabled(false);
    EXPECT_FALSE(service->isEnabled());
    EXPECT_FALSE(t.store->config().launchAtLoginEnabled);
    EXPECT_EQ(t.store->state().statusMessage, "Launch at login disabled");

    // A file where the autostart folder belongs: the entry cannot be written.
    std::filesystem::remove_all(configHome / "autostart");
    std::ofstream(configHome / "autostart") << "not a folder";
    t.store->setLaunchAtLoginEnabled(true);
    EXPECT_FALSE(t.store->config().launchAtLoginEnabled);
    ASSERT_TRUE(t.store->state().lastError);
    EXPECT_EQ(t.store->state().statusMessage, *t.store->state().lastError);
    quill::setUserConfigOverride(std::nullopt);
}

} // namespace
} // namespace quillmere
