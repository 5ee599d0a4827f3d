// The tray's menu window over a real AppStore (fakes behind it), shown under Xvfb.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QtGui/qguiapplication_platform.h>

#include "../Store/StoreTestSupport.hpp"
#include "QuillmereApp/UI/Kit/QMInputs.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"
#include "QuillmereApp/UI/MenuBar/MenuBarWindow.hpp"
#include "QuillmereApp/UI/MenuBar/QtShellWindows.hpp"
#include "QuillmereApp/UI/QtClipboardPasteboard.hpp"
#include "UISupport/Screens.hpp"

// Xlib last: its macros would rewrite names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status

using namespace quillmere;
using namespace quillmere::ui;

namespace {

Display* display() { return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display(); }

void xClick(QPoint global) {
    XTestFakeMotionEvent(display(), -1, global.x(), global.y(), 0);
    XTestFakeButtonEvent(display(), 1, True, 0);
    XTestFakeButtonEvent(display(), 1, False, 0);
    XFlush(display());
}

const std::vector<AudioInputDevice> twoMicrophones{{"alsa_input.usb", "USB Microphone"}, {"alsa_input.pci", "Built-in"}};

struct Menu : ::testing::Test {
    quillmere::testing::StoreHarness t{{}, [](AppServices& services) {
                                           services.audioInputDevices = [] { return twoMicrophones; };
                                           services.pasteboard = std::make_shared<QtClipboardPasteboard>();
                                       }};
    PermissionsSnapshot permissions{true, true, true};
    int quits = 0;
    int settingsOpened = 0;
    NotificationCenter center;
    std::unique_ptr<MenuBarWindow> window;

    Menu() {
        t.store->applyBootstrapSnapshot(quillmere::testing::twoProfileConfig(), std::nullopt);
        t.store->setHasLoadedInitialData(true);
    }
    ~Menu() override { window.reset(); }

    MenuBarWindow& open(QPoint at = {400, 300}) {
        MenuBarEnvironment environment;
        environment.devices = [] { return twoMicrophones; };
        environment.readPermissions = [this] { return permissions; };
        environment.openSettings = [this] { ++settingsOpened; };
        environment.quit = [this] { ++quits; };
        environment.center = &center;
        window = std::make_unique<MenuBarWindow>(t.store, environment);
        window->present(at);
        EXPECT_TRUE(quill::uitest::waitUntil([&] { return window->isVisible(); }));
        return *window;
    }
    void pressCtrlR() { QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier); }
    void settle() {
        t.settle();
        QApplication::processEvents();
    }
    QString statusText() {
        auto* status = window->findChild<QWidget*>(QStringLiteral("headerStatus"));
        return status ? status->accessibleName() : QString();
    }
    void showTranscript(const std::string& text) {
        t.store->mutateState([&](AppRuntimeState& s) {
            SessionRuntimeState session;
            session.id = quill::UUID();
            session.processedTranscript = text;
            session.rawTranscript = "raw " + text;
            session.phase = SessionRuntimePhase::completed;
            s.inFlightSessions[session.id] = session;
            s.displayedSessionID = session.id;
        });
    }
};

} // namespace

TEST_F(Menu, CtrlRStartsFromTheMenuWithHoldThenStopsAndTheKeyFollows) {
    open();
    EXPECT_EQ(window->width(), 360);
    EXPECT_EQ(window->recordButton()->text(), QStringLiteral("Start Recording"));
    EXPECT_EQ(window->recordButton()->kind(), QMKeycapKind::accent);
    EXPECT_EQ(statusText(), QStringLiteral("Ready"));

    pressCtrlR();
    EXPECT_TRUE(t.store->pendingRecordingStartTrigger() == RecordingStartTrigger::menuBar);
    EXPECT_TRUE(t.store->shouldEnableHoldModeAfterHotkeyRecordingStarts()) << "the menu asks for hold mode";
    settle();
    ASSERT_EQ(t.coordinator->startRequests().size(), 1u);
    EXPECT_EQ(t.store->state().displayedFlowState(), AppFlowState::recording);
    EXPECT_EQ(window->recordButton()->text(), QStringLiteral("Stop Recording"));
    EXPECT_EQ(window->recordButton()->kind(), QMKeycapKind::dark);
    ASSERT_NE(window->recordButton()->levelMeter(), nullptr);
    t.store->recordingPresentation().setRecordingLevel(0.75);
    EXPECT_EQ(window->recordButton()->levelMeter()->model().accessibleValue, "75 percent") << "the key shows the live level";
    EXPECT_EQ(statusText(), QStringLiteral("Listening"));

    pressCtrlR();
    settle();
    EXPECT_EQ(t.coordinator->stops().size(), 1u);
    EXPECT_EQ(t.coordinator->startRequests().size(), 1u);
}

