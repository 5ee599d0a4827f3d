#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include "Platform/Concurrency.hpp"
#include "HotkeyWarnings.hpp"
#include "QuillmereApp/Services/Hotkeys/GlobalHotkeyService.hpp"
#include "Support/TempDir.hpp"
#include "Support/XvfbServer.hpp"

using namespace quillmere;
using quill::testing::ScopedEnv;
using quill::testing::XTestKeyboard;
using quill::testing::XvfbEnvironment;

namespace {

const auto* const registered = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

constexpr std::uint32_t kCtrlL = 29, kShiftL = 42, kSpace = 57, kSuperR = 126, kSuperL = 125;

class GlobalHotkeyServiceX11Test : public quill::testing::XvfbTest {
protected:
    void add(const std::string& id, const HotkeyShortcut& shortcut) {
        const auto mainThread = std::this_thread::get_id();
        service.registerHotkey(
            id, shortcut,
            [this, id, mainThread] { actions.push_back(id + (std::this_thread::get_id() == mainThread ? " press" : " off-main")); },
            [this, id, mainThread] { actions.push_back(id + (std::this_thread::get_id() == mainThread ? " release" : " off-main")); });
    }

    std::vector<std::string> waitFor(std::size_t count) {
        loop->runUntil([&] { return actions.size() >= count; }, std::chrono::seconds(5));
        // Anything beyond the expected actions would show up here.
        loop->runUntil([] { return false; }, std::chrono::milliseconds(100));
        auto result = actions;
        actions.clear();
        return result;
    }

    ScopedEnv noWayland{"WAYLAND_DISPLAY", nullptr};
    ScopedEnv x11Session{"XDG_SESSION_TYPE", std::string("x11")};
    quill::ScopedManualMainLoop loop;
    std::vector<std::string> actions;
    HotkeyWarnings warnings;
    GlobalHotkeyService service;
};

using Actions = std::vector<std::string>;

} // namespace

TEST_F(GlobalHotkeyServiceX11Test, RealKeysDriveRegistrations) {
    add("ptt", HotkeyShortcut::defaultPushToTalk());
    add("cs", HotkeyShortcut{"Control+Space", 49, kHotkeyModifierControl});
    ASSERT_TRUE(service.hasMonitor());
    EXPECT_TRUE(warnings.messages.empty());

    keyboard->press(kCtrlL);
    keyboard->press(kShiftL);
    keyboard->press(kSpace);
    keyboard->press(kSpace); // held: the server repeats the press
    keyboard->release(kShiftL);
    keyboard->release(kCtrlL);
    keyboard->release(kSpace);
    EXPECT_EQ(waitFor(2), (Actions{"cs press", "cs release"}));

    keyboard->press(kSuperR);
    keyboard->release(kSuperR);
    EXPECT_EQ(waitFor(2), (Actions{"ptt press", "ptt release"}));

    keyboard->press(kSuperL);
    keyboard->release(kSuperL);
    EXPECT_EQ(waitFor(0), Actions{});
}

TEST_F(GlobalHotkeyServiceX11Test, OwnFocusedWindowKeepsItsKeysAndEventsCountOnce) {
    // One of our own windows has the keyboard focus and reads its keys.
    Display* own = XOpenDisplay(server->display().c_str());
    ASSERT_NE(own, nullptr);
    const Window window = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 50, 50, 0, 0, 0);
    XSelectInput(own, window, KeyPressMask | KeyReleaseMask);
    XMapWindow(own, window);
    XSync(own, False);
    XSetInputFocus(own, window, RevertToPointerRoot, CurrentTime);
    XSync(own, False);

    add("cs", HotkeyShortcut{"Control+Space", 49, kHotkeyModifierControl});
    keyboard->press(kCtrlL);
    keyboard->press(kSpace);
    keyboard->release(kSpace);
    keyboard->release(kCtrlL);
    EXPECT_EQ(waitFor(2), (Actions{"cs press", "cs release"}));

    XSync(own, False);
    int windowKeys = 0;
    while (XPending(own) > 0) {
        XEvent e;
        XNextEvent(own, &e);
        if (e.type == KeyPress || e.type == KeyRelease) ++windowKeys;
    }
    EXPECT_EQ(windowKeys, 4);
    XCloseDisplay(own);
}

TEST_F(GlobalHotkeyServiceX11Test, LastUnregisterClosesTheMonitorAndRegisterOpensOne) {
    add("cs", HotkeyShortcut{"Control+Space", 49, kHotkeyModifierControl});
    ASSERT_TRUE(service.hasMonitor());
    service.unregister("cs");
    EXPECT_FALSE(service.hasMonitor());
    keyboard->press(kSuperR);
    keyboard->release(kSuperR);

    add("ptt", HotkeyShortcut::defaultPushToTalk());
    ASSERT_TRUE(service.hasMonitor());
    keyboard->press(kSuperR);
    keyboard->release(kSuperR);
    EXPECT_EQ(waitFor(2), (Actions{"ptt press", "ptt release"}));
}

TEST_F(GlobalHotkeyServiceX11Test, WaylandWithoutPortalWarnsAndUsesXWayland) {
    ScopedEnv wayland("XDG_SESSION_TYPE", std::string("wayland"));
    quill::testing::TempDir runtime;
    // A session bus without the portal.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime / "no-bus").string());
    add("cs", HotkeyShortcut{"Control+Space", 49, kHotkeyModifierControl});
    ASSERT_TRUE(service.hasMonitor());
    ASSERT_EQ(warnings.messages.size(), 1u);
    EXPECT_NE(warnings.messages[0].find("XWayland"), std::string::npos);
    keyboard->press(kCtrlL);
    keyboard->press(kSpace);
    keyboard->release(kSpace);
    keyboard->release(kCtrlL);
    EXPECT_EQ(waitFor(2), (Actions{"cs press", "cs release"}));
}

TEST_F(GlobalHotkeyServiceX11Test, NoDisplayMeansNoMonitorAndOneWarning) {
    ScopedEnv noDisplay("DISPLAY", nullptr);
    add("cs", HotkeyShortcut{"Control+Space", 49, kHotkeyModifierControl});
    EXPECT_FALSE(service.hasMonitor());
    EXPECT_EQ(warnings.messages.size(), 1u);
    // Registrations are still kept; matching works when events arrive some other way.
    service.handleEvent({quill::input::KeyEventType::keyDown, 49, quill::input::kEventFlagControl});
    EXPECT_EQ(actions, Actions{"cs press"});
}
