#include "Platform/Log/UnifiedLog.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>

#if QUILL_HAVE_SYSTEMD
#include <systemd/sd-journal.h>
#endif

namespace quill {
namespace {

LogType initialMinimum() {
    const char* env = std::getenv("QUILL_LOG_LEVEL");
    if (!env) return LogType::info;
    std::string v(env);
    if (v == "debug") return LogType::debug;
    if (v == "info") return LogType::info;
    if (v == "default") return LogType::defaultType;
    if (v == "error") return LogType::error;
    if (v == "fault") return LogType::fault;
    return LogType::info;
}

std::atomic<int>& minimumType() {
    static std::atomic<int> value{static_cast<int>(initialMinimum())};
    return value;
}

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

std::function<void(const LogRecord&)>& testSink() {
    static std::function<void(const LogRecord&)> sink;
    return sink;
}

std::atomic<bool>& hasTestSink() {
    static std::atomic<bool> flag{false};
    return flag;
}

bool journalAvailable() {
#if QUILL_HAVE_SYSTEMD
    static const bool available = std::filesystem::exists("/run/systemd/journal/socket");
    return available;
#else
    return false;
#endif
}

int syslogPriority(LogType type) {
    switch (type) {
    case LogType::debug: return 7;
    case LogType::info: return 6;
    case LogType::defaultType: return 5;
    case LogType::error: return 3;
    case LogType::fault: return 2;
    }
    return 6;
}

void writeToStderr(const LogRecord& record) {
    std::string line;
    line.reserve(record.message.size() + 64);
    line += record.subsystem;
    line += " [";
    line += record.category;
    line += "] ";
    line += logTypeName(record.type);
    line += ": ";
    line += record.isPrivate ? std::string("<private>") : record.message;
    line += '\n';
    // One write per entry so lines from different threads never interleave.
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
}

} // namespace

const char* logTypeName(LogType type) {
    switch (type) {
    case LogType::debug: return "debug";
    case LogType::info: return "info";
    case LogType::defaultType: return "default";
    case LogType::error: return "error";
    case LogType::fault: return "fault";
    }
    return "info";
}

UnifiedLog::UnifiedLog(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool UnifiedLog::isEnabled(LogType type) const {
    return static_cast<int>(type) >= minimumType().load(std::memory_order_relaxed);
}

void UnifiedLog::write(LogType type, std::string_view message, bool isPrivate) const {
    if (!isEnabled(type)) return;
    LogRecord record{subsystem_, category_, type, std::string(message), isPrivate};
    if (hasTestSink().load(std::memory_order_acquire)) {
        std::lock_guard lock(sinkMutex());
        if (testSink()) {
            testSink()(record);
            return;
        }
    }
#if QUILL_HAVE_SYSTEMD
    if (journalAvailable()) {
        sd_journal_send("MESSAGE=%s", record.message.c_str(), "PRIORITY=%d", syslogPriority(type),
                        "QUILL_SUBSYSTEM=%s", subsystem_.c_str(), "QUILL_CATEGORY=%s", category_.c_str(),
                        "SYSLOG_IDENTIFIER=%s", subsystem_.c_str(), nullptr);
        return;
    }
#else
    (void)syslogPriority;
    (void)journalAvailable;
#endif
    writeToStderr(record);
}

void UnifiedLog::setMinimumEnabledType(LogType type) {
    minimumType().store(static_cast<int>(type), std::memory_order_relaxed);
}

LogType UnifiedLog::minimumEnabledType() {
    return static_cast<LogType>(minimumType().load(std::memory_order_relaxed));
}

void UnifiedLog::setSinkForTesting(std::function<void(const LogRecord&)> sink) {
    std::lock_guard lock(sinkMutex());
    testSink() = std::move(sink);
    hasTestSink().store(static_cast<bool>(testSink()), std::memory_order_release);
}

} // namespace quill
