#include <gtest/gtest.h>

#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/VAD/VadTestModels.hpp"
#include "Platform/Concurrency.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "QuillmereApp/History/SessionHistoryStore.hpp"
#include "QuillmereApp/Services/Audio/RecordingPlan.hpp"
#include "QuillmereApp/Services/Audio/RecordingTrace.hpp"
#include "QuillmereApp/Services/Audio/SileroVADService.hpp"
#include "QuillmereApp/Services/Audio/SpeechDetectionPreset.hpp"
#include "Support/TempDir.hpp"

namespace quillmere {
namespace {

using brooksound::VadStreamEvent;
constexpr std::int64_t kWindow = 4096;

class VoiceActivityEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        quill::setApplicationSupportOverride(data.path());
        brooksound::ModelRegistry::setBaseURL(hub.baseURL());
        vadtest::publishModel(hub, "Brookworks/silero-vad-coreml", vadtest::writeSileroModel(source / "m.mlmodelc"),
                              "silero-vad-unified-256ms-v6.2.1.mlmodelc");
    }
    void TearDown() override {
        brooksound::ModelRegistry::setBaseURL(std::nullopt);
        quill::setApplicationSupportOverride(std::nullopt);
    }

    quill::testing::FakeHub hub;
    quill::testing::TempDir source;
    quill::testing::TempDir data;
};

