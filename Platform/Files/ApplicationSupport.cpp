#include "Platform/Files/ApplicationSupport.hpp"

#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace quill {
namespace {

std::mutex& overrideMutex() {
    static std::mutex m;
    return m;
}
std::optional<std::filesystem::path>& supportOverride() {
    static std::optional<std::filesystem::path> value;
    return value;
}
std::optional<std::filesystem::path>& configOverride() {
    static std::optional<std::filesystem::path> value;
    return value;
}

std::filesystem::path xdgFolder(const char* variable, const char* fallbackBelowHome) {
    // XDG says relative values are invalid and must be ignored.
    if (const char* value = std::getenv(variable); value && value[0] == '/') {
        return std::filesystem::path(value);
    }
    return homeDirectory() / fallbackBelowHome;
}

} // namespace

std::filesystem::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && home[0] != '\0') return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return std::filesystem::temp_directory_path();
}

std::filesystem::path applicationSupportDirectory() {
    {
        std::lock_guard lock(overrideMutex());
        if (supportOverride()) return *supportOverride();
    }
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}

void setApplicationSupportOverride(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(overrideMutex());
    supportOverride() = std::move(path);
}

std::filesystem::path userConfigDirectory() {
    {
        std::lock_guard lock(overrideMutex());
        if (configOverride()) return *configOverride();
    }
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

void setUserConfigOverride(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(overrideMutex());
    configOverride() = std::move(path);
}

std::filesystem::path executableDirectory() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

} // namespace quill
