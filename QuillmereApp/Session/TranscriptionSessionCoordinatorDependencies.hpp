#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Config/ConfigValueTypes.hpp"
#include "QuillmereApp/Pipeline/PipelineProfile.hpp"
#include "QuillmereApp/Pipeline/PipelineStep.hpp"
#include "QuillmereApp/Services/Audio/RealtimeChunk.hpp"
#include "QuillmereApp/Services/Audio/RecordingPlan.hpp"
#include "QuillmereApp/Storage/SessionAudioFile.hpp"
#include "QuillmereApp/Transcription/TranscriptionRequest.hpp"

namespace quillmere {

// Everything the session coordinator reaches outside itself. Each field may be replaced by another
// function of the same type; all but the two transcription functions have a harmless default, so a
// test names only what it scripts.
struct TranscriptionSessionCoordinatorDependencies {
    using LevelCallback = std::function<void(double)>;
    using ChunkCallback = std::function<void(RealtimeAudioChunk)>;
    using PreviewTextCallback = std::function<asio::awaitable<void>(std::string)>;

    using StartRecording = std::function<asio::awaitable<std::filesystem::path>()>;
    using StopRecording = std::function<asio::awaitable<void>()>;
    using CurrentRecordingLevel = std::function<asio::awaitable<double>()>;
    using StartManagedCapture = std::function<asio::awaitable<void>(RecordingCaptureSessionConfiguration, LevelCallback,
                                                                    ChunkCallback, ChunkCallback)>;
    using StopManagedCapture = std::function<asio::awaitable<RecordingCaptureStopResult>()>;
    using StartRealtimePreviewSession =
        std::function<asio::awaitable<void>(RealtimePreviewStrategy, std::optional<std::string>, PreviewTextCallback)>;
    using FinishRealtimePreviewSession = std::function<asio::awaitable<std::string>()>;
    using ResetRealtimePreviewSession = std::function<asio::awaitable<void>()>;
    using SetStreamingPreviewForwardingEnabled = std::function<asio::awaitable<void>(bool)>;
    using SetRealtimePreviewIdleReleaseInterval = std::function<asio::awaitable<void>(int)>;
    using PrewarmRealtimePreview =
        std::function<asio::awaitable<void>(RealtimePreviewStrategy, std::optional<std::string>)>;
    using BeginRecordingSoundSession =
        std::function<asio::awaitable<std::optional<RecordingSoundSessionState>>(SoundSettingsConfig)>;
    using EndRecordingSoundSession = std::function<asio::awaitable<void>(std::optional<RecordingSoundSessionState>)>;
    using Transcribe = std::function<asio::awaitable<TranscriptionResult>(FileTranscriptionRequest)>;
    using TranscribeSamples = std::function<asio::awaitable<TranscriptionResult>(SampleTranscriptionRequest)>;
    using BackendID = std::function<asio::awaitable<std::string>(std::string)>;
    using RunPipeline =
        std::function<asio::awaitable<ProcessedTextResult>(std::string, PipelineProfile, PipelineContext)>;
    using Deliver = std::function<asio::awaitable<std::string>(quill::UUID, std::string, OutputMode,
                                                               InsertTargetPreference, std::optional<std::string>, bool)>;
    using TrackArtifact = std::function<asio::awaitable<void>(std::filesystem::path, quill::UUID)>;
    using SessionFunction = std::function<asio::awaitable<void>(quill::UUID)>;
    using SessionAudioURL = std::function<asio::awaitable<std::filesystem::path>(quill::UUID)>;
    using PersistSessionAudio =
        std::function<asio::awaitable<std::optional<SessionAudioFile>>(std::filesystem::path, quill::UUID)>;
    using PrewarmModel = std::function<asio::awaitable<void>(std::string)>;

    // The two transcription functions have no default.
    TranscriptionSessionCoordinatorDependencies(Transcribe transcribe, TranscribeSamples transcribeSamples);

    StartRecording startRecording;
    StopRecording stopRecording;
    CurrentRecordingLevel currentRecordingLevel;
    StartManagedCapture startManagedCapture;
    StopManagedCapture stopManagedCapture;
    StartRealtimePreviewSession startRealtimePreviewSession;
    FinishRealtimePreviewSession finishRealtimePreviewSession;
    ResetRealtimePreviewSession resetRealtimePreviewSession;
    SetStreamingPreviewForwardingEnabled setStreamingPreviewForwardingEnabled;
    SetRealtimePreviewIdleReleaseInterval setRealtimePreviewIdleReleaseInterval;
    PrewarmRealtimePreview prewarmRealtimePreview;
    BeginRecordingSoundSession beginRecordingSoundSession;
    EndRecordingSoundSession endRecordingSoundSession;
    Transcribe transcribe;
    TranscribeSamples transcribeSamples;
    BackendID backendID;
    RunPipeline runPipeline;
    Deliver deliver;
    TrackArtifact trackArtifact;
    SessionFunction cleanupArtifacts;
    SessionAudioURL sessionAudioURL;
    PersistSessionAudio persistSessionAudio;
    SessionFunction deleteSessionAudio;
    PrewarmModel prewarmModel;
};

// The default full-session file: "quillmere-session-<UUID>.wav" in the process's temporary folder.
std::filesystem::path defaultSessionAudioURL(const quill::UUID& sessionID);

} // namespace quillmere
