#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Log/UnifiedLog.hpp"

namespace brooksound {

// The speech package's logger: one per component, named after it. Two process-wide settings (minimum
// level, mirror of warnings and worse to standard error) govern every logger at once.
class AppLogger {
public:
    enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

    struct Configuration {
        Level minimumLevel = Level::debug;
        bool mirrorsToConsole = true;
        friend bool operator==(const Configuration&, const Configuration&) = default;
    };

    explicit AppLogger(std::string category);
    AppLogger(std::string subsystem, std::string category);
    static AppLogger initWithSubsystem(std::string subsystem, std::string category) {
        return AppLogger(std::move(subsystem), std::move(category));
    }

    const std::string& subsystem() const { return osLogger_.subsystem(); }
    const std::string& category() const { return osLogger_.category(); }

    void log(Level level, std::string_view message) const;
    void debug(std::string_view message) const { log(Level::debug, message); }
    void info(std::string_view message) const { log(Level::info, message); }
    void notice(std::string_view message) const { log(Level::notice, message); }
    void warning(std::string_view message) const { log(Level::warning, message); }
    void error(std::string_view message) const { log(Level::error, message); }
    void fault(std::string_view message) const { log(Level::fault, message); }

    static std::optional<Level> levelFromRawValue(int raw);
    static const char* mirroredName(Level level);
    static quill::LogType unifiedLogType(Level level);

    static Level minimumLevel();
    static void setMinimumLevel(Level level);
    static bool mirrorsToConsole();
    static void setMirrorsToConsole(bool on);
    static Configuration configuration();

    static std::string defaultSubsystem();
    static void setDefaultSubsystem(std::string subsystem);

    // "[HH:mm:ss.SSS] [LEVEL] [Brooksound.<category>] <message>\n" for the given local time of day.
    static std::string formatMirroredLine(Level level, std::string_view category, std::string_view message);
    static void mirrorToConsole(Level level, std::string_view category, std::string_view message);

    // Where mirrored lines go; standard error unless a test replaces it. Returns false when the write fails.
    static void setConsoleWriterForTesting(std::function<bool(std::string_view)> writer);

private:
    quill::UnifiedLog osLogger_;
};

inline bool operator<(AppLogger::Level a, AppLogger::Level b) { return static_cast<int>(a) < static_cast<int>(b); }
inline bool operator>(AppLogger::Level a, AppLogger::Level b) { return b < a; }
inline bool operator<=(AppLogger::Level a, AppLogger::Level b) { return !(b < a); }
inline bool operator>=(AppLogger::Level a, AppLogger::Level b) { return !(a < b); }

// Writes mirror-format lines to standard error, serialized. Nothing in the package builds one by itself.
class LogConsole {
public:
    void write(AppLogger::Level level, std::string_view category, std::string_view message);
};

inline constexpr const char* kDefaultSubsystem = "com.brookworks";
inline constexpr const char* kTtsSubsystem = "com.brooksound.tts";
inline constexpr const char* kResourceBundleName = "Brooksound_Brooksound.bundle";
inline constexpr const char* kAudioStreamQueueLabel = "Brooksound.AudioStream.queue";

// The package's resource folder, found once per process beside the application's resources. When it
// is missing the package logs an error and works on without it.
std::optional<std::filesystem::path> resourceBundle();
// A resource file inside the bundle by name and extension, when both exist.
std::optional<std::filesystem::path> resourceURL(std::string_view name, std::string_view extension);
// The folders searched for the bundle, in order (exposed so tests can check the order).
std::vector<std::filesystem::path> resourceBundleCandidateFolders();
// Drops the remembered lookup; tests only.
void resetResourceBundleForTesting();

} // namespace brooksound
