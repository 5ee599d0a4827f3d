#include <gtest/gtest.h>

#include "Platform/Concurrency.hpp"
#include "Platform/DBus/DBusConnection.hpp"
#include "QuillmereApp/Services/Audio/PermissionsManager.hpp"
#include "SoundTestSupport.hpp"
#include "Support/SessionBusEnvironment.hpp"
#include "Support/TempDir.hpp"

using namespace quillmere;
using quill::dbus::Value;

namespace {

// Stands in for the accessibility bus launcher: a status object that may refuse to be switched on and
// counts reads and writes.
class FakeAccessibilityStatus {
public:
    FakeAccessibilityStatus(bool enabled, bool refusesWrites)
        : bus_(quill::dbus::Connection::session()), enabled_(enabled) {
        quill::dbus::ExportedInterface status{"org.a11y.Status", {},
                                              [this] {
                                                  ++reads_;
                                                  return std::map<std::string, Value>{{"IsEnabled", Value::boolean(enabled_)},
                                                                                      {"ScreenReaderEnabled", Value::boolean(false)}};
                                              },
                                              [this, refusesWrites](const std::string& name, const Value& value) {
                                                  ++writes_;
                                                  if (refusesWrites) throw quill::dbus::DBusError("org.freedesktop.DBus.Error.AccessDenied", "refused");
                                                  if (name == "IsEnabled") enabled_ = value.asBool();
                                              }};
        quill::runBlocking([&]() -> asio::awaitable<void> {
            std::vector<quill::dbus::ExportedInterface> interfaces{status};
            registration_ = co_await bus_->exportObject("/org/a11y/bus", interfaces);
            co_await bus_->requestName("org.a11y.Bus");
        });
    }
    int reads() const { return reads_; }
    int writes() const { return writes_; }

private:
    std::shared_ptr<quill::dbus::Connection> bus_;
    std::atomic<bool> enabled_;
    std::atomic<int> reads_{0};
    std::atomic<int> writes_{0};
    quill::dbus::Registration registration_;
};

class PermissionsManagerTest : public ::testing::Test {
protected:
    template <typename F>
    static bool await(F f) {
        return quill::runBlocking(std::move(f));
    }

    std::shared_ptr<quill::VirtualClock> clock = std::make_shared<quill::VirtualClock>();
    std::shared_ptr<quill::sound::SoundServer> sound = soundtest::connectedServer();
    PermissionsManager manager{sound, quill::dbus::Connection::session(), clock};
};

TEST_F(PermissionsManagerTest, AlreadyEnabledAccessibilityIsTrustedAtOnceWithoutWriteOrWait) {
    FakeAccessibilityStatus status(true, false);
    EXPECT_TRUE(await([&]() -> asio::awaitable<bool> { co_return co_await manager.requestAccessibilityTrust(); }));
    EXPECT_EQ(status.writes(), 0);
    EXPECT_EQ(status.reads(), 1);
    EXPECT_EQ(clock->sleeperCount(), 0u);
    const auto snapshot = manager.currentSnapshot();
    EXPECT_TRUE(snapshot.microphoneGranted);
    EXPECT_TRUE(snapshot.speechGranted);
    EXPECT_TRUE(snapshot.accessibilityGranted);
}

TEST_F(PermissionsManagerTest, RequestingSwitchesTheRealAccessibilityBusOnAndReadsItBack) {
    EXPECT_FALSE(await([&]() -> asio::awaitable<bool> { co_return co_await manager.isAccessibilityTrusted(); }));
    EXPECT_FALSE(manager.currentSnapshot().accessibilityGranted);
    EXPECT_TRUE(await([&]() -> asio::awaitable<bool> { co_return co_await manager.requestAccessibilityTrust(); }));
    EXPECT_EQ(clock->sleeperCount(), 0u) << "true at the first check after the write";
    EXPECT_TRUE(manager.currentSnapshot().accessibilityGranted);
    // Another client sees the switch on as well.
    auto other = quill::dbus::Connection::session();
    auto enabled = quill::runBlocking([&]() -> asio::awaitable<Value> {
        co_return co_await other->getProperty("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status", "IsEnabled");
    });
    EXPECT_TRUE(enabled.asBool());
}

TEST_F(PermissionsManagerTest, ARefusedSwitchGivesFalseAfterFortyChecksTenSecondsLater) {
    FakeAccessibilityStatus status(false, true);
    auto task = quill::spawn([&]() -> asio::awaitable<bool> { co_return co_await manager.requestAccessibilityTrust(); });
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(clock->waitForSleepers(1)) << i;
        EXPECT_FALSE(task.isDone()) << i;
        clock->advanceBy(std::chrono::milliseconds(250));
    }
    EXPECT_FALSE(task.get());
    EXPECT_EQ(clock->now().time_since_epoch(), std::chrono::seconds(10));
    EXPECT_EQ(status.writes(), 1);
    // One check before the write, one right after it, then one per wait.
    EXPECT_EQ(status.reads(), 42);
    EXPECT_FALSE(manager.currentSnapshot().accessibilityGranted);
}

TEST_F(PermissionsManagerTest, TheMicrophoneIsGrantedExactlyWhenTheSoundServerAcceptsUs) {
    EXPECT_TRUE(await([&]() -> asio::awaitable<bool> { co_return co_await manager.requestMicrophoneAccess(); }));
    quill::testing::TempDir dir;
    PermissionsManager nobody(quill::sound::SoundServer::make("unix:" + (dir / "nobody").string()), nullptr, clock);
    EXPECT_FALSE(await([&]() -> asio::awaitable<bool> { co_return co_await nobody.requestMicrophoneAccess(); }));
    EXPECT_FALSE(nobody.currentSnapshot().microphoneGranted);
    EXPECT_FALSE(nobody.currentSnapshot().accessibilityGranted);
}

} // namespace
