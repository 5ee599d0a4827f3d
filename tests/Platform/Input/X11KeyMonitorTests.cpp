#include <vector>

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include "Platform/Concurrency.hpp"
#include "Platform/Input/X11KeyMonitor.hpp"
#include "Support/XvfbServer.hpp"

using namespace quill::input;
using quill::testing::XTestKeyboard;
using quill::testing::XvfbEnvironment;

namespace {

const auto* const registered = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

constexpr std::uint32_t kEvdevControlL = 29, kEvdevSpace = 57, kEvdevF8 = 66;

class X11KeyMonitorTest : public quill::testing::XvfbTest {
protected:
    std::unique_ptr<X11KeyMonitor> openMonitor() {
        KeyEventHandlers handlers;
        handlers.keyEvent = [this](const KeyEvent& e) { events.push_back(e); };
        return X11KeyMonitor::open(server->display(), handlers);
    }

    bool waitForEvents(std::size_t count) {
        return loop->runUntil([&] { return events.size() >= count; }, std::chrono::seconds(5));
    }

    quill::ScopedManualMainLoop loop;
    std::vector<KeyEvent> events;
};

void pressControlSpaceAndF8(XTestKeyboard& keyboard) {
    keyboard.press(kEvdevControlL);
    keyboard.press(kEvdevSpace);
    keyboard.release(kEvdevSpace);
    keyboard.release(kEvdevControlL);
    keyboard.press(kEvdevF8);
    keyboard.release(kEvdevF8);
}

const std::vector<KeyEvent> kExpectedSix = {
    {KeyEventType::flagsChanged, vk::kLeftControl, kEventFlagControl},
    {KeyEventType::keyDown, vk::kSpace, kEventFlagControl},
    {KeyEventType::keyUp, vk::kSpace, kEventFlagControl},
    {KeyEventType::flagsChanged, vk::kLeftControl, 0},
    {KeyEventType::keyDown, vk::kF8, kEventFlagFunction},
    {KeyEventType::keyUp, vk::kF8, kEventFlagFunction},
};

} // namespace

TEST_F(X11KeyMonitorTest, SeesPressesAndReleasesOnTheMainExecutor) {
    auto monitor = openMonitor();
    ASSERT_NE(monitor, nullptr);
    pressControlSpaceAndF8(*keyboard);
    ASSERT_TRUE(waitForEvents(6));
    EXPECT_EQ(events, kExpectedSix);
}

TEST_F(X11KeyMonitorTest, PassiveGrabOfAnotherClientTakesNothingAway) {
    Display* grabber = XOpenDisplay(server->display().c_str());
    ASSERT_NE(grabber, nullptr);
    const Window root = DefaultRootWindow(grabber);
    XSelectInput(grabber, root, KeyPressMask | KeyReleaseMask);
    XGrabKey(grabber, kEvdevSpace + 8, ControlMask, root, True, GrabModeAsync, GrabModeAsync);
    XSync(grabber, False);

    auto monitor = openMonitor();
    ASSERT_NE(monitor, nullptr);
    pressControlSpaceAndF8(*keyboard);
    ASSERT_TRUE(waitForEvents(6));
    EXPECT_EQ(events, kExpectedSix);

    // The grabbing client got its press and release as well.
    XSync(grabber, False);
    std::vector<int> grabbed;
    while (XPending(grabber) > 0) {
        XEvent e;
        XNextEvent(grabber, &e);
        if ((e.type == KeyPress || e.type == KeyRelease) && e.xkey.keycode == kEvdevSpace + 8) grabbed.push_back(e.type);
    }
    EXPECT_EQ(grabbed, (std::vector<int>{KeyPress, KeyRelease}));
    XCloseDisplay(grabber);
}

TEST_F(X11KeyMonitorTest, ModifiersHeldBeforeStartCount) {
    keyboard->press(kEvdevControlL);
    auto monitor = openMonitor();
    ASSERT_NE(monitor, nullptr);
    keyboard->press(kEvdevSpace);
    keyboard->release(kEvdevSpace);
    keyboard->release(kEvdevControlL);
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(events[0], (KeyEvent{KeyEventType::keyDown, vk::kSpace, kEventFlagControl}));
    EXPECT_EQ(events[2], (KeyEvent{KeyEventType::flagsChanged, vk::kLeftControl, 0}));
}

TEST_F(X11KeyMonitorTest, NoDisplayGivesNoMonitor) {
    EXPECT_EQ(X11KeyMonitor::open(":4711", {}), nullptr);
    EXPECT_FALSE(X11KeyMonitor::displayReachable(":4711"));
    EXPECT_TRUE(X11KeyMonitor::displayReachable(server->display()));
}
