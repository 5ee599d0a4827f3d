#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace quill {

// The system log's entry types, mildest first.
enum class LogType { debug = 0, info = 1, defaultType = 2, error = 3, fault = 4 };

const char* logTypeName(LogType type);

struct LogRecord {
    std::string subsystem;
    std::string category;
    LogType type;
    std::string message;
    bool isPrivate;
};

// A handle on the system log for one subsystem and category. Entries go to the journal when
// journald is reachable and to standard error otherwise.
class UnifiedLog {
public:
    UnifiedLog(std::string subsystem, std::string category);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    bool isEnabled(LogType type) const;
    // Private entries hold user data; they are kept out of the world-readable stderr fallback.
    void write(LogType type, std::string_view message, bool isPrivate = false) const;

    // Process-wide lowest enabled type. Starts from QUILL_LOG_LEVEL (debug|info|default|error|fault),
    // else info, so debug lines are not even built in ordinary runs.
    static void setMinimumEnabledType(LogType type);
    static LogType minimumEnabledType();

    // Replaces the journal/stderr writer; tests capture entries with it. An empty function restores it.
    static void setSinkForTesting(std::function<void(const LogRecord&)> sink);

private:
    std::string subsystem_;
    std::string category_;
};

} // namespace quill