TEST_F(VoiceActivityEndToEnd, DetectsBurstsCutsInSilenceAndStoresTheTrace) {
    // Ten seconds with tone bursts over windows 3-7 and 20-25.
    const std::size_t total = 160000;
    const std::vector<vadtest::Burst> bursts = {{3 * kWindow, 8 * kWindow}, {20 * kWindow, 26 * kWindow}};
    const auto clip = vadtest::syntheticClip(total, bursts);

    auto service = std::make_shared<SileroVADService>(VadProfile::standard());
    SileroBoundaryProcessor processor(service);
    const auto& profile = VadProfile::standard();

    std::vector<PositionedVadStreamResult> results;
    for (std::size_t lo = 0; lo < total; lo += kWindow) {
        const std::size_t hi = std::min(total, lo + std::size_t(kWindow));
        std::vector<float> window(clip.begin() + std::ptrdiff_t(lo), clip.begin() + std::ptrdiff_t(hi));
        auto outcome = quill::spawn([&, window]() -> asio::awaitable<SileroBoundaryProcessor::Outcome> {
                           auto done = quill::OneShot::make();
                           auto slot = std::make_shared<SileroBoundaryProcessor::Outcome>();
                           auto completion = [done, slot](SileroBoundaryProcessor::Outcome o) {
                               *slot = std::move(o);
                               done->wake();
                           };
                           co_await processor.submit(window, {std::int64_t(lo), std::int64_t(hi)}, profile, 420,
                                                     completion);
                           co_await done->wait();
                           co_return *slot;
                       }).get();
        if (auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
        auto result = std::get<PositionedVadStreamResult>(outcome);

        auto padded = window;
        padded.resize(std::size_t(kWindow), window.back()); // the detector repeats the last sample
        EXPECT_NEAR(result.probability, vadtest::expectedProbability(padded), 1e-4) << lo;
        EXPECT_EQ(result.paddingSampleCount, kWindow - std::int64_t(window.size()));
        EXPECT_EQ(result.streamOriginSample, 0);
        results.push_back(result);
    }

    std::vector<PositionedVadEvent> events;
    for (const auto& r : results)
        if (r.event) events.push_back(*r.event);
    const std::vector<PositionedVadEvent> expectedEvents = {
        {VadStreamEvent::Kind::speechStart, 3 * kWindow},
        {VadStreamEvent::Kind::speechEnd, 8 * kWindow},
        {VadStreamEvent::Kind::speechStart, 20 * kWindow},
        {VadStreamEvent::Kind::speechEnd, 26 * kWindow},
    };
    EXPECT_EQ(events, expectedEvents);

    // The ledger and the planner cut the first chunk in the silence after the first burst.
    VadEvidenceLedger ledger(profile.exitThreshold(), 2'000'000);
    for (const auto& r : results)
        ASSERT_TRUE(ledger.append({r.sampleRange, r.paddingSampleCount, r.probability, r.isSpeechActive}));
    const std::int64_t candidate = events[1].sample;
    auto decision = VadCutPlanner::decide(0, std::int64_t(total), candidate, kWindow, 1,
                                          ledger.contiguousEvidenceEnd(candidate), ledger.firstPositiveSample(candidate));
    ASSERT_TRUE(std::holds_alternative<VadCutPlanner::Cut>(decision));
    const auto cut = std::get<VadCutPlanner::Cut>(decision);
    EXPECT_EQ(cut.sample, 9 * kWindow);
    EXPECT_EQ(cut.reason, VadCutPlanner::CutReason::speechEnd);
    EXPECT_GT(cut.sample, std::int64_t(bursts[0].end));
    EXPECT_LT(cut.sample, std::int64_t(bursts[1].start));

    auto makeChunk = [&](std::int64_t lo, std::int64_t hi, RealtimeChunkCloseReason reason) {
        RealtimeAudioChunk chunk;
        chunk.samples.assign(clip.begin() + lo, clip.begin() + hi);
        chunk.startSamplePosition = lo;
        chunk.endSamplePosition = hi;
        chunk.startTimeSeconds = double(lo) / 16000;
        chunk.endTimeSeconds = double(hi) / 16000;
        chunk.vadWindows = ledger.windows({lo, hi});
        chunk.metadata.closeReason = reason;
        chunk.metadata.vadExitThreshold = ledger.exitThreshold();
        chunk.metadata.vadEvidence =
            ChunkVadEvidence(chunk.vadWindows, {lo, hi}, ledger.exitThreshold(), ledger.stats().health);
        return chunk;
    };
    const auto first = makeChunk(0, cut.sample, RealtimeChunkCloseReason::speechEnd);
    const auto last = makeChunk(cut.sample, std::int64_t(total), RealtimeChunkCloseReason::stopFlush);
    EXPECT_EQ(first.metadata.vadEvidence.coverage, VadCoverageStatus::complete);
    EXPECT_EQ(first.metadata.vadEvidence.thresholdPositiveSampleCount, 5 * kWindow);
    EXPECT_EQ(last.metadata.vadEvidence.coverage, VadCoverageStatus::partial); // the padded last window

    RecordingCaptureStopResult stop;
    stop.fastChunkFlushedChunks = {last};
    stop.fullSessionDurationSeconds = double(total) / 16000;
    stop.recordingVADStats = ledger.stats();
    FastChunkRecordingOptions options;
    const RecordingTrace::SpeechSettings settings{std::string(speechDetectionPresetRawValue(options)),
                                                  options.speechConfidenceThreshold,
                                                  options.requiredSilenceMilliseconds, options.silenceThreshold};
    auto trace = RecordingTrace::make(
        {RecordingTrace::Chunk::make(last, std::nullopt), RecordingTrace::Chunk::make(first, 0.75)}, settings, stop,
        16000);
    ASSERT_EQ(trace.chunks.size(), 2u);
    EXPECT_EQ(trace.chunks[0].endSeconds, 2.304);
    EXPECT_EQ(trace.chunks[0].vadCoverage, "complete");
    EXPECT_EQ(trace.chunks[1].closeReason, "stopFlush");
    EXPECT_EQ(trace.speechSettings->preset, "balanced");
    EXPECT_EQ(trace.recordingSeconds, 10.0);
    ASSERT_TRUE(trace.vad);
    EXPECT_EQ(trace.vad->windowCount, 40);
    EXPECT_EQ(trace.vad->provisionalSeconds, 0.016);

    SessionHistoryStore store(data / "QuillDb.sqlite", true);
    SessionRecord record;
    record.createdAt = 1700000000;
    record.modelID = "local-model";
    record.rawTranscript = record.processedTranscript = "hello";
    record.recordingTrace = trace;
    auto stored = quill::spawn([&]() -> asio::awaitable<std::optional<RecordingTrace>> {
                      co_await store.insert(record);
                      co_return co_await store.recordingTrace(record.id);
                  }).get();
    EXPECT_EQ(stored, trace);
}

} // namespace
} // namespace quillmere
