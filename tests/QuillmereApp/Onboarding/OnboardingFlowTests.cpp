#include <gtest/gtest.h>

#include "ModelLibraryFakes.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "QuillmereApp/App/LaunchAtLoginService.hpp"
#include "QuillmereApp/Pages/Onboarding/OnboardingFlow.hpp"
#include "OnboardingTestSupport.hpp"
#include "StoreTestSupport.hpp"

namespace quillmere {
namespace {

using Step = OnboardingStep;
using State = OnboardingVoiceEngineState;
using Variant = OnboardingFooterButton::Variant;

using testing::kEnglishV2ID;
using testing::kUltraID;
using testing::kUnifiedEnglishID;
const std::string& kUnified = kUnifiedEnglishID;
const std::string& kV2 = kEnglishV2ID;
const std::string& kUltra = kUltraID;

ModelDescriptor speechModel(const std::string& id, std::vector<std::string> languages,
                            ModelUseCase useCase = ModelUseCase::general) {
    return testing::onboardingSpeechModel(id, std::move(languages), useCase);
}

// The real login item in a private folder; every request is noted.
class CountingLaunchAtLogin final : public LaunchAtLoginControlling {
public:
    bool isEnabled() const override { return real.isEnabled(); }
    void setEnabled(bool enabled) override {
        requests.push_back(enabled);
        real.setEnabled(enabled);
    }
    LaunchAtLoginService real{std::filesystem::path("/usr/bin/quillmere")};
    std::vector<bool> requests;
};

struct OnboardingFlowTest : ::testing::Test {
    OnboardingFlowTest() { testing::prepareOnboardingStore(harness); }
    ~OnboardingFlowTest() override {
        flow.reset();
        harness.settle();
        quill::setUserConfigOverride(std::nullopt);
    }

    std::shared_ptr<OnboardingFlow> open(Step initial = Step::welcome) {
        OnboardingEnvironment env;
        env.readPermissions = [this] { return system; };
        env.closeWindow = [this] { ++closes; };
        env.openSettings = [this] { ++settingsOpens; };
        env.openAccessibilitySettings = [this] { ++accessibilityOpens; };
        env.clock = harness.clock;
        flow = OnboardingFlow::make(harness.store, env, initial);
        flow->appear();
        harness.settle();
        return flow;
    }
    // The catalog the library's refresh answers with.
    void loadCatalog(std::vector<ModelDescriptor> available, std::vector<ModelDescriptor> installed = {}) {
        ASSERT_FALSE(operations->calls.empty());
        ASSERT_EQ(operations->pending(0)->kind, "refresh");
        operations->succeed(0, ModelCatalogSnapshot{std::move(available), std::move(installed)});
        harness.settle();
    }
    std::vector<ModelDescriptor> englishCatalog() const { return testing::onboardingEnglishCatalog(); }
    void walkTo(Step target) {
        while (flow->step() != target) {
            auto before = flow->step();
            flow->advanceStep();
            harness.settle();
            ASSERT_NE(flow->step(), before);
        }
    }
    const Profile& general() const { return harness.store->config().profiles[0]; }
    void display(const std::string& processed, const std::string& raw = "") {
        harness.store->mutateState([&](AppRuntimeState& s) {
            SessionRuntimeState session;
            session.id = quill::UUID();
            session.phase = SessionRuntimePhase::completed;
            session.processedTranscript = processed;
            session.rawTranscript = raw;
            s.inFlightSessions[session.id] = session;
            s.displayedSessionID = session.id;
        });
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& b : flow->footer().actions) out.push_back(b.title);
        return out;
    }

