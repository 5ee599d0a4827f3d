#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Support/ServiceProcess.hpp"
#include "Support/TempDir.hpp"

namespace quill::testing {

// A private session bus for one test process (dbus-daemon --session) with a private HOME,
// XDG_RUNTIME_DIR and XDG_CONFIG_HOME, so services it activates (the accessibility bus, dconf) write
// only there. SetUp points this process's DBUS_SESSION_BUS_ADDRESS and those folders at it.
// Register it with ::testing::AddGlobalTestEnvironment.
class SessionBusEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    static SessionBusEnvironment* instance();
    const std::string& address() const { return address_; }
    const std::filesystem::path& folder() const { return dir_->path(); }
    // The private environment (for programs a test runs, e.g. gsettings).
    const std::map<std::string, std::string>& environment() const { return environment_; }

private:
    std::unique_ptr<TempDir> dir_;
    ServiceProcess daemon_;
    std::string address_;
    std::map<std::string, std::string> environment_;
    std::map<std::string, std::string> saved_;
};

} // namespace quill::testing
