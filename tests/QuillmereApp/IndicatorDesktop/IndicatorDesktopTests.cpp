// The indicator against a real application on a private headless desktop: AT-SPI caret reads of the
// rig's Qt line edit, and the real store driving the real panel beside that caret.
#include <chrono>
#include <filesystem>

#include <QApplication>
#include <QScreen>
#include <QUrl>
#include <QtGui/qguiapplication_platform.h>
#include <gtest/gtest.h>

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Indicator/AtspiCaretSource.hpp"
#include "QuillmereApp/Indicator/RecordingIndicatorPanelController.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/Store/StoreTestSupport.hpp"
#include "QuillmereApp/UI/Indicator/QtIndicatorScreens.hpp"
#include "QuillmereApp/UI/Indicator/RecordingIndicatorPanel.hpp"
#include "Support/DesktopSession.hpp"
#include "UISupport/QtDesktop.hpp"
#include "UISupport/Screens.hpp"

// Last: Xlib's macros would rewrite names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace quillmere;
using quill::testing::DesktopSession;

namespace quill::uitest {
extern std::string gScreenLabel;
}

namespace {

quill::uitest::QtDesktop* desktop = nullptr;

class DesktopEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        desktop = new quill::uitest::QtDesktop();
        quill::uitest::startQtDesktop(*desktop, "indicator_desktop_tests");
        quill::uitest::gScreenLabel = "indicator";
    }
    void TearDown() override { quill::uitest::stopQtDesktop(*desktop); }
};
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment());

using quill::uitest::serveFor;

// Waits on the real clock for another process (the application, the accessibility bus) to catch up.
bool serveUntil(const std::function<bool()>& done) { return quill::uitest::waitUntil(done, 20000); }

std::optional<IndicatorRect> readCaret() {
    auto source = makeAtspiCaretSource();
    auto task = quill::spawn([source]() { return source->readFocusedCaretRect(); });
    EXPECT_TRUE(serveUntil([&] { return task.isDone(); }));
    return task.get();
}

DesktopSession::Process& startApp() {
    auto& app = desktop->session->start({QUILL_DELIVERY_TEST_APP},
                                        {{"QT_QPA_PLATFORM", "xcb"}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}});
    EXPECT_TRUE(app.waitForLine("ready"));
    return app;
}

void setLine(DesktopSession::Process& app, const std::string& text, int cursor) {
    app.writeLine("set line " + QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString() + " " +
                  std::to_string(cursor));
    ASSERT_TRUE(app.waitForLine("set line"));
}

// The caret read once the accessibility bus reports it where `accept` wants it.
std::optional<IndicatorRect> caretWhen(const std::function<bool(const IndicatorRect&)>& accept) {
    std::optional<IndicatorRect> rect;
    serveUntil([&] {
        rect = readCaret();
        if (rect && accept(*rect)) return true;
        serveFor(std::chrono::milliseconds(50));
        return false;
    });
    return rect;
}

TEST(IndicatorDesktop, CaretOfTheFocusedLineEditComesFromAtspi) {
    auto& app = startApp();
    setLine(app, "hello world", 0);
    auto start = caretWhen([](const IndicatorRect& r) { return r.height > 0; });
    ASSERT_TRUE(start);
    setLine(app, "hello world", 5);
    auto middle = caretWhen([&](const IndicatorRect& r) { return r.x > start->x; });
    ASSERT_TRUE(middle);
    EXPECT_EQ(middle->y, start->y);
    EXPECT_GT(middle->height, 0);
    // At the end there is no character to measure: the caret sits after the last one.
    setLine(app, "hello world", 11);
    auto end = caretWhen([&](const IndicatorRect& r) { return r.x > middle->x; });
    ASSERT_TRUE(end);
    EXPECT_EQ(end->y, start->y);
    desktop->session->stopClients();
}

Display* display() { return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display(); }

void typeKeys(const char* keys) {
    for (const char* k = keys; *k; ++k) {
        char name[2] = {*k, 0};
        KeyCode code = XKeysymToKeycode(display(), XStringToKeysym(name));
        XTestFakeKeyEvent(display(), code, True, 0);
        XTestFakeKeyEvent(display(), code, False, 0);
    }
    XFlush(display());
}

// The real store over the harness's scripted coordinator; its main loop runs beside Qt's events.
struct EndToEnd : quillmere::testing::StoreHarness {
    std::shared_ptr<ui::QtIndicatorScreens> screens = std::make_shared<ui::QtIndicatorScreens>();
    ui::RecordingIndicatorPanel* panel = nullptr;
    RecordingIndicatorPanelController controller{[this](RecordingIndicatorPanelModel& model) {
                                                     auto p = std::make_unique<ui::RecordingIndicatorPanel>(model);
                                                     panel = p.get();
                                                     return std::unique_ptr<IndicatorPanelSurface>(std::move(p));
                                                 },
                                                 screens, makeAtspiCaretSource(), clock};

    EndToEnd() {
        auto config = quillmere::testing::twoProfileConfig();
        config.notchUI.style = RecordingOverlayStyle::mini;
        config.notchUI.placement = RecordingOverlayPlacement::nearTextCursor;
        config.notchUI.fixedPosition = RecordingOverlayFixedPosition::bottomRight;
        store->applyBootstrapSnapshot(config, std::nullopt);
        store->setHasLoadedInitialData(true);
        store->registerHotkeys();
        controller.attach(store);
        pump();
    }
    // Store work, caret reads on the AT-SPI thread and Qt's paints, until all are quiet.
    void pump() {
        for (int round = 0; round < 50; ++round) {
            settle();
            serveUntil([&] {
                main->runUntilIdle();
                return controller.focusResolver().readsInFlight() == 0;
            });
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (main->runUntilIdle() == 0 && controller.focusResolver().readsInFlight() == 0) return;
        }
    }
    void step(double seconds) {
        for (int i = 0, n = static_cast<int>(seconds * 100 + 0.5); i < n; ++i) {
            pump();
            clock->advanceBy(std::chrono::milliseconds(10));
        }
        pump();
    }
    // The whole screen: the panel with the application around it (a grab without a compositor loses alpha).
    void shot(const std::string& name) { quill::uitest::grab(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), name); }
};

