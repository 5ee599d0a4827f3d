// Pictures of the menu window in its states, light and dark, with the colours and sizes a reviewer checks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "../Store/StoreTestSupport.hpp"
#include "QuillmereApp/UI/Kit/QMIndicators.hpp"
#include "QuillmereApp/UI/MenuBar/MenuBarWindow.hpp"
#include "QuillmereApp/UI/MenuBar/QtShellWindows.hpp"
#include "UISupport/Screens.hpp"

using namespace quillmere;
using namespace quillmere::ui;
using namespace quill::uitest;

namespace {

struct Screens : ::testing::TestWithParam<Appearance> {
    quillmere::testing::StoreHarness t;
    PermissionsSnapshot permissions{true, true, true};
    std::unique_ptr<MenuBarWindow> window;

    Screens() {
        theme(GetParam());
        t.store->applyBootstrapSnapshot(quillmere::testing::twoProfileConfig(), std::nullopt);
        t.store->setHasLoadedInitialData(true);
    }
    ~Screens() override {
        window.reset();
        theme(Appearance::light);
    }
    void open() {
        MenuBarEnvironment environment;
        environment.devices = [] { return std::vector<AudioInputDevice>{{"usb", "USB Microphone"}}; };
        environment.readPermissions = [this] { return permissions; };
        window = std::make_unique<MenuBarWindow>(t.store, environment);
        window->present({300, 0});
        ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    }
    QPoint at(QWidget* widget, QPoint local) { return widget->mapTo(window.get(), local); }
    void session(SessionRuntimePhase phase, const std::string& text) {
        t.store->mutateState([&](AppRuntimeState& s) {
            SessionRuntimeState session;
            session.phase = phase;
            session.processedTranscript = text;
            s.inFlightSessions[session.id] = session;
            s.displayedSessionID = session.id;
        });
    }
    bool light() const { return GetParam() == Appearance::light; }
};

} // namespace

TEST_P(Screens, ReadyWithTheWakeKeyAndTheSelectedCard) {
    t.store->mutateConfig([](AppConfig& c) { c.wakeWord.enabled = true; });
    open();
    auto shot = grab(window.get(), "menu-ready");
    EXPECT_EQ(shot.image.width(), 360);
    EXPECT_PIXEL(shot, 4, 4, rgb(light() ? 0xEEEEF1 : 0x17161F), 0);

    auto* record = window->recordButton();
    EXPECT_EQ(record->height(), 49) << "44 and a 5-point lip";
    EXPECT_EQ(record->mapTo(window.get(), QPoint(0, 0)), QPoint(12, record->mapTo(window.get(), QPoint(0, 0)).y()))
        << "12-point padding";
    // The face, left of the centred label.
    EXPECT_PIXEL(shot, at(record, {14, 20}).x(), at(record, {14, 20}).y(), rgb(0xF2805A), 2);
    EXPECT_EQ(window->wakeButton()->width(), 44);

    const auto cards = window->profileCards();
    ASSERT_FALSE(cards.empty());
    QWidget* selected = cards[0];
    const int mid = selected->height() / 2;
    // Ring: the 5-point stroke of the 16-point circle at x 12..28; fill beyond it.
    EXPECT_PIXEL(shot, at(selected, {14, mid}).x(), at(selected, {14, mid}).y(), rgb(light() ? 0xC2410C : 0xF59A77), 6);
    EXPECT_PIXEL(shot, at(selected, {40, 4}).x(), at(selected, {40, 4}).y(), rgb(light() ? 0xFDE6DC : 0x3A2620), 2);
}

TEST_P(Screens, RecordingTranscribingFailedAndLongTranscript) {
    open();
    t.store->requestRecordingStart(RecordingStartTrigger::menuBar, true);
    t.settle();
    ASSERT_EQ(t.store->state().displayedFlowState(), AppFlowState::recording);
    t.store->recordingPresentation().setRecordingLevel(0.6);
    auto recording = grab(window.get(), "menu-recording");
    auto* record = window->recordButton();
    EXPECT_PIXEL(recording, at(record, {14, 20}).x(), at(record, {14, 20}).y(), rgb(light() ? 0x2E2D40 : 0x0F0E15), 2);

    t.store->stopRecording();
    t.settle();
    session(SessionRuntimePhase::transcribing, "");
    grab(window.get(), "menu-transcribing");
    session(SessionRuntimePhase::failed, "");
    grab(window.get(), "menu-failed");

    std::string text;
    for (int i = 0; i < 40; ++i) text += "This is a long transcript that has to scroll inside its card. ";
    session(SessionRuntimePhase::completed, text);
    grab(window.get(), "menu-long-transcript");
    EXPECT_EQ(window->transcriptArea()->height(), 260);
}

TEST_P(Screens, PermissionsMissingAndUpdateOfferedThenSkipped) {
    permissions = {false, true, false};
    open();
    grab(window.get(), "menu-permissions-missing");
    ASSERT_NE(window->banner(), nullptr);

    t.store->setUpdateAvailability("210", "2.1", false);
    auto offered = grab(window.get(), "menu-update-offered");
    auto* dot = window->findChild<QWidget*>(QStringLiteral("updateDot"));
    ASSERT_NE(dot, nullptr);
    EXPECT_EQ(dot->width(), 7);
    const QPoint centre = dot->mapTo(window.get(), QPoint(3, 3));
    EXPECT_PIXEL(offered, centre.x(), centre.y(), rgb(light() ? 0xB3261E : 0xFF8F84), 8);
    // Top-trailing: the dot ends where the button does, 2 points further out.
    const QRect button = QRect(window->updateButton()->mapTo(window.get(), QPoint(0, 0)), window->updateButton()->size());
    EXPECT_EQ(dot->mapTo(window.get(), QPoint(dot->width(), 0)).x(), button.right() + 1 + 2);
    EXPECT_EQ(dot->mapTo(window.get(), QPoint(0, 0)).y(), button.top() - 2);

    t.store->setUpdateAvailability("210", "2.1", true);
    grab(window.get(), "menu-update-skipped");
}

TEST_P(Screens, SettingsAndOnboardingPlaceholders) {
    NotificationCenter center;
    auto application = std::make_shared<QtShellApplication>();
    SettingsWindowController settings(application, SettingsWindowActivator::make(application, t.clock, center), {}, center);
    settings.openSettingsWindow();
    ASSERT_TRUE(waitUntil([&] { return settings.window() && settings.window()->isVisible(); }));
    grab(settings.window(), "settings-placeholder");
    settings.window()->close();

    OnboardingWindowController onboarding({}, center);
    onboarding.showWindow();
    ASSERT_TRUE(waitUntil([&] { return onboarding.window() && onboarding.window()->isVisible(); }));
    grab(onboarding.window(), "onboarding-placeholder");
    onboarding.window()->close();
}

INSTANTIATE_TEST_SUITE_P(Appearances, Screens, ::testing::Values(Appearance::light, Appearance::dark),
                         [](const auto& info) { return info.param == Appearance::light ? "Light" : "Dark"; });
