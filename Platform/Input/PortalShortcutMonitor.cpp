#include "Platform/Input/PortalShortcutMonitor.hpp"

#include <atomic>
#include <algorithm>
#include <map>
#include <optional>
#include <mutex>

#include "Platform/Concurrency.hpp"
#include "Platform/Concurrency/Handoff.hpp"
#include "Platform/DBus/DBusConnection.hpp"

namespace quill::input {
namespace {

using dbus::Value;

constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";

struct Response {
    std::uint32_t code = 2;
    Value results;
};

// Responses of request objects, kept from before the call's reply names the request: the desktop may
// answer before that reply arrives.
struct ResponseInbox {
    std::mutex mutex;
    std::map<std::string, Response> early;
    std::string wanted;
    std::shared_ptr<Handoff<Response>> handoff = Handoff<Response>::make();

    void received(const std::string& path, Response response) {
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

struct PortalShortcutMonitor::State {
    std::shared_ptr<dbus::Connection> bus;
    KeyEventHandlers handlers; // called on the main executor only
    Executor executor = makeSerialExecutor();
    Task<void> work;           // the latest binding; each waits for the one before
    std::atomic<bool> stopped{false};
    std::atomic<unsigned> tokens{0};

    // Main thread only: what the next flush binds and what was bound last, as sorted (id, trigger).
    std::vector<ShortcutBinding> pending;
    bool flushScheduled = false;
    std::optional<std::vector<std::pair<std::string, std::string>>> bound;

    std::mutex mutex;          // guards what the bus thread reads
    std::string session;
    dbus::Registration activated;
    dbus::Registration deactivated;
    bool available = true;

    void post(UniqueFunction<void()> fn) { mainDispatcher().post(std::move(fn)); }

    void warn(const std::string& message) {
        if (stopped) return;
        auto handler = handlers.warning;
        if (handler) post([handler, message] { handler(message); });
    }

    std::string nextToken() { return "quillmere" + std::to_string(++tokens); }

    void onShortcutSignal(const dbus::Message& message, bool pressed) {
        if (stopped || message.arguments.size() < 2) return;
        {
            std::lock_guard lock(mutex);
            if (session.empty() || message.arguments[0].asString() != session) return;
        }
        auto handler = handlers.shortcut;
        if (!handler) return;
        std::string id = message.arguments[1].asString();
        post([handler, id, pressed] { handler(id, pressed); });
    }

    asio::awaitable<Response> request(const dbus::MethodCall& call) {
        auto inbox = std::make_shared<ResponseInbox>();
        auto onResponse = [inbox](const dbus::Message& m) {
            Response r;
            if (m.arguments.size() >= 2) {
                r.code = static_cast<std::uint32_t>(m.arguments[0].asUInt64());
                r.results = m.arguments[1];
            }
            inbox->received(m.path, std::move(r));
        };
        dbus::SignalMatch match{.sender = kBusName, .path = "", .interface = kRequestInterface, .member = "Response"};
        dbus::Registration subscription = co_await bus->subscribe(std::move(match), onResponse);
        const dbus::Arguments reply = co_await bus->call(call);
        if (reply.empty()) throw dbus::DBusError("org.freedesktop.DBus.Error.InvalidArgs", "no request handle");
        inbox->expect(reply[0].asString());
        // The desktop may ask the user first: no time-out, only cancellation.
        co_return co_await inbox->handoff->result();
    }

    asio::awaitable<bool> ensureAvailable() {
        {
            std::lock_guard lock(mutex);
            if (activated.isActive()) co_return true;
            if (!available) co_return false;
        }
        try {
            std::string busName = kBusName, objectPath = kObjectPath, interface = kInterface, property = "version";
            co_await bus->getProperty(std::move(busName), std::move(objectPath), std::move(interface),
                                      std::move(property));
        } catch (const dbus::DBusError&) {
            {
                std::lock_guard lock(mutex);
                available = false;
            }
            auto handler = handlers.unavailable;
            if (handler && !stopped) post([handler] { handler(); });
            co_return false;
        }
        auto onActivated = [this](const dbus::Message& m) { onShortcutSignal(m, true); };
        auto onDeactivated = [this](const dbus::Message& m) { onShortcutSignal(m, false); };
        dbus::SignalMatch activatedMatch{.sender = kBusName, .path = kObjectPath, .interface = kInterface,
                                         .member = "Activated"};
        dbus::SignalMatch deactivatedMatch = activatedMatch;
        deactivatedMatch.member = "Deactivated";
        auto a = co_await bus->subscribe(std::move(activatedMatch), onActivated);
        auto d = co_await bus->subscribe(std::move(deactivatedMatch), onDeactivated);
        std::lock_guard lock(mutex);
        activated = std::move(a);
        deactivated = std::move(d);
        co_return true;
    }

    void closeSession() {
        std::string old;
        {
            std::lock_guard lock(mutex);
            old = std::exchange(session, "");
        }
        if (!old.empty()) bus->send({kBusName, old, kSessionInterface, "Close", {}});
    }

    asio::awaitable<void> bind(std::vector<ShortcutBinding> shortcuts) {
        if (!co_await ensureAvailable()) co_return;
        closeSession();
        if (shortcuts.empty()) co_return;

        const std::string createToken = nextToken();
        const dbus::MethodCall create{kBusName, kObjectPath, kInterface, "CreateSession",
                                      {Value::vardict({{"handle_token", Value::string(createToken)},
                                                       {"session_handle_token", Value::string(nextToken())}})}};
        const Response created = co_await request(create);
        const Value* handle = created.results.isValid() ? created.results.find("session_handle") : nullptr;
        if (created.code != 0 || !handle) {
            warn("The GlobalShortcuts portal refused a session");
            co_return;
        }
        const std::string sessionPath = handle->asString();
        {
            std::lock_guard lock(mutex);
            session = sessionPath;
        }

        std::vector<Value> list;
        for (const auto& s : shortcuts) {
            std::map<std::string, Value> options{{"description", Value::string(s.description)}};
            if (!s.trigger.empty()) options.emplace("preferred_trigger", Value::string(s.trigger));
            list.push_back(Value::structure({Value::string(s.id), Value::vardict(options)}));
        }
        const std::string bindToken = nextToken();
        const dbus::MethodCall bindCall{kBusName, kObjectPath, kInterface, "BindShortcuts",
                                        {Value::objectPath(sessionPath), Value::array("(sa{sv})", std::move(list)),
                                         Value::string(""), Value::vardict({{"handle_token", Value::string(bindToken)}})}};
        const Response bound = co_await request(bindCall);
        if (bound.code != 0) warn("The desktop did not bind the hotkeys");
    }
};

PortalShortcutMonitor::PortalShortcutMonitor(std::shared_ptr<dbus::Connection> bus, KeyEventHandlers handlers)
    : state_(std::make_shared<State>()) {
    state_->bus = std::move(bus);
    state_->handlers = std::move(handlers);
}

PortalShortcutMonitor::~PortalShortcutMonitor() {
    state_->stopped = true;
    state_->work.cancel();
    auto state = state_;
    // Leaving the session ends the desktop's bindings; the rest happens off the main thread.
    spawn(state->executor, [state]() -> asio::awaitable<void> {
        if (state->work.isValid()) co_await state->work.completion();
        state->closeSession();
        std::lock_guard lock(state->mutex);
        state->activated.cancel();
        state->deactivated.cancel();
    });
}

void PortalShortcutMonitor::bindShortcuts(const std::vector<ShortcutBinding>& shortcuts) {
    state_->pending = shortcuts;
    if (state_->flushScheduled) return;
    state_->flushScheduled = true;
    std::weak_ptr<State> weak = state_;
    mainDispatcher().post([weak] {
        auto state = weak.lock();
        if (!state || state->stopped) return;
        state->flushScheduled = false;
        std::vector<std::pair<std::string, std::string>> wanted;
        for (const auto& s : state->pending) wanted.emplace_back(s.id, s.trigger);
        std::sort(wanted.begin(), wanted.end());
        if (state->bound == wanted) return;
        state->bound = std::move(wanted);

        // A binding still under way is obsolete now; the new one waits for it to wind down.
        Task<void> previous = state->work;
        previous.cancel();
        std::vector<ShortcutBinding> shortcuts = state->pending;
        state->work = spawn(state->executor, [state, previous, shortcuts]() -> asio::awaitable<void> {
            if (previous.isValid()) co_await previous.completion();
            if (state->stopped) co_return;
            try {
                co_await state->bind(shortcuts);
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception& error) {
                state->warn(std::string("Binding hotkeys through the GlobalShortcuts portal failed: ") + error.what());
            }
        });
    });
}

} // namespace quill::input
