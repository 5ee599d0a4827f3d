#include <gtest/gtest.h>

#include "HomeTestSupport.hpp"
#include "QuillmereApp/App/NotificationCenter.hpp"
#include "QuillmereApp/Pages/Home/HomePageModel.hpp"
#include "StoreTestSupport.hpp"

namespace quillmere {
namespace {

using home::HeroMode;
using Flow = AppFlowState;

// A runtime state whose displayed session is in the phase.
AppRuntimeState displaying(SessionRuntimePhase phase, std::optional<std::string> lastError = std::nullopt) {
    AppRuntimeState state;
    SessionRuntimeState session;
    session.phase = phase;
    state.inFlightSessions[session.id] = session;
    state.displayedSessionID = session.id;
    state.lastError = std::move(lastError);
    return state;
}

TEST(HomeHero, MissingPermissionsWinOverARunningSession) {
    struct Case { bool mic; bool ax; Flow flow; HeroMode mode; };
    for (const auto& c : {Case{true, false, Flow::recording, HeroMode::setup},
                          Case{false, true, Flow::idle, HeroMode::setup},
                          Case{true, true, Flow::idle, HeroMode::ready},
                          Case{true, true, Flow::recording, HeroMode::live},
                          Case{true, true, Flow::transcribing, HeroMode::live},
                          Case{true, true, Flow::postProcessing, HeroMode::live},
                          Case{true, true, Flow::delivering, HeroMode::live},
                          Case{true, true, Flow::completed, HeroMode::ready},
                          Case{true, true, Flow::error, HeroMode::ready}})
        EXPECT_EQ(home::heroMode({c.mic, false, c.ax}, c.flow), c.mode) << int(c.flow) << c.mic << c.ax;
}

TEST(HomeHero, OnlyAFailedSessionWithAnErrorTextShowsTheFailure) {
    struct Case { const char* name; AppRuntimeState state; const char* text; };
    const std::vector<Case> cases = {
        {"no session", AppRuntimeState{}, "Ready to type"},
        {"failed with error", displaying(SessionRuntimePhase::failed, "Model crashed"), "Last session failed"},
        {"failed, no error", displaying(SessionRuntimePhase::failed), "Ready to type"},
        {"failed, empty error", displaying(SessionRuntimePhase::failed, ""), "Ready to type"},
        {"completed with error", displaying(SessionRuntimePhase::completed, "Old"), "Ready to type"},
        {"idle with error", [] { AppRuntimeState s; s.lastError = "Old"; return s; }(), "Ready to type"},
    };
    for (const auto& c : cases) {
        auto status = home::readyStatus(c.state);
        EXPECT_EQ(status.text, c.text) << c.name;
        if (status.text == std::string("Last session failed")) {
            EXPECT_EQ(status.tone, kit::QMTone::danger);
            EXPECT_EQ(status.tooltip, "Model crashed");
        } else {
            EXPECT_EQ(status.tone, kit::QMTone::success) << c.name;
            EXPECT_FALSE(status.tooltip) << c.name;
        }
    }
}

TEST(HomeHero, LiveTextFollowsTheFlowAndThePreview) {
    RecordingPresentationState presentation;
    AppRuntimeState state;
    state.statusMessage = "Transcribing with Parakeet...";

    auto transcribing = home::liveText(Flow::transcribing, presentation, state);
    EXPECT_EQ(transcribing.title, "Transcribing");
    EXPECT_EQ(transcribing.tone, kit::QMTone::accent);
    EXPECT_EQ(transcribing.preview, "Transcribing with Parakeet...");
    EXPECT_FALSE(transcribing.isRecording);

    presentation.setRealtimePreviewText(" \n \t");
    auto recording = home::liveText(Flow::recording, presentation, state);
    EXPECT_EQ(recording.title, "Listening");
    EXPECT_EQ(recording.tone, kit::QMTone::danger);
    EXPECT_EQ(recording.preview, "Speak now.");
    presentation.setIsRealtimePreviewEnabled(true);
    EXPECT_EQ(home::liveText(Flow::recording, presentation, state).preview, "Speak now. The live preview appears here.");
    presentation.setRealtimePreviewText("  hello world \n");
    EXPECT_EQ(home::liveText(Flow::recording, presentation, state).preview, "hello world");

    EXPECT_EQ(home::liveText(Flow::postProcessing, presentation, state).title, "Cleaning up");
    EXPECT_EQ(home::liveText(Flow::delivering, presentation, state).title, "Inserting text");
}

TEST(HomeHero, ShortcutLineTakesOneRowOnlyWhenEverythingFits) {
    EXPECT_TRUE(home::shortcutFitsOneRow(400, 80, 60, 240));
    EXPECT_FALSE(home::shortcutFitsOneRow(399, 80, 60, 240));
}

class HomeStore : public ::testing::Test {
protected:
    void SetUp() override {
        harness.store->applyBootstrapSnapshot(testing::twoProfileConfig(), std::nullopt);
        harness.settle();
    }
    testing::StoreHarness harness;
};

TEST_F(HomeStore, ProfilePanelDescribesTheActiveProfileAndFollowsTheSelect) {
    auto& store = *harness.store;
    const auto mail = store.config().profiles[1];
    store.updateProfile(mail.id, [](Profile& p) {
        p.preferredLanguage = "Auto";
        p.taskMode = ProfileTaskMode::fileTranscription;
        p.outputMode = OutputMode::clipboardOnly;
    });
    auto rows = home::profileRows(store);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].key, "Language");
    EXPECT_EQ(rows[1].value, "No model"); // the library is empty
    EXPECT_EQ(rows[2].value, "Quick dictation");
    EXPECT_EQ(rows[3].value, "Insert at cursor");

