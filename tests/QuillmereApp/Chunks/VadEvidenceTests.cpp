#include <gtest/gtest.h>

#include "QuillmereApp/Services/Audio/VadEvidence.hpp"

namespace quillmere {
namespace {

VadWindowEvidence window(std::int64_t lo, std::int64_t hi, float probability = 0.1f, std::int64_t padding = 0,
                         bool active = false) {
    return {{lo, hi}, padding, probability, active};
}

TEST(VadEvidenceLedger, RefusesOverlapsAndEmptyWindowsWithoutTouchingStatistics) {
    VadEvidenceLedger ledger(0.6f, 2'000'000);
    EXPECT_TRUE(ledger.append(window(0, 4096)));
    EXPECT_TRUE(ledger.append(window(4096, 8192)));
    const auto before = ledger.stats();
    EXPECT_FALSE(ledger.append(window(6000, 10000)));
    EXPECT_FALSE(ledger.append(window(9000, 9000)));
    EXPECT_EQ(ledger.stats(), before);
    EXPECT_EQ(ledger.stats().windowCount, 2);
    EXPECT_EQ(ledger.stats().analyzedSampleCount, 8192);
    EXPECT_EQ(ledger.analyzedEnd(), 8192);

    EXPECT_TRUE(ledger.append(window(8192, 12288, 0.1f, 100)));
    EXPECT_EQ(ledger.stats().provisionalSampleCount, 4096);
    EXPECT_EQ(ledger.stats().analyzedSampleCount, 8192);

    ledger.markUnknown(100, 100);
    ledger.markUnknown(100, 300);
    EXPECT_EQ(ledger.stats().unknownSampleCount, 200);

    ledger.reset(5000);
    EXPECT_TRUE(ledger.windows().empty());
    EXPECT_EQ(ledger.analyzedEnd(), 5000);
    EXPECT_EQ(ledger.stats(), VadSessionStats{});
    EXPECT_FLOAT_EQ(ledger.exitThreshold(), 0.6f);
}

TEST(VadEvidenceLedger, ContiguousEvidenceEndAndFirstPositiveSample) {
    VadEvidenceLedger contiguous(0.6f, 0);
    contiguous.append(window(0, 4096));
    contiguous.append(window(4096, 8192));
    EXPECT_EQ(contiguous.contiguousEvidenceEnd(100), 8192);

    VadEvidenceLedger gap(0.6f, 0);
    gap.append(window(0, 4096));
    gap.append(window(5000, 9000));
    EXPECT_EQ(gap.contiguousEvidenceEnd(100), 4096);
    EXPECT_EQ(gap.contiguousEvidenceEnd(4500), 4500);
    EXPECT_EQ(gap.contiguousEvidenceEnd(20000), 20000);

    VadEvidenceLedger positiveLater(0.6f, 0);
    positiveLater.append(window(0, 4096, 0.1f));
    positiveLater.append(window(4096, 8192, 0.9f));
    EXPECT_EQ(positiveLater.firstPositiveSample(5000), 5000);
    EXPECT_EQ(positiveLater.firstPositiveSample(0), 4096);

    VadEvidenceLedger positiveEarlier(0.6f, 0);
    positiveEarlier.append(window(0, 4096, 0.9f));
    positiveEarlier.append(window(4096, 8192, std::nanf("")));
    EXPECT_EQ(positiveEarlier.firstPositiveSample(5000), std::nullopt);
}

TEST(VadEvidenceLedger, OverlappingWindowsAndRetentionPruning) {
    VadEvidenceLedger ledger(0.5f, 2'000'000);
    for (std::int64_t lo = 0; lo < 2'100'000; lo += 4096) ledger.append(window(lo, lo + 4096));
    // analysedEnd 2101248: windows ending at or before 101248 are gone, the statistics keep counting.
    ASSERT_FALSE(ledger.windows().empty());
    EXPECT_GT(ledger.windows().front().sampleRange.upperBound, ledger.analyzedEnd() - 2'000'000);
    EXPECT_LE(ledger.windows().front().sampleRange.lowerBound, ledger.analyzedEnd() - 2'000'000);
    EXPECT_EQ(ledger.stats().windowCount, 513);
    EXPECT_EQ(ledger.stats().analyzedSampleCount, 513 * 4096);

    auto overlapping = ledger.windows(SampleRange{2'000'000, 2'010'000});
    ASSERT_EQ(overlapping.size(), 3u);
    EXPECT_EQ(overlapping.front().sampleRange.lowerBound, 1'998'848);
    EXPECT_EQ(overlapping.back().sampleRange.upperBound, 2'011'136);
    EXPECT_TRUE(ledger.windows(SampleRange{2'000'000, 2'000'000}).empty());

    VadEvidenceLedger negative(0.5f, -5);
    EXPECT_EQ(negative.retentionSampleCount(), 0);
}

TEST(ChunkVadEvidence, SummarisesCoverageOfARange) {
    const auto degraded = VadDetectorHealth::degraded("backlog");
    struct Row {
        const char* name;
        std::vector<VadWindowEvidence> windows;
        SampleRange range;
        VadDetectorHealth health;
        VadCoverageStatus coverage;
        std::int64_t analyzed, provisional, unknown, positive;
        std::optional<std::int64_t> lastPositiveEnd;
        std::optional<bool> activeAtEnd;
    };
    const std::vector<Row> rows = {
        {"no windows, healthy", {}, {0, 8000}, {}, VadCoverageStatus::unavailable, 0, 0, 8000, 0, {}, {}},
        {"no windows, degraded", {}, {0, 8000}, degraded, VadCoverageStatus::failed, 0, 0, 8000, 0, {}, {}},
        {"empty range", {window(0, 4096, 0.9f)}, {10, 10}, {}, VadCoverageStatus::unavailable, 0, 0, 0, 0, {}, {}},
        {"complete",
         {window(0, 4096, 0.9f, 0, true), window(4096, 8192, 0.2f)},
         {1000, 8000},
         {},
         VadCoverageStatus::complete, 7000, 0, 0, 3096, 4096, false},
        {"partial by gap",
         {window(0, 4096, 0.1f), window(8192, 12288, 0.7f, 0, true)},
         {0, 12288},
         {},
         VadCoverageStatus::partial, 8192, 0, 4096, 4096, 12288, true},
        {"partial by padding",
         {window(0, 4096, 0.55f, 3000)},
         {0, 4096},
         {},
         VadCoverageStatus::partial, 0, 4096, 0, 0, {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ChunkVadEvidence evidence(row.windows, row.range, 0.6f, row.health);
        EXPECT_EQ(evidence.coverage, row.coverage);
        EXPECT_EQ(evidence.analyzedSampleCount, row.analyzed);
        EXPECT_EQ(evidence.provisionalSampleCount, row.provisional);
        EXPECT_EQ(evidence.unknownSampleCount, row.unknown);
        EXPECT_EQ(evidence.thresholdPositiveSampleCount, row.positive);
        EXPECT_EQ(evidence.lastPositiveSampleEnd, row.lastPositiveEnd);
        EXPECT_EQ(evidence.speechActiveAtEnd, row.activeAtEnd);
        EXPECT_EQ(evidence.detectorHealth, row.health);
    }
}

TEST(VadCutPlanner, Decisions) {
    using namespace VadCutPlanner;
    struct Row {
        const char* name;
        std::int64_t start, end, candidate, lookAhead, minimum, evidenceEnd;
        std::optional<std::int64_t> firstPositive;
        Decision expected;
    };
    const std::vector<Row> rows = {
        {"cut at speech end", 0, 32000, 16000, 4096, 1, 20096, {}, Cut{20096, CutReason::speechEnd}},
        {"evidence one short", 0, 32000, 16000, 4096, 1, 20095, {}, Wait{}},
        {"speech resumed", 0, 32000, 16000, 4096, 1, 20096, 18000, Discard{DiscardReason::speechResumed}},
        {"positive after quiet span", 0, 32000, 16000, 4096, 1, 20096, 20096, Cut{20096, CutReason::speechEnd}},
        {"chunk not long enough", 0, 20000, 16000, 4096, 1, 30000, {}, Wait{}},
        {"minimum: chunk short", 0, 127999, 1000, 4096, 128000, 140000, {}, Wait{}},
        {"minimum: evidence short", 0, 130000, 1000, 4096, 128000, 132095, {}, Wait{}},
        {"minimum: cut", 0, 130000, 1000, 4096, 128000, 132096, {}, Cut{128000, CutReason::continuedSilenceAtMinimum}},
        {"minimum: speech before quiet end", 0, 130000, 1000, 4096, 128000, 140000, 132000,
         Discard{DiscardReason::speechResumed}},
        {"candidate before start", 5000, 32000, 4000, 4096, 1, 20096, {}, Discard{DiscardReason::stale}},
        {"empty chunk", 5000, 5000, 5000, 4096, 1, 20096, {}, Discard{DiscardReason::stale}},
        {"zero look-ahead counts one", 0, 32000, 16000, 0, 1, 16001, {}, Cut{16001, CutReason::speechEnd}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decide(row.start, row.end, row.candidate, row.lookAhead, row.minimum, row.evidenceEnd,
                         row.firstPositive),
                  row.expected);
    }
}

TEST(VadProfile, StandardValues) {
    const auto& p = VadProfile::standard();
    EXPECT_FLOAT_EQ(p.eventEntryThreshold, 0.75f);
    EXPECT_FLOAT_EQ(p.eventNegativeOffset, 0.15f);
    EXPECT_DOUBLE_EQ(p.previewPositiveConfirmationProbability, 0.56);
    EXPECT_DOUBLE_EQ(p.previewLevelConfirmationDuration, 0.18);
    EXPECT_FLOAT_EQ(p.wakeWordProbabilityGate, 0.5f);
    EXPECT_EQ(p.wakeWordSpeechHoldHops, 25);
    EXPECT_EQ(p.streamingSilenceFloorMilliseconds, 120);
    EXPECT_EQ(p.wakeProbeSegmentationSilenceMilliseconds, 300);
    EXPECT_EQ(p.fastChunkActivation, FastChunkVADActivation::continuous);
    EXPECT_FLOAT_EQ(p.exitThreshold(), 0.6f);
    VadProfile low;
    low.eventEntryThreshold = 0.1f;
    EXPECT_FLOAT_EQ(low.exitThreshold(), 0.01f);
}

} // namespace
} // namespace quillmere
