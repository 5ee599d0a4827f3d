#include "Platform/DBus/DBusConnection.hpp"

#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <systemd/sd-bus.h>

#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Concurrency/Handoff.hpp"

namespace quill::dbus {

constexpr const char* kFailed = "org.freedesktop.DBus.Error.Failed";
constexpr const char* kDisconnected = "org.freedesktop.DBus.Error.Disconnected";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// Writes and reads values of any signature to and from sd-bus messages.
struct ValueCodec {
    static void check(int status, const char* what) {
        if (status < 0) throw DBusError(kFailed, std::string(what) + ": " + std::strerror(-status));
    }

    template <typename T>
    static void appendBasic(sd_bus_message* m, char type, T value) {
        check(sd_bus_message_append_basic(m, type, &value), "append value");
    }

    static void append(sd_bus_message* m, const Value& v) {
        const std::string& sig = v.typeSignature();
        switch (v.type()) {
        case 'b': appendBasic<int>(m, 'b', v.asBool() ? 1 : 0); return;
        case 'y': appendBasic<uint8_t>(m, 'y', uint8_t(v.asUInt64())); return;
        case 'n': appendBasic<int16_t>(m, 'n', int16_t(v.asInt64())); return;
        case 'q': appendBasic<uint16_t>(m, 'q', uint16_t(v.asUInt64())); return;
        case 'i': appendBasic<int32_t>(m, 'i', int32_t(v.asInt64())); return;
        case 'u': appendBasic<uint32_t>(m, 'u', uint32_t(v.asUInt64())); return;
        case 'x': appendBasic<int64_t>(m, 'x', v.asInt64()); return;
        case 't': appendBasic<uint64_t>(m, 't', v.asUInt64()); return;
        case 'd': appendBasic<double>(m, 'd', v.asDouble()); return;
        case 's':
        case 'o':
        case 'g': check(sd_bus_message_append_basic(m, v.type(), v.asString().c_str()), "append string"); return;
        case 'v': {
            const Value& inner = v.variantValue();
            check(sd_bus_message_open_container(m, 'v', inner.typeSignature().c_str()), "open variant");
            append(m, inner);
            check(sd_bus_message_close_container(m), "close variant");
            return;
        }
        case 'a':
        case '(':
        case '{': {
            const char container = v.type() == 'a' ? 'a' : v.type() == '(' ? 'r' : 'e';
            const std::string contents = v.type() == 'a' ? sig.substr(1) : sig.substr(1, sig.size() - 2);
            check(sd_bus_message_open_container(m, container, contents.c_str()), "open container");
            for (const auto& item : v.items()) append(m, item);
            check(sd_bus_message_close_container(m), "close container");
            return;
        }
        default: throw DBusError("org.freedesktop.DBus.Error.InvalidArgs", "cannot send a value of type '" + sig + "'");
        }
    }

    template <typename T>
    static T readBasic(sd_bus_message* m, char type) {
        T value{};
        check(sd_bus_message_read_basic(m, type, &value), "read value");
        return value;
    }

    static Value read(sd_bus_message* m) {
        char type = 0;
        const char* contents = nullptr;
        check(sd_bus_message_peek_type(m, &type, &contents), "peek type");
        switch (type) {
        case 'b': return Value::boolean(readBasic<int>(m, 'b') != 0);
        case 'y': return Value::byte(readBasic<uint8_t>(m, 'y'));
        case 'n': return Value::int16(readBasic<int16_t>(m, 'n'));
        case 'q': return Value::uint16(readBasic<uint16_t>(m, 'q'));
        case 'i': return Value::int32(readBasic<int32_t>(m, 'i'));
        case 'u': return Value::uint32(readBasic<uint32_t>(m, 'u'));
        case 'x': return Value::int64(readBasic<int64_t>(m, 'x'));
        case 't': return Value::uint64(readBasic<uint64_t>(m, 't'));
        case 'd': return Value::dbl(readBasic<double>(m, 'd'));
        case 'h': return Value("h", int64_t(readBasic<int>(m, 'h')));
        case 's':
        case 'o':
        case 'g': return Value(std::string(1, type), std::string(readBasic<const char*>(m, type)));
        case 'v':
        case 'a':
        case 'r':
        case 'e': {
            const std::string inner = contents ? contents : "";
            check(sd_bus_message_enter_container(m, type, contents), "enter container");
            std::vector<Value> items;
            for (;;) {
                const int end = sd_bus_message_at_end(m, 0);
                check(end, "read container");
                if (end > 0) break;
                items.push_back(read(m));
            }
            check(sd_bus_message_exit_container(m), "exit container");
            if (type == 'v') return Value::variant(items.empty() ? Value() : std::move(items.front()));
            const std::string sig = type == 'a' ? "a" + inner : type == 'r' ? "(" + inner + ")" : "{" + inner + "}";
            return Value(sig, std::move(items));
        }
        default: throw DBusError(kFailed, std::string("unsupported type '") + type + "'");
        }
    }

