#include "Platform/Desktop/RemoteDesktopKeyboard.hpp"

#include <map>
#include <mutex>
#include <vector>

#include "Platform/Concurrency.hpp"
#include "Platform/DBus/PortalRequest.hpp"
#include "Platform/Log/UnifiedLog.hpp"
#include "Platform/Secrets/SecretService.hpp"

namespace quill::desktop {

namespace {

using dbus::Value;

constexpr std::int32_t kKeysymControlL = 0xffe3;
constexpr std::int32_t kKeysymShiftL = 0xffe1;
constexpr std::int32_t kKeysymV = 0x0076;

constexpr const char* kTokenService = "com.larkwell.quillmere.portal";
constexpr const char* kTokenAccount = "remote-desktop-restore-token";

void logWarning(const std::string& text) {
    static const UnifiedLog log("com.larkwell.quillmere", "delivery");
    log.write(LogType::error, text);
}

} // namespace

struct RemoteDesktopKeyboard::State : std::enable_shared_from_this<State> {
    std::shared_ptr<dbus::Connection> bus;
    TokenStore tokens;
    std::mutex mutex;
    std::string session;   // the running session's handle; empty without one
    Task<bool> starting;   // the start under way or done last
    dbus::Registration closed;

    asio::awaitable<bool> start() {
        std::uint32_t version = 1;
        try {
            std::string busName = dbus::kPortalBusName, path = dbus::kPortalObjectPath, interface = kInterface,
                        property = "version";
            const Value v = co_await bus->getProperty(std::move(busName), std::move(path), std::move(interface),
                                                      std::move(property));
            version = static_cast<std::uint32_t>(v.asUInt64());
        } catch (const dbus::DBusError&) {
            logWarning("No RemoteDesktop portal on the session bus: keystrokes cannot be sent");
            co_return false;
        }

        dbus::MethodCall create{dbus::kPortalBusName, dbus::kPortalObjectPath, kInterface, "CreateSession",
                                {Value::vardict({{"handle_token", Value::string(dbus::portalToken())},
                                                 {"session_handle_token", Value::string(dbus::portalToken())}})}};
        const dbus::PortalResponse created = co_await dbus::portalRequest(bus, std::move(create));
        const Value* handle = created.results.isValid() ? created.results.find("session_handle") : nullptr;
        if (!created.succeeded() || !handle) {
            logWarning("The RemoteDesktop portal refused a session");
            co_return false;
        }
        const std::string sessionPath = handle->asString();
        // The desktop (or the user) may end the session at any time; the next paste starts another.
        auto self = weak_from_this();
        auto onClosed = [self, sessionPath](const dbus::Message&) {
            if (auto state = self.lock()) {
                std::lock_guard lock(state->mutex);
                if (state->session == sessionPath) state->session.clear();
            }
        };
        dbus::SignalMatch closedMatch{.sender = dbus::kPortalBusName, .path = sessionPath,
                                      .interface = dbus::kPortalSessionInterface, .member = "Closed"};
        dbus::Registration closedRegistration = co_await bus->subscribe(std::move(closedMatch), onClosed);

        std::map<std::string, Value> select{{"handle_token", Value::string(dbus::portalToken())},
                                            {"types", Value::uint32(kKeyboardDevice)}};
        if (version >= 2) {
            select.emplace("persist_mode", Value::uint32(kPersistUntilRevoked));
            std::optional<std::string> token;
            if (tokens.load) token = tokens.load();
            if (token && !token->empty()) select.emplace("restore_token", Value::string(*token));
        }
        dbus::MethodCall selectCall{dbus::kPortalBusName, dbus::kPortalObjectPath, kInterface, "SelectDevices",
                                    {Value::objectPath(sessionPath), Value::vardict(select)}};
        const dbus::PortalResponse selected = co_await dbus::portalRequest(bus, std::move(selectCall));
        if (!selected.succeeded()) {
            closeSession(sessionPath);
            logWarning("The RemoteDesktop portal refused the keyboard");
            co_return false;
        }

        dbus::MethodCall startCall{dbus::kPortalBusName, dbus::kPortalObjectPath, kInterface, "Start",
                                   {Value::objectPath(sessionPath), Value::string(""),
                                    Value::vardict({{"handle_token", Value::string(dbus::portalToken())}})}};
        const dbus::PortalResponse started = co_await dbus::portalRequest(bus, std::move(startCall));
        const Value* devices = started.results.isValid() ? started.results.find("devices") : nullptr;
        if (!started.succeeded() || !devices || (devices->asUInt64() & kKeyboardDevice) == 0) {
            closeSession(sessionPath);
            logWarning("The desktop did not grant the keyboard");
            co_return false;
        }
        if (const Value* token = started.results.find("restore_token"); token && tokens.save) {
            tokens.save(token->asString());
        }
        std::lock_guard lock(mutex);
        session = sessionPath;
        closed = std::move(closedRegistration);
        co_return true;
    }

