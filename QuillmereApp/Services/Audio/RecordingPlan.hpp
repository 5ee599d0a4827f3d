#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Clock.hpp"
#include "QuillmereApp/Config/ConfigValueTypes.hpp"
#include "QuillmereApp/Config/Profile.hpp"
#include "QuillmereApp/Services/Audio/FastChunkHeuristics.hpp"
#include "QuillmereApp/Services/Audio/RealtimeChunk.hpp"
#include "QuillmereApp/Services/Audio/VadEvidence.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionModel.hpp"

namespace quillmere {

struct RealtimePreviewOptions {
    std::string modelID;
    std::optional<std::string> languageCode;
    RealtimePreviewStrategy previewStrategy = RealtimePreviewStrategy::chunkedModelPreview;
    double silenceThreshold = 0.08;
    std::int64_t requiredSilenceMilliseconds = 420;
    std::int64_t minimumChunkDurationMilliseconds = 700;
    double speechConfidenceThreshold = 0.75;

    friend bool operator==(const RealtimePreviewOptions&, const RealtimePreviewOptions&) = default;
};

struct FastChunkRecordingOptions {
    ResolvedTranscriptionTarget target = ResolvedTranscriptionTarget::local(kDefaultLocalModelID);
    std::optional<std::string> languageCode;
    double silenceThreshold = 0.08;
    std::int64_t requiredSilenceMilliseconds = 420;
    double targetChunkDurationSeconds = 12.0;
    double hardMaxChunkDurationSeconds = 60.0;
    double speechConfidenceThreshold = 0.75;

    friend bool operator==(const FastChunkRecordingOptions&, const FastChunkRecordingOptions&) = default;
};

// How a session records and finishes, decided before it starts.
struct RecordingPlan {
    RecordingFinalizationMode finalizationMode = RecordingFinalizationMode::finalOnly;
    std::optional<RealtimePreviewOptions> previewOptions;
    std::optional<FastChunkRecordingOptions> fastChunkOptions;

    friend bool operator==(const RecordingPlan&, const RecordingPlan&) = default;
};

// What managed capture is started with.
struct RecordingCaptureSessionConfiguration {
    std::optional<RealtimePreviewOptions> previewOptions;
    std::optional<FastChunkRecordingOptions> fastChunkOptions;
    SoundInputSource inputSource = SoundInputSource::microphone;
    std::optional<std::string> inputDeviceUID;
    std::optional<std::filesystem::path> fullSessionAudioURL;
    bool shouldForwardStreamingPreviewImmediately = false;

    friend bool operator==(const RecordingCaptureSessionConfiguration&,
                           const RecordingCaptureSessionConfiguration&) = default;
};

// What managed capture returns when it stops.
struct RecordingCaptureStopResult {
    std::vector<RealtimeAudioChunk> previewFlushedChunks;
    std::vector<RealtimeAudioChunk> fastChunkFlushedChunks;
    std::optional<std::filesystem::path> fullSessionAudioURL;
    std::optional<double> fullSessionDurationSeconds;
    std::vector<FastChunkDroppedSpan> fastChunkDroppedSpans;
    std::optional<VadSessionStats> recordingVADStats;
    std::optional<quill::Clock::WallTime> captureStoppedAt;

    friend bool operator==(const RecordingCaptureStopResult&, const RecordingCaptureStopResult&) = default;
};

// Whether the field focused at the start of a recording is remembered as the delivery target.
bool insertsIntoOriginalField(OutputMode outputMode, InsertTargetPreference insertTarget);
bool insertsIntoOriginalField(const Profile& profile);

} // namespace quillmere
