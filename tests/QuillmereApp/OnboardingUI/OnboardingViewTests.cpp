#include <gtest/gtest.h>

#include <fstream>

#include <QCheckBox>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTest>

#include "ModelLibraryFakes.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "QuillmereApp/App/LaunchAtLoginService.hpp"
#include "QuillmereApp/UI/HotkeyRecorderButton.hpp"
#include "QuillmereApp/UI/Kit/QMControls.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"
#include "QuillmereApp/UI/Onboarding/OnboardingStepViews.hpp"
#include "QuillmereApp/UI/Onboarding/OnboardingView.hpp"
#include "OnboardingTestSupport.hpp"
#include "StoreTestSupport.hpp"
#include "Support/XvfbServer.hpp"
#include "UISupport/Screens.hpp"

namespace quillmere::ui {
namespace {
using namespace quill::uitest;
using Step = OnboardingStep;

const QColor kAccent = rgb(0xF2805A);
const QColor kTrackLight = rgb(0xDDDDE4);
const std::string& kUnified = testing::kUnifiedEnglishID;

struct OnboardingViewTest : ::testing::Test {
    OnboardingViewTest() { testing::prepareOnboardingStore(harness); }
    ~OnboardingViewTest() override {
        delete window;
        settleAll();
        quill::setUserConfigOverride(std::nullopt);
        theme(kit::Appearance::light);
    }

    // The view in a window of its own, as the shell hosts it.
    OnboardingView* open(Step initial = Step::welcome) {
        delete window;
        window = new QWidget(nullptr, Qt::Window);
        window->setFixedSize(OnboardingView::kWidth, OnboardingView::kHeight);
        OnboardingEnvironment env;
        env.readPermissions = [this] { return system; };
        env.closeWindow = [this] { ++closes; };
        if (!launchesDesktopSettings) env.openAccessibilitySettings = [] {};
        env.clock = harness.clock;
        view = new OnboardingView(harness.store, env, initial, window);
        window->show();
        (void)QTest::qWaitForWindowExposed(window);
        settleAll();
        return view;
    }
    void loadCatalog(std::vector<ModelDescriptor> installed = {}) {
        ASSERT_FALSE(operations->calls.empty());
        operations->succeed(0, ModelCatalogSnapshot{testing::onboardingEnglishCatalog(), std::move(installed)});
        settleAll();
    }
    void settleAll() {
        harness.settle();
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
    }
    void pressReturn() {
        QTest::keyClick(view, Qt::Key_Return);
        settleAll();
    }
    template <typename T = QWidget>
    T* find(const QString& name) const {
        return view->findChild<T*>(name);
    }
    // Both appearances of the window as it stands.
    void shoot(const std::string& name) {
        for (auto appearance : {kit::Appearance::light, kit::Appearance::dark}) {
            theme(appearance);
            grab(window, name);
        }
        theme(kit::Appearance::light);
    }
    void display(const std::string& processed, SessionRuntimePhase phase = SessionRuntimePhase::completed) {
        harness.store->mutateState([&](AppRuntimeState& s) {
            SessionRuntimeState session;
            session.id = quill::UUID();
            session.phase = phase;
            // A recording that began 7.4 s ago.
            session.createdAt = harness.clock->wallNow() - std::chrono::milliseconds(7400);
            session.processedTranscript = processed;
            s.inFlightSessions[session.id] = session;
            s.displayedSessionID = session.id;
        });
        settleAll();
    }