    std::shared_ptr<modellibtest::ScriptedOperations> operations = std::make_shared<modellibtest::ScriptedOperations>();
    std::shared_ptr<CountingLaunchAtLogin> login = std::make_shared<CountingLaunchAtLogin>();
    testing::StoreHarness harness{{}, [this](AppServices& s) {
                                      s.modelLibraryOperations = operations;
                                      s.launchAtLoginService = login;
                                  }};
    PermissionsSnapshot system{false, false, false};
    int closes = 0;
    int settingsOpens = 0;
    int accessibilityOpens = 0;
    std::shared_ptr<OnboardingFlow> flow;
};

TEST_F(OnboardingFlowTest, FooterTable) {
    open();
    loadCatalog(englishCatalog());
    struct Expect {
        std::string name;
        std::function<void()> arrange;
        Step step;
        std::vector<std::string> titles;
        int defaultIndex; // -1: none
        OnboardingFooter::Leading leading;
        bool pill;
    };
    using L = OnboardingFooter::Leading;
    const std::vector<Expect> table{
        {"welcome", [] {}, Step::welcome, {"I've used it before", "Get started · 2 min"}, 1, L::privacyLabel, false},
        {"language", [] {}, Step::language, {"Continue"}, 0, L::back, true},
        {"engine not started", [] {}, Step::voiceEngine, {"Skip for now", "Download"}, 1, L::back, false},
        {"microphone refused", [] {}, Step::microphone, {"Allow microphone"}, 0, L::back, true},
        {"microphone granted", [this] { system.microphoneGranted = true; flow->refreshPermissions(); }, Step::microphone,
         {"Continue"}, 0, L::back, true},
        {"typing refused", [] {}, Step::typing, {"Skip, I'll paste it myself", "Open Settings"}, 1, L::back, true},
        {"talk key", [] {}, Step::talkKey, {"Use Right Command"}, 0, L::back, true},
        {"try it without result", [] {}, Step::tryIt, {"Skip"}, -1, L::back, true},
        {"try it with result", [this] { display("Hello there"); }, Step::tryIt, {"Try again", "It worked!"}, 1, L::back, true},
        {"done", [] {}, Step::done, {"Start using Quillmere"}, 0, L::openSettings, true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        walkTo(row.step);
        row.arrange();
        harness.settle();
        const auto footer = flow->footer();
        EXPECT_EQ(titles(), row.titles);
        for (std::size_t i = 0; i < footer.actions.size(); ++i) {
            EXPECT_EQ(footer.actions[i].isDefault, int(i) == row.defaultIndex) << footer.actions[i].title;
            EXPECT_EQ(footer.actions[i].variant, int(i) == row.defaultIndex ? Variant::primary : Variant::quiet);
        }
        EXPECT_EQ(footer.leading, row.leading);
        EXPECT_EQ(footer.showsEnginePill, row.pill);
        EXPECT_EQ(showsProgressBar(row.step), row.step != Step::welcome && row.step != Step::done);
    }
    EXPECT_EQ(flow->footer().actions[0].action, OnboardingAction::finish);
}

TEST_F(OnboardingFlowTest, BackReturnsFromLanguageToWelcomeAndWelcomeHasNoBack) {
    open();
    flow->advanceStep();
    ASSERT_EQ(flow->step(), Step::language);
    flow->perform(OnboardingAction::back);
    EXPECT_EQ(flow->step(), Step::welcome);
    flow->stepBack();
    EXPECT_EQ(flow->step(), Step::welcome);
}

TEST_F(OnboardingFlowTest, UsedItBeforeCompletesAtOnceWithoutTouchingLaunchAtLogin) {
    open();
    flow->perform(flow->footer().actions[0].action);
    EXPECT_TRUE(harness.store->config().onboardingCompleted);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(login->requests.empty());
    harness.advance(1.0);
    ASSERT_FALSE(harness.configStore->writes.empty());
    EXPECT_TRUE(harness.configStore->writes.back().config.onboardingCompleted);
}

TEST_F(OnboardingFlowTest, FinishingOnDoneAppliesOnlyAChangedLaunchAtLogin) {
    open(Step::done);
    ASSERT_FALSE(harness.store->config().launchAtLoginEnabled);
    flow->setLaunchAtLogin(false);
    flow->perform(OnboardingAction::finish);
    EXPECT_TRUE(login->requests.empty());
    EXPECT_TRUE(harness.store->config().onboardingCompleted);

    login->setEnabled(true);
    harness.store->mutateConfig([](AppConfig& c) { c.launchAtLoginEnabled = true; c.onboardingCompleted = false; });
    login->requests.clear();
    open(Step::done);
    flow->setLaunchAtLogin(false);
    flow->advanceStep(); // past done is finishing
    EXPECT_EQ(login->requests, std::vector<bool>{false});
    EXPECT_FALSE(login->real.isEnabled());
    EXPECT_FALSE(harness.store->config().launchAtLoginEnabled);
    EXPECT_TRUE(harness.store->config().onboardingCompleted);
}

TEST_F(OnboardingFlowTest, OpenSettingsFromDoneFinishesFirst) {
    open(Step::done);
    flow->perform(OnboardingAction::finishAndOpenSettings);
    EXPECT_TRUE(harness.store->config().onboardingCompleted);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(settingsOpens, 1);
}

TEST_F(OnboardingFlowTest, ClosingEarlyLeavesTheFlagUnset) {
    for (auto step : allOnboardingSteps()) {
        open(step);
        flow.reset();
        harness.advance(1.5);
        EXPECT_FALSE(harness.store->config().onboardingCompleted);
    }
    for (const auto& w : harness.configStore->writes) EXPECT_FALSE(w.config.onboardingCompleted);
}

TEST_F(OnboardingFlowTest, VoiceEngineBeforeCatalogAndWhenNothingFits) {
    open(Step::voiceEngine);
    EXPECT_EQ(flow->voiceEngineState(), State::notStarted());
    EXPECT_EQ(titles(), (std::vector<std::string>{"Skip for now", "Download"}));
    // Without a catalog, "Download" only notes the request.
    flow->requestVoiceEngine();
    EXPECT_TRUE(flow->engineRequested());
    EXPECT_EQ(operations->calls.size(), 1u); // the refresh only

    loadCatalog({speechModel(kUltra, {"fr"})});
    EXPECT_TRUE(flow->engineChoices().empty());
    EXPECT_EQ(flow->voiceEngineState(), State::unavailable());
    EXPECT_EQ(titles(), std::vector<std::string>{"Continue"});
}

TEST_F(OnboardingFlowTest, DownloadFollowsTheLibraryThenAppliesTheModel) {
    harness.store->updateProfile(general().id, [](Profile& p) { AppStore::applyLocalModelSelection(p, kUltra); });
    open(Step::voiceEngine);
    loadCatalog(englishCatalog());
    auto choices = flow->engineChoices();
    ASSERT_GE(choices.size(), 2u);
    EXPECT_EQ(choices[0].model.id, kUnified);
    EXPECT_EQ(choices[1].model.id, kV2);
    EXPECT_EQ(flow->chosenModel()->id, kUnified);

    flow->perform(flow->footer().actions[1].action);
    harness.settle();
    ASSERT_EQ(operations->calls.size(), 1u);
    EXPECT_EQ(operations->pending(0)->kind, "install");
    operations->pending(0)->progress(0.5);
    harness.settle();
    const auto& progress = harness.store->modelLibrary().installProgressByID();
    ASSERT_TRUE(progress.contains(kUnified));
    EXPECT_EQ(flow->voiceEngineState(), State::downloading(progress.at(kUnified)));
    EXPECT_EQ(titles(), std::vector<std::string>{"Continue while it downloads"});

    // The user moves on; the download finishing later still sets the profile's model.
    flow->advanceStep();
    ASSERT_EQ(flow->step(), Step::microphone);
    operations->succeed(0, ModelCatalogSnapshot{englishCatalog(), {speechModel(kUnified, {"en"})}});
    harness.settle();
    EXPECT_EQ(flow->voiceEngineState(), State::ready());
    EXPECT_EQ(general().modelSelectionMode, ModelSelectionMode::manual);
    EXPECT_EQ(general().selectedModelID, kUnified);
    ASSERT_TRUE(general().transcriptionModelSelection);
    EXPECT_EQ(harness.store->resolvedModelKey(general()), kUnified);
}

TEST_F(OnboardingFlowTest, FailedDownloadThenAnotherEngine) {
    open(Step::voiceEngine);
    loadCatalog(englishCatalog());
    flow->requestVoiceEngine();
    harness.settle();
    operations->fail(0);
    harness.settle();
    EXPECT_EQ(flow->voiceEngineState(), State::failed());
    EXPECT_EQ(titles(), (std::vector<std::string>{"Skip for now", "Try again"}));
    flow->selectVoiceEngine(kV2);
    EXPECT_EQ(flow->chosenModel()->id, kV2);
    EXPECT_EQ(flow->voiceEngineState(), State::notStarted());

    // A language change forgets the choice and the request.
    flow->requestVoiceEngine();
    harness.settle();
    operations->fail(0);
    harness.settle();
    ASSERT_EQ(flow->voiceEngineState(), State::failed());
    flow->selectLanguage("fr");
    EXPECT_FALSE(flow->chosenModelID());
    EXPECT_FALSE(flow->engineRequested());
    EXPECT_EQ(general().preferredLanguage, "fr");
    EXPECT_EQ(flow->onboardingLanguageCode(), "fr");
    EXPECT_EQ(flow->chosenModel()->id, kUltra);
}

TEST_F(OnboardingFlowTest, InstalledEngineThatIsAlreadyTheProfileModelChangesNothing) {
    harness.store->updateProfile(general().id, [](Profile& p) { AppStore::applyLocalModelSelection(p, kV2); });
    open(Step::voiceEngine);
    loadCatalog(englishCatalog(), {speechModel(kV2, {"en"})});
    ASSERT_EQ(harness.store->resolvedModelKey(general()), kV2);
    int configChanges = 0;
    auto id = harness.store->addObserver([&](AppStoreProperty p) { configChanges += p == AppStoreProperty::config; });
    flow->selectVoiceEngine(kV2);
    flow->requestVoiceEngine();
    harness.settle();
    EXPECT_EQ(flow->voiceEngineState(), State::ready());
    EXPECT_EQ(configChanges, 0);
    harness.store->removeObserver(id);

    // Picking an installed engine that is not the profile's model applies it at once.
    harness.store->updateProfile(general().id, [](Profile& p) { AppStore::applyLocalModelSelection(p, kUltra); });
    flow->selectVoiceEngine(kV2);
    EXPECT_EQ(general().selectedModelID, kV2);
}

TEST_F(OnboardingFlowTest, MicrophoneGrantedElsewhereTurnsTheButtonWithoutAdvancing) {
    open(Step::microphone);
    harness.advance(1.0);
    EXPECT_EQ(titles(), std::vector<std::string>{"Allow microphone"});
    system.microphoneGranted = true;
    harness.advance(1.0);
    EXPECT_EQ(titles(), std::vector<std::string>{"Continue"});
    EXPECT_EQ(flow->step(), Step::microphone);
    harness.advance(3.0);
    EXPECT_EQ(flow->step(), Step::microphone);
}

TEST_F(OnboardingFlowTest, AllowMicrophoneAdvancesWhenGranted) {
    harness.permissions->microphoneGranted = false;
    open(Step::microphone);
    flow->perform(OnboardingAction::requestMicrophone);
    harness.settle();
    EXPECT_EQ(flow->step(), Step::microphone);
    EXPECT_EQ(harness.permissions->microphoneRequests, 1);
    harness.permissions->microphoneGranted = true;
    flow->perform(OnboardingAction::requestMicrophone);
    harness.settle();
    EXPECT_EQ(flow->step(), Step::typing);
    EXPECT_TRUE(flow->permissionStatus().microphoneGranted);
}

TEST_F(OnboardingFlowTest, AccessibilityGrantSeenByThePollAdvances) {
    open(Step::typing);
    harness.advance(2.0);
    EXPECT_EQ(flow->step(), Step::typing);
    system.accessibilityGranted = true;
    harness.advance(0.99);
    harness.advance(0.02);
    EXPECT_EQ(flow->step(), Step::talkKey);
}

TEST_F(OnboardingFlowTest, OpenSettingsNeverAdvancesByItself) {
    harness.permissions->accessibilityDelay = 0.5;
    open(Step::typing);
    flow->perform(OnboardingAction::requestAccessibility);
    EXPECT_EQ(accessibilityOpens, 1);
    harness.advance(0.6);
    EXPECT_TRUE(flow->permissionStatus().accessibilityGranted);
    EXPECT_EQ(titles(), std::vector<std::string>{"Continue"});
    // The poll sees no change from false to true any more, since the request already recorded it.
    harness.advance(3.0);
    EXPECT_EQ(flow->step(), Step::typing);
}

TEST_F(OnboardingFlowTest, PracticeResultIgnoresEarlierAndRepeatedTexts) {
    display("Earlier note");
    open(Step::talkKey);
    flow->advanceStep();
    ASSERT_EQ(flow->step(), Step::tryIt);
    EXPECT_FALSE(flow->practiceResult());
    display("  Earlier note\n");
    EXPECT_FALSE(flow->practiceResult());
    display(" \n\t ");
    EXPECT_FALSE(flow->practiceResult());
    display("", "Hello! This is my first note.");
    EXPECT_EQ(flow->practiceResult(), "Hello! This is my first note.");
    flow->perform(OnboardingAction::resetPractice);
    EXPECT_FALSE(flow->practiceResult());
    display("Hello! This is my first note.");
    EXPECT_FALSE(flow->practiceResult());
    display("Another take");
    EXPECT_EQ(flow->practiceResult(), "Another take");
    // Only on the try-it step.
    flow->stepBack();
    EXPECT_FALSE(flow->practiceResult());
}

TEST_F(OnboardingFlowTest, TalkKeyChoicesStoreTheConvertedMask) {
    open(Step::talkKey);
    flow->chooseTalkKey(onboarding_keys::rightOption());
    const auto& hotkey = harness.store->config().pushToTalkHotkey;
    EXPECT_EQ(hotkey, (HotkeyShortcut{"Right Option", 61, 0x800}));
    EXPECT_EQ(titles(), std::vector<std::string>{"Use Right Option"});
    flow->captureTalkKey(49, 0x40000);
    EXPECT_EQ(harness.store->config().pushToTalkHotkey.display, "Control+Space");
    flow->captureTalkKey(53, 0);
    EXPECT_EQ(harness.store->config().pushToTalkHotkey.display, "Control+Space");
}

TEST(AccessibilitySettingsCommandTest, ByDesktop) {
    EXPECT_EQ(accessibilitySettingsCommand("ubuntu:GNOME"),
              (std::vector<std::string>{"gnome-control-center", "universal-access"}));
    EXPECT_EQ(accessibilitySettingsCommand("KDE"), (std::vector<std::string>{"systemsettings", "kcm_access"}));
    EXPECT_EQ(accessibilitySettingsCommand("").front(), "xdg-open");
}

} // namespace
} // namespace quillmere
