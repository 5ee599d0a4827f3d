// quillmere as a user starts it: headless without a display, one instance per user, and the quit signal.
#include <gtest/gtest.h>

#include <csignal>

#include "../../Brooksound/Models/FakeHub.hpp"
#include "Support/ServiceProcess.hpp"
#include "Support/TempDir.hpp"
#include "ProgramTestSupport.hpp"

namespace fs = std::filesystem;
using quill::testing::ServiceProcess;
using programtest::fileText;
using programtest::programEnvironment;

namespace {

class HeadlessProgramTest : public ::testing::Test {
protected:
    std::map<std::string, std::string> environment() const {
        return programEnvironment(dir.path(), hub.baseURL(), {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
    }
    fs::path productFolder() const { return dir / "data" / "Quillmere"; }

    quill::testing::TempDir dir;
    quill::testing::FakeHub hub;
};

TEST_F(HeadlessProgramTest, StartsReadyLeavesItsDataAndQuitsOnSigterm) {
    ServiceProcess program;
    program.start({QUILL_APP_BINARY, "--headless"}, environment(), true, dir / "stderr.log");
    EXPECT_EQ(program.readLine(std::chrono::seconds(10)), "ready") << fileText(dir / "stderr.log");
    EXPECT_TRUE(fs::exists(productFolder() / "QuillDb.sqlite"));
    EXPECT_TRUE(fs::is_directory(productFolder() / "Recordings"));

    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    ASSERT_TRUE(program.waitForExit(std::chrono::seconds(3))) << "still running 3 s after SIGTERM";
    EXPECT_EQ(program.exitStatus(), 0) << fileText(dir / "stderr.log");
}

TEST_F(HeadlessProgramTest, ASecondInstanceForTheSameUserExitsWithItsMessage) {
    ServiceProcess first;
    first.start({QUILL_APP_BINARY, "--headless"}, environment(), true, dir / "first.log");
    ASSERT_EQ(first.readLine(std::chrono::seconds(10)), "ready") << fileText(dir / "first.log");

    ServiceProcess second;
    second.start({QUILL_APP_BINARY, "--headless"}, environment(), false, dir / "second.log");
    ASSERT_TRUE(second.waitForExit(std::chrono::seconds(10)));
    EXPECT_EQ(second.exitStatus(), 1);
    EXPECT_NE(fileText(dir / "second.log").find("Quillmere is already running"), std::string::npos);
    EXPECT_TRUE(first.isRunning());
}

TEST_F(HeadlessProgramTest, WithoutADisplayTheWindowedModeSaysSoAndRunsHeadless) {
    ServiceProcess program;
    program.start({QUILL_APP_BINARY}, environment(), true, dir / "stderr.log");
    EXPECT_EQ(program.readLine(std::chrono::seconds(10)), "ready");
    EXPECT_NE(fileText(dir / "stderr.log").find("no display; running headless"), std::string::npos);
}

} // namespace
