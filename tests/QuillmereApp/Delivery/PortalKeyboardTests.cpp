// The paste shortcut on Wayland through the RemoteDesktop portal's keyboard, against a stand-in portal
// on a private session bus (no compositor with a portal back end runs headless here).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Concurrency.hpp"
#include "Platform/DBus/DBusConnection.hpp"
#include "Platform/Desktop/RemoteDesktopKeyboard.hpp"
#include "QuillmereApp/Delivery/DesktopDeliveryPorts.hpp"
#include "Support/PortalStandIn.hpp"
#include "Support/SessionBusEnvironment.hpp"
#include "Support/TempDir.hpp"

using namespace quillmere;
using quill::desktop::RemoteDesktopKeyboard;
using quill::dbus::Value;
using quill::testing::PortalStandIn;
using quill::testing::ScopedEnv;

namespace {

[[maybe_unused]] auto* const bus = ::testing::AddGlobalTestEnvironment(new quill::testing::SessionBusEnvironment);

constexpr const char* kInterface = "org.freedesktop.portal.RemoteDesktop";

// The portal's RemoteDesktop interface, recording every call in order.
class RemoteDesktopStandIn {
public:
    explicit RemoteDesktopStandIn(std::uint32_t version) {
        auto record = [this](std::string line) {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(line));
        };
        quill::dbus::ExportedInterface remote{
            kInterface,
            {{"CreateSession",
              [this, record](const quill::dbus::Message& m) {
                  const std::string session = PortalStandIn::sessionHandle(m);
                  {
                      std::lock_guard lock(mutex_);
                      session_ = session;
                  }
                  record("CreateSession");
                  return portal_->respond(m, Value::vardict({{"session_handle", Value::string(session)}}));
              }},
             {"SelectDevices",
              [this, record](const quill::dbus::Message& m) {
                  const Value& options = m.arguments.at(1);
                  std::string line = "SelectDevices types=" + std::to_string(options.find("types")->asUInt64());
                  if (const Value* persist = options.find("persist_mode"))
                      line += " persist=" + std::to_string(persist->asUInt64());
                  if (const Value* token = options.find("restore_token")) line += " restore=" + token->asString();
                  record(line);
                  return portal_->respond(m, Value::vardict({}));
              }},
             {"Start",
              [this, record](const quill::dbus::Message& m) {
                  record("Start");
                  std::uint32_t code;
                  std::string token;
                  {
                      std::lock_guard lock(mutex_);
                      code = refuseStart_ ? 1 : 0;
                      token = "token-" + std::to_string(++starts_);
                  }
                  return portal_->respond(
                      m, Value::vardict({{"devices", Value::uint32(1)}, {"restore_token", Value::string(token)}}), code);
              }},
             {"NotifyKeyboardKeysym",
              [this, record](const quill::dbus::Message& m) {
                  {
                      std::lock_guard lock(mutex_);
                      if (m.arguments.at(0).asString() != session_)
                          throw quill::dbus::DBusError("org.freedesktop.DBus.Error.AccessDenied", "unknown session");
                  }
                  record("key " + std::to_string(m.arguments.at(2).asInt64()) + (m.arguments.at(3).asUInt64() ? " down" : " up"));
                  return quill::dbus::Arguments{};
              }}},
            [version] { return std::map<std::string, Value>{{"version", Value::uint32(version)}}; },
            nullptr};
        portal_ = std::make_unique<PortalStandIn>(std::vector<quill::dbus::ExportedInterface>{remote});
    }

    std::vector<std::string> takeCalls() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }
    void refuseStart(bool refuse) {
        std::lock_guard lock(mutex_);
        refuseStart_ = refuse;
    }
    // The desktop ends the session (the user revoked it).
    void closeSession() {
        std::string session;
        {
            std::lock_guard lock(mutex_);
            session = std::exchange(session_, "");
        }
        portal_->bus().emitSignal(session, "org.freedesktop.portal.Session", "Closed", {Value::vardict({})});
    }

private:
    std::unique_ptr<PortalStandIn> portal_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::string session_;
    bool refuseStart_ = false;
    int starts_ = 0;
};

// Control_L, Shift_L and v as keysyms.
const std::vector<std::string> kControlV = {"key 65507 down", "key 118 down", "key 118 up", "key 65507 up"};
const std::vector<std::string> kControlShiftV = {"key 65507 down", "key 65505 down", "key 118 down",
                                                 "key 118 up",     "key 65505 up",   "key 65507 up"};

struct MemoryTokens {
    std::optional<std::string> token;
    RemoteDesktopKeyboard::TokenStore store() {
        return {[this] { return token; }, [this](const std::string& t) { token = t; }};
    }
};

