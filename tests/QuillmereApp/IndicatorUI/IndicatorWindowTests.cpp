#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <gtest/gtest.h>

#include "Platform/Desktop/X11PanelWindow.hpp"
#include "QuillmereApp/UI/Indicator/QtIndicatorScreens.hpp"
#include "QuillmereApp/UI/Indicator/RecordingIndicatorPanel.hpp"
#include "UISupport/Screens.hpp"

// Xlib last: its macros would rewrite names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace quillmere::ui {
namespace {

using namespace quill::uitest;

Display* display() { return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display(); }

std::vector<unsigned long> longsOf(Window window, const char* property, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(display(), window, XInternAtom(display(), property, False), 0, 64, False, type, &actual,
                           &format, &count, &after, &data) == Success &&
        data) {
        auto* values = reinterpret_cast<unsigned long*>(data);
        out.assign(values, values + count);
        XFree(data);
    }
    return out;
}

void click(QPointF global) {
    XTestFakeMotionEvent(display(), -1, static_cast<int>(global.x()), static_cast<int>(global.y()), 0);
    XTestFakeButtonEvent(display(), 1, True, 0);
    XTestFakeButtonEvent(display(), 1, False, 0);
    XFlush(display());
}

Window inputFocus() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display(), &focus, &revert);
    return focus;
}

struct PressCounter : QObject {
    int presses = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        // A second press soon after the first arrives as a double click.
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) ++presses;
        return false;
    }
};

struct WindowTest : ::testing::Test {
    RecordingIndicatorPanelModel model;
    std::unique_ptr<RecordingIndicatorPanel> panel;
    QLineEdit edit;
    PressCounter counter;
    int taps = 0;

    void SetUp() override {
        model.setStyle(RecordingOverlayStyle::mini);
        model.setFlow(AppFlowState::recording);
        model.setOnHoldButtonTap([this] { ++taps; });
        panel = std::make_unique<RecordingIndicatorPanel>(model);
        // The field the user dictates into, under the panel.
        edit.setWindowFlags(Qt::FramelessWindowHint);
        edit.setGeometry(350, 280, 500, 200);
        edit.installEventFilter(&counter);
        edit.show();
        edit.activateWindow();
        edit.setFocus();
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == &edit && inputFocus() == edit.winId(); }));
    }
};

TEST_F(WindowTest, FloatsAboveOnEveryDesktopWithoutTakingTheFocus) {
    panel->setIgnoresMouseEvents(false);
    panel->showAt({400, 300, 300, 106});
    ASSERT_TRUE(waitUntil([&] { return panel->isExposed() && panel->view().drawn().holdButton.has_value(); }));
    Window window = panel->x11Window();
    ASSERT_NE(window, 0u);
    EXPECT_EQ(panel->frame(), (IndicatorRect{400, 300, 300, 106}));

    XWMHints* hints = XGetWMHints(display(), window);
    ASSERT_NE(hints, nullptr);
    EXPECT_TRUE(hints->flags & InputHint);
    EXPECT_FALSE(hints->input);
    XFree(hints);
    auto states = longsOf(window, "_NET_WM_STATE", XA_ATOM);
    for (const char* name : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR"})
        EXPECT_NE(std::find(states.begin(), states.end(), XInternAtom(display(), name, False)), states.end()) << name;
    auto desktop = longsOf(window, "_NET_WM_DESKTOP", XA_CARDINAL);
    ASSERT_EQ(desktop.size(), 1u);
    EXPECT_EQ(static_cast<std::uint32_t>(desktop[0]), 0xFFFFFFFFu); // Xlib hands 32-bit values back sign-extended

    // A click on the hold key reaches the panel and leaves the keyboard focus where it was.
    Window focusBefore = inputFocus();
    QPointF key = panel->view().drawn().holdButton->center() + QPointF(400, 300);
    click(key);
    ASSERT_TRUE(waitUntil([&] { return taps == 1; }));
    EXPECT_EQ(inputFocus(), focusBefore);
    EXPECT_EQ(QApplication::focusWidget(), &edit);
    EXPECT_EQ(counter.presses, 0);

    // While the session works the panel ignores the mouse: the same click reaches the field below.
    model.setFlow(AppFlowState::transcribing);
    panel->setIgnoresMouseEvents(true);
    settle();
    PressCounter panelPresses;
    panel->installEventFilter(&panelPresses);
    click(key);
    ASSERT_TRUE(waitUntil([&] { return counter.presses == 1; }));
    EXPECT_EQ(panelPresses.presses, 0);
    EXPECT_EQ(taps, 1);
}

TEST_F(WindowTest, EveryShowPutsThePanelOnTopAgain) {
    panel->showAt({400, 300, 300, 106});
    ASSERT_TRUE(waitUntil([&] { return panel->isExposed(); }));
    QWidget cover;
    cover.setWindowFlags(Qt::FramelessWindowHint);
    cover.setGeometry(380, 290, 400, 200);
    cover.show();
    ASSERT_TRUE(waitUntil([&] { return cover.windowHandle() && cover.windowHandle()->isExposed(); }));
    XSync(display(), False);
    Window panelWindow = panel->x11Window();
    Window coverWindow = cover.winId();
    ASSERT_LT(quill::desktop::stackingIndex(display(), panelWindow), quill::desktop::stackingIndex(display(), coverWindow));
    panel->showAt({400, 300, 300, 106});
    XSync(display(), False);
    EXPECT_GT(quill::desktop::stackingIndex(display(), panelWindow), quill::desktop::stackingIndex(display(), coverWindow));
}

TEST(IndicatorAccessibility, ThePanelIsOneElementThatSaysWhetherVoiceIsHeard) {
    RecordingIndicatorPanelModel model;
    RecordingIndicatorPanel panel(model);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&panel);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->text(QAccessible::Name), "Recording indicator");
    EXPECT_EQ(element->text(QAccessible::Value), "Recording");
    EXPECT_EQ(element->childCount(), 0);
    model.setIsVoiceDetected(true);
    EXPECT_EQ(element->text(QAccessible::Value), "Recording and detecting voice");
}

TEST(IndicatorScreensTest, ActiveWindowAndWorkspaceChangesAreReported) {
    QtIndicatorScreens screens;
    int changes = 0;
    screens.setEnvironmentChangeHandler([&] { ++changes; });
    auto screenList = screens.screens();
    ASSERT_EQ(screenList.size(), 1u);
    EXPECT_EQ(screenList[0].frame, (IndicatorRect{0, 0, 1600, 1000}));
    EXPECT_EQ(screens.primaryScreenIndex(), 0u);

    // As a window manager writes them on the root window; an unrelated property changes nothing.
    Window root = DefaultRootWindow(display());
    long value = 0x1234;
    auto write = [&](const char* name, Atom type) {
        XChangeProperty(display(), root, XInternAtom(display(), name, False), type, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&value), 1);
        XFlush(display());
    };
    write("_QUILL_UNRELATED", XA_CARDINAL);
    write("_NET_ACTIVE_WINDOW", XA_WINDOW);
    ASSERT_TRUE(waitUntil([&] { return changes == 1; }));
    write("_NET_CURRENT_DESKTOP", XA_CARDINAL);
    ASSERT_TRUE(waitUntil([&] { return changes == 2; }));
}

} // namespace
} // namespace quillmere::ui