    std::shared_ptr<modellibtest::ScriptedOperations> operations = std::make_shared<modellibtest::ScriptedOperations>();
    std::shared_ptr<LaunchAtLoginService> login =
        std::make_shared<LaunchAtLoginService>(std::filesystem::path("/usr/bin/quillmere"));
    testing::StoreHarness harness{{}, [this](AppServices& s) {
                                      s.modelLibraryOperations = operations;
                                      s.launchAtLoginService = login;
                                  }};
    PermissionsSnapshot system{false, false, false};
    bool launchesDesktopSettings = false;
    int closes = 0;
    QWidget* window = nullptr;
    OnboardingView* view = nullptr;
};

TEST_F(OnboardingViewTest, WelcomeFrameFooterAndNoProgressBar) {
    open();
    EXPECT_EQ(view->size(), QSize(780, 620));
    EXPECT_EQ(view->footer()->height(), 76);
    EXPECT_EQ(view->footer()->geometry().bottom(), 619);
    auto* divider = view->footer()->findChild<QMDivider*>("footerDivider");
    ASSERT_TRUE(divider);
    EXPECT_EQ(divider->geometry().top(), 0);
    EXPECT_EQ(divider->width(), 780);
    EXPECT_FALSE(view->progressBar()->isVisible());
    EXPECT_TRUE(find("privacyLabel"));
    EXPECT_FALSE(find("back"));
    ASSERT_TRUE(view->defaultButton());
    EXPECT_EQ(view->defaultButton()->text(), "Get started · 2 min");
    // The brand artwork, not the application-icon fall-back (a test program has no window icon).
    auto* brand = view->findChild<OnboardingBrandImage*>("brandImage");
    ASSERT_TRUE(brand);
    EXPECT_TRUE(brand->hasImage());
    shoot("welcome");
}

TEST_F(OnboardingViewTest, ProgressBarFillsUpToTheCurrentStep) {
    open(Step::microphone);
    ASSERT_TRUE(view->progressBar()->isVisible());
    EXPECT_EQ(view->progressBar()->accessibleName(), "Step 3 of 6, Microphone");
    const auto shot = grab(view->progressBar(), "progress-bar");
    for (int i = 0; i < 6; ++i) {
        const QPointF c = view->progressBar()->segmentRect(i).center();
        EXPECT_PIXEL(shot, int(c.x()), int(c.y()), i <= 2 ? kAccent : kTrackLight, 3);
    }
}

TEST_F(OnboardingViewTest, LanguageTileSelectionAndCheckbox) {
    open(Step::language);
    auto* tile = find<OnboardingLanguageTile>("tile:en");
    ASSERT_TRUE(tile);
    EXPECT_TRUE(tile->isSelected());
    EXPECT_FALSE(find<OnboardingLanguageTile>("tile:ja")->isSelected());
    const auto shot = grab(tile, "language-tile");
    const QRectF badge = tile->badgeRect();
    EXPECT_PIXEL(shot, int(badge.left()) + 3, int(badge.center().y()), kAccent, 3);
    // The code is drawn in white on the badge.
    EXPECT_GT(fractionOf(shot.image, badge.toRect(), QColor(Qt::white), 40), 0.03);
    // A 2-point accent border inside the edge.
    EXPECT_PIXEL(shot, tile->width() / 2, 0, kAccent, 40);
    EXPECT_PIXEL(shot, tile->width() / 2, 1, kAccent, 12);
    shoot("language");

    QTest::mouseClick(find<OnboardingLanguageTile>("tile:ja"), Qt::LeftButton);
    settleAll();
    EXPECT_EQ(harness.store->config().profiles[0].preferredLanguage, "ja");
    EXPECT_TRUE(find<OnboardingLanguageTile>("tile:ja")->isSelected());
    auto* box = find<QCheckBox>("switchesLanguages");
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->isChecked());
    box->click();
    settleAll();
    EXPECT_EQ(harness.store->config().profiles[0].preferredLanguage, "auto");
    for (const auto& c : OnboardingLanguageChoice::featured())
        EXPECT_FALSE(find<OnboardingLanguageTile>(QString::fromStdString("tile:" + c.code))->isSelected());
    find<QCheckBox>("switchesLanguages")->click();
    settleAll();
    EXPECT_EQ(harness.store->config().profiles[0].preferredLanguage, "en");
}

TEST_F(OnboardingViewTest, VoiceEngineCardsAndDownloadStates) {
    open(Step::voiceEngine);
    EXPECT_TRUE(find("emptyNote"));
    loadCatalog();
    auto cards = view->page()->findChildren<OnboardingEngineCard*>();
    ASSERT_EQ(cards.size(), 3);
    for (int i = 0; i < cards.size(); ++i) {
        EXPECT_EQ(cards[i]->height(), 62);
        EXPECT_EQ(cards[i]->showsRecommended(), i == 0);
    }
    EXPECT_EQ(cards[0]->objectName().toStdString(), "engine:" + kUnified);
    shoot("voice-engine");

    pressReturn(); // "Download"
    ASSERT_EQ(operations->calls.size(), 1u);
    operations->pending(0)->progress(0.5);
    settleAll();
    cards = view->page()->findChildren<OnboardingEngineCard*>();
    ASSERT_EQ(cards.size(), 3);
    EXPECT_TRUE(find("downloadBox"));
    EXPECT_TRUE(cards[0]->isChosen());
    EXPECT_TRUE(cards[0]->isEnabled());
    EXPECT_FALSE(cards[1]->isEnabled());
    EXPECT_FALSE(cards[2]->isEnabled());
    EXPECT_EQ(view->defaultButton()->text(), "Continue while it downloads");
    shoot("voice-engine-downloading");

    operations->fail(0);
    settleAll();
    EXPECT_EQ(view->defaultButton()->text(), "Try again");
    shoot("voice-engine-failed");

    QTest::mouseClick(find("back"), Qt::LeftButton);
    settleAll();
    find<OnboardingLanguageTile>("tile:ja")->click();
    settleAll();
    pressReturn();
    EXPECT_EQ(view->flow().voiceEngineState(), OnboardingVoiceEngineState::unavailable());
    EXPECT_TRUE(find("emptyNote"));
    ASSERT_EQ(view->actionButtons().size(), 1);
    EXPECT_EQ(view->actionButtons()[0]->text(), "Continue");
    shoot("voice-engine-unavailable");
}

TEST_F(OnboardingViewTest, PermissionPagesDimTheirDrawingOnceGranted) {
    open(Step::microphone);
    EXPECT_TRUE(find("instructions"));
    EXPECT_FALSE(find("grantedLabel"));
    EXPECT_DOUBLE_EQ(find("drawing")->property("drawnOpacity").toDouble(), 1.0);
    shoot("microphone");
    system.microphoneGranted = true;
    harness.advance(1.0);
    settleAll();
    EXPECT_TRUE(find("grantedLabel"));
    EXPECT_FALSE(find("instructions"));
    EXPECT_DOUBLE_EQ(find("drawing")->property("drawnOpacity").toDouble(), 0.5);
    EXPECT_EQ(view->defaultButton()->text(), "Continue");
    shoot("microphone-granted");

    pressReturn();
    ASSERT_EQ(view->flow().step(), Step::typing);
    EXPECT_TRUE(find("instructions"));
    EXPECT_EQ(view->defaultButton()->text(), "Open Settings");
    shoot("typing");
    system.accessibilityGranted = true;
    view->flow().refreshPermissions(); // a grant seen by a poll advances at once
    settleAll();
    EXPECT_EQ(view->flow().step(), Step::talkKey);
    QTest::mouseClick(find("back"), Qt::LeftButton);
    settleAll();
    EXPECT_TRUE(find("grantedLabel"));
    EXPECT_DOUBLE_EQ(find("drawing")->property("drawnOpacity").toDouble(), 0.5);
    shoot("typing-granted");
}

TEST_F(OnboardingViewTest, TalkKeyCapsAndClickingRightOption) {
    open(Step::talkKey);
    auto caps = [this] { return view->page()->findChildren<OnboardingKeyCapButton*>(); };
    ASSERT_EQ(caps().size(), 7);
    // The stored default is Right Command.
    for (auto* cap : caps()) {
        SCOPED_TRACE(cap->objectName().toStdString());
        const bool selected = cap->cap().id == "rightCommand";
        EXPECT_EQ(cap->isSelected(), selected);
        EXPECT_EQ(cap->height(), selected ? 48 : 45);
        EXPECT_EQ(cap->showsDot(), cap->cap().id == "rightOption");
        EXPECT_DOUBLE_EQ(cap->faceOpacity(), cap->cap().choice ? 1.0 : 0.7);
        EXPECT_EQ(cap->isEnabled(), cap->cap().choice.has_value());
    }
    auto* selected = find<OnboardingKeyCapButton>("cap:rightCommand");
    const auto shot = grab(selected, "talk-key-cap");
    EXPECT_PIXEL(shot, 6, selected->height() / 2, kAccent, 40);

    QTest::mouseClick(find("cap:rightOption"), Qt::LeftButton);
    settleAll();
    EXPECT_EQ(harness.store->config().pushToTalkHotkey, (HotkeyShortcut{"Right Option", 61, 0x800}));
    auto* title = view->page()->findChild<QLabel*>("title");
    ASSERT_TRUE(title);
    EXPECT_TRUE(title->text().endsWith("Right Option"));
    EXPECT_TRUE(find<OnboardingKeyCapButton>("cap:rightOption")->isSelected());
    EXPECT_TRUE(find<OnboardingKeyCapButton>("cap:rightCommand")->showsDot());
    // Fn cannot be chosen here: clicking it stores nothing.
    QTest::mouseClick(find("cap:fn"), Qt::LeftButton);
    settleAll();
    EXPECT_EQ(harness.store->config().pushToTalkHotkey.keyCode, 61);
    EXPECT_EQ(view->defaultButton()->text(), "Use Right Option");
    shoot("talk-key-right-option");

    // A document that names Fn shows its cap selected.
    harness.store->mutateConfig([](AppConfig& c) { c.pushToTalkHotkey = HotkeyShortcut{"Fn", 63, 0x800000}; });
    settleAll();
    auto* fn = find<OnboardingKeyCapButton>("cap:fn");
    EXPECT_TRUE(fn->isSelected());
    EXPECT_EQ(fn->height(), 48);
    EXPECT_DOUBLE_EQ(fn->faceOpacity(), 1.0);
    EXPECT_TRUE(find<OnboardingKeyCapButton>("cap:rightCommand")->showsDot());
    EXPECT_TRUE(find<OnboardingKeyCapButton>("cap:rightOption")->showsDot());
    shoot("talk-key-fn");
}

TEST_F(OnboardingViewTest, TryItRecordingThenResult) {
    display("An earlier note");
    open(Step::talkKey);
    pressReturn();
    ASSERT_EQ(view->flow().step(), Step::tryIt);
    auto* box = find<OnboardingResultBox>("resultBox");
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->hasResult());
    EXPECT_EQ(box->height(), 150);
    EXPECT_EQ(find<QLabel>("resultText")->text(), "Your words will appear here.");
    shoot("tryit");

