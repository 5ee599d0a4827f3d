#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QuillmereApp/Services/Hotkeys/GlobalHotkeyService.hpp"

using namespace quillmere;
using namespace quill::input;

namespace {

struct CountingMonitor : KeyEventMonitor {
    explicit CountingMonitor(int& alive) : alive(alive) { ++alive; }
    ~CountingMonitor() override { --alive; }
    const char* backendName() const override { return "test"; }
    int& alive;
};

constexpr std::uint64_t kCtrl = kEventFlagControl, kShift = kEventFlagShift, kCmd = kEventFlagCommand,
                        kCaps = kEventFlagCapsLock, kFn = kEventFlagFunction;

KeyEvent down(std::uint16_t code, std::uint64_t flags) { return {KeyEventType::keyDown, code, flags}; }
KeyEvent up(std::uint16_t code, std::uint64_t flags) { return {KeyEventType::keyUp, code, flags}; }
KeyEvent changed(std::uint16_t code, std::uint64_t flags) { return {KeyEventType::flagsChanged, code, flags}; }

class HotkeyMatcherTest : public ::testing::Test {
protected:
    HotkeyMatcherTest()
        : service([this](KeyEventHandlers, bool) { ++installs; return std::make_unique<CountingMonitor>(monitors); }) {}

    void add(const std::string& id, std::int64_t keyCode, std::uint64_t storedMask) {
        service.registerHotkey(id, HotkeyShortcut{"", keyCode, storedMask}, [this, id] { log.push_back(id + " press"); },
                               [this, id] { log.push_back(id + " release"); });
    }

    // Feeds events and returns the actions they caused.
    std::vector<std::string> feed(const std::vector<KeyEvent>& events) {
        log.clear();
        for (const auto& e : events) service.handleEvent(e);
        return log;
    }

    int installs = 0;
    int monitors = 0;
    std::vector<std::string> log;
    GlobalHotkeyService service;
};

using Actions = std::vector<std::string>;

} // namespace

TEST_F(HotkeyMatcherTest, ControlSpaceFollowsItsModifiers) {
    add("ptt", vk::kSpace, kHotkeyModifierControl);
    EXPECT_EQ(feed({changed(vk::kLeftControl, kCtrl), changed(vk::kLeftShift, kCtrl | kShift),
                    down(vk::kSpace, kCtrl | kShift)}),
              Actions{"ptt press"});
    EXPECT_EQ(feed({changed(vk::kLeftShift, kCtrl)}), Actions{});
    EXPECT_EQ(feed({changed(vk::kLeftControl, 0)}), Actions{"ptt release"});
    EXPECT_EQ(feed({up(vk::kSpace, 0)}), Actions{});
    // Caps Lock makes no difference; auto-repeat presses once.
    EXPECT_EQ(feed({down(vk::kSpace, kCtrl | kCaps), down(vk::kSpace, kCtrl | kCaps), down(vk::kSpace, kCtrl),
                    up(vk::kSpace, kCtrl | kCaps)}),
              (Actions{"ptt press", "ptt release"}));
    EXPECT_EQ(feed({down(vk::kSpace, 0), down(vk::kK, kCtrl)}), Actions{});
}

TEST_F(HotkeyMatcherTest, ShortcutWithoutModifiersWantsNoneHeld) {
    add("tab", vk::kTab, 0);
    EXPECT_EQ(feed({down(vk::kTab, kShift), down(vk::kTab, kFn), up(vk::kTab, kShift)}), Actions{});
    EXPECT_EQ(feed({down(vk::kTab, kCaps)}), Actions{"tab press"});
    EXPECT_EQ(feed({changed(vk::kRightCommand, kCmd | kCaps)}), Actions{"tab release"});
    EXPECT_EQ(feed({up(vk::kTab, kCmd)}), Actions{});
}

TEST_F(HotkeyMatcherTest, FunctionKeyRecordedWithItsFunctionFlag) {
    add("f8", vk::kF8, kHotkeyModifierFunction);
    EXPECT_EQ(feed({down(vk::kF8, kFn), down(vk::kF8, kFn), up(vk::kF8, kFn)}), (Actions{"f8 press", "f8 release"}));
}

TEST_F(HotkeyMatcherTest, ModifierOnlyRightCommand) {
    add("cmd", vk::kRightCommand, kHotkeyModifierCommand);
    EXPECT_EQ(feed({changed(vk::kLeftCommand, kCmd), changed(vk::kLeftCommand, 0)}), Actions{});
    EXPECT_EQ(feed({changed(vk::kRightCommand, kCmd)}), Actions{"cmd press"});
    // Left command still holds the flag: no release yet.
    EXPECT_EQ(feed({changed(vk::kLeftCommand, kCmd), changed(vk::kRightCommand, kCmd)}), Actions{});
    EXPECT_EQ(feed({changed(vk::kLeftCommand, 0)}), Actions{});
    EXPECT_EQ(feed({changed(vk::kRightCommand, 0)}), Actions{"cmd release"});
    // Key events never act on a modifier-only registration.
    EXPECT_EQ(feed({down(vk::kRightCommand, kCmd), up(vk::kRightCommand, 0)}), Actions{});
    EXPECT_EQ(feed({changed(vk::kRightCommand, kCmd | kShift), changed(vk::kRightCommand, kShift)}),
              (Actions{"cmd press", "cmd release"}));
}

