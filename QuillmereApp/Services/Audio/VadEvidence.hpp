#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "QuillmereApp/Support/EnumNames.hpp"

namespace quillmere {

// A half-open range of session sample positions (lower included, upper excluded).
struct SampleRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;

    std::int64_t count() const { return upperBound - lowerBound; }
    bool isEmpty() const { return upperBound <= lowerBound; }
    friend bool operator==(const SampleRange&, const SampleRange&) = default;
};

// One detector result placed on the session's sample timeline.
struct VadWindowEvidence {
    SampleRange sampleRange;
    // Padding above 0 marks a provisional window: analysed before enough real audio had arrived.
    std::int64_t paddingSampleCount = 0;
    float probability = 0;
    bool isSpeechActive = false;

    friend bool operator==(const VadWindowEvidence&, const VadWindowEvidence&) = default;
};

enum class VadCoverageStatus { complete, partial, unavailable, failed };
template <> struct EnumNames<VadCoverageStatus> {
    static constexpr std::array<std::pair<VadCoverageStatus, std::string_view>, 4> cases{{
        {VadCoverageStatus::complete, "complete"},
        {VadCoverageStatus::partial, "partial"},
        {VadCoverageStatus::unavailable, "unavailable"},
        {VadCoverageStatus::failed, "failed"}}};
};

// Healthy, or given up for the session with a reason.
struct VadDetectorHealth {
    std::optional<std::string> degradedReason;

    static VadDetectorHealth healthy() { return {}; }
    static VadDetectorHealth degraded(std::string reason) { return {std::move(reason)}; }
    bool isHealthy() const { return !degradedReason.has_value(); }
    friend bool operator==(const VadDetectorHealth&, const VadDetectorHealth&) = default;
};

// How well the detector's windows cover one chunk's sample range.
struct ChunkVadEvidence {
    VadCoverageStatus coverage = VadCoverageStatus::unavailable;
    std::int64_t analyzedSampleCount = 0;
    std::int64_t provisionalSampleCount = 0;
    std::int64_t unknownSampleCount = 0;
    std::int64_t thresholdPositiveSampleCount = 0;
    std::optional<std::int64_t> lastPositiveSampleEnd;
    std::optional<bool> speechActiveAtEnd;
    VadDetectorHealth detectorHealth;

    ChunkVadEvidence() = default;
    // Summarises `windows` over `range`; a window reaching `exitThreshold` counts as speech-positive.
    ChunkVadEvidence(const std::vector<VadWindowEvidence>& windows, SampleRange range, float exitThreshold,
                     VadDetectorHealth detectorHealth);

    friend bool operator==(const ChunkVadEvidence&, const ChunkVadEvidence&) = default;
};

struct VadSessionStats {
    std::int64_t windowCount = 0;
    std::int64_t analyzedSampleCount = 0;
    std::int64_t provisionalSampleCount = 0;
    std::int64_t unknownSampleCount = 0;
    std::int64_t failureCount = 0;
    std::int64_t timeoutCount = 0;
    std::int64_t maximumPendingSampleCount = 0;
    VadDetectorHealth health;

    friend bool operator==(const VadSessionStats&, const VadSessionStats&) = default;
};

// The session's detector windows in sample order, kept for a retention span behind the analysed end,
// with statistics over the whole session. Owned by the capture and used on its queue only.
class VadEvidenceLedger {
public:
    VadEvidenceLedger(float exitThreshold, std::int64_t retentionSampleCount);

    float exitThreshold() const { return exitThreshold_; }
    std::int64_t retentionSampleCount() const { return retentionSampleCount_; }
    const std::vector<VadWindowEvidence>& windows() const { return windows_; }
    std::int64_t analyzedEnd() const { return analyzedEnd_; }
    const VadSessionStats& stats() const { return stats_; }
    VadSessionStats& stats() { return stats_; }

    void reset(std::int64_t startingAt);
    // False for an empty window or one that overlaps the last recorded window (the ledger is unchanged).
    bool append(const VadWindowEvidence& window);
    void markUnknown(std::int64_t from, std::int64_t to);

    std::vector<VadWindowEvidence> windows(SampleRange overlapping) const;
    // How far gap-free evidence reaches from `sample` (the sample itself when no window holds it).
    std::int64_t contiguousEvidenceEnd(std::int64_t sample) const;
    std::optional<std::int64_t> firstPositiveSample(std::int64_t atOrAfter) const;

private:
    float exitThreshold_;
    std::int64_t retentionSampleCount_;
    std::vector<VadWindowEvidence> windows_;
    std::int64_t analyzedEnd_ = 0;
    VadSessionStats stats_;
};

enum class FastChunkVADActivation { continuous, adaptiveBeforeTarget };

// Voice-activity tuning shared by capture, the detector service and the wake word.
struct VadProfile {
    float eventEntryThreshold = 0.75f;
    float eventNegativeOffset = 0.15f;
    double previewPositiveConfirmationProbability = 0.56;
    double previewLevelConfirmationDuration = 0.18;
    float wakeWordProbabilityGate = 0.5f;
    std::int64_t wakeWordSpeechHoldHops = 25;
    std::int64_t streamingSilenceFloorMilliseconds = 120;
    std::int64_t wakeProbeSegmentationSilenceMilliseconds = 300;
    FastChunkVADActivation fastChunkActivation = FastChunkVADActivation::continuous;

    static const VadProfile& standard();
    // Entry threshold minus the negative offset, at least 0.01.
    float exitThreshold() const;

    friend bool operator==(const VadProfile&, const VadProfile&) = default;
};

// Decides whether a chunk is cut at a speech-end candidate, waits for more evidence, or drops it.
namespace VadCutPlanner {

enum class CutReason { speechEnd, continuedSilenceAtMinimum };
enum class DiscardReason { stale, speechResumed };

struct Cut {
    std::int64_t sample = 0;
    CutReason reason = CutReason::speechEnd;
    friend bool operator==(const Cut&, const Cut&) = default;
};
struct Wait {
    friend bool operator==(const Wait&, const Wait&) = default;
};
struct Discard {
    DiscardReason reason = DiscardReason::stale;
    friend bool operator==(const Discard&, const Discard&) = default;
};
using Decision = std::variant<Cut, Wait, Discard>;

// The chunk covers start ..< end; `lookAhead` is the quiet span required after the candidate,
// `minimum` the shortest chunk a cut may leave (both in samples).
Decision decide(std::int64_t start, std::int64_t end, std::int64_t candidate, std::int64_t lookAhead,
                std::int64_t minimum, std::int64_t evidenceEnd, std::optional<std::int64_t> firstPositive);

} // namespace VadCutPlanner

template <> struct EnumNames<VadCutPlanner::CutReason> {
    static constexpr std::array<std::pair<VadCutPlanner::CutReason, std::string_view>, 2> cases{{
        {VadCutPlanner::CutReason::speechEnd, "speechEnd"},
        {VadCutPlanner::CutReason::continuedSilenceAtMinimum, "continuedSilenceAtMinimum"}}};
};
template <> struct EnumNames<VadCutPlanner::DiscardReason> {
    static constexpr std::array<std::pair<VadCutPlanner::DiscardReason, std::string_view>, 2> cases{{
        {VadCutPlanner::DiscardReason::stale, "stale"}, {VadCutPlanner::DiscardReason::speechResumed, "speechResumed"}}};
};

} // namespace quillmere