    static Arguments readAll(sd_bus_message* m) {
        Arguments out;
        for (;;) {
            char type = 0;
            const char* contents = nullptr;
            const int r = sd_bus_message_peek_type(m, &type, &contents);
            check(r, "peek type");
            if (r == 0) break;
            out.push_back(read(m));
        }
        return out;
    }
};

namespace {

std::string text(const char* s) { return s ? s : ""; }

Message readMessage(sd_bus_message* m) {
    Message message{text(sd_bus_message_get_sender(m)), text(sd_bus_message_get_path(m)),
                    text(sd_bus_message_get_interface(m)), text(sd_bus_message_get_member(m)), {}};
    message.arguments = ValueCodec::readAll(m);
    return message;
}

std::exception_ptr replyError(sd_bus_message* m) {
    if (!sd_bus_message_is_method_error(m, nullptr)) return nullptr;
    const sd_bus_error* error = sd_bus_message_get_error(m);
    return std::make_exception_ptr(DBusError(error && error->name ? error->name : kFailed,
                                             error && error->message ? error->message : ""));
}

void appendRule(std::string& rule, const char* key, const std::string& value) {
    if (value.empty()) return;
    rule += ",";
    rule += key;
    rule += "='";
    // Match rules quote with apostrophes; bus names, paths and members cannot contain one.
    for (char c : value) {
        if (c != '\'') rule += c;
    }
    rule += "'";
}

} // namespace

std::string SignalMatch::rule() const {
    std::string out = "type='signal'";
    appendRule(out, "sender", sender);
    appendRule(out, "path", path);
    appendRule(out, "interface", interface);
    appendRule(out, "member", member);
    appendRule(out, "arg0", arg0);
    appendRule(out, "arg0namespace", arg0namespace);
    return out;
}

struct ConnectionImpl {
    using Done = std::function<void(std::exception_ptr, const Arguments&)>;

    struct PendingCall {
        ConnectionImpl* owner = nullptr;
        sd_bus_slot* slot = nullptr;
        Done done;
    };

    // A signal subscription or an exported object.
    struct Entry {
        ConnectionImpl* owner = nullptr;
        sd_bus_slot* slot = nullptr;
        std::function<void(const Message&)> handler;
        std::function<void(std::exception_ptr)> installed;
        std::vector<ExportedInterface> interfaces;
    };

    explicit ConnectionImpl(sd_bus* b)
        : guard(asio::make_work_guard(context)), descriptor(context), timer(context), bus(b) {
        descriptor.assign(sd_bus_get_fd(bus));
    }

    ~ConnectionImpl() {
        if (bus) shutdown();
    }

    template <typename F>
    void post(F work) {
        asio::post(context, [this, work = std::move(work)]() mutable {
            if (!bus) return;
            work();
            pump();
        });
    }

    void pump() {
        if (!bus) return;
        for (;;) {
            const int r = sd_bus_process(bus, nullptr);
            if (r < 0) {
                closed();
                return;
            }
            if (r == 0) break;
        }
        arm();
    }