TEST_F(HotkeyMatcherTest, DefaultPushToTalkIsRightCommandAlone) {
    const auto ptt = HotkeyShortcut::defaultPushToTalk();
    service.registerHotkey("ptt", ptt, [this] { log.push_back("press"); }, [this] { log.push_back("release"); });
    ASSERT_EQ(service.registrations().size(), 1u);
    EXPECT_TRUE(service.registrations()[0].isModifierOnly);
    EXPECT_EQ(feed({changed(vk::kRightCommand, kCmd), changed(vk::kRightCommand, 0)}), (Actions{"press", "release"}));
}

TEST_F(HotkeyMatcherTest, EveryMatchingRegistrationActsInOrder) {
    add("a", vk::kSpace, kHotkeyModifierControl);
    add("b", vk::kSpace, kHotkeyModifierControl);
    EXPECT_EQ(feed({down(vk::kSpace, kCtrl)}), (Actions{"a press", "b press"}));
    // Replacing a pressed registration gives no release and moves it last.
    log.clear();
    add("a", vk::kSpace, kHotkeyModifierControl);
    ASSERT_EQ(service.registrations().size(), 2u);
    EXPECT_EQ(service.registrations()[0].id, "b");
    EXPECT_EQ(service.registrations()[1].id, "a");
    EXPECT_FALSE(service.registrations()[1].isPressed);
    EXPECT_EQ(log, Actions{});
    EXPECT_EQ(feed({down(vk::kSpace, kCtrl), up(vk::kSpace, kCtrl)}), (Actions{"a press", "b release", "a release"}));
}

TEST_F(HotkeyMatcherTest, StoredMaskBecomesEventFlags) {
    add("cc", vk::kK, kHotkeyModifierCommand | kHotkeyModifierControl);
    EXPECT_EQ(service.registrations()[0].modifierFlags, 0x140000u);
    EXPECT_EQ(feed({down(vk::kK, kCmd), down(vk::kK, 0x140000)}), Actions{"cc press"});
    EXPECT_EQ(eventFlagsFromStoredMask(0x100 | 0x200 | 0x800 | 0x1000 | 0x800000 | 0x1 | 0x400), 0x9E0000u);
    EXPECT_EQ(storedMaskFromEventFlags(0x9E0000 | kCaps), 0x100u | 0x200 | 0x800 | 0x1000 | 0x800000);
}

TEST_F(HotkeyMatcherTest, KeyCodesOutside16BitsAreRefused) {
    add("big", 0x10000, 0);
    add("negative", -1, 0);
    EXPECT_TRUE(service.registrations().empty());
    EXPECT_EQ(installs, 0);
    add("max", 0xFFFF, 0);
    EXPECT_EQ(service.registrations().size(), 1u);
}

TEST_F(HotkeyMatcherTest, MonitorLivesWhileRegistrationsExist) {
    add("a", vk::kSpace, kHotkeyModifierControl);
    add("b", vk::kTab, 0);
    add("a", vk::kSpace, 0);
    EXPECT_EQ(installs, 1);
    service.unregister("missing");
    service.unregister("a");
    EXPECT_EQ(monitors, 1);
    service.unregister("b");
    EXPECT_EQ(monitors, 0);
    EXPECT_FALSE(service.hasMonitor());
    add("c", vk::kTab, 0);
    EXPECT_EQ(installs, 2);
    EXPECT_EQ(monitors, 1);
}

TEST(HotkeyBackendChoice, PortalThenDisplayThenNone) {
    struct Case { HotkeySessionFacts facts; HotkeyBackend backend; bool warns; };
    const Case cases[] = {
        {{.waylandSession = true, .portalAvailable = true, .display = ":0", .displayReachable = true}, HotkeyBackend::portal, false},
        {{.waylandSession = true, .portalAvailable = false, .display = ":0", .displayReachable = true}, HotkeyBackend::x11, true},
        {{.waylandSession = false, .portalAvailable = true, .display = ":0", .displayReachable = true}, HotkeyBackend::x11, false},
        {{.waylandSession = true, .portalAvailable = false, .display = "", .displayReachable = false}, HotkeyBackend::none, true},
        {{.waylandSession = false, .portalAvailable = false, .display = ":9", .displayReachable = false}, HotkeyBackend::none, true},
    };
    for (const auto& c : cases) {
        const auto choice = chooseHotkeyBackend(c.facts);
        EXPECT_EQ(choice.backend, c.backend) << hotkeyBackendName(c.backend);
        EXPECT_EQ(choice.warning.has_value(), c.warns) << hotkeyBackendName(c.backend);
    }
}

TEST(HotkeyTrigger, XdgShortcutFormat) {
    EXPECT_EQ(xdgShortcutTrigger(vk::kSpace, kCtrl), "CTRL+space");
    EXPECT_EQ(xdgShortcutTrigger(vk::kK, kCtrl | kShift | kEventFlagOption | kCmd), "CTRL+ALT+SHIFT+LOGO+k");
    EXPECT_EQ(xdgShortcutTrigger(vk::kF8, kFn), "F8");
    EXPECT_EQ(xdgShortcutTrigger(vk::kRightCommand, 0), "Super_R");
    EXPECT_EQ(xdgShortcutTrigger(vk::kFunction, 0), std::nullopt);
}