    display("", SessionRuntimePhase::recording);
    box = find<OnboardingResultBox>("resultBox");
    ASSERT_TRUE(box->isRecording());
    EXPECT_DOUBLE_EQ(box->borderWidth(), 2);
    ASSERT_TRUE(find("listeningPill"));
    EXPECT_EQ(find<QLabel>("listeningText")->text(), "Listening · 0:07");
    auto shot = grab(box, "tryit-box-recording");
    // The border and the glow outside it.
    EXPECT_PIXEL(shot, box->width() / 2, 5, kAccent, 40);
    shoot("tryit-recording");

    display("Hello! This is my first note with Quillmere.");
    box = find<OnboardingResultBox>("resultBox");
    EXPECT_TRUE(box->hasResult());
    EXPECT_DOUBLE_EQ(box->borderWidth(), 1);
    EXPECT_TRUE(find("itWorks"));
    EXPECT_FALSE(find("listeningPill"));
    EXPECT_EQ(find<QLabel>("resultText")->text(), "Hello! This is my first note with Quillmere.");
    ASSERT_EQ(view->actionButtons().size(), 2);
    EXPECT_EQ(view->actionButtons()[0]->text(), "Try again");
    EXPECT_EQ(view->defaultButton()->text(), "It worked!");
    shoot("tryit-result");

