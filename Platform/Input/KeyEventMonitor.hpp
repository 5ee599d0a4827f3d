#pragma once
#include <functional>
#include <string>
#include <vector>

#include "Platform/Input/KeyCodes.hpp"

namespace quill::input {

// What a monitor reports, always on the main executor.
struct KeyEventHandlers {
    // Every key event of the desktop (the X11 monitor).
    std::function<void(const KeyEvent&)> keyEvent;
    // A bound shortcut went down (true) or up (false), matched by the desktop (the portal).
    std::function<void(const std::string& id, bool pressed)> shortcut;
    // The monitor found out it cannot work here (the portal is missing); it stays silent from now on.
    std::function<void()> unavailable;
    // A failure worth a log line; never carries key data.
    std::function<void(const std::string& message)> warning;
};

// One shortcut as the desktop binds it.
struct ShortcutBinding {
    std::string id;
    std::string description;
    std::string trigger; // XDG shortcuts format, e.g. "CTRL+space"
    friend bool operator==(const ShortcutBinding&, const ShortcutBinding&) = default;
};

// A live source of global key input; destroying it stops the input and closes its connection.
class KeyEventMonitor {
public:
    virtual ~KeyEventMonitor() = default;
    // Monitors matched by the desktop need the current shortcuts; key-event monitors do not.
    virtual bool wantsShortcutBindings() const { return false; }
    virtual void bindShortcuts(const std::vector<ShortcutBinding>& shortcuts) { (void)shortcuts; }
    virtual const char* backendName() const = 0;
};

} // namespace quill::input