bool paste(RemoteDesktopKeyboard& keyboard, bool terminal = false) {
    return quill::spawn([&keyboard, terminal] { return keyboard.postPasteShortcut(terminal); }).get();
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(PortalKeyboard, SessionStartedOnceThenReusedWithItsTokenKept) {
    RemoteDesktopStandIn portal(2);
    MemoryTokens tokens;
    RemoteDesktopKeyboard keyboard(quill::dbus::Connection::session(), tokens.store());
    ASSERT_TRUE(paste(keyboard));
    EXPECT_EQ(portal.takeCalls(), concat({"CreateSession", "SelectDevices types=1 persist=2", "Start"}, kControlV));
    EXPECT_EQ(tokens.token, "token-1");

    ASSERT_TRUE(paste(keyboard));
    EXPECT_EQ(portal.takeCalls(), kControlV);
    ASSERT_TRUE(paste(keyboard, true));
    EXPECT_EQ(portal.takeCalls(), kControlShiftV);
}

TEST(PortalKeyboard, RestoreTokenOfTheLastRunIsOffered) {
    RemoteDesktopStandIn portal(2);
    MemoryTokens tokens{"token-earlier"};
    RemoteDesktopKeyboard keyboard(quill::dbus::Connection::session(), tokens.store());
    ASSERT_TRUE(quill::spawn([&keyboard] { return keyboard.prepare(); }).get());
    EXPECT_EQ(portal.takeCalls(),
              (std::vector<std::string>{"CreateSession", "SelectDevices types=1 persist=2 restore=token-earlier", "Start"}));
    EXPECT_EQ(tokens.token, "token-1");
}

TEST(PortalKeyboard, VersionOnePortalIsNotAskedToPersist) {
    RemoteDesktopStandIn portal(1);
    MemoryTokens tokens{"token-earlier"};
    RemoteDesktopKeyboard keyboard(quill::dbus::Connection::session(), tokens.store());
    ASSERT_TRUE(paste(keyboard));
    EXPECT_EQ(portal.takeCalls(), concat({"CreateSession", "SelectDevices types=1", "Start"}, kControlV));
}

TEST(PortalKeyboard, RefusedStartPostsNothingAndTheNextPasteAsksAgain) {
    RemoteDesktopStandIn portal(2);
    MemoryTokens tokens;
    RemoteDesktopKeyboard keyboard(quill::dbus::Connection::session(), tokens.store());
    portal.refuseStart(true);
    EXPECT_FALSE(paste(keyboard));
    EXPECT_EQ(portal.takeCalls(), (std::vector<std::string>{"CreateSession", "SelectDevices types=1 persist=2", "Start"}));
    EXPECT_EQ(tokens.token, std::nullopt);

    portal.refuseStart(false);
    EXPECT_TRUE(paste(keyboard));
    EXPECT_EQ(portal.takeCalls(), concat({"CreateSession", "SelectDevices types=1 persist=2", "Start"}, kControlV));
}

TEST(PortalKeyboard, SessionClosedByTheDesktopIsStartedAnew) {
    RemoteDesktopStandIn portal(2);
    MemoryTokens tokens;
    RemoteDesktopKeyboard keyboard(quill::dbus::Connection::session(), tokens.store());
    ASSERT_TRUE(paste(keyboard));
    portal.takeCalls();
    portal.closeSession();
    // The Closed signal arrives on the bus thread; a paste in between meets a session the portal has
    // forgotten, fails and drops it too. Either way the next paste starts a new session.
    std::vector<std::string> calls;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (paste(keyboard)) break;
    }
    calls = portal.takeCalls();
    ASSERT_GE(calls.size(), 7u);
    // The token of the first start is offered again.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 7, calls.end()),
              concat({"CreateSession", "SelectDevices types=1 persist=2 restore=token-1", "Start"}, kControlV));
}

TEST(PortalKeyboard, NoPortalOnTheBus) {
    MemoryTokens tokens;
    RemoteDesktopKeyboard keyboard(quill::dbus::Connection::session(), tokens.store());
    EXPECT_FALSE(paste(keyboard));
}

TEST(PortalKeyboard, KeyPosterUsesThePortalForTheAnnotatedModeOnWayland) {
    RemoteDesktopStandIn portal(2);
    MemoryTokens tokens;
    auto keyboard = std::make_shared<RemoteDesktopKeyboard>(quill::dbus::Connection::session(), tokens.store());
    DesktopKeyPoster poster(nullptr, keyboard);
    auto post = [&poster](PasteDispatchMode mode, bool terminal) {
        return quill::spawn([&poster, mode, terminal] { return poster.postPasteShortcut(mode, 4242, terminal); }).get();
    };
    ScopedEnv wayland{"WAYLAND_DISPLAY", std::string("wayland-quill-test")};
    // No X11 window of the target and no uinput keyboard here: those modes cannot post.
    EXPECT_FALSE(post(PasteDispatchMode::targetPID, false));
    EXPECT_FALSE(post(PasteDispatchMode::hidTap, false));
    EXPECT_TRUE(portal.takeCalls().empty());
    EXPECT_TRUE(post(PasteDispatchMode::annotatedTap, false));
    EXPECT_EQ(portal.takeCalls(), concat({"CreateSession", "SelectDevices types=1 persist=2", "Start"}, kControlV));

    // On X11 the portal is not used.
    ScopedEnv x11{"WAYLAND_DISPLAY", nullptr};
    ScopedEnv session{"XDG_SESSION_TYPE", std::string("x11")};
    EXPECT_FALSE(post(PasteDispatchMode::annotatedTap, false));
    EXPECT_TRUE(portal.takeCalls().empty());
}
