#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Input/KeyEventMonitor.hpp"

namespace quill::dbus {
class Connection;
}

namespace quill::input {

// Global shortcuts on Wayland: the desktop's org.freedesktop.portal.GlobalShortcuts portal matches the
// keys and reports each bound shortcut's activation and deactivation. A new portal session with
// BindShortcuts is made only when the set of (id, trigger) changes, because the desktop may ask the
// user each time; changes within one turn of the main loop are bound together. The portal's presence is checked first; without it `unavailable` is called.
class PortalShortcutMonitor final : public KeyEventMonitor {
public:
    static constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
    static constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

    PortalShortcutMonitor(std::shared_ptr<dbus::Connection> bus, KeyEventHandlers handlers);
    ~PortalShortcutMonitor() override;

    bool wantsShortcutBindings() const override { return true; }
    void bindShortcuts(const std::vector<ShortcutBinding>& shortcuts) override;
    const char* backendName() const override { return "portal"; }

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace quill::input
