#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "Platform/DBus/DBusValue.hpp"

namespace quill::dbus {

using Arguments = std::vector<Value>;

// A method call to send.
struct MethodCall {
    std::string destination;
    std::string path;
    std::string interface;
    std::string member;
    Arguments arguments;
};

// A received signal or method call. `sender` is the unique name (":1.42") of the peer.
struct Message {
    std::string sender;
    std::string path;
    std::string interface;
    std::string member;
    Arguments arguments;
};

// Which signals a subscription receives; empty fields match anything. `arg0namespace` matches a first
// string argument equal to it or starting with it followed by a dot (bus-name families).
struct SignalMatch {
    std::string sender;
    std::string path;
    std::string interface;
    std::string member;
    std::string arg0;
    std::string arg0namespace;

    std::string rule() const;
};

// One interface of an object this connection serves. Handlers run on the connection's thread and must
// not block; a handler throwing DBusError sends that error back to the caller.
struct ExportedInterface {
    std::string name;
    std::map<std::string, std::function<Arguments(const Message&)>> methods;
    // Readable properties, each with its current value (for Get and GetAll).
    std::function<std::map<std::string, Value>()> properties;
    // A write through org.freedesktop.DBus.Properties.Set; absent: every property is read-only.
    std::function<void(const std::string& property, const Value& value)> setProperty;
};

struct ConnectionImpl;

// Keeps a signal subscription, a name watch or an exported object alive; dropping it (or cancel())
// removes it. Safe to drop on any thread, also inside its own handler.
class Registration {
public:
    Registration() = default;
    Registration(Registration&& other) noexcept : owner_(std::move(other.owner_)), id_(std::exchange(other.id_, 0)) {}
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { cancel(); }
    void cancel();
    bool isActive() const { return id_ != 0; }

private:
    friend class Connection;
    Registration(std::weak_ptr<ConnectionImpl> owner, uint64_t id) : owner_(std::move(owner)), id_(id) {}
    std::weak_ptr<ConnectionImpl> owner_;
    uint64_t id_ = 0;
};

// One client connection to a message bus (sd-bus), driven by an Asio loop on a thread of its own: all
// bus work runs there, callers on any executor await results, which resume them on their own executor.
// Signal handlers and exported objects run on the connection's thread.
class Connection {
public:
    // The session bus of $DBUS_SESSION_BUS_ADDRESS. Throws DBusError when it cannot be reached.
    static std::shared_ptr<Connection> session();
    // The bus at `address` ("unix:path=...").
    static std::shared_ptr<Connection> open(const std::string& address);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    static constexpr std::chrono::milliseconds defaultTimeout{25000};

    // Sends the call and waits for its reply; an error reply or a time-out throws DBusError, a
    // cancelled awaiter CancellationError (the reply is then dropped).
    asio::awaitable<Arguments> call(MethodCall call, std::chrono::milliseconds timeout = defaultTimeout);
    // Sends the call without waiting; `done` (optional) receives the reply or the error on the
    // connection's thread.
    void send(MethodCall call,
              std::function<void(std::exception_ptr error, const Arguments& reply)> done = {},
              std::chrono::milliseconds timeout = defaultTimeout);

    // org.freedesktop.DBus.Properties, values unwrapped from their variants.
    asio::awaitable<Value> getProperty(std::string destination, std::string path, std::string interface,
                                       std::string property);
    asio::awaitable<void> setProperty(std::string destination, std::string path, std::string interface,
                                      std::string property, Value value);
    asio::awaitable<std::map<std::string, Value>> getAllProperties(std::string destination, std::string path,
                                                                   std::string interface);

    // The bus daemon: names on the bus, a name's unique owner (none when nobody owns it), owning a name.
    asio::awaitable<std::vector<std::string>> listNames();
    asio::awaitable<std::optional<std::string>> nameOwner(std::string name);
    // Throws DBusError when the name is taken by another peer.
    asio::awaitable<void> requestName(std::string name);
    // This connection's own unique name (":1.42"), once the bus has assigned it.
    asio::awaitable<std::string> uniqueName();

    // Subscribes to signals; resumes once the bus has the match, so nothing sent afterwards is missed.
    asio::awaitable<Registration> subscribe(SignalMatch match, std::function<void(const Message&)> handler);
    // Ownership changes of one name, or with `family` of every name in that dotted family:
    // handler(name, old owner, new owner), an empty owner meaning none.
    asio::awaitable<Registration> watchNameOwners(
        std::string name, bool family,
        std::function<void(const std::string& name, const std::string& oldOwner, const std::string& newOwner)> handler);

    // Serves the interfaces at `path`, with org.freedesktop.DBus.Properties answered from them.
    asio::awaitable<Registration> exportObject(std::string path, std::vector<ExportedInterface> interfaces);
    void emitSignal(std::string path, std::string interface, std::string member, Arguments arguments);
    void emitPropertiesChanged(std::string path, std::string interface, std::map<std::string, Value> changed);

    // Whether the connection still works (false after the bus went away).
    bool isOpen() const;

private:
    explicit Connection(std::shared_ptr<ConnectionImpl> impl);
    std::shared_ptr<ConnectionImpl> impl_;
    std::thread thread_;
};

} // namespace quill::dbus
