#include "GlobalShortcutsPortalStandIn.hpp"

namespace quill::testing {

using dbus::Value;

namespace {
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
}

GlobalShortcutsPortalStandIn::GlobalShortcutsPortalStandIn() {
    dbus::ExportedInterface portal{
        kInterface,
        {{"CreateSession",
          [this](const dbus::Message& m) {
              const std::string session = PortalStandIn::sessionHandle(m);
              {
                  std::lock_guard lock(mutex_);
                  ++sessions_;
              }
              return portal_->respond(m, Value::vardict({{"session_handle", Value::string(session)}}));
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
              return portal_->respond(m, Value::vardict({{"shortcuts", m.arguments.at(1)}}));
          }}},
        [] { return std::map<std::string, Value>{{"version", Value::uint32(1)}}; },
        nullptr};
    portal_ = std::make_unique<PortalStandIn>(std::vector<dbus::ExportedInterface>{portal});
}

GlobalShortcutsPortalStandIn::~GlobalShortcutsPortalStandIn() = default;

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
    portal_->bus().emitSignal(PortalStandIn::kPath, kInterface, "Activated",
                              {Value::objectPath(session), Value::string(id), Value::uint64(0), Value::vardict({})});
}

void GlobalShortcutsPortalStandIn::deactivate(const std::string& session, const std::string& id) {
    portal_->bus().emitSignal(PortalStandIn::kPath, kInterface, "Deactivated",
                              {Value::objectPath(session), Value::string(id), Value::uint64(0), Value::vardict({})});
}

} // namespace quill::testing
