#include "QuillmereApp/Services/Audio/VadEvidence.hpp"

#include <algorithm>

namespace quillmere {

ChunkVadEvidence::ChunkVadEvidence(const std::vector<VadWindowEvidence>& windows, SampleRange range,
                                   float exitThreshold, VadDetectorHealth health)
    : detectorHealth(std::move(health)) {
    const std::int64_t n = range.upperBound - range.lowerBound;
    if (n <= 0) {
        coverage = VadCoverageStatus::unavailable;
        return;
    }
    for (const auto& window : windows) {
        const std::int64_t lo = std::max(range.lowerBound, window.sampleRange.lowerBound);
        const std::int64_t hi = std::min(range.upperBound, window.sampleRange.upperBound);
        if (lo >= hi) continue;
        const std::int64_t overlap = hi - lo;
        speechActiveAtEnd = window.isSpeechActive;
        if (window.paddingSampleCount >= 1) {
            provisionalSampleCount += overlap;
        } else {
            analyzedSampleCount += overlap;
        }
        if (window.probability >= exitThreshold) { // NaN never counts
            thresholdPositiveSampleCount += overlap;
            lastPositiveSampleEnd = hi;
        }
    }
    const std::int64_t covered = analyzedSampleCount + provisionalSampleCount;
    unknownSampleCount = n - std::min(covered, n);
    if (covered == 0) {
        coverage = detectorHealth.isHealthy() ? VadCoverageStatus::unavailable : VadCoverageStatus::failed;
    } else {
        coverage = (unknownSampleCount > 0 || provisionalSampleCount > 0) ? VadCoverageStatus::partial
                                                                           : VadCoverageStatus::complete;
    }
}

VadEvidenceLedger::VadEvidenceLedger(float exitThreshold, std::int64_t retentionSampleCount)
    : exitThreshold_(exitThreshold), retentionSampleCount_(std::max<std::int64_t>(retentionSampleCount, 0)) {}

void VadEvidenceLedger::reset(std::int64_t startingAt) {
    windows_.clear();
    analyzedEnd_ = startingAt;
    stats_ = VadSessionStats{};
}

bool VadEvidenceLedger::append(const VadWindowEvidence& window) {
    const auto lo = window.sampleRange.lowerBound;
    const auto hi = window.sampleRange.upperBound;
    if (lo == hi) return false;
    if (!windows_.empty() && lo < windows_.back().sampleRange.upperBound) return false;
    windows_.push_back(window);
    analyzedEnd_ = std::max(analyzedEnd_, hi);
    stats_.windowCount += 1;
    if (window.paddingSampleCount >= 1) {
        stats_.provisionalSampleCount += hi - lo;
    } else {
        stats_.analyzedSampleCount += hi - lo;
    }
    if (retentionSampleCount_ > 0) {
        const std::int64_t cutoff = analyzedEnd_ - retentionSampleCount_;
        auto first = std::find_if(windows_.begin(), windows_.end(),
                                  [cutoff](const VadWindowEvidence& w) { return w.sampleRange.upperBound > cutoff; });
        if (first != windows_.end() && first != windows_.begin()) windows_.erase(windows_.begin(), first);
    }
    return true;
}

void VadEvidenceLedger::markUnknown(std::int64_t from, std::int64_t to) {
    if (from == to) return;
    stats_.unknownSampleCount += to - from;
}

std::vector<VadWindowEvidence> VadEvidenceLedger::windows(SampleRange overlapping) const {
    std::vector<VadWindowEvidence> result;
    if (overlapping.lowerBound == overlapping.upperBound) return result;
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const VadWindowEvidence& w) {
        return w.sampleRange.upperBound > overlapping.lowerBound;
    });
    for (; it != windows_.end() && it->sampleRange.lowerBound < overlapping.upperBound; ++it) result.push_back(*it);
    return result;
}

std::int64_t VadEvidenceLedger::contiguousEvidenceEnd(std::int64_t sample) const {
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [sample](const VadWindowEvidence& w) { return w.sampleRange.upperBound > sample; });
    if (it == windows_.end() || it->sampleRange.lowerBound > sample) return sample;
    std::int64_t end = it->sampleRange.upperBound;
    for (++it; it != windows_.end() && it->sampleRange.lowerBound == end; ++it) end = it->sampleRange.upperBound;
    return end;
}

std::optional<std::int64_t> VadEvidenceLedger::firstPositiveSample(std::int64_t atOrAfter) const {
    for (const auto& window : windows_) {
        if (window.sampleRange.upperBound > atOrAfter && window.probability >= exitThreshold_) {
            return std::max(window.sampleRange.lowerBound, atOrAfter);
        }
    }
    return std::nullopt;
}

const VadProfile& VadProfile::standard() {
    static const VadProfile profile{};
    return profile;
}

float VadProfile::exitThreshold() const { return std::max(eventEntryThreshold - eventNegativeOffset, 0.01f); }

namespace VadCutPlanner {

Decision decide(std::int64_t start, std::int64_t end, std::int64_t candidate, std::int64_t lookAhead,
                std::int64_t minimum, std::int64_t evidenceEnd, std::optional<std::int64_t> firstPositive) {
    if (candidate < start || start >= end) return Discard{DiscardReason::stale};
    const std::int64_t k = lookAhead > 0 ? lookAhead : 1;
    const std::int64_t silenceEnd = candidate + k;
    const std::int64_t minimumEnd = start + std::max<std::int64_t>(minimum, 1);
    const std::int64_t cut = std::max(silenceEnd, minimumEnd);
    const bool atMinimum = silenceEnd < minimumEnd;
    const std::int64_t quietEnd = atMinimum ? cut + k : cut;
    if (firstPositive && *firstPositive < quietEnd) return Discard{DiscardReason::speechResumed};
    if (end < cut || evidenceEnd < quietEnd) return Wait{};
    return Cut{cut, atMinimum ? CutReason::continuedSilenceAtMinimum : CutReason::speechEnd};
}

} // namespace VadCutPlanner
} // namespace quillmere
