#include "QuillmereApp/Services/Hotkeys/GlobalHotkeyService.hpp"

#include <algorithm>
#include <cstdlib>

#include "Platform/Input/KeyboardLayout.hpp"
#include "Platform/DBus/DBusConnection.hpp"
#include "Platform/Input/PortalShortcutMonitor.hpp"
#include "Platform/Input/X11KeyMonitor.hpp"
#include "Platform/Log/UnifiedLog.hpp"
#include "QuillmereApp/App/AppDebugLog.hpp"

namespace quillmere {

using quill::input::KeyEvent;
using quill::input::KeyEventType;
namespace flags = quill::input;

namespace {

const quill::UnifiedLog& hotkeyLog() { return AppDebugLog::hotkeys().log(); }

bool modifiersMatch(std::uint64_t eventFlags, std::uint64_t required) {
    const std::uint64_t held = eventFlags & hotkeyModifierMask;
    if (required == 0) return held == 0;
    return (held & required) == required;
}

std::string envOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

} // namespace

const std::set<std::uint16_t>& modifierKeyCodes() {
    static const std::set<std::uint16_t> codes{54, 55, 58, 61, 59, 62, 56, 60, 63};
    return codes;
}

std::uint64_t eventFlagsFromStoredMask(std::uint64_t storedMask) {
    std::uint64_t result = 0;
    if (storedMask & kHotkeyModifierCommand) result |= flags::kEventFlagCommand;
    if (storedMask & kHotkeyModifierShift) result |= flags::kEventFlagShift;
    if (storedMask & kHotkeyModifierOption) result |= flags::kEventFlagOption;
    if (storedMask & kHotkeyModifierControl) result |= flags::kEventFlagControl;
    if (storedMask & kHotkeyModifierFunction) result |= flags::kEventFlagFunction;
    return result & hotkeyModifierMask;
}

std::uint64_t storedMaskFromEventFlags(std::uint64_t eventFlags) {
    std::uint64_t result = 0;
    if (eventFlags & flags::kEventFlagCommand) result |= kHotkeyModifierCommand;
    if (eventFlags & flags::kEventFlagShift) result |= kHotkeyModifierShift;
    if (eventFlags & flags::kEventFlagOption) result |= kHotkeyModifierOption;
    if (eventFlags & flags::kEventFlagControl) result |= kHotkeyModifierControl;
    if (eventFlags & flags::kEventFlagFunction) result |= kHotkeyModifierFunction;
    return result;
}

const char* hotkeyBackendName(HotkeyBackend backend) {
    switch (backend) {
    case HotkeyBackend::portal: return "portal";
    case HotkeyBackend::x11: return "x11";
    case HotkeyBackend::none: break;
    }
    return "none";
}

HotkeyBackendChoice chooseHotkeyBackend(const HotkeySessionFacts& facts) {
    if (facts.waylandSession && facts.portalAvailable) return {HotkeyBackend::portal, std::nullopt};
    if (facts.displayReachable) {
        if (facts.waylandSession) {
            return {HotkeyBackend::x11,
                    "Wayland session without the GlobalShortcuts portal: hotkeys use XWayland and are seen only while "
                    "an X11 window has the focus"};
        }
        return {HotkeyBackend::x11, std::nullopt};
    }
    return {HotkeyBackend::none, "No global hotkey backend: neither the GlobalShortcuts portal nor an X display is available"};
}

HotkeySessionFacts currentHotkeySessionFacts() {
    HotkeySessionFacts facts;
    facts.waylandSession = envOrEmpty("XDG_SESSION_TYPE") == "wayland" || !envOrEmpty("WAYLAND_DISPLAY").empty();
    facts.display = envOrEmpty("DISPLAY");
    if (!facts.display.empty()) facts.displayReachable = quill::input::X11KeyMonitor::displayReachable(facts.display);
    return facts;
}

namespace {

// The session bus, when there is one to ask for the portal; whether the portal answers is found out
// by the portal monitor itself, off the main thread.
std::shared_ptr<quill::dbus::Connection> sessionBus() {
    try {
        return quill::dbus::Connection::session();
    } catch (const quill::dbus::DBusError&) {
        return nullptr;
    }
}

std::unique_ptr<quill::input::KeyEventMonitor> makeSessionMonitor(quill::input::KeyEventHandlers handlers,
                                                                   bool portalRefused) {
    HotkeySessionFacts facts = currentHotkeySessionFacts();
    std::shared_ptr<quill::dbus::Connection> bus;
    if (facts.waylandSession && !portalRefused) bus = sessionBus();
    facts.portalAvailable = bus != nullptr;
    const HotkeyBackendChoice choice = chooseHotkeyBackend(facts);
    if (choice.warning) hotkeyLog().write(quill::LogType::defaultType, *choice.warning);
    std::unique_ptr<quill::input::KeyEventMonitor> monitor;
    if (choice.backend == HotkeyBackend::portal) {
        monitor = std::make_unique<quill::input::PortalShortcutMonitor>(std::move(bus), std::move(handlers));
    } else if (choice.backend == HotkeyBackend::x11) {
        monitor = quill::input::X11KeyMonitor::open(facts.display, std::move(handlers));
        if (!monitor) hotkeyLog().write(quill::LogType::error, "The X11 key monitor could not be started");
    }
    hotkeyLog().write(quill::LogType::info, std::string("Hotkey backend: ") + (monitor ? monitor->backendName() : "none"));
    return monitor;
}

} // namespace

struct GlobalHotkeyService::State {
    MonitorFactory factory;
    std::unique_ptr<quill::input::KeyEventMonitor> monitor;
    std::uint64_t monitorGeneration = 0; // tells a monitor's late reports from its successor's
    std::vector<Registration> registrations;
};

GlobalHotkeyService::GlobalHotkeyService() : GlobalHotkeyService(makeSessionMonitor) {}

GlobalHotkeyService::GlobalHotkeyService(MonitorFactory factory) : state_(std::make_shared<State>()) {
    state_->factory = std::move(factory);
}

// The service lives as long as the process; should it go, its monitor goes with it, as nothing would
// be left to receive the events.
GlobalHotkeyService::~GlobalHotkeyService() = default;

void GlobalHotkeyService::registerHotkey(const std::string& id, const HotkeyShortcut& shortcut,
                                         std::function<void()> onPress, std::function<void()> onRelease) {
    if (shortcut.keyCode < 0 || shortcut.keyCode > 0xFFFF) return;
    Registration registration;
    registration.id = id;
    registration.keyCode = static_cast<std::uint16_t>(shortcut.keyCode);
    registration.modifierFlags = eventFlagsFromStoredMask(shortcut.modifierFlags);
    registration.isModifierOnly = modifierKeyCodes().contains(registration.keyCode);
    registration.onPress = std::move(onPress);
    registration.onRelease = std::move(onRelease);
    auto& list = state_->registrations;
    std::erase_if(list, [&](const Registration& r) { return r.id == id; });
    list.push_back(std::move(registration));
    AppDebugLog::hotkeys().debug([&] { return "registered id=" + id; });
    installMonitors();
    rebindShortcuts();
}

void GlobalHotkeyService::unregister(const std::string& id) {
    auto& list = state_->registrations;
    const auto removed = std::erase_if(list, [&](const Registration& r) { return r.id == id; });
    if (removed > 0) AppDebugLog::hotkeys().debug([&] { return "unregistered id=" + id; });
    if (list.empty()) {
        list = {};
        removeMonitors();
    } else if (removed > 0) {
        rebindShortcuts();
    }
}

void GlobalHotkeyService::installMonitors() {
    if (state_->monitor) return;
    installMonitor(false);
}

void GlobalHotkeyService::installMonitor(bool portalRefused) {
    std::weak_ptr<State> weak = state_;
    quill::input::KeyEventHandlers handlers;
    // A service gone before its events arrive ignores them.
    handlers.keyEvent = [weak](const KeyEvent& event) {
        if (auto state = weak.lock()) GlobalHotkeyService::dispatchEvent(*state, event);
    };
    handlers.shortcut = [weak](const std::string& id, bool pressed) {
        if (auto state = weak.lock()) GlobalHotkeyService::dispatchShortcut(*state, id, pressed);
    };
    const std::uint64_t generation = ++state_->monitorGeneration;
    handlers.unavailable = [weak, generation] {
        // The portal is missing after all: fall back to the next backend, keeping the registrations.
        auto state = weak.lock();
        if (!state || !state->monitor || state->monitorGeneration != generation) return;
        GlobalHotkeyService service(state);
        state->monitor.reset();
        service.installMonitor(true);
        service.rebindShortcuts();
    };
    handlers.warning = [](const std::string& message) { hotkeyLog().write(quill::LogType::defaultType, message); };
    state_->monitor = state_->factory ? state_->factory(std::move(handlers), portalRefused) : nullptr;
}

void GlobalHotkeyService::removeMonitors() { state_->monitor.reset(); }

void GlobalHotkeyService::rebindShortcuts() {
    if (state_->monitor && state_->monitor->wantsShortcutBindings()) state_->monitor->bindShortcuts(shortcutBindings());
}

void GlobalHotkeyService::handleEvent(const KeyEvent& event) { dispatchEvent(*state_, event); }

void GlobalHotkeyService::handleShortcut(const std::string& id, bool pressed) { dispatchShortcut(*state_, id, pressed); }

void GlobalHotkeyService::dispatchEvent(State& state, const KeyEvent& event) {
    // Actions must not change the list synchronously; the count is taken once.
    const std::size_t count = state.registrations.size();
    for (std::size_t i = 0; i < count && i < state.registrations.size(); ++i) {
        Registration& r = state.registrations[i];
        bool press = false;
        bool release = false;
        switch (event.type) {
        case KeyEventType::keyDown:
            if (r.isModifierOnly || event.keyCode != r.keyCode || !modifiersMatch(event.modifierFlags, r.modifierFlags))
                continue;
            press = !r.isPressed;
            break;
        case KeyEventType::keyUp:
            if (r.isModifierOnly) continue;
            release = event.keyCode == r.keyCode && r.isPressed;
            break;
        case KeyEventType::flagsChanged:
            if (!r.isModifierOnly) {
                release = r.isPressed && !modifiersMatch(event.modifierFlags, r.modifierFlags);
            } else if (event.keyCode == r.keyCode) {
                const bool down = (event.modifierFlags & flags::modifierFamilyFlag(r.keyCode)) != 0;
                press = down && !r.isPressed;
                release = !down && r.isPressed;
            }
            break;
        }
        if (press) {
            r.isPressed = true;
            if (r.onPress) r.onPress();
        } else if (release) {
            r.isPressed = false;
            if (r.onRelease) r.onRelease();
        }
    }
}

void GlobalHotkeyService::dispatchShortcut(State& state, const std::string& id, bool pressed) {
    const std::size_t count = state.registrations.size();
    for (std::size_t i = 0; i < count && i < state.registrations.size(); ++i) {
        Registration& r = state.registrations[i];
        if (r.id != id || r.isPressed == pressed) continue;
        r.isPressed = pressed;
        if (pressed && r.onPress) r.onPress();
        if (!pressed && r.onRelease) r.onRelease();
    }
}

const std::vector<GlobalHotkeyService::Registration>& GlobalHotkeyService::registrations() const {
    return state_->registrations;
}

bool GlobalHotkeyService::hasMonitor() const { return state_->monitor != nullptr; }

std::string GlobalHotkeyService::backendName() const {
    return state_->monitor ? state_->monitor->backendName() : "none";
}

std::vector<quill::input::ShortcutBinding> GlobalHotkeyService::shortcutBindings() const {
    std::vector<quill::input::ShortcutBinding> bindings;
    for (const Registration& r : state_->registrations) {
        auto trigger = xdgShortcutTrigger(r.keyCode, r.isModifierOnly ? 0 : r.modifierFlags);
        bindings.push_back({r.id, "Quillmere: " + r.id, trigger.value_or("")});
    }
    return bindings;
}

std::optional<std::string> xdgShortcutTrigger(std::uint16_t keyCode, std::uint64_t eventFlags) {
    const auto evdev = flags::evdevFromVirtualKeyCode(keyCode);
    if (!evdev) return std::nullopt;
    auto name = quill::input::KeyboardLayout::reference().keysymName(*evdev);
    if (!name) return std::nullopt;
    std::string trigger;
    if (eventFlags & flags::kEventFlagControl) trigger += "CTRL+";
    if (eventFlags & flags::kEventFlagOption) trigger += "ALT+";
    if (eventFlags & flags::kEventFlagShift) trigger += "SHIFT+";
    if (eventFlags & flags::kEventFlagCommand) trigger += "LOGO+";
    return trigger + *name;
}

} // namespace quillmere
