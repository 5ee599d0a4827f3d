#include "Brooksound/Models/ProgressAggregation.hpp"

#include <algorithm>

namespace brooksound {

void ProgressReporter::reportFileBytes(std::int64_t bytesReceived, std::int64_t bytesBefore, std::int64_t totalBytes,
                                       std::int64_t completedFiles, std::int64_t totalFiles,
                                       const ProgressReporter& reporter) {
    if (totalBytes < 1) return;
    double raw = totalFiles < 1 ? 1.0 : std::min(1.0, double(bytesBefore + bytesReceived) / double(totalBytes));
    if (reporter.handler)
        reporter.handler(DownloadProgress{reporter.downloadPhaseWeight * raw,
                                          DownloadPhase::downloading(completedFiles, totalFiles)});
}

ConcurrentProgress::ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, std::int64_t totalFiles)
    : reporter_(std::move(reporter)), totalBytes_(totalBytes), totalFiles_(totalFiles) {}

void ConcurrentProgress::updateInFlight(std::int64_t fileIndex, std::int64_t bytesReceived) {
    if (totalBytes_ <= 0) return;
    std::lock_guard lock(mutex_);
    inFlightBytes_[fileIndex] = bytesReceived;
    report();
}

void ConcurrentProgress::completeFile(std::int64_t fileIndex, std::int64_t listedSize) {
    std::lock_guard lock(mutex_);
    inFlightBytes_.erase(fileIndex);
    completedBytes_ += std::max<std::int64_t>(listedSize, 0);
    completedFiles_ += 1;
    report();
}

void ConcurrentProgress::report() {
    std::int64_t inFlight = 0;
    for (const auto& [index, bytes] : inFlightBytes_) inFlight += bytes;
    std::int64_t done = completedBytes_ + inFlight;
    double raw;
    if (totalFiles_ <= 0) raw = 1.0;
    else if (totalBytes_ >= 1) raw = double(done) / double(totalBytes_);
    else raw = double(completedFiles_) / double(totalFiles_);
    raw = std::min(raw, 1.0);
    double value = reporter_.downloadPhaseWeight * raw;
    maxFraction_ = std::max(maxFraction_, value);
    if (reporter_.handler)
        reporter_.handler(DownloadProgress{maxFraction_, DownloadPhase::downloading(completedFiles_, totalFiles_)});
}

} // namespace brooksound