TEST_F(Menu, ABusyOrWarmingStoreDisablesTheStartButNeverTheStop) {
    open();
    t.store->mutateState([](AppRuntimeState& s) { s.isModelWarmupInProgress = true; });
    EXPECT_FALSE(window->recordButton()->isEnabled());
    EXPECT_EQ(window->recordButton()->text(), QStringLiteral("Warming Model…"));
    EXPECT_EQ(statusText(), QStringLiteral("Warming up model"));
    pressCtrlR();
    settle();
    EXPECT_TRUE(t.coordinator->startRequests().empty()) << "a disabled key's shortcut does nothing";

    // A held disabled key does not sink.
    QTest::mousePress(window->recordButton(), Qt::LeftButton);
    EXPECT_FALSE(window->recordButton()->isSunk());
    EXPECT_EQ(window->recordButton()->keyRect().top(), 0);
    QTest::mouseRelease(window->recordButton(), Qt::LeftButton);
}

TEST_F(Menu, TheWakeKeyShowsOnlyWhileTheWakeWordIsOnAndTogglesListening) {
    open();
    EXPECT_EQ(window->wakeButton(), nullptr);
    const int fullWidth = window->recordButton()->width();
    t.store->mutateConfig([](AppConfig& c) { c.wakeWord.enabled = true; });
    ASSERT_NE(window->wakeButton(), nullptr);
    settle();
    EXPECT_EQ(window->wakeButton()->width(), 44);
    EXPECT_EQ(window->recordButton()->width(), fullWidth - 44 - 8);
    EXPECT_EQ(window->wakeButton()->toolTip(), QStringLiteral("Start Wake Listening"));
    t.store->wakeWord().setStatus(WakeWordRuntimeState::Status::unavailable("No model"));
    EXPECT_EQ(window->wakeButton()->accessibleDescription(), QStringLiteral("Not listening: No model"));
}

TEST_F(Menu, TheAudioSelectSwitchesThroughTheStoreWithTheRightPairs) {
    open();
    QMSelect* select = window->audioSelect();
    ASSERT_NE(select, nullptr);
    QStringList titles;
    for (QAction* action : select->menu()->actions()) titles << (action->isSeparator() ? QStringLiteral("—") : action->text());
    EXPECT_EQ(titles, (QStringList{"System Default", "USB Microphone", "Built-in", "—", "Background Audio"}));
    EXPECT_EQ(select->shownText(), QStringLiteral("System Default"));

    struct Row {
        std::string chosen;
        SoundInputSource source;
        std::optional<std::string> uid;
        QString face;
    };
    const std::vector<Row> rows{
        {std::string(backgroundAudioInputID), SoundInputSource::systemAudio, std::nullopt, "Background Audio"},
        {"alsa_input.pci", SoundInputSource::microphone, "alsa_input.pci", "Built-in"},
        {std::string(systemDefaultInputID), SoundInputSource::microphone, std::nullopt, "System Default"},
    };
    for (const auto& row : rows) {
        Q_EMIT window->audioSelect()->selected(QString::fromStdString(row.chosen));
        EXPECT_TRUE(window->isSelectingInput()) << row.chosen;
        EXPECT_FALSE(window->audioSelect()->isEnabled()) << "disabled while the switch runs";
        settle();
        EXPECT_FALSE(window->isSelectingInput());
        EXPECT_EQ(t.store->config().sound.inputSource, row.source) << row.chosen;
        EXPECT_EQ(t.store->config().sound.preferredInputDeviceUID, row.uid) << row.chosen;
        EXPECT_EQ(window->audioSelect()->shownText(), row.face);
    }
    t.advance(1);
    const auto writes = t.configStore->writes.size();
    Q_EMIT window->audioSelect()->selected(QString::fromStdString(std::string(systemDefaultInputID)));
    EXPECT_FALSE(window->isSelectingInput()) << "choosing the selected entry starts nothing";
    settle();
    t.advance(1);
    EXPECT_EQ(t.configStore->writes.size(), writes);
}

