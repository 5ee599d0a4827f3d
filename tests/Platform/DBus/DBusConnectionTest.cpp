#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "Platform/Concurrency.hpp"
#include "Platform/DBus/DBusConnection.hpp"
#include "Support/ServiceProcess.hpp"
#include "Support/SessionBusEnvironment.hpp"

using namespace quill::dbus;

namespace {

[[maybe_unused]] auto* const busEnvironment =
    ::testing::AddGlobalTestEnvironment(new quill::testing::SessionBusEnvironment);

// Collects what handlers receive on the bus thread.
template <typename T>
class Inbox {
public:
    void add(T item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        cv_.notify_all();
    }
    // Waits (bounded) until at least n items arrived.
    std::vector<T> waitFor(size_t n) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return items_.size() >= n; });
        return items_;
    }
    std::vector<T> snapshot() {
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<T> items_;
};

template <typename F>
auto run(F f) {
    return quill::runBlocking(std::move(f));
}

// Registrations are move-only, so they come out through a reference rather than a task's result.
template <typename F>
Registration registration(F f) {
    Registration out;
    quill::runBlocking([&]() -> asio::awaitable<void> { out = co_await f(); });
    return out;
}

Value sampleArgument() {
    return Value::structure({Value::int32(-7), Value::stringArray({"a", "b"}),
                             Value::vardict({{"flag", Value::boolean(true)}, {"size", Value::uint64(1ull << 40)},
                                             {"path", Value::objectPath("/x/y")}, {"ratio", Value::dbl(0.25)}}),
                             Value::variant(Value::byte(200)), Value::array("s", {})});
}

class DBusConnectionTest : public ::testing::Test {
protected:
    std::shared_ptr<Connection> server = Connection::session();
    std::shared_ptr<Connection> client = Connection::session();
};

TEST_F(DBusConnectionTest, MethodCallsCarryNestedValuesBothWaysAndErrorsComeBackByName) {
    std::map<std::string, Value> properties{{"Volume", Value::dbl(0.5)}};
    ExportedInterface echo{"org.example.Echo",
                           {{"Echo", [](const Message& m) { return m.arguments; }},
                            {"Fail", [](const Message&) -> Arguments {
                                 throw DBusError("org.example.Error.Refused", "not today");
                             }}},
                           [&] { return properties; },
                           nullptr};
    auto exported = registration([&]() -> asio::awaitable<Registration> {
        co_await server->requestName("org.example.Service");
        std::vector<ExportedInterface> interfaces{echo};
        co_return co_await server->exportObject("/org/example", interfaces);
    });

    const Value argument = sampleArgument();
    MethodCall echoCall{"org.example.Service", "/org/example", "org.example.Echo", "Echo", {argument, Value::string("tail")}};
    auto reply = run([&]() -> asio::awaitable<Arguments> { co_return co_await client->call(echoCall); });
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[0], argument);
    EXPECT_EQ(reply[0].items()[2].find("size")->asUInt64(), 1ull << 40);
    EXPECT_EQ(reply[1].asString(), "tail");

    struct Row {
        MethodCall call;
        std::string errorName;
    };
    const std::vector<Row> rows{
        {{"org.example.Service", "/org/example", "org.example.Echo", "Fail", {}}, "org.example.Error.Refused"},
        {{"org.example.Service", "/org/example", "org.example.Echo", "Missing", {}}, "org.freedesktop.DBus.Error.UnknownMethod"},
        {{"org.example.Nobody", "/org/example", "org.example.Echo", "Echo", {}}, "org.freedesktop.DBus.Error.ServiceUnknown"},
    };
    for (const auto& row : rows) {
        try {
            run([&]() -> asio::awaitable<Arguments> { co_return co_await client->call(row.call); });
            ADD_FAILURE() << row.call.member << " succeeded";
        } catch (const DBusError& error) {
            EXPECT_EQ(error.name(), row.errorName) << row.call.member;
            if (row.call.member == "Fail") {
                EXPECT_EQ(error.message(), "not today");
            }
        }
    }

    // Dropping the registration unexports the object.
    exported.cancel();
    EXPECT_THROW(run([&]() -> asio::awaitable<Arguments> { co_return co_await client->call(echoCall); }), DBusError);
}

TEST_F(DBusConnectionTest, PropertiesAreReadWrittenAndRefused) {
    std::mutex mutex;
    std::map<std::string, Value> properties{{"Enabled", Value::boolean(false)}, {"Name", Value::string("x")}};
    ExportedInterface status{"org.example.Status", {},
                             [&] {
                                 std::lock_guard lock(mutex);
                                 return properties;
                             },
                             [&](const std::string& name, const Value& value) {
                                 if (name != "Enabled") throw DBusError("org.example.Error.ReadOnly", name);
                                 std::lock_guard lock(mutex);
                                 properties[name] = value;
                             }};
    ExportedInterface readOnly{"org.example.Fixed", {}, [] { return std::map<std::string, Value>{{"N", Value::int32(3)}}; }, nullptr};
    auto exported = registration([&]() -> asio::awaitable<Registration> {
        co_await server->requestName("org.example.Props");
        std::vector<ExportedInterface> interfaces{status, readOnly};
        co_return co_await server->exportObject("/p", interfaces);
    });
    auto values = run([&]() -> asio::awaitable<std::pair<Value, std::map<std::string, Value>>> {
        co_await client->setProperty("org.example.Props", "/p", "org.example.Status", "Enabled", Value::boolean(true));
        auto one = co_await client->getProperty("org.example.Props", "/p", "org.example.Status", "Enabled");
        auto all = co_await client->getAllProperties("org.example.Props", "/p", "org.example.Status");
        co_return std::pair{one, all};
    });
    EXPECT_TRUE(values.first.asBool());
    EXPECT_EQ(values.second.size(), 2u);
    EXPECT_EQ(values.second.at("Name").asString(), "x");

    const std::vector<std::pair<std::string, std::string>> refusals{
        {"org.example.Status", "org.example.Error.ReadOnly"},
        {"org.example.Fixed", "org.freedesktop.DBus.Error.PropertyReadOnly"},
    };
    for (const auto& [interface, errorName] : refusals) {
        try {
            run([&]() -> asio::awaitable<void> {
                co_await client->setProperty("org.example.Props", "/p", interface, "N", Value::int32(1));
            });
            ADD_FAILURE() << interface;
        } catch (const DBusError& error) {
            EXPECT_EQ(error.name(), errorName);
        }
    }
}

