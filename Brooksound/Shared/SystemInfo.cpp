#include "Brooksound/Shared/SystemInfo.hpp"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>

#include "Platform/Concurrency/Actor.hpp"

namespace brooksound {
namespace {

std::optional<std::string> readFile(const char* path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string trim(std::string s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::optional<uint64_t> statusField(const char* field) {
    auto status = readFile("/proc/self/status");
    if (!status) return std::nullopt;
    std::istringstream lines(*status);
    std::string line;
    std::string prefix = std::string(field) + ":";
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) == 0) {
            unsigned long long kb = 0;
            if (std::sscanf(line.c_str() + prefix.size(), "%llu", &kb) == 1) return static_cast<uint64_t>(kb) * 1024;
        }
    }
    return std::nullopt;
}

// Serializes the once-per-process host line like an actor, so concurrent callers log it once.
class SystemInfoReporter : public quill::Actor {
public:
    static SystemInfoReporter& shared() {
        static SystemInfoReporter reporter;
        return reporter;
    }
    asio::awaitable<void> logOnce(AppLogger logger) {
        auto logIfFirst = [this, logger] {
            if (didLog_) return;
            didLog_ = true;
            logger.info("Host environment: " + SystemInfo::summary());
        };
        co_await isolated(logIfFirst);
    }

private:
    bool didLog_ = false;
};

} // namespace

std::string SystemInfo::chipFromCpuInfo(const std::optional<std::string>& cpuinfo) {
    if (!cpuinfo) return "UnknownChip";
    for (const char* key : {"model name", "Hardware"}) {
        std::istringstream lines(*cpuinfo);
        std::string line;
        while (std::getline(lines, line)) {
            auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            if (trim(line.substr(0, colon)) == key) return trim(line.substr(colon + 1));
        }
    }
    return "UnknownChip";
}

std::string SystemInfo::memoryByteCount(uint64_t bytes) {
    const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    char buffer[32];
    if (unit == 0) {
        std::snprintf(buffer, sizeof buffer, "%llu bytes", static_cast<unsigned long long>(bytes));
    } else {
        std::snprintf(buffer, sizeof buffer, value >= 10 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    }
    return buffer;
}

std::string SystemInfo::summary() {
    utsname names{};
    std::string release = "unknown", machine = "unknown";
    if (::uname(&names) == 0) {
        release = names.release;
        machine = names.machine;
    }
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    long configured = ::sysconf(_SC_NPROCESSORS_CONF);
    uint64_t memory = static_cast<uint64_t>(::sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    std::string line = "Linux " + release + ", arch=" + machine + ", chip=" + chipFromCpuInfo(readFile("/proc/cpuinfo")) +
                       ", cores=" + std::to_string(online) + "/" + std::to_string(configured) +
                       ", mem=" + memoryByteCount(memory) + ", rosetta=false";
    return line;
}

std::optional<uint64_t> SystemInfo::residentMemoryBytes() { return statusField("VmRSS"); }

std::optional<uint64_t> SystemInfo::peakResidentMemoryBytes() { return statusField("VmHWM"); }

asio::awaitable<void> SystemInfo::logHostEnvironmentOnce(const AppLogger& logger) {
    co_await SystemInfoReporter::shared().logOnce(logger);
}

} // namespace brooksound
