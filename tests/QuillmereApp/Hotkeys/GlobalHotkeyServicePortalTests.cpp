#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GlobalShortcutsPortalStandIn.hpp"
#include "Platform/Concurrency.hpp"
#include "HotkeyWarnings.hpp"
#include "QuillmereApp/Services/Hotkeys/GlobalHotkeyService.hpp"
#include "Support/SessionBusEnvironment.hpp"
#include "Support/TempDir.hpp"
#include "Support/XvfbServer.hpp"

using namespace quillmere;
using quill::testing::GlobalShortcutsPortalStandIn;
using quill::testing::ScopedEnv;
using quill::testing::XvfbEnvironment;

namespace {

const auto* const bus = ::testing::AddGlobalTestEnvironment(new quill::testing::SessionBusEnvironment);
const auto* const xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

using Shortcuts = std::vector<std::pair<std::string, std::string>>;
using Actions = std::vector<std::string>;

class GlobalHotkeyServicePortalTest : public ::testing::Test {
protected:
    void add(const std::string& id, const HotkeyShortcut& shortcut) {
        service.registerHotkey(id, shortcut, [this, id] { actions.push_back(id + " press"); },
                               [this, id] { actions.push_back(id + " release"); });
    }

    ScopedEnv wayland{"XDG_SESSION_TYPE", std::string("wayland")};
    quill::ScopedManualMainLoop loop;
    std::vector<std::string> actions;
    HotkeyWarnings warnings;
    GlobalHotkeyService service;
};

const HotkeyShortcut kControlSpace{"Control+Space", 49, kHotkeyModifierControl};

} // namespace

TEST_F(GlobalHotkeyServicePortalTest, BindsOnlyChangedSetsAndRelaysActivation) {
    GlobalShortcutsPortalStandIn portal;
    add("ptt", HotkeyShortcut::defaultPushToTalk());
    add("cs", kControlSpace);
    EXPECT_EQ(service.backendName(), "portal");
    loop->runUntilIdle();
    auto bindings = portal.waitForBindings(1);
    ASSERT_EQ(bindings.size(), 1u);
    EXPECT_EQ(bindings[0].shortcuts, (Shortcuts{{"ptt", "Super_R"}, {"cs", "CTRL+space"}}));
    EXPECT_EQ(portal.sessionsCreated(), 1u);
    const std::string session = bindings[0].session;

    portal.activate(session, "cs");
    portal.deactivate(session, "cs");
    portal.activate("/org/freedesktop/portal/desktop/session/other/x", "ptt"); // another client's session
    portal.activate(session, "ptt");
    ASSERT_TRUE(loop->runUntil([&] { return actions.size() >= 3; }));
    EXPECT_EQ(actions, (Actions{"cs press", "cs release", "ptt press"}));

    // The same set in another order binds nothing; a changed trigger binds anew, in a new session.
    add("ptt", HotkeyShortcut::defaultPushToTalk());
    loop->runUntilIdle();
    add("cs", HotkeyShortcut{"F8", 100, kHotkeyModifierFunction});
    loop->runUntilIdle();
    bindings = portal.waitForBindings(2);
    ASSERT_EQ(bindings.size(), 2u);
    EXPECT_EQ(bindings[1].shortcuts, (Shortcuts{{"ptt", "Super_R"}, {"cs", "F8"}}));
    EXPECT_NE(bindings[1].session, session);
    EXPECT_EQ(portal.sessionsCreated(), 2u);
    EXPECT_TRUE(warnings.messages.empty());

    // Signals of the closed session no longer count.
    actions.clear();
    portal.activate(session, "cs");
    portal.activate(bindings[1].session, "cs");
    ASSERT_TRUE(loop->runUntil([&] { return !actions.empty(); }));
    EXPECT_EQ(actions, Actions{"cs press"});
}

TEST_F(GlobalHotkeyServicePortalTest, WithoutThePortalFallsBackToXWaylandWithAWarning) {
    ASSERT_NE(XvfbEnvironment::server(), nullptr);
    add("cs", kControlSpace);
    ASSERT_TRUE(loop->runUntil([&] { return service.backendName() == "x11"; }))
        << service.backendName() << " " << ::testing::PrintToString(warnings.messages);
    ASSERT_EQ(warnings.messages.size(), 1u);
    EXPECT_NE(warnings.messages[0].find("XWayland"), std::string::npos);
    ASSERT_EQ(service.registrations().size(), 1u);
}

TEST_F(GlobalHotkeyServicePortalTest, WithoutPortalAndDisplayNoneWithOneWarning) {
    ScopedEnv noDisplay("DISPLAY", nullptr);
    add("cs", kControlSpace);
    ASSERT_TRUE(loop->runUntil([&] { return !warnings.messages.empty(); }));
    loop->runUntilIdle();
    EXPECT_EQ(service.backendName(), "none");
    EXPECT_EQ(warnings.messages.size(), 1u);
    service.unregister("cs");
    add("cs", kControlSpace);
    EXPECT_EQ(service.backendName(), "portal"); // asks again; the portal may have started meanwhile
}
