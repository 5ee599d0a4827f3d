#include <gtest/gtest.h>

#include <cmath>

#include "ChunkTestSupport.hpp"
#include "QuillmereApp/Services/Audio/CaptureDiagnostics.hpp"
#include "QuillmereApp/Services/Audio/RecordingPlan.hpp"
#include "QuillmereApp/Services/Audio/SpeechDetectionPreset.hpp"
#include "QuillmereApp/Storage/SessionAudioStore.hpp"

namespace quillmere {
namespace {

TEST(RecordingPlan, EqualityIsMemberwise) {
    RecordingPlan a{RecordingFinalizationMode::fastChunk, RealtimePreviewOptions{}, FastChunkRecordingOptions{}};
    RecordingPlan b = a;
    EXPECT_EQ(a, b);
    b.fastChunkOptions.reset();
    EXPECT_NE(a, b);

    RecordingPlan nanA = a;
    nanA.previewOptions->speechConfidenceThreshold = std::nan("");
    RecordingPlan nanB = nanA;
    EXPECT_NE(nanA, nanB);

    RecordingPlan remote = a;
    remote.fastChunkOptions->target = ResolvedTranscriptionTarget::local("other");
    EXPECT_NE(a, remote);

    RecordingCaptureSessionConfiguration config;
    auto withFile = config;
    withFile.fullSessionAudioURL = "/tmp/x.wav";
    EXPECT_NE(config, withFile);
    EXPECT_EQ(withFile, withFile);

    RecordingCaptureStopResult stop;
    stop.fastChunkFlushedChunks = {testing::chunkOf(1.0)};
    auto stopCopy = stop;
    EXPECT_EQ(stop, stopCopy);
    stopCopy.recordingVADStats = VadSessionStats{};
    EXPECT_NE(stop, stopCopy);
    stopCopy = stop;
    stopCopy.fastChunkDroppedSpans = {{1.0, 2.0, std::nan("")}};
    auto stopNaN = stopCopy;
    EXPECT_NE(stopCopy, stopNaN);
    stopCopy = stop;
    stopCopy.captureStoppedAt = quill::Clock::WallTime(std::chrono::seconds(5));
    EXPECT_NE(stop, stopCopy);
}

TEST(RecordingPlan, SixteenKilohertzCompanion) {
    EXPECT_EQ(sixteenKilohertzWAVCompanionURL("/data/Recordings/x.wav"), "/data/Recordings/x-16k.wav");
    EXPECT_EQ(sixteenKilohertzWAVCompanionURL("/data/Recordings/ABC.m4a"), "/data/Recordings/ABC-16k.wav");
    EXPECT_EQ(sixteenKilohertzWAVCompanionURL("/data/Recordings/take"), "/data/Recordings/take-16k.wav");
    EXPECT_EQ(sixteenKilohertzWAVCompanionURL("/data/a.b.caf"), "/data/a.b-16k.wav");
}

TEST(RecordingPlan, InsertsIntoOriginalField) {
    for (auto mode : allEnumCases<OutputMode>()) {
        for (auto target : allEnumCases<InsertTargetPreference>()) {
            Profile profile;
            profile.outputMode = mode;
            profile.insertTargetPreference = target;
            const bool expected =
                mode == OutputMode::insertAtCursorPreferred && target == InsertTargetPreference::originalField;
            EXPECT_EQ(insertsIntoOriginalField(profile), expected) << enumName(mode) << " " << enumName(target);
        }
    }
}

TEST(SpeechDetectionPreset, RawValuesTitlesAndValues) {
    EXPECT_EQ(enumFromName<SpeechDetectionPreset>("noisyRoom"), SpeechDetectionPreset::noisyRoom);
    EXPECT_EQ(enumFromName<SpeechDetectionPreset>("NoisyRoom"), std::nullopt);
    EXPECT_EQ(enumFromName<SpeechDetectionPreset>("custom"), std::nullopt);
    EXPECT_EQ(title(SpeechDetectionPreset::quickReplies), "Quick replies");
    EXPECT_EQ(chunkingConfig(SpeechDetectionPreset::balanced), RealtimeChunkingConfig::defaultConfig());
    EXPECT_EQ(chunkingConfig(SpeechDetectionPreset::softVoice), (RealtimeChunkingConfig{0.04, 500, 700, 0.65}));
    EXPECT_EQ(std::hash<SpeechDetectionPreset>{}(SpeechDetectionPreset::longPauses),
              std::hash<std::string_view>{}("longPauses"));
    for (auto preset : allEnumCases<SpeechDetectionPreset>()) EXPECT_FALSE(description(preset).empty());
}

TEST(SpeechDetectionPreset, Matching) {
    using P = SpeechDetectionPreset;
    struct Row {
        std::int64_t silence, minimum;
        double threshold, confidence;
        std::optional<P> expected;
    };
    const std::vector<Row> rows = {
        {420, 700, 0.08, 0.75, P::balanced},    {250, 500, 0.08, 0.75, P::quickReplies},
        {700, 1000, 0.08, 0.75, P::longPauses}, {500, 800, 0.12, 0.85, P::noisyRoom},
        {500, 700, 0.04, 0.65, P::softVoice},   {420, 700, 0.0849, 0.7451, P::balanced},
        {420, 700, 0.085, 0.75, std::nullopt},  {421, 700, 0.08, 0.75, std::nullopt},
        {500, 800, 0.04, 0.65, std::nullopt},   {420, 700, std::nan(""), 0.75, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(matchingSpeechDetectionPreset(row.silence, row.minimum, row.threshold, row.confidence), row.expected)
            << row.silence << " " << row.minimum << " " << row.threshold << " " << row.confidence;
    }

    FastChunkRecordingOptions options;
    options.requiredSilenceMilliseconds = 500;
    options.silenceThreshold = 0.04;
    options.speechConfidenceThreshold = 0.65;
    EXPECT_TRUE(matches(P::softVoice, options)); // no minimum duration to compare
    EXPECT_FALSE(matches(P::noisyRoom, options));
    EXPECT_EQ(speechDetectionPresetRawValue(options), "softVoice");
    options.requiredSilenceMilliseconds = 510;
    EXPECT_EQ(speechDetectionPresetRawValue(options), "custom");
}

TEST(AudioProcessingDiagnosticsSnapshot, IdleAndEquality) {
    const auto& idle = AudioProcessingDiagnosticsSnapshot::idle();
    EXPECT_EQ(&idle, &AudioProcessingDiagnosticsSnapshot::idle());
    EXPECT_EQ(idle.captureMode, "Idle");
    EXPECT_EQ(idle.silenceThreshold, 0.08);
    EXPECT_EQ(idle.speechThreshold, 0.084);
    EXPECT_EQ(idle.silenceBoundaryThreshold, 0.07200000000000001);
    EXPECT_EQ(idle.boundaryMode, RealtimeChunkBoundaryMode::silero);
    EXPECT_TRUE(idle.isVADDetectorHealthy);
    EXPECT_FALSE(idle.isRecording);
    EXPECT_EQ(idle.latestSileroProbability, std::nullopt);

    auto later = idle;
    later.timestamp += std::chrono::milliseconds(1);
    EXPECT_NE(later, idle);
    auto zero = idle;
    zero.latestSileroProbability = 0.0;
    EXPECT_NE(zero, idle);

    EXPECT_EQ(enumFromName<AudioProcessingSpeechEvent>("speechStart"), AudioProcessingSpeechEvent::speechStart);
    EXPECT_EQ(enumFromName<AudioProcessingSpeechEvent>("speechEnd"), AudioProcessingSpeechEvent::speechEnd);
    EXPECT_EQ(enumFromName<AudioProcessingSpeechEvent>("speechstart"), std::nullopt);
    EXPECT_EQ(enumFromName<AudioProcessingSpeechEvent>(""), std::nullopt);
}

} // namespace
} // namespace quillmere
