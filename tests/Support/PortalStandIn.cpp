#include "Support/PortalStandIn.hpp"

#include "Platform/Concurrency.hpp"

namespace quill::testing {

using dbus::Value;

namespace {
std::string optionOf(const Value& options, const char* name, const char* fallback) {
    const Value* value = options.find(name);
    return value ? value->asString() : fallback;
}
} // namespace

PortalStandIn::PortalStandIn(std::vector<dbus::ExportedInterface> interfaces) : bus_(dbus::Connection::session()) {
    auto bus = bus_;
    runBlocking([&]() -> asio::awaitable<void> {
        co_await bus->requestName("org.freedesktop.portal.Desktop");
        object_ = co_await bus->exportObject(kPath, std::move(interfaces));
    });
}

std::string PortalStandIn::handlePath(const char* kind, const std::string& sender, const std::string& token) {
    std::string escaped = sender.substr(1);
    for (char& c : escaped) {
        if (c == '.') c = '_';
    }
    return std::string(kPath) + "/" + kind + "/" + escaped + "/" + token;
}

std::string PortalStandIn::sessionHandle(const dbus::Message& createSession) {
    return handlePath("session", createSession.sender, optionOf(createSession.arguments.at(0), "session_handle_token", "s"));
}

dbus::Arguments PortalStandIn::respond(const dbus::Message& call, Value results, std::uint32_t code) {
    const std::string path = handlePath("request", call.sender, optionOf(call.arguments.back(), "handle_token", "t"));
    bus_->emitSignal(path, "org.freedesktop.portal.Request", "Response", {Value::uint32(code), std::move(results)});
    return {Value::objectPath(path)};
}

} // namespace quill::testing