    QTest::mouseClick(view->actionButtons()[0], Qt::LeftButton);
    settleAll();
    EXPECT_FALSE(find<OnboardingResultBox>("resultBox")->hasResult());
}

TEST_F(OnboardingViewTest, DoneFinishesWithLaunchAtLogin) {
    open(Step::done);
    EXPECT_FALSE(view->progressBar()->isVisible());
    EXPECT_TRUE(find("openSettings"));
    EXPECT_TRUE(find("enginePill"));
    auto* instruction = find<QLabel>("instruction");
    EXPECT_EQ(instruction->text(), "Open any app, click in a text box, and hold Right Command.");
    auto* toggle = find<QMSwitch>("launchAtLogin");
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(toggle->isChecked());
    shoot("done");
    pressReturn();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(harness.store->config().onboardingCompleted);
    EXPECT_TRUE(harness.store->config().launchAtLoginEnabled);
    EXPECT_TRUE(login->isEnabled());
}

TEST_F(OnboardingViewTest, ReturnWalksFromWelcomeToDone) {
    harness.permissions->microphoneGranted = true;
    open();
    loadCatalog({testing::onboardingSpeechModel(kUnified, {"en"})});
    const std::vector<Step> expected{Step::language, Step::voiceEngine, Step::microphone, Step::typing,
                                     Step::talkKey,  Step::tryIt,       Step::done};
    for (auto step : expected) {
        if (view->flow().step() == Step::typing) {
            // The switch is turned on elsewhere; the poll moves on by itself.
            system.accessibilityGranted = true;
            harness.advance(1.05);
            settleAll();
            EXPECT_EQ(view->flow().step(), Step::talkKey);
            continue;
        }
        // "Skip" has no shortcut: Return goes on only once the practice text arrived.
        if (view->flow().step() == Step::tryIt) {
            pressReturn();
            EXPECT_EQ(view->flow().step(), Step::tryIt);
            display("Hello! This is my first note with Quillmere.");
        }
        pressReturn();
        EXPECT_EQ(view->flow().step(), step);
        EXPECT_EQ(view->progressBar()->isVisible(), showsProgressBar(step));
    }
    ASSERT_EQ(view->flow().step(), Step::done);
    pressReturn();
    EXPECT_TRUE(harness.store->config().onboardingCompleted);
    EXPECT_EQ(closes, 1);
}

