// The basics card: labels, the captured shortcut's stored form, and the edits through the store.
#include <gtest/gtest.h>

#include "../StoreActions/StoreActionsSupport.hpp"
#include "Platform/Input/KeyCodes.hpp"
#include "QuillmereApp/Pages/Profile/ProfileBasicsModel.hpp"

namespace quillmere {
namespace {

using namespace profile_page;
namespace in = quill::input;

struct ProfileBasics : ::testing::Test {
    void SetUp() override { t.load(testing::twoProfileConfig()); }
    const Profile& mail() { return *findProfile(t.store->config(), mailID()); }
    quill::UUID mailID() { return t.store->config().profiles.at(1).id; }
    bool registered(const quill::UUID& id) {
        auto ids = t.h.hotkeys->ids();
        return std::find(ids.begin(), ids.end(), "profile.hotkey." + id.uuidString()) != ids.end();
    }
    testing::ActionsHarness t;
};

TEST(ProfileBasicsCapture, CapturedShortcutsKeepTheStoredForm) {
    struct Case {
        std::uint16_t keyCode;
        std::uint64_t flags;
        std::string display;
        std::uint64_t stored;
    };
    const std::vector<Case> cases{
        {54, in::kEventFlagCommand, "Right Command", kHotkeyModifierCommand},
        {49, in::kEventFlagControl | in::kEventFlagOption, "Control+Option+Space", 0x1800},
        // Linux never reports Fn; only a stored document carries it, but the mapping stays.
        {63, in::kEventFlagFunction, "Fn", 0x800000},
        {36, in::kEventFlagShift | in::kEventFlagCommand, "Shift+Command+Return", 0x300},
        {49, 0, "Space", 0},
    };
    for (const auto& c : cases) {
        auto shortcut = capturedProfileShortcut(c.keyCode, c.flags);
        EXPECT_EQ(shortcut.keyCode, c.keyCode);
        EXPECT_EQ(shortcut.modifierFlags, c.stored) << c.display;
        EXPECT_EQ(shortcut.display, c.display);
    }
}

TEST_F(ProfileBasics, OptionLabelsStatusesAndTheInsertRow) {
    testing::StatusLog log(t.store);
    t.store->setProfileOutputMode(mailID(), OutputMode::clipboardOnly);
    auto view = basicsView(mail());
    EXPECT_EQ(view.outputModeTitle, "Copy to clipboard");
    EXPECT_FALSE(view.showsInsertTarget);
    EXPECT_EQ(mail().insertTargetPreference, InsertTargetPreference::originalField);

    t.store->setProfileInsertTargetPreference(mailID(), InsertTargetPreference::currentField);
    t.store->setProfileOutputMode(mailID(), OutputMode::insertAtCursorPreferred);
    view = basicsView(mail());
    EXPECT_TRUE(view.showsInsertTarget);
    EXPECT_EQ(view.insertTargetTitle, "The field active when recording ends");
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Delivery mode: Clipboard only", "Typing target: Current field",
                                                   "Delivery mode: Insert at cursor"}));

    // Toggles say nothing.
    t.store->setProfileStoreHistoryEnabled(mailID(), false);
    t.store->setProfileRealtimePreviewEnabled(mailID(), true);
    EXPECT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(outputModeLabel(OutputMode::doNothing), "Do not send text");
    EXPECT_EQ(insertTargetLabel(InsertTargetPreference::originalField), "The field where recording started");
}

TEST_F(ProfileBasics, ShortcutRecordingClearingAndRegistration) {
    auto view = basicsView(mail());
    EXPECT_EQ(view.shortcutTitle, "No shortcut");
    EXPECT_FALSE(view.clearEnabled);

    const auto writes = t.h.configStore->writes.size();
    recordShortcut(*t.store, mailID(), 54, in::kEventFlagCommand);
    EXPECT_EQ(mail().hotkey, (HotkeyShortcut{"Right Command", 54, 0x100}));
    view = basicsView(mail());
    EXPECT_EQ(view.shortcutTitle, "Right Command");
    EXPECT_TRUE(view.clearEnabled);
    EXPECT_TRUE(registered(mailID())) << "the profile's shortcut is registered";
    t.h.advance(0.35);
    EXPECT_EQ(t.h.configStore->writes.size(), writes + 1);

    clearShortcut(*t.store, mailID());
    EXPECT_FALSE(mail().hotkey);
    EXPECT_FALSE(registered(mailID()));
}

TEST_F(ProfileBasics, NamesAreStoredAsTypedAndEmptyBecomesUntitled) {
    t.store->renameProfile(mailID(), "   ");
    EXPECT_EQ(mail().name, "   ");
    t.store->renameProfile(mailID(), "");
    EXPECT_EQ(basicsView(mail()).name, "Untitled Profile");
}

TEST_F(ProfileBasics, FileTranscriptionDisablesThePreviewSwitchButShowsTheStoredValue) {
    t.store->updateProfile(mailID(), [](Profile& p) {
        p.taskMode = ProfileTaskMode::fileTranscription;
        p.realtimePreviewEnabled = true;
    });
    auto view = basicsView(mail());
    EXPECT_FALSE(view.previewEnabled);
    EXPECT_TRUE(view.previewOn);
    EXPECT_EQ(view.previewHelp, "Live preview is available only for push-to-talk profiles.");
    EXPECT_EQ(basicsView(t.store->config().profiles[0]).previewHelp,
              "Show a rough transcript preview before the final text is ready.");
}

TEST_F(ProfileBasics, EveryEditKeepsThePushToTalkRules) {
    const std::vector<std::function<void()>> edits{
        [&] { t.store->renameProfile(mailID(), "Notes"); },
        [&] { recordShortcut(*t.store, mailID(), 49, in::kEventFlagControl); },
        [&] { t.store->setProfileOutputMode(mailID(), OutputMode::doNothing); },
        [&] { t.store->setProfileRealtimePreviewEnabled(mailID(), true); },
        [&] { clearShortcut(*t.store, mailID()); },
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
        t.store->mutateConfig([](AppConfig& c) {
            c.profiles[1].recordingFinalizationMode = RecordingFinalizationMode::finalOnly;
            c.profiles[1].smartPunctuationEnabled = false;
        });
        edits[i]();
        EXPECT_EQ(mail().recordingFinalizationMode, RecordingFinalizationMode::fastChunk) << i;
        EXPECT_TRUE(mail().smartPunctuationEnabled) << i;
    }
}

TEST_F(ProfileBasics, ADeletedProfileIsNotFoundAndEditsDoNothing) {
    auto gone = mailID();
    t.store->deleteProfile(gone);
    EXPECT_EQ(findProfile(t.store->config(), gone), nullptr);
    const auto before = t.store->config();
    recordShortcut(*t.store, gone, 54, in::kEventFlagCommand);
    t.store->renameProfile(gone, "Ghost");
    EXPECT_EQ(t.store->config().profiles, before.profiles);
}

} // namespace
} // namespace quillmere