    void closeSession(const std::string& path) { bus->send({dbus::kPortalBusName, path, dbus::kPortalSessionInterface, "Close", {}}); }

    asio::awaitable<void> key(const std::string& sessionPath, std::int32_t keysym, bool pressed) {
        dbus::MethodCall call{dbus::kPortalBusName, dbus::kPortalObjectPath, kInterface, "NotifyKeyboardKeysym",
                              {Value::objectPath(sessionPath), Value::vardict({}), Value::int32(keysym),
                               Value::uint32(pressed ? 1 : 0)}};
        co_await bus->call(std::move(call));
    }
};

RemoteDesktopKeyboard::TokenStore RemoteDesktopKeyboard::secretServiceTokenStore() {
    TokenStore store;
    store.load = []() -> std::optional<std::string> {
        try {
            return secret_service::lookupPassword(kTokenService, kTokenAccount);
        } catch (const SecretServiceError&) {
            return std::nullopt;
        }
    };
    store.save = [](const std::string& token) {
        try {
            secret_service::storePassword(kTokenService, kTokenAccount, token, "Quillmere keyboard access");
        } catch (const SecretServiceError& error) {
            logWarning("The keyboard access token could not be kept: " + error.message());
        }
    };
    return store;
}

RemoteDesktopKeyboard::RemoteDesktopKeyboard(std::shared_ptr<dbus::Connection> bus, TokenStore tokens)
    : state_(std::make_shared<State>()) {
    state_->bus = std::move(bus);
    state_->tokens = std::move(tokens);
}

RemoteDesktopKeyboard::~RemoteDesktopKeyboard() {
    std::lock_guard lock(state_->mutex);
    state_->starting.cancel();
    if (!state_->session.empty()) state_->closeSession(state_->session);
}

asio::awaitable<bool> RemoteDesktopKeyboard::prepare() {
    Task<bool> start;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->session.empty()) co_return true;
        if (!state_->starting.isValid() || state_->starting.isDone()) {
            auto state = state_;
            state_->starting = spawn([state]() -> asio::awaitable<bool> {
                try {
                    co_return co_await state->start();
                } catch (const dbus::DBusError& error) {
                    logWarning(std::string("Starting the RemoteDesktop session failed: ") + error.what());
                    co_return false;
                }
            });
        }
        start = state_->starting;
    }
    co_return co_await start.value();
}

asio::awaitable<bool> RemoteDesktopKeyboard::postPasteShortcut(bool terminal) {
    if (!co_await prepare()) co_return false;
    std::string sessionPath;
    {
        std::lock_guard lock(state_->mutex);
        sessionPath = state_->session;
    }
    if (sessionPath.empty()) co_return false;
    std::vector<std::int32_t> modifiers{kKeysymControlL};
    if (terminal) modifiers.push_back(kKeysymShiftL);
    try {
        for (auto keysym : modifiers) co_await state_->key(sessionPath, keysym, true);
        co_await state_->key(sessionPath, kKeysymV, true);
        co_await state_->key(sessionPath, kKeysymV, false);
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) co_await state_->key(sessionPath, *it, false);
    } catch (const dbus::DBusError& error) {
        // A session the desktop no longer knows: the next paste starts a new one.
        logWarning(std::string("The RemoteDesktop portal refused the keys: ") + error.what());
        std::lock_guard lock(state_->mutex);
        if (state_->session == sessionPath) state_->session.clear();
        co_return false;
    }
    co_return true;
}

} // namespace quill::desktop
