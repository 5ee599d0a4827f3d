// Profile edits through the store: the profile rules after every edit, saves, prewarm requests, application
// claims, creation and deletion, over the real configuration store on a temporary database.
#include <cmath>
#include <regex>

#include <gtest/gtest.h>

#include "StoreActionsSupport.hpp"

namespace quillmere {
namespace {

using testing::ActionsHarness;
using modellibtest::model;

struct ProfileEditing : ::testing::Test {
    void SetUp() override { t.load(testing::twoProfileConfig()); }
    const Profile& profile(std::size_t i) { return t.store->config().profiles.at(i); }
    quill::UUID general() { return profile(0).id; }
    quill::UUID mail() { return profile(1).id; }
    // Lets the 0.3 s autosave run; returns how many documents were written meanwhile.
    std::size_t savesAfterAutosave() {
        auto before = t.h.configStore->writes.size();
        t.h.advance(0.35);
        return t.h.configStore->writes.size() - before;
    }

    // The triggers of the prewarms asked for since the last call.
    std::vector<ModelPrewarmTrigger> prewarms() {
        std::vector<ModelPrewarmTrigger> triggers;
        for (const auto& line : prewarmLog.lines) {
            auto name = line.substr(std::string("prewarm queued trigger=").size());
            triggers.push_back(*enumFromName<ModelPrewarmTrigger>(name.substr(0, name.find(' '))));
        }
        prewarmLog.lines.clear();
        return triggers;
    }