    void arm() {
        const int events = sd_bus_get_events(bus);
        if (events < 0) {
            closed();
            return;
        }
        if ((events & POLLIN) && !readArmed) {
            readArmed = true;
            descriptor.async_wait(asio::posix::stream_descriptor::wait_read, [this](std::error_code ec) {
                readArmed = false;
                if (!ec) pump();
            });
        }
        if ((events & POLLOUT) && !writeArmed) {
            writeArmed = true;
            descriptor.async_wait(asio::posix::stream_descriptor::wait_write, [this](std::error_code ec) {
                writeArmed = false;
                if (!ec) pump();
            });
        }
        uint64_t usec = UINT64_MAX;
        if (sd_bus_get_timeout(bus, &usec) >= 0 && usec != UINT64_MAX) {
            // sd-bus gives CLOCK_MONOTONIC, the clock of steady_clock on Linux.
            timer.expires_at(std::chrono::steady_clock::time_point(std::chrono::microseconds(usec)));
            timer.async_wait([this](std::error_code ec) {
                if (!ec) pump();
            });
        }
    }

    // The bus went away: calls still waiting fail, the connection stays closed.
    void closed() {
        open = false;
        failPending();
        std::error_code ignored;
        descriptor.cancel(ignored);
        timer.cancel();
    }

    void failPending() {
        auto calls = std::move(pending);
        pending.clear();
        for (auto* call : calls) {
            sd_bus_slot_unref(call->slot);
            if (call->done) call->done(std::make_exception_ptr(DBusError(kDisconnected, "The connection is closed")), {});
            delete call;
        }
    }

    void shutdown() {
        open = false;
        failPending();
        for (auto& [id, entry] : entries) sd_bus_slot_unref(entry->slot);
        entries.clear();
        std::error_code ignored;
        descriptor.cancel(ignored);
        descriptor.release();
        timer.cancel();
        sd_bus_flush_close_unref(bus);
        bus = nullptr;
        guard.reset();
        context.stop();
    }

    void remove(uint64_t id) {
        auto it = entries.find(id);
        if (it == entries.end()) return;
        sd_bus_slot_unref(it->second->slot);
        entries.erase(it);
    }

    uint64_t addEntry(std::unique_ptr<Entry> entry) {
        entry->owner = this;
        const uint64_t id = nextId++;
        entries[id] = std::move(entry);
        return id;
    }

    void send(const MethodCall& c, Done done, std::chrono::milliseconds timeout) {
        sd_bus_message* m = nullptr;
        try {
            if (!open) throw DBusError(kDisconnected, "The connection is closed");
            ValueCodec::check(sd_bus_message_new_method_call(bus, &m, c.destination.empty() ? nullptr : c.destination.c_str(),
                                                             c.path.c_str(), c.interface.empty() ? nullptr : c.interface.c_str(),
                                                             c.member.c_str()),
                              "new method call");
            for (const auto& argument : c.arguments) ValueCodec::append(m, argument);
            auto* call = new PendingCall{this, nullptr, std::move(done)};
            const int r = sd_bus_call_async(bus, &call->slot, m, &ConnectionImpl::onReply, call,
                                            uint64_t(timeout.count()) * 1000);
            if (r < 0) {
                done = std::move(call->done);
                delete call;
                ValueCodec::check(r, "send method call");
            }
            pending.insert(call);
        } catch (...) {
            if (done) done(std::current_exception(), {});
        }
        sd_bus_message_unref(m);
    }

    static int onReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* call = static_cast<PendingCall*>(userdata);
        call->owner->pending.erase(call);
        std::exception_ptr error = replyError(m);
        Arguments reply;
        if (!error) {
            try {
                reply = ValueCodec::readAll(m);
            } catch (...) {
                error = std::current_exception();
            }
        }
        if (call->done) call->done(error, reply);
        sd_bus_slot_unref(call->slot); // sd-bus holds its own reference while the callback runs
        delete call;
        return 0;
    }

