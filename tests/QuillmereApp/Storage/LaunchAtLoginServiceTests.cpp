#include <gtest/gtest.h>

#include <fstream>

#include "Platform/Files/ApplicationSupport.hpp"
#include "QuillmereApp/App/LaunchAtLoginService.hpp"
#include "Support/TempDir.hpp"

using quill::testing::TempDir;
using quillmere::LaunchAtLoginService;

namespace {
struct ConfigHome {
    TempDir dir;
    ConfigHome() { quill::setUserConfigOverride(dir.path()); }
    ~ConfigHome() { quill::setUserConfigOverride(std::nullopt); }
};
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}
} // namespace

TEST(LaunchAtLoginService, EnableWritesAnAutostartEntryThatReadsBack) {
    ConfigHome home;
    LaunchAtLoginService service("/opt/Quill mere/bin/quillmere");
    EXPECT_FALSE(service.isEnabled());
    service.setEnabled(true);
    EXPECT_TRUE(service.isEnabled());
    EXPECT_EQ(service.entryPath(), home.dir.path() / "autostart" / "quillmere.desktop");
    auto text = slurp(service.entryPath());
    EXPECT_NE(text.find("Exec=\"/opt/Quill mere/bin/quillmere\"\n"), std::string::npos) << text;
    service.setEnabled(false);
    EXPECT_FALSE(service.isEnabled());
    EXPECT_FALSE(std::filesystem::exists(service.entryPath()));
    EXPECT_NO_THROW(service.setEnabled(false)) << "disabling twice is harmless";
}

struct EntryCase {
    const char* name;
    const char* contents;
    bool enabled;
};

class LaunchAtLoginEntry : public ::testing::TestWithParam<EntryCase> {};

// Entries the desktop session would skip (hidden, switched off, not an entry) count as not enabled.
TEST_P(LaunchAtLoginEntry, ReadsTheStateTheSessionWouldAct) {
    ConfigHome home;
    LaunchAtLoginService service;
    std::filesystem::create_directories(service.entryPath().parent_path());
    std::ofstream(service.entryPath()) << GetParam().contents;
    EXPECT_EQ(service.isEnabled(), GetParam().enabled);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, LaunchAtLoginEntry,
    ::testing::Values(EntryCase{"plain", "[Desktop Entry]\nType=Application\nExec=quillmere\n", true},
                      EntryCase{"hidden", "[Desktop Entry]\nHidden=true\nExec=quillmere\n", false},
                      EntryCase{"switchedOff", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
                      EntryCase{"otherGroupOnly", "[Desktop Action x]\nExec=quillmere\n", false},
                      EntryCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LaunchAtLoginService, EnableFailureReachesTheCaller) {
    ConfigHome home;
    // A file where the autostart folder belongs makes the write fail.
    std::ofstream(home.dir.path() / "autostart") << "x";
    LaunchAtLoginService service("/usr/bin/quillmere");
    EXPECT_THROW(service.setEnabled(true), std::filesystem::filesystem_error);
    EXPECT_FALSE(service.isEnabled());
}