TEST_F(OnboardingViewTest, RecordedShortcutShowsOnThePageAndTheDoneTip) {
    open(Step::talkKey);
    window->activateWindow();
    ASSERT_TRUE(waitUntil([this] {
        if (!window->isActiveWindow()) window->activateWindow();
        return window->isActiveWindow();
    }));
    auto* recorder = find<HotkeyRecorderButton>("talkKeyRecorder");
    ASSERT_TRUE(recorder);
    EXPECT_FALSE(find("recordingHint")->isVisible());
    recorder->click();
    ASSERT_TRUE(waitUntil([&] { return recorder->hasFocus(); }));
    EXPECT_TRUE(view->isRecordingHotkey());
    EXPECT_TRUE(find("recordingHint")->isVisible());
    shoot("talk-key-recording");

    quill::testing::XTestKeyboard keyboard(qgetenv("DISPLAY").toStdString());
    ASSERT_TRUE(keyboard.ok());
    constexpr std::uint32_t kCtrlL = 29, kSpace = 57, kEscape = 1;
    // Escape only ends recording.
    keyboard.press(kEscape);
    keyboard.release(kEscape);
    ASSERT_TRUE(waitUntil([&] { return !recorder->isRecording(); }, 5000));
    settleAll();
    EXPECT_FALSE(view->isRecordingHotkey());
    EXPECT_FALSE(find("recordingHint")->isVisible());
    EXPECT_EQ(harness.store->config().pushToTalkHotkey.display, "Right Command");
    recorder->click();
    ASSERT_TRUE(waitUntil([&] { return recorder->hasFocus() && recorder->isRecording(); }));
    keyboard.press(kCtrlL);
    keyboard.press(kSpace);
    keyboard.release(kSpace);
    keyboard.release(kCtrlL);
    ASSERT_TRUE(waitUntil([this] { return harness.store->config().pushToTalkHotkey.display == "Control+Space"; }, 5000));
    settleAll();
    EXPECT_FALSE(view->isRecordingHotkey());
    auto* title = view->page()->findChild<QLabel*>("title");
    EXPECT_EQ(title->text(), "Your talk key: Control+Space");
    for (auto* cap : view->page()->findChildren<OnboardingKeyCapButton*>()) EXPECT_FALSE(cap->isSelected());
    EXPECT_EQ(view->defaultButton()->text(), "Use Control+Space");

    pressReturn();
    view->flow().advanceStep();
    settleAll();
    ASSERT_EQ(view->flow().step(), Step::done);
    auto* tip = view->page()->findChild<QWidget*>("tip0");
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->findChild<QMKeycapLabel*>("tipKey")->accessibleName(), "Control+Space");
    EXPECT_TRUE(find<QLabel>("instruction")->text().endsWith("hold Control+Space."));
}

TEST_F(OnboardingViewTest, OpenSettingsLaunchesTheDesktopsAccessibilityPanel) {
    // Stand-ins on PATH note how they were started.
    const auto bin = harness.dir / "bin";
    std::filesystem::create_directories(bin);
    const auto log = harness.dir / "launched.txt";
    for (const char* name : {"xdg-open", "gnome-control-center"}) {
        const auto script = bin / name;
        std::ofstream(script) << "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" << log.string() << "'\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    // Put back for the later tests, however this one ends.
    struct SavedEnvironment {
        QByteArray path = qgetenv("PATH");
        QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
        ~SavedEnvironment() {
            qputenv("PATH", path);
            qputenv("XDG_CURRENT_DESKTOP", desktop);
        }
    } saved;
    qputenv("PATH", QByteArray::fromStdString(bin.string()) + ":" + saved.path);
    launchesDesktopSettings = true;
    const std::vector<std::pair<QByteArray, std::string>> cases{{"ubuntu:GNOME", "gnome-control-center universal-access"},
                                                                {"", "xdg-open settings://accessibility"}};
    for (const auto& [desktop, expected] : cases) {
        SCOPED_TRACE(expected);
        std::filesystem::remove(log);
        qputenv("XDG_CURRENT_DESKTOP", desktop);
        open(Step::typing);
        ASSERT_EQ(view->defaultButton()->text(), "Open Settings");
        QTest::mouseClick(view->defaultButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(log) && std::filesystem::file_size(log) > 0; }, 5000));
        std::ifstream in(log);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, expected);
        settleAll();
        EXPECT_EQ(view->flow().step(), Step::typing);
    }
}

} // namespace
} // namespace quillmere::ui