    static int onSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* entry = static_cast<Entry*>(userdata);
        try {
            entry->handler(readMessage(m));
        } catch (...) {
            // A malformed signal or a failing handler must not stop the connection.
        }
        return 0;
    }

    static int onMatchInstalled(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* entry = static_cast<Entry*>(userdata);
        if (auto installed = std::move(entry->installed)) installed(replyError(m));
        entry->installed = nullptr;
        return 0;
    }

    static const ExportedInterface* findInterface(const Entry& entry, const std::string& name) {
        for (const auto& interface : entry.interfaces) {
            if (interface.name == name) return &interface;
        }
        return nullptr;
    }

    static Arguments answerProperties(const Entry& entry, const Message& call) {
        const auto& args = call.arguments;
        const ExportedInterface* interface = args.empty() ? nullptr : findInterface(entry, args[0].asString());
        if (!interface) throw DBusError("org.freedesktop.DBus.Error.UnknownInterface", "Unknown interface");
        auto properties = [interface] {
            return interface->properties ? interface->properties() : std::map<std::string, Value>{};
        };
        if (call.member == "GetAll") return {Value::vardict(properties())};
        if (args.size() < 2) throw DBusError("org.freedesktop.DBus.Error.InvalidArgs", "Missing property name");
        const std::string& name = args[1].asString();
        if (call.member == "Get") {
            const auto values = properties();
            auto it = values.find(name);
            if (it == values.end()) throw DBusError("org.freedesktop.DBus.Error.UnknownProperty", "Unknown property " + name);
            return {Value::variant(it->second)};
        }
        if (call.member == "Set" && args.size() == 3) {
            if (!interface->setProperty) throw DBusError("org.freedesktop.DBus.Error.PropertyReadOnly", "Property " + name + " is read-only");
            interface->setProperty(name, args[2].unwrapped());
            return {};
        }
        throw DBusError("org.freedesktop.DBus.Error.UnknownMethod", "Unknown method " + call.member);
    }

    static int onObjectCall(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* entry = static_cast<Entry*>(userdata);
        if (!sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
        try {
            const Message call = readMessage(m);
            Arguments result;
            if (call.interface == kPropertiesInterface) {
                result = answerProperties(*entry, call);
            } else {
                const ExportedInterface* interface = findInterface(*entry, call.interface);
                if (!interface) return 0;
                auto method = interface->methods.find(call.member);
                if (method == interface->methods.end()) return 0;
                result = method->second(call);
            }
            sd_bus_message* reply = nullptr;
            ValueCodec::check(sd_bus_message_new_method_return(m, &reply), "new reply");
            try {
                for (const auto& value : result) ValueCodec::append(reply, value);
            } catch (...) {
                sd_bus_message_unref(reply);
                throw;
            }
            sd_bus_send(nullptr, reply, nullptr);
            sd_bus_message_unref(reply);
        } catch (const DBusError& error) {
            sd_bus_reply_method_errorf(m, error.name().c_str(), "%s", error.message().c_str());
        } catch (const std::exception& error) {
            sd_bus_reply_method_errorf(m, kFailed, "%s", error.what());
        }
        return 1;
    }

    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> guard;
    asio::posix::stream_descriptor descriptor;
    asio::steady_timer timer;
    sd_bus* bus = nullptr;
    std::atomic<bool> open{true};
    bool readArmed = false;
    bool writeArmed = false;
    uint64_t nextId = 1;
    std::map<uint64_t, std::unique_ptr<Entry>> entries;
    std::set<PendingCall*> pending;
};


Registration& Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        cancel();
        owner_ = std::move(other.owner_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void Registration::cancel() {
    if (id_ == 0) return;
    if (auto owner = owner_.lock()) {
        auto* impl = owner.get();
        impl->post([impl, id = id_] { impl->remove(id); });
    }
    id_ = 0;
    owner_.reset();
}

Connection::Connection(std::shared_ptr<ConnectionImpl> impl) : impl_(std::move(impl)) {
    // The thread keeps the state alive until its loop has ended, so the connection can be dropped anywhere.
    thread_ = std::thread([impl = impl_] {
        impl->context.run();
    });
    impl_->post([] {});
}

Connection::~Connection() {
    auto* impl = impl_.get();
    asio::post(impl->context, [impl] {
        if (impl->bus) impl->shutdown();
    });
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

std::shared_ptr<Connection> Connection::open(const std::string& address) {
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
    if (r < 0) {
        sd_bus_unref(bus);
        throw DBusError(kDisconnected, "Cannot connect to the bus: " + std::string(std::strerror(-r)));
    }
    return std::shared_ptr<Connection>(new Connection(std::make_shared<ConnectionImpl>(bus)));
}

std::shared_ptr<Connection> Connection::session() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return open(address);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) throw DBusError(kDisconnected, "No session bus address");
    return open(std::string("unix:path=") + runtime + "/bus");
}

