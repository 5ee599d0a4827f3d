// The application in front on a Wayland session, where only the accessibility bus can tell it: a real
// Qt application on a private desktop (its own Xvfb, session bus and AT-SPI bus). The X display serves
// the application only; with WAYLAND_DISPLAY set the lookup never asks X11.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Services/Hotkeys/InstalledApplications.hpp"
#include "Support/DesktopSession.hpp"
#include "Support/ServiceProcess.hpp"
#include "Support/TempDir.hpp"

using namespace quillmere;
using quill::testing::DesktopSession;
using quill::testing::ScopedEnv;
using quill::testing::TempDir;

namespace {

std::optional<std::string> frontmostID() { return quill::spawn([] { return frontmostApplicationBundleID(); }).get(); }
std::string frontmostText() { return quill::spawn([] { return frontmostApplicationDescription(); }).get(); }

class WaylandFrontmost : public ::testing::Test {
protected:
    static void SetUpTestSuite() { desktop = new DesktopSession(); }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }

    void SetUp() override {
        std::filesystem::create_directories(data / "applications");
        std::ofstream(data / "applications/org.example.Notes.desktop")
            << "[Desktop Entry]\nType=Application\nName=Notes\nExec=/bin/false\nStartupWMClass=delivery_test_app\n";
        std::ofstream(launchedEntry) << "[Desktop Entry]\nType=Application\nName=Launched\nExec=/bin/false\n";
    }
    void TearDown() override { desktop->stopClients(); }

    // The test application, shown with the focus: its frame is the active one.
    DesktopSession::Process& startApplication(std::vector<std::string> argv,
                                              std::map<std::string, std::string> env = {}) {
        env["QT_QPA_PLATFORM"] = "xcb";
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
        auto& process = desktop->start(argv, env);
        EXPECT_TRUE(process.waitForLine("ready"));
        return process;
    }

    // The registry learns of a new application a little after it shows its window.
    std::optional<std::string> frontmostIDOnceKnown(bool expectOne = true) {
        std::optional<std::string> id;
        quill::testing::waitUntil([&] {
            id = frontmostID();
            return id.has_value() == expectOne;
        });
        return id;
    }

    static DesktopSession* desktop;
    TempDir folders{"quill-wayland-front-"};
    std::filesystem::path data = folders.path() / "data";
    std::filesystem::path launchedEntry = data / "applications/org.example.Launched.desktop";
    ScopedEnv dataHome{"XDG_DATA_HOME", data.string()};
    ScopedEnv dataDirs{"XDG_DATA_DIRS", (folders.path() / "none").string()};
    ScopedEnv wayland{"WAYLAND_DISPLAY", std::string("wayland-quill-test")};
};
DesktopSession* WaylandFrontmost::desktop = nullptr;

} // namespace

TEST_F(WaylandFrontmost, ActiveFrameMatchedToTheDesktopEntryByItsApplicationName) {
    auto& app = startApplication({QUILL_DELIVERY_TEST_APP});
    EXPECT_EQ(frontmostIDOnceKnown(), "org.example.Notes");
    EXPECT_EQ(frontmostText(),
              "name=\"Delivery test\" bundleID=\"org.example.Notes\" pid=" + std::to_string(app.pid()));
}

TEST_F(WaylandFrontmost, WithoutAMatchingEntryTheLowerCasedApplicationName) {
    std::filesystem::remove(data / "applications/org.example.Notes.desktop");
    startApplication({QUILL_DELIVERY_TEST_APP});
    EXPECT_EQ(frontmostIDOnceKnown(), "delivery_test_app");
}

TEST_F(WaylandFrontmost, TheDesktopFileTheProcessWasLaunchedFrom) {
    // The launcher's variables name the process itself, as a desktop launcher sets them.
    auto& app = startApplication({"sh", "-c", "GIO_LAUNCHED_DESKTOP_FILE_PID=$$ exec \"$0\"", QUILL_DELIVERY_TEST_APP},
                                 {{"GIO_LAUNCHED_DESKTOP_FILE", launchedEntry.string()}});
    EXPECT_EQ(frontmostIDOnceKnown(), "org.example.Launched");
    EXPECT_NE(frontmostText().find("pid=" + std::to_string(app.pid())), std::string::npos);
}

TEST_F(WaylandFrontmost, NoApplicationIsNil) {
    startApplication({QUILL_DELIVERY_TEST_APP});
    ASSERT_TRUE(frontmostIDOnceKnown());
    desktop->stopClients();
    EXPECT_EQ(frontmostIDOnceKnown(false), std::nullopt);
    EXPECT_EQ(frontmostText(), "nil");
}
