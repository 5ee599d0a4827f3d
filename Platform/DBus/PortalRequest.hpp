#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "Platform/DBus/DBusConnection.hpp"

namespace quill::dbus {

// The desktop portals (org.freedesktop.portal.Desktop) answer most calls later, through the Response
// signal of a request object the call's reply names.
inline constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalObjectPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kPortalSessionInterface = "org.freedesktop.portal.Session";

struct PortalResponse {
    std::uint32_t code = 2; // 0 success, 1 cancelled by the user, 2 other
    Value results;          // a{sv}
    bool succeeded() const { return code == 0; }
};

// Sends a portal call and awaits its request's Response. The desktop may ask the user first: there is
// no time-out, only cancellation. Throws DBusError when the call itself fails.
asio::awaitable<PortalResponse> portalRequest(std::shared_ptr<Connection> bus, MethodCall call);

// A fresh token for "handle_token" and "session_handle_token" options, unique in this process.
std::string portalToken();

} // namespace quill::dbus