bool Connection::isOpen() const { return impl_->open.load(); }

void Connection::send(MethodCall call, std::function<void(std::exception_ptr, const Arguments&)> done,
                      std::chrono::milliseconds timeout) {
    auto* impl = impl_.get();
    impl->post([impl, call = std::move(call), done = std::move(done), timeout]() mutable {
        impl->send(call, std::move(done), timeout);
    });
}

asio::awaitable<Arguments> Connection::call(MethodCall call, std::chrono::milliseconds timeout) {
    auto handoff = Handoff<Arguments>::make();
    auto done = [handoff](std::exception_ptr error, const Arguments& reply) { handoff->complete(error, reply); };
    send(std::move(call), done, timeout);
    co_return co_await handoff->result();
}

asio::awaitable<Value> Connection::getProperty(std::string destination, std::string path, std::string interface,
                                               std::string property) {
    MethodCall get{std::move(destination), std::move(path), kPropertiesInterface, "Get",
                   {Value::string(std::move(interface)), Value::string(std::move(property))}};
    auto reply = co_await call(std::move(get));
    if (reply.empty()) throw DBusError(kFailed, "Empty property reply");
    co_return reply.front().unwrapped();
}

asio::awaitable<void> Connection::setProperty(std::string destination, std::string path, std::string interface,
                                              std::string property, Value value) {
    MethodCall set{std::move(destination), std::move(path), kPropertiesInterface, "Set",
                   {Value::string(std::move(interface)), Value::string(std::move(property)), Value::variant(std::move(value))}};
    co_await call(std::move(set));
}

asio::awaitable<std::map<std::string, Value>> Connection::getAllProperties(std::string destination, std::string path,
                                                                           std::string interface) {
    MethodCall getAll{std::move(destination), std::move(path), kPropertiesInterface, "GetAll",
                      {Value::string(std::move(interface))}};
    auto reply = co_await call(std::move(getAll));
    std::map<std::string, Value> out;
    if (!reply.empty()) {
        for (const auto& entry : reply.front().items()) out[entry.items()[0].asString()] = entry.items()[1].unwrapped();
    }
    co_return out;
}

namespace {
MethodCall busDaemonCall(std::string member, Arguments arguments) {
    return {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", std::move(member),
            std::move(arguments)};
}
} // namespace

asio::awaitable<std::vector<std::string>> Connection::listNames() {
    MethodCall list = busDaemonCall("ListNames", {});
    auto reply = co_await call(std::move(list));
    co_return reply.empty() ? std::vector<std::string>{} : reply.front().asStringList();
}

asio::awaitable<std::optional<std::string>> Connection::nameOwner(std::string name) {
    std::optional<std::string> owner;
    try {
        MethodCall get = busDaemonCall("GetNameOwner", {Value::string(std::move(name))});
        auto reply = co_await call(std::move(get));
        if (!reply.empty()) owner = reply.front().asString();
    } catch (const DBusError& error) {
        if (error.name() != "org.freedesktop.DBus.Error.NameHasNoOwner") throw;
    }
    co_return owner;
}

asio::awaitable<void> Connection::requestName(std::string name) {
    // Flag 4: do not queue behind the current owner.
    MethodCall request = busDaemonCall("RequestName", {Value::string(name), Value::uint32(4)});
    auto reply = co_await call(std::move(request));
    const uint64_t result = reply.empty() ? 0 : reply.front().asUInt64();
    // 1: now the primary owner; 4: already was.
    if (result != 1 && result != 4) throw DBusError("org.freedesktop.DBus.Error.AccessDenied", "The name " + name + " is taken");
}

asio::awaitable<std::string> Connection::uniqueName() {
    auto handoff = Handoff<std::string>::make();
    auto* impl = impl_.get();
    auto read = [impl, handoff] {
        // Before the bus has answered our greeting this processes the connection until it has.
        const char* name = nullptr;
        const int r = sd_bus_get_unique_name(impl->bus, &name);
        if (r < 0 || !name) {
            handoff->complete(std::make_exception_ptr(DBusError(kDisconnected, "No unique name: " + std::string(std::strerror(-r)))));
            return;
        }
        handoff->complete(nullptr, name);
    };
    impl->post(std::move(read));
    co_return co_await handoff->result();
}