TEST(IndicatorDesktop, ADictationShowsTheMiniPanelBesideTheCaretThenItsOutcome) {
    auto& app = startApp();
    setLine(app, "hello world", 5);
    auto caret = caretWhen([](const IndicatorRect& r) { return r.x > 0 && r.height > 0; });
    ASSERT_TRUE(caret);

    EndToEnd h;
    h.hotkeys->press(h.store->config().pushToTalkHotkey);
    h.pump();
    ASSERT_EQ(h.store->state().displayedFlowState(), AppFlowState::recording);
    ASSERT_TRUE(serveUntil([&] {
        h.pump();
        return h.panel && h.panel->isVisible() && h.panel->isExposed();
    }));
    auto frame = h.panel->frame();
    EXPECT_EQ(frame.width, 300);
    EXPECT_EQ(frame.height, 106);
    // 16 px from the caret, on the side with room.
    bool above = frame.bottom() == caret->top() - 16;
    bool below = frame.top() == caret->bottom() + 16;
    EXPECT_TRUE(above || below) << frame.y << " caret " << caret->y << "+" << caret->height;
    auto screen = h.screens->screens().at(*h.screens->primaryScreenIndex());
    EXPECT_EQ(frame, RecordingIndicatorPanelController::cursorAnchoredFrame(screen, *caret, 300, 106));
    h.shot("desktop-recording");

    // A click on the hold key locks the recording and leaves the keyboard focus in the application: the
    // typing below still lands in its line edit.
    Window focusBefore = 0;
    int revert = 0;
    XGetInputFocus(display(), &focusBefore, &revert);
    ASSERT_TRUE(serveUntil([&] { return h.panel->view().drawn().holdButton.has_value(); }));
    QPointF key = h.panel->view().drawn().holdButton->center() + QPointF(frame.x, frame.y);
    XTestFakeMotionEvent(display(), -1, static_cast<int>(key.x()), static_cast<int>(key.y()), 0);
    XTestFakeButtonEvent(display(), 1, True, 0);
    XTestFakeButtonEvent(display(), 1, False, 0);
    XFlush(display());
    ASSERT_TRUE(serveUntil([&] {
        h.pump();
        return h.store->state().isHotkeyHoldModeEnabled;
    }));
    Window focusAfter = 0;
    XGetInputFocus(display(), &focusAfter, &revert);
    EXPECT_EQ(focusAfter, focusBefore);
    h.pump();
    serveFor(std::chrono::milliseconds(100));
    h.shot("desktop-hold");

    // Typing moves the caret right; the next poll follows it.
    typeKeys("abcdefghijklmnopqrstuvwxyzabcdefghijklmn");
    auto moved = caretWhen([&](const IndicatorRect& r) { return r.x > caret->x + 200; });
    ASSERT_TRUE(moved);
    h.step(0.35);
    ASSERT_TRUE(serveUntil([&] {
        h.step(0.35);
        return h.panel->frame().midX() > frame.midX();
    }));
    EXPECT_NEAR(h.panel->frame().midX(), moved->midX(), 1);

    // Focus in a field without text: no caret, so the card goes to its fixed corner.
    app.writeLine("focus plain");
    ASSERT_TRUE(app.waitForLine("focused plain"));
    auto corner = RecordingIndicatorPanelController::fixedPositionFrame(screen, RecordingOverlayFixedPosition::bottomRight, 300, 106);
    EXPECT_TRUE(serveUntil([&] {
        h.step(0.35);
        return h.panel->frame() == corner;
    }));
    h.shot("desktop-fixed");
    app.writeLine("focus line");
    ASSERT_TRUE(app.waitForLine("focused line"));
    EXPECT_TRUE(serveUntil([&] {
        h.step(0.35);
        return h.panel->frame().midX() == moved->midX();
    }));

    // Live preview lines make the card taller and wider.
    h.store->recordingPresentation().setIsRealtimePreviewEnabled(true);
    h.store->recordingPresentation().setRealtimePreviewCommittedText("hello from the indicator");
    // A caret read still in flight on a busy machine may hold the new size back for a few rounds.
    EXPECT_TRUE(serveUntil([&] {
        h.pump();
        return h.panel->frame().width == 420;
    })) << h.panel->frame().width;
    serveFor(std::chrono::milliseconds(100));
    auto& texts = h.panel->view().drawn().texts;
    EXPECT_NE(std::find(texts.begin(), texts.end(), "hello from the indicator"), texts.end());
    h.shot("desktop-preview");

    auto id = *h.store->state().activeRecordingSessionID;
    h.store->updateSessionPhase(id, true, SessionRuntimePhase::completed, "Done");
    h.pump();
    ASSERT_TRUE(h.controller.model().outcome());
    EXPECT_EQ(*h.controller.model().outcome(), RecordingPanelOutcome::delivered(OutputMode::insertAtCursorPreferred));
    serveFor(std::chrono::milliseconds(100));
    h.shot("desktop-delivered");
    h.step(1.39);
    EXPECT_TRUE(h.panel->isVisible());
    h.step(0.02);
    EXPECT_FALSE(h.panel->isVisible());
    desktop->session->stopClients();
}

} // namespace
