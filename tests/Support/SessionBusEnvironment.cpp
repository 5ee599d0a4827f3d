#include "Support/SessionBusEnvironment.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace quill::testing {
namespace {
SessionBusEnvironment* current = nullptr;
} // namespace

SessionBusEnvironment* SessionBusEnvironment::instance() { return current; }

void SessionBusEnvironment::SetUp() {
    dir_ = std::make_unique<TempDir>("quill-bus-");
    const auto home = dir_->path() / "home";
    const auto runtime = dir_->path() / "run";
    std::filesystem::create_directories(home / ".config");
    std::filesystem::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    environment_ = {{"HOME", home.string()},
                    {"XDG_RUNTIME_DIR", runtime.string()},
                    {"XDG_CONFIG_HOME", (home / ".config").string()},
                    {"XDG_CACHE_HOME", (home / ".cache").string()}};
    daemon_.start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, environment_, true);
    address_ = daemon_.readLine();
    // Not fatal: the tests then fail on their own rather than being skipped.
    if (address_.empty()) ADD_FAILURE() << "dbus-daemon did not print its address";
    environment_["DBUS_SESSION_BUS_ADDRESS"] = address_;
    for (const auto& [name, value] : environment_) {
        if (const char* old = std::getenv(name.c_str())) saved_[name] = old;
        setenv(name.c_str(), value.c_str(), 1);
    }
    current = this;
}

void SessionBusEnvironment::TearDown() {
    current = nullptr;
    daemon_.stop();
    for (const auto& [name, value] : environment_) {
        auto it = saved_.find(name);
        if (it != saved_.end()) {
            setenv(name.c_str(), it->second.c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    dir_.reset();
}

} // namespace quill::testing
