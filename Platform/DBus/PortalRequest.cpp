#include "Platform/DBus/PortalRequest.hpp"

#include <atomic>
#include <map>
#include <mutex>

#include "Platform/Concurrency.hpp"
#include "Platform/Concurrency/Handoff.hpp"

namespace quill::dbus {

namespace {

// Responses of request objects, kept from before the call's reply names the request: the desktop may
// answer before that reply arrives.
struct ResponseInbox {
    std::mutex mutex;
    std::map<std::string, PortalResponse> early;
    std::string wanted;
    std::shared_ptr<Handoff<PortalResponse>> handoff = Handoff<PortalResponse>::make();

    void received(const std::string& path, PortalResponse response) {
        std::lock_guard lock(mutex);
        if (!wanted.empty() && path == wanted) handoff->complete(nullptr, std::move(response));
        else if (wanted.empty()) early.emplace(path, std::move(response));
    }
    void expect(const std::string& path) {
        std::lock_guard lock(mutex);
        wanted = path;
        if (auto it = early.find(path); it != early.end()) handoff->complete(nullptr, std::move(it->second));
        early.clear();
    }
};

} // namespace

asio::awaitable<PortalResponse> portalRequest(std::shared_ptr<Connection> bus, MethodCall call) {
    auto inbox = std::make_shared<ResponseInbox>();
    auto onResponse = [inbox](const Message& m) {
        PortalResponse r;
        if (m.arguments.size() >= 2) {
            r.code = static_cast<std::uint32_t>(m.arguments[0].asUInt64());
            r.results = m.arguments[1];
        }
        inbox->received(m.path, std::move(r));
    };
    SignalMatch match{.sender = kPortalBusName, .path = "", .interface = "org.freedesktop.portal.Request",
                      .member = "Response"};
    Registration subscription = co_await bus->subscribe(std::move(match), onResponse);
    const Arguments reply = co_await bus->call(std::move(call));
    if (reply.empty()) throw DBusError("org.freedesktop.DBus.Error.InvalidArgs", "no request handle");
    inbox->expect(reply[0].asString());
    co_return co_await inbox->handoff->result();
}

std::string portalToken() {
    static std::atomic<unsigned> counter{0};
    return "quillmere" + std::to_string(++counter);
}

} // namespace quill::dbus
