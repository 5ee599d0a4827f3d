#include <gtest/gtest.h>

#include "QuillmereApp/Shell/MenuBarSections.hpp"
#include "ShellFixtures.hpp"

using namespace quillmere;
using shelltest::stateWith;

TEST(MenuBarProfilesTest, SummariesAndTheSelectedCard) {
    Profile automatic;
    automatic.name = "Default";
    automatic.preferredLanguage = " AUTO\n";
    Profile english;
    english.name = "Notes";
    english.preferredLanguage = "english";
    AppConfig config;
    config.profiles = {automatic, english};
    config.activeProfileID = english.id;
    const auto modelName = [&](const quill::UUID& id) { return id == automatic.id ? "Base" : "No model"; };

    const auto cards = menuBarProfileCards(config, modelName);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].summary, "Auto language · Base");
    EXPECT_EQ(cards[1].summary, "English · No model");
    EXPECT_FALSE(cards[0].isSelected);
    EXPECT_TRUE(cards[1].isSelected);

    config.activeProfileID = quill::UUID();
    for (const auto& card : menuBarProfileCards(config, modelName)) EXPECT_FALSE(card.isSelected) << card.name;
}

TEST(MenuBarTranscriptCardTest, ProcessedTextAndHintByFlow) {
    const std::string waiting = "Your result will appear here when transcription finishes.";
    const std::string start = "Start a recording to see the latest result here.";
    const std::vector<std::pair<std::optional<SessionRuntimePhase>, std::string>> hints{
        {std::nullopt, start},
        {SessionRuntimePhase::recording, start},
        {SessionRuntimePhase::preparingAudio, waiting},
        {SessionRuntimePhase::transcribing, waiting},
        {SessionRuntimePhase::postProcessing, waiting},
        {SessionRuntimePhase::delivering, waiting},
        {SessionRuntimePhase::completed, start},
        {SessionRuntimePhase::failed, start},
    };
    for (const auto& [phase, hint] : hints) EXPECT_EQ(latestTranscriptHint(stateWith(phase)), hint);

    EXPECT_EQ(latestTranscriptText(stateWith(SessionRuntimePhase::completed, false, false, "Hello.")), "Hello.");
    EXPECT_EQ(latestTranscriptText(stateWith(std::nullopt)), "");
}

TEST(MenuBarPermissionsBannerTest, ButtonsPerMissingPermission) {
    struct Row {
        bool microphone;
        bool accessibility;
        std::vector<std::string> buttons;
    };
    const std::vector<Row> rows{
        {false, false, {"Allow Microphone", "Allow Typing"}},
        {true, false, {"Allow Typing"}},
        {false, true, {"Allow Microphone"}},
        {true, true, {}},
    };
    for (const auto& row : rows) {
        const PermissionsSnapshot snapshot{row.microphone, false, row.accessibility};
        EXPECT_EQ(permissionsBannerButtons(snapshot), row.buttons);
        EXPECT_EQ(permissionsBannerVisible(snapshot), !row.buttons.empty());
    }
}

TEST(MenuBarHeaderStatusTest, WarmUpWinsAndCompletedReadsReady) {
    struct Row {
        std::optional<SessionRuntimePhase> phase;
        bool warming;
        MenuBarHeaderStatus expected;
    };
    const std::vector<Row> rows{
        {std::nullopt, false, {"Ready", kit::QMTone::success}},
        {SessionRuntimePhase::recording, false, {"Listening", kit::QMTone::danger}},
        {SessionRuntimePhase::transcribing, false, {"Transcribing", kit::QMTone::accent}},
        {SessionRuntimePhase::transcribing, true, {"Warming up model", kit::QMTone::accent}},
        {SessionRuntimePhase::postProcessing, false, {"Cleaning up", kit::QMTone::accent}},
        {SessionRuntimePhase::delivering, false, {"Inserting text", kit::QMTone::accent}},
        {SessionRuntimePhase::failed, false, {"Last session failed", kit::QMTone::warning}},
        {SessionRuntimePhase::completed, false, {"Ready", kit::QMTone::success}},
    };
    for (const auto& row : rows) {
        const auto status = menuBarHeaderStatus(stateWith(row.phase, false, row.warming));
        EXPECT_EQ(status, row.expected) << status.text;
    }
}