TEST_F(DBusConnectionTest, SignalsReachSubscribersUntilTheSubscriptionIsDropped) {
    Inbox<Message> inbox;
    auto subscription = registration([&]() -> asio::awaitable<Registration> {
        SignalMatch match{"", "/s", "org.example.Signals", "", "", ""};
        co_return co_await client->subscribe(match, [&](const Message& m) { inbox.add(m); });
    });
    server->emitSignal("/s", "org.example.Signals", "Ping", {Value::uint32(1)});
    server->emitSignal("/other", "org.example.Signals", "Ping", {Value::uint32(99)});
    server->emitPropertiesChanged("/s", "org.example.Signals", {{"Level", Value::int32(4)}});
    server->emitSignal("/s", "org.example.Signals", "Ping", {Value::uint32(2)});
    auto got = inbox.waitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].member, "Ping");
    EXPECT_EQ(got[0].arguments[0].asUInt64(), 1u);
    EXPECT_EQ(got[1].arguments[0].asUInt64(), 2u);
    EXPECT_EQ(got[0].sender, run([&]() -> asio::awaitable<std::string> { co_return co_await server->uniqueName(); }));

    subscription.cancel();
    // A round trip through the bus after the removal orders it before the next signal.
    Inbox<Message> witness;
    auto other = registration([&]() -> asio::awaitable<Registration> {
        SignalMatch match{"", "/s", "org.example.Signals", "Last", "", ""};
        co_return co_await client->subscribe(match, [&](const Message& m) { witness.add(m); });
    });
    server->emitSignal("/s", "org.example.Signals", "Ping", {Value::uint32(3)});
    server->emitSignal("/s", "org.example.Signals", "Last", {});
    ASSERT_EQ(witness.waitFor(1).size(), 1u);
    EXPECT_EQ(inbox.snapshot().size(), 2u);
}

TEST_F(DBusConnectionTest, NameOwnerChangesOfAFamilyAreReported) {
    using Change = std::array<std::string, 3>;
    Inbox<Change> changes;
    auto watch = registration([&]() -> asio::awaitable<Registration> {
        co_return co_await client->watchNameOwners("org.example.Player", true,
                                                   [&](const std::string& n, const std::string& o, const std::string& w) {
                                                       changes.add({n, o, w});
                                                   });
    });
    auto player = Connection::session();
    run([&]() -> asio::awaitable<void> { co_await player->requestName("org.example.Player.one"); });
    auto got = changes.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][0], "org.example.Player.one");
    EXPECT_EQ(got[0][1], "");
    const std::string owner = got[0][2];
    EXPECT_EQ(run([&]() -> asio::awaitable<std::optional<std::string>> {
                  co_return co_await client->nameOwner("org.example.Player.one");
              }),
              owner);
    auto names = run([&]() -> asio::awaitable<std::vector<std::string>> { co_return co_await client->listNames(); });
    EXPECT_NE(std::find(names.begin(), names.end(), "org.example.Player.one"), names.end());

    player.reset(); // the peer leaves the bus
    got = changes.waitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], (Change{"org.example.Player.one", owner, ""}));
    EXPECT_EQ(run([&]() -> asio::awaitable<std::optional<std::string>> {
                  co_return co_await client->nameOwner("org.example.Player.one");
              }),
              std::nullopt);
}

TEST_F(DBusConnectionTest, ATakenNameIsRefusedAndAnAbsentBusCannotBeOpened) {
    run([&]() -> asio::awaitable<void> { co_await server->requestName("org.example.Taken"); });
    EXPECT_THROW(run([&]() -> asio::awaitable<void> { co_await client->requestName("org.example.Taken"); }), DBusError);
    EXPECT_THROW(Connection::open("unix:path=/nonexistent/quill-bus"), DBusError);
}

} // namespace

namespace {

TEST(DBusConnectionLossTest, CallsFailOnceTheBusIsGone) {
    quill::testing::ServiceProcess daemon;
    daemon.start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, {}, true);
    const std::string address = daemon.readLine();
    ASSERT_FALSE(address.empty());
    auto connection = Connection::open(address);
    auto names = quill::runBlocking([&]() -> asio::awaitable<std::vector<std::string>> { co_return co_await connection->listNames(); });
    EXPECT_FALSE(names.empty());

    daemon.stop();
    ASSERT_TRUE(quill::testing::waitUntil([&] { return !connection->isOpen(); }));
    try {
        quill::runBlocking([&]() -> asio::awaitable<std::vector<std::string>> { co_return co_await connection->listNames(); });
        ADD_FAILURE() << "a call on a closed connection succeeded";
    } catch (const DBusError& error) {
        EXPECT_EQ(error.name(), "org.freedesktop.DBus.Error.Disconnected");
    }
}

} // namespace
