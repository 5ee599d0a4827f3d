#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Platform/DBus/DBusConnection.hpp"

namespace quill::testing {

// Plays the desktop's GlobalShortcuts portal on the private session bus: sessions, bindings and the
// Activated/Deactivated signals, answering each request with a Response signal.
class GlobalShortcutsPortalStandIn {
public:
    struct Binding {
        std::string session;
        std::vector<std::pair<std::string, std::string>> shortcuts; // (id, preferred trigger)
        std::vector<std::string> descriptions;
    };

    GlobalShortcutsPortalStandIn();
    ~GlobalShortcutsPortalStandIn();

    // Waits (bounded) until `count` BindShortcuts calls have arrived; returns all of them.
    std::vector<Binding> waitForBindings(std::size_t count);
    std::size_t sessionsCreated();

    void activate(const std::string& session, const std::string& id);
    void deactivate(const std::string& session, const std::string& id);

private:
    dbus::Arguments respond(const dbus::Message& call, dbus::Value results);

    std::shared_ptr<dbus::Connection> bus_;
    dbus::Registration object_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Binding> bindings_;
    std::size_t sessions_ = 0;
};

} // namespace quill::testing
