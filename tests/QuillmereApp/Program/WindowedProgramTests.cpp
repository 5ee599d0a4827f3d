// quillmere with a display and no --headless: the stand-in tray icon registers with the desktop's
// status-notifier watcher, and without one the program says so and keeps running.
#include <gtest/gtest.h>


#include "Support/DesktopSession.hpp"
#include "Support/ServiceProcess.hpp"
#include "Support/TempDir.hpp"
#include "ProgramTestSupport.hpp"

namespace fs = std::filesystem;
using quill::testing::ServiceProcess;
using programtest::fileText;
using programtest::programEnvironment;

namespace {

class WindowedProgramTest : public ::testing::Test {
protected:
    std::map<std::string, std::string> environment() const {
        return programEnvironment(dir.path(), "http://127.0.0.1:9",
                                  {{"DISPLAY", desktop.display()},
                                   {"DBUS_SESSION_BUS_ADDRESS", desktop.busAddress()},
                                   {"QT_QPA_PLATFORM", "xcb"}});
    }

    quill::testing::TempDir dir;
    quill::testing::DesktopSession desktop;
};

TEST_F(WindowedProgramTest, TheTrayIconRegistersWithTheWatcher) {
    auto& watcher = desktop.start({QUILL_STATUS_NOTIFIER_WATCHER});
    ASSERT_TRUE(watcher.waitForLine("ready"));
    ServiceProcess program;
    program.start({QUILL_APP_BINARY}, environment(), true, dir / "stderr.log");
    EXPECT_EQ(program.readLine(std::chrono::seconds(10)), "ready") << fileText(dir / "stderr.log");
    auto registration = watcher.readLine(std::chrono::seconds(10));
    ASSERT_TRUE(registration) << fileText(dir / "stderr.log");
    EXPECT_EQ(registration->rfind("registered ", 0), 0u) << *registration;
    EXPECT_EQ(fileText(dir / "stderr.log").find("no system tray"), std::string::npos);
}

TEST_F(WindowedProgramTest, WithoutATrayHostItSaysSoAndKeepsRunning) {
    ServiceProcess program;
    program.start({QUILL_APP_BINARY}, environment(), true, dir / "stderr.log");
    EXPECT_EQ(program.readLine(std::chrono::seconds(10)), "ready") << fileText(dir / "stderr.log");
    EXPECT_NE(fileText(dir / "stderr.log").find("no system tray; running without an icon"), std::string::npos)
        << fileText(dir / "stderr.log");
    EXPECT_FALSE(program.waitForExit(std::chrono::milliseconds(500))) << "the program ended by itself";
}

} // namespace