    store.setActiveProfile(mail.id);
    harness.settle();
    EXPECT_EQ(store.activeProfile().id, mail.id);
    EXPECT_EQ(store.config().activeProfileID, mail.id);
    rows = home::profileRows(store);
    EXPECT_EQ(rows[0].value, "Auto");
    EXPECT_EQ(rows[2].value, "Audio file transcription");
    EXPECT_EQ(rows[3].value, "Clipboard only");

    ModelDescriptor model;
    model.id = store.resolvedModelKey(store.activeProfile());
    model.name = "Some Model";
    store.modelLibrary().applyCatalogSnapshot({model}, {});
    EXPECT_EQ(home::profileRows(store)[1].value, shortDisplayName(model));
}

TEST(HomeSetup, StepsCountOnlyThePermissions) {
    AppConfig config = AppConfig::defaultConfig();
    config.onboardingCompleted = true;
    EXPECT_EQ(home::remainingStepCount({false, true, false}), 2);
    EXPECT_EQ(home::remainingStepsText(2), "2 steps before you can dictate");
    EXPECT_EQ(home::remainingStepCount({false, false, true}), 1);
    EXPECT_EQ(home::remainingStepsText(1), "1 step before you can dictate");

    auto steps = home::setupSteps({false, false, true}, config);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].buttonTitle(), "Allow Microphone");
    EXPECT_TRUE(steps[0].buttonIsPrimary());
    EXPECT_TRUE(steps[1].isDone);
    EXPECT_FALSE(steps[1].buttonTitle()); // a granted permission has no button
    EXPECT_EQ(steps[2].buttonTitle(), "Open Guide");
    EXPECT_FALSE(steps[2].buttonIsPrimary());

    config.onboardingCompleted = false;
    steps = home::setupSteps({true, false, false}, config);
    EXPECT_FALSE(steps[0].buttonTitle());
    EXPECT_EQ(steps[1].buttonTitle(), "Grant Access");
    EXPECT_EQ(steps[2].buttonTitle(), "Continue Setup");
    EXPECT_TRUE(steps[2].buttonIsPrimary());
    EXPECT_TRUE(home::showsContinueSetupGuide(config));
}

TEST(HomeSetup, OpeningTheGuideActivatesBeforePosting) {
    std::vector<std::string> calls;
    home::openSetupGuide([&] { calls.push_back("activate"); },
                         [&](std::string_view name) { calls.emplace_back(name); });
    EXPECT_EQ(calls, (std::vector<std::string>{"activate", "QuillmereOpenOnboarding"}));
}

TEST_F(HomeStore, PermissionAnswersAreWrittenIntoTheSnapshotEvenWhenRefused) {
    PermissionsSnapshot snapshot{false, true, false};
    home::PermissionsBinding binding{[&] { return snapshot; }, [&](PermissionsSnapshot s) { snapshot = s; }};

    harness.permissions->microphoneGranted = false;
    home::allowMicrophone(harness.store, binding);
    harness.settle();
    EXPECT_FALSE(snapshot.microphoneGranted);
    EXPECT_TRUE(snapshot.speechGranted);
    EXPECT_EQ(home::remainingStepCount(snapshot), 2);
    EXPECT_EQ(harness.permissions->microphoneRequests, 1);

    harness.permissions->microphoneGranted = true;
    home::allowMicrophone(harness.store, binding);
    harness.settle();
    home::grantAccessibility(harness.store, binding);
    harness.settle();
    EXPECT_TRUE(snapshot.microphoneGranted);
    EXPECT_TRUE(snapshot.accessibilityGranted);
    EXPECT_EQ(home::heroMode(snapshot, harness.store->state().displayedFlowState()), HeroMode::ready);
}

} // namespace
} // namespace quillmere
