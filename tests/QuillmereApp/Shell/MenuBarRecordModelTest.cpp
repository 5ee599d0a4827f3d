#include <gtest/gtest.h>

#include "QuillmereApp/Shell/MenuBarRecordModel.hpp"
#include "ShellFixtures.hpp"

using namespace quillmere;

using shelltest::stateWith;

TEST(MenuBarRecordKeyTest, ThreeLooksAndARunningRecordingCanAlwaysBeStopped) {
    struct Row {
        const char* name;
        std::optional<SessionRuntimePhase> displayed;
        bool busy;
        bool warming;
        MenuBarRecordKey expected;
    };
    using K = MenuBarKeycapKind;
    using I = MenuBarRecordIcon;
    const std::vector<Row> rows{
        {"ready", std::nullopt, false, false, {false, I::microphone, "Start Recording", K::accent, true}},
        {"warming", std::nullopt, false, true, {false, I::timer, "Warming Model…", K::accent, false}},
        {"busy", SessionRuntimePhase::transcribing, true, false, {false, I::microphone, "Start Recording", K::accent, false}},
        {"recording", SessionRuntimePhase::recording, true, false, {true, I::levelMeter, "Stop Recording", K::dark, true}},
        {"recording while warming", SessionRuntimePhase::recording, true, true,
         {true, I::levelMeter, "Stop Recording", K::dark, true}},
        {"completed", SessionRuntimePhase::completed, false, false,
         {false, I::microphone, "Start Recording", K::accent, true}},
    };
    for (const auto& row : rows) {
        const auto key = menuBarRecordKey(stateWith(row.displayed, row.busy, row.warming));
        EXPECT_EQ(key, row.expected) << row.name;
        EXPECT_EQ(key.opacity(), row.expected.isEnabled ? 1.0 : 0.5) << row.name;
    }
}

TEST(MenuBarWakeKeyTest, StatusTextsAndTheRequestedLook) {
    using S = WakeWordRuntimeState::Status;
    const std::vector<std::pair<S, std::string>> texts{
        {S::off(), "Off"},
        {S::listening(), "Listening"},
        {S::listeningForStop(), "Listening to stop recording"},
        {S::paused(), "Paused during recording"},
        {S::unavailable("Microphone access denied"), "Not listening: Microphone access denied"},
    };
    for (const auto& [status, text] : texts) EXPECT_EQ(wakeListeningStatusText(status), text);

    WakeWordRuntimeState wake;
    EXPECT_EQ(menuBarWakeKey(wake), (MenuBarWakeKey{MenuBarKeycapKind::standard, "Start Wake Listening", "Off"}));
    wake.setIsListeningRequested(true);
    wake.setStatus(S::listening());
    EXPECT_EQ(menuBarWakeKey(wake), (MenuBarWakeKey{MenuBarKeycapKind::accent, "Stop Wake Listening", "Listening"}));
}