TEST_F(Menu, AVanishedDeviceReadsSystemDefaultWithNothingChecked) {
    t.store->mutateConfig([](AppConfig& c) { c.sound.preferredInputDeviceUID = "unplugged"; });
    open();
    EXPECT_EQ(window->audioSelect()->shownText(), QStringLiteral("System Default"));
    for (QAction* action : window->audioSelect()->menu()->actions()) EXPECT_FALSE(action->isChecked()) << action->text().toStdString();
}

TEST_F(Menu, ACardClickMakesItsProfileActive) {
    open();
    auto cards = window->profileCards();
    ASSERT_EQ(cards.size(), 2u);
    const auto& profiles = t.store->config().profiles;
    EXPECT_EQ(cards[0]->accessibleName().toStdString(), profiles[0].name);
    EXPECT_EQ(t.store->config().activeProfileID, profiles[0].id);
    QTest::mouseClick(cards[1], Qt::LeftButton, {}, QPoint(cards[1]->width() - 5, cards[1]->height() - 3));
    EXPECT_EQ(t.store->config().activeProfileID, profiles[1].id) << "the padding is part of the card";
    EXPECT_EQ(window->profileCards().size(), 2u);
}

TEST_F(Menu, CopyPutsTheProcessedTranscriptOnTheClipboard) {
    open();
    EXPECT_FALSE(window->copyButton()->isEnabled());
    EXPECT_EQ(window->transcriptArea()->objectName(), QStringLiteral("transcriptHint"));
    showTranscript("Hello from the menu.");
    ASSERT_TRUE(window->copyButton()->isEnabled());
    EXPECT_EQ(window->transcriptArea()->height(), 120) << "a short text keeps the minimum";
    QTest::mouseClick(window->copyButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Hello from the menu."));
    EXPECT_EQ(t.store->state().statusMessage, "Copied processed transcript");

    std::string longText;
    for (int i = 0; i < 60; ++i) longText += "A long dictated sentence that keeps going. ";
    showTranscript(longText);
    EXPECT_EQ(window->transcriptArea()->height(), 260) << "a long text scrolls inside the card";
}

TEST_F(Menu, TheBannerOffersOnlyTheMissingPermissionAndGoesOnceGranted) {
    permissions = {true, true, false};
    open();
    ASSERT_NE(window->banner(), nullptr);
    EXPECT_EQ(window->banner()->findChild<QAbstractButton*>(QStringLiteral("Allow Microphone")), nullptr);
    auto* typing = window->banner()->findChild<QAbstractButton*>(QStringLiteral("Allow Typing"));
    ASSERT_NE(typing, nullptr);
    t.permissions->accessibilityDelay = 0.5;
    QTest::mouseClick(typing, Qt::LeftButton);
    settle();
    t.advance(1);
    settle();
    EXPECT_TRUE(window->permissionStatus().accessibilityGranted);
    EXPECT_EQ(window->banner(), nullptr);

    // Each activation of the application reads the snapshot again.
    permissions = {true, true, false};
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_NE(window->banner(), nullptr);
    permissions = {true, true, true};
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(window->banner(), nullptr);

    // Read again at each opening: a permission lost meanwhile brings the banner back.
    window->close();
    permissions = {false, true, true};
    window->present({400, 300});
    ASSERT_NE(window->banner(), nullptr);
    EXPECT_NE(window->banner()->findChild<QAbstractButton*>(QStringLiteral("Allow Microphone")), nullptr);
}

TEST_F(Menu, TheUpdateButtonCarriesTheOfferAndAsksForACheck) {
    open();
    EXPECT_EQ(window->updateButton(), nullptr);
    t.store->setUpdateAvailability("210", "2.1", true);
    ASSERT_NE(window->updateButton(), nullptr);
    EXPECT_EQ(window->updateButton()->toolTip(),
              QStringLiteral("Version 2.1 is available. You skipped this update, but can install it from Check for Updates."));
    EXPECT_NE(window->findChild<QWidget*>(QStringLiteral("updateDot")), nullptr);
    int checks = 0;
    center.subscribe(std::string(NotificationCenter::checkForUpdates), [&] { ++checks; });
    QTest::mouseClick(window->updateButton(), Qt::LeftButton);
    EXPECT_EQ(checks, 0) << "delivered after the post returns";
    settle();
    EXPECT_EQ(checks, 1);
}

TEST_F(Menu, QuitTakesTheQuitPathOnceAndSettingsClosesTheMenuFirst) {
    open();
    QTest::mouseClick(window->quitButton(), Qt::LeftButton);
    EXPECT_EQ(quits, 1);
    QTest::mouseClick(window->settingsButton(), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(settingsOpened, 1);
}

TEST_F(Menu, SettingsFromTheMenuIsVisibleAndActiveWithinTheRetries) {
    auto application = std::make_shared<QtShellApplication>();
    auto activator = SettingsWindowActivator::make(application, t.clock, center);
    SettingsWindowController settings(application, activator, {}, center);
    MenuBarEnvironment environment;
    environment.devices = [] { return twoMicrophones; };
    environment.openSettings = [&] { settings.openSettingsWindow(); };
    environment.center = &center;
    window = std::make_unique<MenuBarWindow>(t.store, environment);
    window->present({300, 300});
    ASSERT_TRUE(quill::uitest::waitUntil([&] { return window->isVisible(); }));
    QTest::mouseClick(window->settingsButton(), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    for (int i = 0; i < SettingsWindowActivator::menuRetries && !(settings.window() && settings.window()->isActiveWindow());
         ++i) {
        t.advance(SettingsWindowActivator::retryInterval);
        quill::uitest::waitUntil([&] { return settings.window() && settings.window()->isActiveWindow(); }, 300);
    }
    ASSERT_TRUE(settings.window());
    EXPECT_TRUE(settings.window()->isVisible());
    EXPECT_TRUE(settings.window()->isActiveWindow());
    EXPECT_EQ(application->activationPolicy(), ActivationPolicy::regular);
    settings.window()->close();
}

TEST_F(Menu, AnOutsideClickDismissesThePopup) {
    open({200, 200});
    ASSERT_TRUE(quill::uitest::waitUntil([&] { return QApplication::activePopupWidget() == window.get(); }));
    const QRect frame = window->frameGeometry();
    xClick(frame.bottomRight() + QPoint(100, 100));
    EXPECT_TRUE(quill::uitest::waitUntil([&] { return !window->isVisible(); }));
}

TEST(MenuPlacement, OpensUnderTheAnchorInsideTheFreeArea) {
    const QRect area(0, 30, 1600, 970);
    const QSize size(360, 600);
    struct Row {
        const char* name;
        QPoint anchor;
        QPoint expected;
    };
    for (const auto& row : std::vector<Row>{
             {"centred under a top panel icon", {800, 30}, {620, 30}},
             {"kept off the right edge", {1590, 30}, {1240, 30}},
             {"kept off the left edge", {10, 40}, {0, 40}},
             {"above a pointer near the bottom", {800, 900}, {620, 300}},
             {"a pointer above the free area", {800, 5}, {620, 30}},
         }) {
        EXPECT_EQ(MenuBarWindow::placement(row.anchor, size, area), row.expected) << row.name;
    }
}