    ActionsHarness t;
    testing::LogCapture prewarmLog{"prewarm queued"};
};

TEST_F(ProfileEditing, EveryEditRestoresTheProfileRules) {
    struct Case {
        const char* name;
        std::function<void(Profile&)> mutation;
        RecordingFinalizationMode finalization;
    };
    const std::vector<Case> cases{
        {"file transcription", [](Profile& p) { p.taskMode = ProfileTaskMode::fileTranscription;
                                                p.recordingFinalizationMode = RecordingFinalizationMode::fastChunk; },
         RecordingFinalizationMode::finalOnly},
        {"back to push-to-talk", [](Profile& p) { p.taskMode = ProfileTaskMode::pushToTalk;
                                                  p.recordingFinalizationMode = RecordingFinalizationMode::finalOnly; },
         RecordingFinalizationMode::fastChunk},
        {"smart punctuation off", [](Profile& p) { p.smartPunctuationEnabled = false; }, RecordingFinalizationMode::fastChunk},
    };
    for (const auto& c : cases) {
        t.store->updateProfile(mail(), c.mutation);
        EXPECT_EQ(profile(1).recordingFinalizationMode, c.finalization) << c.name;
        EXPECT_TRUE(profile(1).smartPunctuationEnabled) << c.name;
    }
    t.store->updateProfile(mail(), [](Profile& p) { p.appBundleIDs = {"  org.gnome.Evolution.desktop\n", "   "}; });
    EXPECT_EQ(profile(1).appBundleIDs, std::set<std::string>{"org.gnome.Evolution.desktop"});
    EXPECT_EQ(savesAfterAutosave(), 1u);
}

TEST_F(ProfileEditing, CleanupTemperatureIsLimited) {
    const std::vector<std::pair<double, double>> cases{{2.0, 1.3}, {0.0, 0.1}, {std::nan(""), 1.3}, {0.7, 0.7}};
    for (auto [given, stored] : cases) {
        t.store->setProfileCleanupTemperature(general(), given);
        EXPECT_DOUBLE_EQ(profile(0).pipeline.cleanup.temperature, stored) << given;
    }
}

TEST_F(ProfileEditing, OnlyModelOrPreviewChangesOfTheActiveProfilePrewarm) {
    t.store->setProfileCleanupSystemPrompt(general(), "Be brief.");
    t.store->setProfileHotkey(general(), HotkeyShortcut{"F9", 101, 0});
    t.store->setProfileCleanupEnabled(general(), true);
    EXPECT_TRUE(prewarms().empty());
    EXPECT_EQ(savesAfterAutosave(), 1u);
    EXPECT_EQ(t.h.configStore->writes.back().config.profiles[0].pipeline.cleanup.systemPrompt, "Be brief.");

    t.store->setProfileLocalTranscriptionModel(general(), std::string("Brookworks/other-model"));
    EXPECT_EQ(prewarms(), std::vector<ModelPrewarmTrigger>{ModelPrewarmTrigger::activeProfileConfigChange});
    EXPECT_EQ(profile(0).modelSelectionMode, ModelSelectionMode::manual);
    t.store->setProfileRealtimePreviewEnabled(general(), true);
    EXPECT_EQ(prewarms(), std::vector<ModelPrewarmTrigger>{ModelPrewarmTrigger::activeProfileConfigChange});

    // Another profile never prewarms, whatever changes.
    t.store->setProfileLocalTranscriptionModel(mail(), std::string("Brookworks/third-model"));
    t.store->setProfileRealtimePreviewEnabled(mail(), true);
    EXPECT_TRUE(prewarms().empty());
}

TEST_F(ProfileEditing, ALocalChoiceOfBlanksKeepsTheModel) {
    const auto before = profile(0).selectedModelID;
    t.store->setProfileLocalTranscriptionModel(general(), std::string("  "));
    EXPECT_EQ(profile(0).selectedModelID, before);
    EXPECT_EQ(profile(0).modelSelectionMode, ModelSelectionMode::automatic);
    ASSERT_TRUE(profile(0).transcriptionModelSelection);
    EXPECT_EQ(*profile(0).transcriptionModelSelection, (TranscriptionModelSelection{TranscriptionModelKind::local, before}));
}

TEST_F(ProfileEditing, ClaimsMoveToTheAssignedProfile) {
    t.store->assignAppBundleIDs(general(), {"org.gnome.Evolution.desktop", " firefox.desktop ", "  "});
    EXPECT_EQ(profile(0).appBundleIDs, (std::set<std::string>{"firefox.desktop", "org.gnome.Evolution.desktop"}));
    EXPECT_TRUE(profile(1).appBundleIDs.empty());

    t.store->addAppBundleID("   ", mail());
    EXPECT_TRUE(profile(1).appBundleIDs.empty());
    t.store->addAppBundleID("firefox.desktop", mail());
    EXPECT_EQ(profile(0).appBundleIDs, std::set<std::string>{"org.gnome.Evolution.desktop"});
    EXPECT_EQ(profile(1).appBundleIDs, std::set<std::string>{"firefox.desktop"});
    t.store->removeAppBundleID("firefox.desktop", mail());
    EXPECT_TRUE(profile(1).appBundleIDs.empty());
    EXPECT_TRUE(prewarms().empty());
}

TEST_F(ProfileEditing, UniqueNamesCountUpThenFallBackToHexDigits) {
    t.store->renameProfile(general(), "Profile");
    t.store->renameProfile(mail(), "Profile 2");
    EXPECT_EQ(t.store->uniqueProfileName("Profile"), "Profile 3");
    EXPECT_EQ(t.store->uniqueProfileName("Work"), "Work");

    t.store->mutateConfig([](AppConfig& c) {
        for (int n = 3; n <= 99; ++n) {
            Profile p = c.profiles[0];
            p.id = quill::UUID();
            p.name = "Profile " + std::to_string(n);
            c.profiles.push_back(p);
        }
    });
    EXPECT_TRUE(std::regex_match(t.store->uniqueProfileName("Profile"), std::regex("Profile [0-9A-F]{4}")));
}

TEST_F(ProfileEditing, ACreatedProfileCopiesTheActiveOneButNotItsHotkeyClaimsOrPrompt) {
    t.store->updateProfile(general(), [](Profile& p) {
        p.hotkey = HotkeyShortcut{"F8", 100, 0};
        p.appBundleIDs = {"firefox.desktop"};
        p.customVocabulary = {{"Quillmere", {"quill mere"}}};
        p.pipeline.dictionaryRules = {{quill::UUID(), "teh", "the", false}};
        p.pipeline.cleanup.systemPrompt = "Custom prompt";
        p.pipeline.cleanup.temperature = 0.9;
        p.preferredLanguage = "DE ";
        p.outputMode = OutputMode::clipboardOnly;
    });
    const Profile active = profile(0);
    prewarms();
    t.store->createProfile();

    ASSERT_EQ(t.store->config().profiles.size(), 3u);
    const Profile& created = profile(2);
    EXPECT_EQ(created.name, "Profile");
    EXPECT_EQ(t.store->config().activeProfileID, created.id);
    EXPECT_FALSE(created.hotkey);
    EXPECT_TRUE(created.appBundleIDs.empty());
    EXPECT_EQ(created.pipeline.cleanup.systemPrompt, CleanupSettings::defaultSystemPrompt());
    EXPECT_EQ(created.pipeline.cleanup.systemPrompt.size(), 990u);
    EXPECT_DOUBLE_EQ(created.pipeline.cleanup.temperature, 0.9);
    EXPECT_EQ(created.pipeline.dictionaryRules, active.pipeline.dictionaryRules);
    EXPECT_EQ(created.customVocabulary, active.customVocabulary);
    EXPECT_EQ(created.outputMode, OutputMode::clipboardOnly);
    EXPECT_EQ(created.preferredLanguage, "de");
    // An empty library offers no candidates: the active profile's model.
    EXPECT_EQ(created.selectedModelID, t.store->resolvedModelKey(active));
    EXPECT_EQ(created.transcriptionModelSelection->identifier, created.selectedModelID);
    EXPECT_EQ(t.store->state().statusMessage, "Created profile Profile");
    EXPECT_EQ(prewarms(), std::vector<ModelPrewarmTrigger>{ModelPrewarmTrigger::profileSwitch});
    // Registered again: the push-to-talk hotkey and General's own; the new profile has none.
    EXPECT_EQ(t.h.hotkeys->ids().size(), 2u);
    EXPECT_EQ(savesAfterAutosave(), 1u);
}

TEST_F(ProfileEditing, ACreatedProfileTakesTheFirstInstalledCandidate) {
    t.library().applyCatalogSnapshot({model("en-small"), model("en-large")}, {model("en-small")});
    t.store->createProfile();
    EXPECT_EQ(profile(2).selectedModelID, "en-small");
}

TEST_F(ProfileEditing, DeletionKeepsOneProfileAndMovesTheActiveOne) {
    prewarms();
    t.store->deleteProfile(mail());
    EXPECT_EQ(t.store->config().profiles.size(), 1u);
    EXPECT_TRUE(prewarms().empty());
    EXPECT_EQ(t.store->state().statusMessage, "Profile removed");

    t.store->mutateState([](AppRuntimeState& s) { s.statusMessage = "Ready"; });
    t.store->deleteProfile(general());
    EXPECT_EQ(t.store->config().profiles.size(), 1u);
    EXPECT_EQ(t.store->state().statusMessage, "Ready");

    t.store->createProfile();
    t.store->setActiveProfile(general());
    prewarms();
    t.store->deleteProfile(general());
    ASSERT_EQ(t.store->config().profiles.size(), 1u);
    EXPECT_EQ(t.store->config().activeProfileID, profile(0).id);
    EXPECT_EQ(prewarms(), std::vector<ModelPrewarmTrigger>{ModelPrewarmTrigger::profileSwitch});
}

TEST_F(ProfileEditing, StatusLinesOfTheSetters) {
    struct Case {
        std::function<void()> action;
        const char* status;
    };
    const auto unknown = quill::UUID();
    const std::vector<Case> cases{
        {[&] { t.store->setCustomVocabulary(general(), {}); }, "Custom vocabulary cleared"},
        {[&] { t.store->setCustomVocabulary(general(), {{"Larkwell", {}}}); }, "Custom vocabulary updated"},
        {[&] { t.store->setProfileOutputMode(general(), OutputMode::doNothing); }, "Delivery mode: Do nothing"},
        {[&] { t.store->setProfileOutputMode(general(), OutputMode::insertAtCursorPreferred); }, "Delivery mode: Insert at cursor"},
        {[&] { t.store->setProfileOutputMode(unknown, OutputMode::clipboardOnly); }, "Delivery mode: Clipboard only"},
        {[&] { t.store->setProfileInsertTargetPreference(general(), InsertTargetPreference::currentField); },
         "Typing target: Current field"},
        {[&] { t.store->setProfileInsertTargetPreference(unknown, InsertTargetPreference::originalField); },
         "Typing target: Original field"},
    };
    for (const auto& c : cases) {
        c.action();
        EXPECT_EQ(t.store->state().statusMessage, c.status);
    }
    EXPECT_EQ(profile(0).customVocabulary, (std::vector<CustomVocabularyEntry>{{"Larkwell", {}}}));
}

TEST_F(ProfileEditing, AnUnknownIdChangesAndSavesNothing) {
    const auto config = t.store->config();
    const auto unknown = quill::UUID();
    t.store->renameProfile(unknown, "Ghost");
    t.store->setProfileCleanupTemperature(unknown, 0.5);
    t.store->assignAppBundleIDs(unknown, {"firefox.desktop"});
    t.store->setProfileRemoteTranscriptionModel(unknown, std::nullopt);
    t.store->setProfilePreferredLanguage(unknown, "fr");
    EXPECT_EQ(t.store->config(), config);
    EXPECT_EQ(savesAfterAutosave(), 0u);
}

TEST_F(ProfileEditing, RenameKeepsSpacesAndNamesTheEmptyOne) {
    t.store->renameProfile(general(), "");
    EXPECT_EQ(profile(0).name, "Untitled Profile");
    t.store->renameProfile(general(), " ");
    EXPECT_EQ(profile(0).name, " ");
}

TEST_F(ProfileEditing, PreferredLanguagePicksTheTopModelOnlyForAutomaticSelection) {
    t.library().applyCatalogSnapshot({model("en-model"), model("de-model", "", ModelUseCase::general, {"de"})},
                                    {model("en-model"), model("de-model", "", ModelUseCase::general, {"de"})});
    t.store->setProfilePreferredLanguage(general(), "  German ");
    EXPECT_EQ(profile(0).preferredLanguage, "de");
    EXPECT_EQ(profile(0).selectedModelID, "de-model");
    EXPECT_EQ(*profile(0).transcriptionModelSelection,
              (TranscriptionModelSelection{TranscriptionModelKind::local, "de-model"}));

    t.store->updateProfile(mail(), [](Profile& p) { p.modelSelectionMode = ModelSelectionMode::manual; });
    const auto manualModel = profile(1).selectedModelID;
    t.store->setProfilePreferredLanguage(mail(), "DE");
    EXPECT_EQ(profile(1).preferredLanguage, "de");
    EXPECT_EQ(profile(1).selectedModelID, manualModel);

    // No recommendation for the language: only the language changes.
    t.store->setProfilePreferredLanguage(general(), "ja");
    EXPECT_EQ(profile(0).preferredLanguage, "ja");
    EXPECT_EQ(profile(0).selectedModelID, "de-model");
}

TEST_F(ProfileEditing, CleanupModelChoices) {
    const auto remote = quill::UUID();
    t.store->setProfileCleanupRemoteModel(general(), remote);
    EXPECT_EQ(*profile(0).pipeline.cleanup.llmModelSelection, (LLMModelSelection{LLMModelKind::remote, remote.uuidString()}));
    t.store->setProfileCleanupLocalModel(general(), std::string(" local-llm "));
    EXPECT_EQ(*profile(0).pipeline.cleanup.llmModelSelection, (LLMModelSelection{LLMModelKind::local, " local-llm "}));
    t.store->setProfileCleanupLocalModel(general(), std::string("\n"));
    EXPECT_FALSE(profile(0).pipeline.cleanup.llmModelSelection);
    t.store->setProfileCleanupRemoteModel(general(), std::nullopt);
    EXPECT_FALSE(profile(0).pipeline.cleanup.llmModelSelection);
    EXPECT_TRUE(prewarms().empty());
}

} // namespace
} // namespace quillmere
