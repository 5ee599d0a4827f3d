#include "QuillmereApp/Session/TranscriptionSessionCoordinatorDependencies.hpp"

#include "Platform/Files/TemporaryDirectory.hpp"
#include "QuillmereApp/App/AppError.hpp"

namespace quillmere {

std::filesystem::path defaultSessionAudioURL(const quill::UUID& sessionID) {
    return quill::processTemporaryDirectory() / ("quillmere-session-" + sessionID.uuidString() + ".wav");
}

TranscriptionSessionCoordinatorDependencies::TranscriptionSessionCoordinatorDependencies(
    Transcribe transcribeFunction, TranscribeSamples transcribeSamplesFunction)
    : startRecording([]() -> asio::awaitable<std::filesystem::path> {
          throw AppError::recordingFailed("Missing startRecording dependency");
          co_return std::filesystem::path();
      }),
      stopRecording([]() -> asio::awaitable<void> { co_return; }),
      currentRecordingLevel([]() -> asio::awaitable<double> { co_return 0.0; }),
      startManagedCapture([](RecordingCaptureSessionConfiguration, LevelCallback, ChunkCallback,
                             ChunkCallback) -> asio::awaitable<void> { co_return; }),
      stopManagedCapture([]() -> asio::awaitable<RecordingCaptureStopResult> { co_return RecordingCaptureStopResult{}; }),
      startRealtimePreviewSession([](RealtimePreviewStrategy, std::optional<std::string>,
                                     PreviewTextCallback) -> asio::awaitable<void> { co_return; }),
      finishRealtimePreviewSession([]() -> asio::awaitable<std::string> { co_return std::string(); }),
      resetRealtimePreviewSession([]() -> asio::awaitable<void> { co_return; }),
      setStreamingPreviewForwardingEnabled([](bool) -> asio::awaitable<void> { co_return; }),
      setRealtimePreviewIdleReleaseInterval([](int) -> asio::awaitable<void> { co_return; }),
      prewarmRealtimePreview(
          [](RealtimePreviewStrategy, std::optional<std::string>) -> asio::awaitable<void> { co_return; }),
      beginRecordingSoundSession([](SoundSettingsConfig) -> asio::awaitable<std::optional<RecordingSoundSessionState>> {
          co_return std::nullopt;
      }),
      endRecordingSoundSession([](std::optional<RecordingSoundSessionState>) -> asio::awaitable<void> { co_return; }),
      transcribe(std::move(transcribeFunction)),
      transcribeSamples(std::move(transcribeSamplesFunction)),
      backendID([](std::string) -> asio::awaitable<std::string> { co_return std::string("unknown"); }),
      runPipeline([](std::string text, PipelineProfile, PipelineContext) -> asio::awaitable<ProcessedTextResult> {
          ProcessedTextResult result;
          result.text = std::move(text);
          co_return result;
      }),
      deliver([](quill::UUID, std::string, OutputMode, InsertTargetPreference, std::optional<std::string>,
                 bool) -> asio::awaitable<std::string> { co_return std::string(); }),
      trackArtifact([](std::filesystem::path, quill::UUID) -> asio::awaitable<void> { co_return; }),
      cleanupArtifacts([](quill::UUID) -> asio::awaitable<void> { co_return; }),
      sessionAudioURL([](quill::UUID sessionID) -> asio::awaitable<std::filesystem::path> {
          co_return defaultSessionAudioURL(sessionID);
      }),
      persistSessionAudio([](std::filesystem::path, quill::UUID) -> asio::awaitable<std::optional<SessionAudioFile>> {
          co_return std::nullopt;
      }),
      deleteSessionAudio([](quill::UUID) -> asio::awaitable<void> { co_return; }),
      prewarmModel([](std::string) -> asio::awaitable<void> { co_return; }) {}

} // namespace quillmere
