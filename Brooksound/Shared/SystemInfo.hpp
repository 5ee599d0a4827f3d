#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "Brooksound/Shared/AppLogger.hpp"

namespace brooksound {

// One line describing the host, logged once per process for support.
struct SystemInfo {
    static std::string summary();
    static std::optional<uint64_t> residentMemoryBytes();
    static std::optional<uint64_t> peakResidentMemoryBytes();
    static asio::awaitable<void> logHostEnvironmentOnce(const AppLogger& logger);

    // The chip text from /proc/cpuinfo content: "model name", else "Hardware", else "UnknownChip".
    static std::string chipFromCpuInfo(const std::optional<std::string>& cpuinfo);
    // A byte count in memory style (powers of 1024), e.g. "16 GB".
    static std::string memoryByteCount(uint64_t bytes);
};

} // namespace brooksound
