#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/DBus/DBusConnection.hpp"

namespace quill::testing {

// Plays a desktop portal on the private session bus (no compositor with a portal back end runs here):
// owns org.freedesktop.portal.Desktop and serves the given interfaces at the portal's object path.
class PortalStandIn {
public:
    static constexpr const char* kPath = "/org/freedesktop/portal/desktop";

    explicit PortalStandIn(std::vector<dbus::ExportedInterface> interfaces);

    // Answers the request a call made (its options, with "handle_token", are the last argument) with a
    // Response signal; returns the call's reply, the request's path.
    dbus::Arguments respond(const dbus::Message& call, dbus::Value results, std::uint32_t code = 0);
    // A session or request handle: an object path below the portal's, one folder per client.
    static std::string handlePath(const char* kind, const std::string& sender, const std::string& token);
    // The "session_handle_token" of CreateSession's options as a session handle.
    static std::string sessionHandle(const dbus::Message& createSession);

    dbus::Connection& bus() { return *bus_; }

private:
    std::shared_ptr<dbus::Connection> bus_;
    dbus::Registration object_;
};

} // namespace quill::testing
