// The running program through the desktop's own channels: the tray item on the bus, the menu window on
// the X server, Ctrl+R through XTest opening and closing a record stream on the sound server, and the
// first-run window.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Config/ConfigStore.hpp"
#include "Support/DesktopSession.hpp"
#include "Support/PulseAudioEnvironment.hpp"
#include "Support/ServiceProcess.hpp"
#include "Support/TempDir.hpp"

// Xlib last: its macros would rewrite names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

namespace fs = std::filesystem;
using quill::testing::PulseAudioEnvironment;
using quill::testing::ServiceProcess;

namespace {

[[maybe_unused]] auto* const pulse = ::testing::AddGlobalTestEnvironment(new PulseAudioEnvironment);

std::string fileText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct MappedWindow {
    int width = 0;
    int height = 0;
    std::string title;
};

class ShellProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        x = XOpenDisplay(desktop.display().c_str());
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override {
        if (x) XCloseDisplay(x);
    }

    // The stored configuration the program loads at start.
    void storeConfiguration(bool onboardingCompleted) {
        fs::create_directories(dir / "data" / "Quillmere");
        auto store = std::make_shared<quillmere::ConfigStore>(dir / "data" / "Quillmere" / "QuillDb.sqlite");
        auto config = quillmere::AppConfig::defaultConfig();
        config.onboardingCompleted = onboardingCompleted;
        quill::runBlocking([store, config]() -> asio::awaitable<void> { co_await store->save(config); });
    }

    void start() {
        std::map<std::string, std::string> environment{
            {"DISPLAY", desktop.display()},
            {"DBUS_SESSION_BUS_ADDRESS", desktop.busAddress()},
            {"QT_QPA_PLATFORM", "xcb"},
            {"PULSE_SERVER", PulseAudioEnvironment::instance()->serverAddress()},
            {"HOME", (dir / "home").string()},
            {"XDG_DATA_HOME", (dir / "data").string()},
            {"XDG_CONFIG_HOME", (dir / "config").string()},
            {"XDG_CACHE_HOME", (dir / "cache").string()},
            {"MODEL_REGISTRY_URL", "http://127.0.0.1:9"},
        };
        program.start({QUILL_APP_BINARY}, environment, true, dir / "stderr.log");
        ASSERT_EQ(program.readLine(std::chrono::seconds(15)), "ready") << fileText(dir / "stderr.log");
    }

    // Viewable top-level windows of the X server (no window manager: the program's own windows).
    std::vector<MappedWindow> mappedWindows() {
        std::vector<MappedWindow> found;
        Window root = DefaultRootWindow(x), parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x, root, &root, &parent, &children, &count)) return found;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(x, children[i], &attributes) || attributes.map_state != IsViewable) continue;
            MappedWindow window{attributes.width, attributes.height, {}};
            char* name = nullptr;
            if (XFetchName(x, children[i], &name) && name) {
                window.title = name;
                XFree(name);
            }
            found.push_back(window);
        }
        if (children) XFree(children);
        return found;
    }
    bool waitForWindow(const std::function<bool(const MappedWindow&)>& match) {
        return quill::testing::waitUntil([&] {
            for (const auto& window : mappedWindows())
                if (match(window)) return true;
            return false;
        });
    }

    void pressCtrlR() {
        const KeyCode control = XKeysymToKeycode(x, XK_Control_L);
        const KeyCode r = XKeysymToKeycode(x, XK_r);
        XTestFakeKeyEvent(x, control, True, 0);
        XTestFakeKeyEvent(x, r, True, 0);
        XTestFakeKeyEvent(x, r, False, 0);
        XTestFakeKeyEvent(x, control, False, 0);
        XFlush(x);
    }

    static std::size_t recordStreams() {
        std::string out;
        PulseAudioEnvironment::instance()->pactl({"list", "short", "source-outputs"}, &out);
        std::size_t lines = 0;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) ++lines;
        return lines;
    }

    void terminateWithZero() {
        ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
        ASSERT_TRUE(program.waitForExit(std::chrono::seconds(5))) << "still running 5 s after SIGTERM";
        EXPECT_EQ(program.exitStatus(), 0) << fileText(dir / "stderr.log");
    }

    quill::testing::TempDir dir;
    quill::testing::DesktopSession desktop;
    Display* x = nullptr;
    ServiceProcess program;
};

} // namespace

TEST_F(ShellProgramTest, ActivatingTheItemOpensTheMenuAndCtrlRRecordsThenStops) {
    storeConfiguration(true);
    auto& watcher = desktop.start({QUILL_STATUS_NOTIFIER_WATCHER});
    ASSERT_TRUE(watcher.waitForLine("ready"));
    start();
    auto registration = watcher.readLine(std::chrono::seconds(10));
    ASSERT_TRUE(registration) << fileText(dir / "stderr.log");
    ASSERT_EQ(registration->rfind("registered ", 0), 0u) << *registration;
    const std::string item = registration->substr(11);
    const auto slash = item.find('/');
    const std::string service = item.substr(0, slash);
    const std::string path = slash == std::string::npos ? "/StatusNotifierItem" : item.substr(slash);

    ASSERT_EQ(quill::testing::runCommand({"dbus-send", "--session", "--print-reply", "--dest=" + service, path,
                                          "org.kde.StatusNotifierItem.Activate", "int32:200", "int32:20"},
                                         {{"DBUS_SESSION_BUS_ADDRESS", desktop.busAddress()}}),
              0);
    ASSERT_TRUE(waitForWindow([](const MappedWindow& w) { return w.width == 360; })) << "no 360-wide window mapped";
    for (const auto& window : mappedWindows()) EXPECT_NE(window.title, "Welcome to Quillmere") << "onboarding was completed";

    const std::size_t before = recordStreams();
    pressCtrlR();
    EXPECT_TRUE(quill::testing::waitUntil([&] { return recordStreams() > before; })) << fileText(dir / "stderr.log");
    pressCtrlR();
    EXPECT_TRUE(quill::testing::waitUntil([&] { return recordStreams() == before; })) << fileText(dir / "stderr.log");
    terminateWithZero();
}

TEST_F(ShellProgramTest, AFirstRunOpensTheWelcomeWindow) {
    storeConfiguration(false);
    start();
    EXPECT_TRUE(waitForWindow([](const MappedWindow& w) {
        return w.title == "Welcome to Quillmere" && w.width == 780 && w.height == 620;
    })) << fileText(dir / "stderr.log");
    terminateWithZero();
}