asio::awaitable<Registration> Connection::subscribe(SignalMatch match, std::function<void(const Message&)> handler) {
    auto handoff = Handoff<uint64_t>::make();
    auto* impl = impl_.get();
    auto added = std::make_shared<uint64_t>(0); // touched on the bus thread only
    auto add = [impl, handoff, added, rule = match.rule(), handler = std::move(handler)]() mutable {
        auto entry = std::make_unique<ConnectionImpl::Entry>();
        entry->handler = std::move(handler);
        auto* raw = entry.get();
        const uint64_t id = impl->addEntry(std::move(entry));
        *added = id;
        raw->installed = [handoff, id](std::exception_ptr error) { handoff->complete(error, id); };
        const int r = sd_bus_add_match_async(impl->bus, &raw->slot, rule.c_str(), &ConnectionImpl::onSignal,
                                             &ConnectionImpl::onMatchInstalled, raw);
        if (r < 0) {
            impl->entries.erase(id);
            handoff->complete(std::make_exception_ptr(DBusError(kFailed, "Cannot add match: " + std::string(std::strerror(-r)))));
        }
    };
    impl->post(std::move(add));
    uint64_t id = 0;
    try {
        id = co_await handoff->result();
    } catch (const CancellationError&) {
        // The match may still be installed: remove it once the bus thread has added it.
        auto remove = [impl, added] { impl->remove(*added); };
        impl->post(std::move(remove));
        throw;
    }
    co_return Registration(impl_, id);
}

asio::awaitable<Registration> Connection::watchNameOwners(
    std::string name, bool family,
    std::function<void(const std::string&, const std::string&, const std::string&)> handler) {
    SignalMatch match{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged", "", ""};
    (family ? match.arg0namespace : match.arg0) = std::move(name);
    auto onChange = [handler = std::move(handler)](const Message& message) {
        const auto& args = message.arguments;
        if (args.size() == 3) handler(args[0].asString(), args[1].asString(), args[2].asString());
    };
    co_return co_await subscribe(std::move(match), std::move(onChange));
}

asio::awaitable<Registration> Connection::exportObject(std::string path, std::vector<ExportedInterface> interfaces) {
    auto handoff = Handoff<uint64_t>::make();
    auto* impl = impl_.get();
    auto add = [impl, handoff, path = std::move(path), interfaces = std::move(interfaces)]() mutable {
        auto entry = std::make_unique<ConnectionImpl::Entry>();
        entry->interfaces = std::move(interfaces);
        auto* raw = entry.get();
        const uint64_t id = impl->addEntry(std::move(entry));
        const int r = sd_bus_add_object(impl->bus, &raw->slot, path.c_str(), &ConnectionImpl::onObjectCall, raw);
        if (r < 0) {
            impl->entries.erase(id);
            handoff->complete(std::make_exception_ptr(DBusError(kFailed, "Cannot export " + path + ": " + std::strerror(-r))));
            return;
        }
        handoff->complete(nullptr, id);
    };
    impl->post(std::move(add));
    const uint64_t id = co_await handoff->result();
    co_return Registration(impl_, id);
}

void Connection::emitSignal(std::string path, std::string interface, std::string member, Arguments arguments) {
    auto* impl = impl_.get();
    impl->post([impl, path = std::move(path), interface = std::move(interface), member = std::move(member),
                arguments = std::move(arguments)] {
        sd_bus_message* m = nullptr;
        try {
            ValueCodec::check(sd_bus_message_new_signal(impl->bus, &m, path.c_str(), interface.c_str(), member.c_str()),
                              "new signal");
            for (const auto& argument : arguments) ValueCodec::append(m, argument);
            sd_bus_send(impl->bus, m, nullptr);
        } catch (const DBusError&) {
            // A signal nobody can be told about failing: nothing to report to.
        }
        sd_bus_message_unref(m);
    });
}

void Connection::emitPropertiesChanged(std::string path, std::string interface, std::map<std::string, Value> changed) {
    emitSignal(std::move(path), kPropertiesInterface, "PropertiesChanged",
               {Value::string(std::move(interface)), Value::vardict(changed), Value::array("s", {})});
}

} // namespace quill::dbus
