#pragma once
#include <cstdint>
#include <map>
#include <mutex>

#include "Brooksound/Models/DownloadTypes.hpp"

namespace brooksound {

struct ProgressReporter {
    ProgressHandler handler;
    double downloadPhaseWeight = 1.0;

    // One file at a time: (bytes before + bytes of this file) / total, scaled by `weight`.
    static void reportFileBytes(std::int64_t bytesReceived, std::int64_t bytesBefore, std::int64_t totalBytes,
                                std::int64_t completedFiles, std::int64_t totalFiles, const ProgressReporter& reporter);
};

// Merges the byte and file counts of concurrent file downloads into one fraction that never falls.
// The handler is called under the lock, so calls are serialized and never go backwards.
class ConcurrentProgress {
public:
    ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, std::int64_t totalFiles);

    void updateInFlight(std::int64_t fileIndex, std::int64_t bytesReceived);
    void completeFile(std::int64_t fileIndex, std::int64_t listedSize);

private:
    void report(); // lock held

    std::mutex mutex_;
    std::map<std::int64_t, std::int64_t> inFlightBytes_;
    std::int64_t completedBytes_ = 0;
    std::int64_t completedFiles_ = 0;
    double maxFraction_ = 0;
    ProgressReporter reporter_;
    std::int64_t totalBytes_;
    std::int64_t totalFiles_;
};

} // namespace brooksound
