#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Input/KeyEventMonitor.hpp"
#include "QuillmereApp/Services/Hotkeys/HotkeyRegistering.hpp"

namespace quillmere {

// Event modifier flags that take part in matching: shift, control, option, command, function.
inline constexpr std::uint64_t hotkeyModifierMask = 0x9E0000;
// The nine modifier key codes.
const std::set<std::uint16_t>& modifierKeyCodes();
// A stored shortcut mask (kHotkeyModifier*) as event modifier flags, masked with hotkeyModifierMask.
std::uint64_t eventFlagsFromStoredMask(std::uint64_t storedMask);
// Event modifier flags as a stored shortcut mask.
std::uint64_t storedMaskFromEventFlags(std::uint64_t eventFlags);

enum class HotkeyBackend { none, portal, x11 };
const char* hotkeyBackendName(HotkeyBackend backend);

// The facts the backend choice depends on, read from the session when monitors are installed.
struct HotkeySessionFacts {
    bool waylandSession = false; // XDG_SESSION_TYPE=wayland or WAYLAND_DISPLAY set
    bool portalAvailable = false; // a session bus to ask; the portal monitor confirms the portal itself
    std::string display; // DISPLAY
    bool displayReachable = false;
};
HotkeySessionFacts currentHotkeySessionFacts();
// The backend for those facts, and the warning to log with it (none when the choice is unremarkable).
struct HotkeyBackendChoice {
    HotkeyBackend backend = HotkeyBackend::none;
    std::optional<std::string> warning;
};
HotkeyBackendChoice chooseHotkeyBackend(const HotkeySessionFacts& facts);

// Turns the desktop's key events into the press and release actions of registered shortcuts.
// Confined to the main thread. Keeps one key monitor while at least one registration exists.
// No key, key code or text of an event is logged or kept beyond the held-modifier state.
class GlobalHotkeyService final : public HotkeyRegistering {
public:
    struct Registration {
        std::string id;
        std::uint16_t keyCode = 0;
        std::uint64_t modifierFlags = 0; // event flags, masked with hotkeyModifierMask
        bool isModifierOnly = false;
        bool isPressed = false;
        std::function<void()> onPress;
        std::function<void()> onRelease;
    };

    // Makes the monitor when the first registration arrives; handlers are called on the main thread.
    // `portalRefused`: the portal turned out to be missing, choose without it.
    using MonitorFactory = std::function<std::unique_ptr<quill::input::KeyEventMonitor>(
        quill::input::KeyEventHandlers handlers, bool portalRefused)>;

    // The production service: picks the backend from the session when monitors are installed.
    GlobalHotkeyService();
    explicit GlobalHotkeyService(MonitorFactory factory);
    ~GlobalHotkeyService() override;

    void registerHotkey(const std::string& id, const HotkeyShortcut& shortcut, std::function<void()> onPress,
                        std::function<void()> onRelease) override;
    void unregister(const std::string& id) override;

    // Matches one event against every registration, in registration order.
    void handleEvent(const quill::input::KeyEvent& event);
    // A shortcut the desktop matched went down or up.
    void handleShortcut(const std::string& id, bool pressed);

    const std::vector<Registration>& registrations() const;
    bool hasMonitor() const;
    // "portal", "x11" or "none".
    std::string backendName() const;
    // Shortcuts as the desktop binds them (portal): id, description and trigger per registration.
    std::vector<quill::input::ShortcutBinding> shortcutBindings() const;

private:
    void installMonitors();
    void installMonitor(bool portalRefused);
    void removeMonitors();
    void rebindShortcuts();

    struct State;
    explicit GlobalHotkeyService(std::shared_ptr<State> state) : state_(std::move(state)) {}
    static void dispatchEvent(State& state, const quill::input::KeyEvent& event);
    static void dispatchShortcut(State& state, const std::string& id, bool pressed);
    std::shared_ptr<State> state_; // events posted to the main thread hold it weakly
};

// The XDG shortcuts trigger of a key and event flags, e.g. "CTRL+space"; a modifier key alone is
// its own key name. None for keys without an xkb name.
std::optional<std::string> xdgShortcutTrigger(std::uint16_t keyCode, std::uint64_t eventFlags);

} // namespace quillmere
