#include "Brooksound/Shared/AppLogger.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "Platform/Files/ApplicationSupport.hpp"

namespace brooksound {
namespace {

struct SharedSettings {
    std::mutex lock;
    AppLogger::Configuration configuration;
    std::string defaultSubsystem = kDefaultSubsystem;
    std::function<bool(std::string_view)> consoleWriter;
};

SharedSettings& settings() {
    static SharedSettings shared;
    return shared;
}

std::string errnoText(int err) { return std::strerror(err); }

bool writeAllToStderr(std::string_view bytes, int& err) {
    // A single write keeps lines from different threads whole.
    ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 || static_cast<size_t>(n) != bytes.size()) {
        err = n < 0 ? errno : EIO;
        return false;
    }
    return true;
}

std::string timeOfDay() {
    using namespace std::chrono;
    auto now = system_clock::now();
    auto seconds = system_clock::to_time_t(now);
    auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return buffer;
}

std::mutex& bundleMutex() {
    static std::mutex m;
    return m;
}
std::optional<std::optional<std::filesystem::path>>& bundleCache() {
    static std::optional<std::optional<std::filesystem::path>> cache;
    return cache;
}

void anchor() {}

} // namespace

AppLogger::AppLogger(std::string category) : osLogger_(defaultSubsystem(), std::move(category)) {}

AppLogger::AppLogger(std::string subsystem, std::string category)
    : osLogger_(std::move(subsystem), std::move(category)) {}

std::optional<AppLogger::Level> AppLogger::levelFromRawValue(int raw) {
    if (raw < 0 || raw > 5) return std::nullopt;
    return static_cast<Level>(raw);
}

const char* AppLogger::mirroredName(Level level) {
    switch (level) {
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::notice: return "NOTICE";
    case Level::warning: return "WARN";
    case Level::error: return "ERROR";
    case Level::fault: return "FAULT";
    }
    return "INFO";
}

quill::LogType AppLogger::unifiedLogType(Level level) {
    switch (level) {
    case Level::debug: return quill::LogType::debug;
    case Level::info: return quill::LogType::info;
    case Level::notice: return quill::LogType::defaultType;
    case Level::warning: return quill::LogType::error;
    case Level::error: return quill::LogType::error;
    case Level::fault: return quill::LogType::fault;
    }
    return quill::LogType::info;
}

void AppLogger::log(Level level, std::string_view message) const {
    Configuration config = configuration();
    if (level < config.minimumLevel) return;
    auto type = unifiedLogType(level);
    if (osLogger_.isEnabled(type)) osLogger_.write(type, message);
    if (config.mirrorsToConsole && level > Level::notice) mirrorToConsole(level, category(), message);
}

AppLogger::Level AppLogger::minimumLevel() { return configuration().minimumLevel; }

void AppLogger::setMinimumLevel(Level level) {
    auto& s = settings();
    std::lock_guard lock(s.lock);
    s.configuration.minimumLevel = level;
}

bool AppLogger::mirrorsToConsole() { return configuration().mirrorsToConsole; }

void AppLogger::setMirrorsToConsole(bool on) {
    auto& s = settings();
    std::lock_guard lock(s.lock);
    s.configuration.mirrorsToConsole = on;
}

AppLogger::Configuration AppLogger::configuration() {
    auto& s = settings();
    std::lock_guard lock(s.lock);
    return s.configuration;
}

std::string AppLogger::defaultSubsystem() {
    auto& s = settings();
    std::lock_guard lock(s.lock);
    return s.defaultSubsystem;
}

void AppLogger::setDefaultSubsystem(std::string subsystem) {
    auto& s = settings();
    std::lock_guard lock(s.lock);
    s.defaultSubsystem = std::move(subsystem);
}

std::string AppLogger::formatMirroredLine(Level level, std::string_view category, std::string_view message) {
    std::string line;
    line.reserve(message.size() + category.size() + 48);
    line += '[';
    line += timeOfDay();
    line += "] [";
    line += mirroredName(level);
    line += "] [Brooksound.";
    line += category;
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

void AppLogger::mirrorToConsole(Level level, std::string_view category, std::string_view message) {
    std::string line = formatMirroredLine(level, category, message);
    std::function<bool(std::string_view)> writer;
    {
        auto& s = settings();
        std::lock_guard lock(s.lock);
        writer = s.consoleWriter;
    }
    if (writer) {
        if (!writer(line)) std::printf("Failed to write to stderr: %s\n", "write failed");
        return;
    }
    int err = 0;
    if (!writeAllToStderr(line, err)) {
        std::printf("Failed to write to stderr: %s\n", errnoText(err).c_str());
        std::fflush(stdout);
    }
}

void AppLogger::setConsoleWriterForTesting(std::function<bool(std::string_view)> writer) {
    auto& s = settings();
    std::lock_guard lock(s.lock);
    s.consoleWriter = std::move(writer);
}

void LogConsole::write(AppLogger::Level level, std::string_view category, std::string_view message) {
    static std::mutex serial;
    std::lock_guard lock(serial);
    std::string line = AppLogger::formatMirroredLine(level, category, message);
    int err = 0;
    if (!writeAllToStderr(line, err)) {
        std::printf("Fatal: Failed to write to standard error. Underlying error: %s\n", errnoText(err).c_str());
        std::fflush(stdout);
    }
}

std::vector<std::filesystem::path> resourceBundleCandidateFolders() {
    std::vector<std::filesystem::path> folders;
    auto exeDir = quill::executableDirectory();
    // The application's resource folder when installed, then beside a build tree's executable.
    folders.push_back(exeDir.parent_path() / "share" / "quillmere");
    folders.push_back(exeDir / "Resources");
    // The folder holding the package's own code (differs from the executable's when loaded as a shared object).
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&anchor), &info) && info.dli_fname) {
        std::error_code ec;
        auto codePath = std::filesystem::canonical(info.dli_fname, ec);
        if (!ec) folders.push_back(codePath.parent_path());
    }
    folders.push_back(exeDir);
    return folders;
}

std::optional<std::filesystem::path> resourceBundle() {
    std::lock_guard lock(bundleMutex());
    if (bundleCache()) return *bundleCache();
    std::optional<std::filesystem::path> found;
    for (const auto& folder : resourceBundleCandidateFolders()) {
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) continue;
        auto candidate = folder / kResourceBundleName;
        if (std::filesystem::is_directory(candidate, ec)) {
            found = candidate;
            break;
        }
    }
    if (!found) {
        // Only a few features read bundled files; the rest of the package must keep working.
        AppLogger("ResourceBundle").error("unable to find bundle named Brooksound_Brooksound");
    }
    bundleCache() = found;
    return found;
}

std::optional<std::filesystem::path> resourceURL(std::string_view name, std::string_view extension) {
    auto bundle = resourceBundle();
    if (!bundle) return std::nullopt;
    std::string file(name);
    if (!extension.empty()) {
        file += '.';
        file += extension;
    }
    auto path = *bundle / file;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    return path;
}

void resetResourceBundleForTesting() {
    std::lock_guard lock(bundleMutex());
    bundleCache().reset();
}

} // namespace brooksound
