#include "GlobalShortcutsPortalStandIn.hpp"

#include "Platform/Concurrency.hpp"

namespace quill::testing {

using dbus::Value;

namespace {
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

std::string tokenOf(const Value& options) {
    const Value* token = options.find("handle_token");
    return token ? token->asString() : "t";
}

// Handles are object paths below the portal's, one folder per client.
std::string handlePath(const char* kind, const std::string& sender, const std::string& token) {
    std::string escaped = sender.substr(1);
    for (char& c : escaped) {
        if (c == '.') c = '_';
    }
    return std::string(kPath) + "/" + kind + "/" + escaped + "/" + token;
}
} // namespace

GlobalShortcutsPortalStandIn::GlobalShortcutsPortalStandIn() : bus_(dbus::Connection::session()) {
    dbus::ExportedInterface portal{
        kInterface,
        {{"CreateSession",
          [this](const dbus::Message& m) {
              const Value& options = m.arguments.at(0);
              const Value* sessionToken = options.find("session_handle_token");
              const std::string session = handlePath("session", m.sender, sessionToken ? sessionToken->asString() : "s");
              {
                  std::lock_guard lock(mutex_);
                  ++sessions_;
              }
              return respond(m, Value::vardict({{"session_handle", Value::string(session)}}));
          }},
         {"BindShortcuts",
          [this](const dbus::Message& m) {
              Binding binding;
              binding.session = m.arguments.at(0).asString();
              for (const Value& shortcut : m.arguments.at(1).items()) {
                  const Value& options = shortcut.items().at(1);
                  const Value* trigger = options.find("preferred_trigger");
                  const Value* description = options.find("description");
                  binding.shortcuts.emplace_back(shortcut.items().at(0).asString(), trigger ? trigger->asString() : "");
                  binding.descriptions.push_back(description ? description->asString() : "");
              }
              {
                  std::lock_guard lock(mutex_);
                  bindings_.push_back(binding);
              }
              changed_.notify_all();
              return respond(m, Value::vardict({{"shortcuts", m.arguments.at(1)}}));
          }}},
        [] { return std::map<std::string, Value>{{"version", Value::uint32(1)}}; },
        nullptr};
    auto bus = bus_;
    object_ = [&] {
        dbus::Registration out;
        runBlocking([&]() -> asio::awaitable<void> {
            co_await bus->requestName("org.freedesktop.portal.Desktop");
            std::vector<dbus::ExportedInterface> interfaces{portal};
            out = co_await bus->exportObject(kPath, std::move(interfaces));
        });
        return out;
    }();
}

GlobalShortcutsPortalStandIn::~GlobalShortcutsPortalStandIn() = default;

dbus::Arguments GlobalShortcutsPortalStandIn::respond(const dbus::Message& call, Value results) {
    // The request's options are the last argument.
    const std::string path = handlePath("request", call.sender, tokenOf(call.arguments.back()));
    bus_->emitSignal(path, "org.freedesktop.portal.Request", "Response", {Value::uint32(0), std::move(results)});
    return {Value::objectPath(path)};
}

std::vector<GlobalShortcutsPortalStandIn::Binding> GlobalShortcutsPortalStandIn::waitForBindings(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return bindings_.size() >= count; });
    return bindings_;
}

std::size_t GlobalShortcutsPortalStandIn::sessionsCreated() {
    std::lock_guard lock(mutex_);
    return sessions_;
}

void GlobalShortcutsPortalStandIn::activate(const std::string& session, const std::string& id) {
    bus_->emitSignal(kPath, kInterface, "Activated",
                     {Value::objectPath(session), Value::string(id), Value::uint64(0), Value::vardict({})});
}

void GlobalShortcutsPortalStandIn::deactivate(const std::string& session, const std::string& id) {
    bus_->emitSignal(kPath, kInterface, "Deactivated",
                     {Value::objectPath(session), Value::string(id), Value::uint64(0), Value::vardict({})});
}

} // namespace quill::testing
