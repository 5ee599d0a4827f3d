#pragma once
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/OneShot.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Services/Audio/RealtimeChunkHop.hpp"
#include "QuillmereApp/Session/SessionCommands.hpp"
#include "QuillmereApp/Session/ManagedFinalization.hpp"
#include "QuillmereApp/Session/SessionCoordinating.hpp"
#include "QuillmereApp/Session/SessionRuntime.hpp"
#include "QuillmereApp/Session/TranscriptionSessionCoordinatorDependencies.hpp"

namespace quillmere {

// Owns every dictation session from the moment it takes the microphone until its result is complete.
// One session records at a time (the capture slot) and one runs a streaming preview (the preview slot);
// finishing a session overlaps the next one's recording.
class TranscriptionSessionCoordinator final : public quill::Actor,
                                              public SessionCoordinating,
                                              public std::enable_shared_from_this<TranscriptionSessionCoordinator> {
public:
    using Emitter = std::function<asio::awaitable<void>(SessionEvent)>;
    using StageCallback = std::function<asio::awaitable<void>(TranscriptionStage)>;
    using LevelReader = std::function<asio::awaitable<double>()>;
    using LevelReporter = std::function<asio::awaitable<void>(double)>;

    // The clock times stages (wall time) and paces the recording meter.
    TranscriptionSessionCoordinator(TranscriptionSessionCoordinatorDependencies dependencies,
                                    RealtimeChunkStreamLimits chunkStreamLimits = {},
                                    std::shared_ptr<quill::Clock> clock = nullptr);

    // Entry points: each runs the command to its end and never fails.
    asio::awaitable<void> handleCommand(SessionCommand command) override;
    asio::awaitable<void> handleCommandWithEventSink(SessionCommand command, SessionEventSink sink) override;
    asio::awaitable<void> handleCommandWithEventHandler(SessionCommand command, StageCallback onStage,
                                                        std::shared_ptr<SessionOutcomeCollector> collector);

    asio::awaitable<void> prewarmRealtimePreview(RealtimePreviewStrategy strategy,
                                                 std::optional<std::string> languageCode) override;

    // Fixed at construction: readable from any thread.
    const RealtimeChunkStreamLimits& chunkStreamLimits() const { return chunkStreamLimits_; }

    // Slots.
    asio::awaitable<void> reserveCapture(quill::UUID sessionID);
    asio::awaitable<void> releaseCaptureIfHeld(quill::UUID sessionID);
    asio::awaitable<void> discardRuntime(quill::UUID sessionID);
    asio::awaitable<void> acquireStreamingPreview(quill::UUID sessionID);
    asio::awaitable<void> releaseStreamingPreview(quill::UUID sessionID);
    asio::awaitable<void> resetRealtimePreviewIfHeld(quill::UUID sessionID);

    // Runtime records.
    asio::awaitable<void> insertRuntime(SessionRuntime runtime);
    asio::awaitable<std::optional<SessionRuntime>> runtime(quill::UUID sessionID);
    asio::awaitable<void> mutateRuntime(quill::UUID sessionID, std::function<void(SessionRuntime&)> change);
    asio::awaitable<std::optional<RecordingSoundSessionState>> resolveRecordingSoundSession(quill::UUID sessionID);
    asio::awaitable<std::optional<quill::UUID>> activeCaptureSessionID();
    asio::awaitable<std::optional<quill::UUID>> activeStreamingPreviewSessionID();
    asio::awaitable<std::size_t> captureWaiterCount();

    // The body of the recording-meter task: reads and reports the level about every 50 ms until cancelled.
    static asio::awaitable<void> pollRecordingLevel(LevelReader read, LevelReporter report, quill::Clock& clock);

    // Chunk queues of a managed session: the pumps hand every chunk over, one processor per queue
    // transcribes them in chunk order.
    asio::awaitable<void> enqueuePreviewChunk(RealtimeAudioChunk chunk, quill::UUID sessionID);
    asio::awaitable<void> enqueueFastChunk(RealtimeAudioChunk chunk, quill::UUID sessionID);
    asio::awaitable<void> waitForPreviewChunkProcessing(quill::UUID sessionID);
    asio::awaitable<void> waitForFastChunkProcessing(quill::UUID sessionID);
    asio::awaitable<void> reportDroppedStreamChunks(std::int64_t count, bool fastChunk, quill::UUID sessionID);

    // Per-chunk transcription, run by the processors outside the actor; every runtime change is one actor step.
    asio::awaitable<void> transcribePreviewChunk(PendingRealtimeChunk chunk, quill::UUID sessionID);
    asio::awaitable<void> transcribeFastChunk(PendingRealtimeChunk chunk, quill::UUID sessionID);
    // Ends the session's preview at stop: flushed preview chunks are transcribed, the final text is sent
    // while the session finalizes, and the streaming-preview slot is freed.
    asio::awaitable<void> finishRealtimePreview(quill::UUID sessionID, std::vector<RealtimeAudioChunk> flushedChunks);
    // The same for a streaming preview, from the copy taken when finalization began; runs in a task of its own.
    asio::awaitable<void> finishStreamingPreview(quill::UUID sessionID, StreamingPreviewRuntime preview);
    // A streaming partial or final text without hallucinations, trimmed.
    static std::string cleanStreamingPreviewText(std::string_view text);

    // The samples to transcribe; none when a stop flush holds no speech energy.
    static std::optional<std::vector<float>> prepareFastChunkSamples(const PendingRealtimeChunk& chunk,
                                                                     const quill::UUID& sessionID);

private:
    struct Waiter {
        quill::UUID sessionID;
        std::shared_ptr<quill::OneShot> wake;
    };
    using WaiterTable = std::map<quill::UUID, Waiter>;

    asio::awaitable<void> dispatch(SessionCommand command, Emitter emit);
    asio::awaitable<void> handleStartRecording(SessionStartRequest request, Emitter emit);
    asio::awaitable<void> handleStopRecording(quill::UUID sessionID, std::optional<RecordingTailTrim> tailTrim,
                                              Emitter emit);
    asio::awaitable<void> handleTranscribeFile(SessionFileRequest request, Emitter emit);

    asio::awaitable<std::filesystem::path> beginStandardCapture(quill::UUID sessionID, SoundSettingsConfig soundSettings,
                                                                LevelReporter onRecordingLevel,
                                                                std::shared_ptr<quill::OneShot> startedGate);
    asio::awaitable<void> beginManagedCapture(SessionStartRequest request, LevelReporter onRecordingLevel,
                                              RealtimePreviewHandler onRealtimePreview);
    using CaptureCallbacks = std::tuple<TranscriptionSessionCoordinatorDependencies::LevelCallback,
                                        TranscriptionSessionCoordinatorDependencies::ChunkCallback,
                                        TranscriptionSessionCoordinatorDependencies::ChunkCallback>;
    CaptureCallbacks makeCaptureStreams(const quill::UUID& sessionID, LevelReporter onRecordingLevel);
    static asio::awaitable<void> pumpChunks(std::weak_ptr<TranscriptionSessionCoordinator> weak,
                                            std::shared_ptr<RealtimeChunkHop> hop, quill::UUID sessionID, bool fast);
    // Runs `body` on the session's fast-chunk runtime when its capture finalizes by
    // fast chunks: a void body answers whether it ran, any other its value or none.
    template <typename F>
    auto withFastChunkRuntime(const quill::UUID& sessionID, F&& body) {
        using R = std::invoke_result_t<F&, FastChunkRuntime&>;
        auto* found = findRuntime(sessionID);
        auto* fast = found ? found->fastChunk() : nullptr;
        if constexpr (std::is_void_v<R>) {
            if (fast) body(*fast);
            return fast != nullptr;
        } else {
            return fast ? std::optional<R>(body(*fast)) : std::optional<R>();
        }
    }
    // Marks the runtime failed and, with a chunk id, that chunk uncertain; false
    // when the session has no fast-chunk runtime.
    bool recordFastChunkFailure(const std::string& reason, const std::optional<quill::UUID>& chunkID,
                                const quill::UUID& sessionID);
    static asio::awaitable<void> runChunkProcessor(std::weak_ptr<TranscriptionSessionCoordinator> weak,
                                                   quill::UUID sessionID, bool fast);
    void enqueuePreviewChunkOnActor(const RealtimeAudioChunk& chunk, const quill::UUID& sessionID);
    void enqueueFastChunkOnActor(const RealtimeAudioChunk& chunk, const quill::UUID& sessionID);
    void reportDroppedStreamChunksOnActor(std::int64_t count, bool fastChunk, const quill::UUID& sessionID);
    asio::awaitable<void> waitForChunkProcessing(quill::UUID sessionID, bool fast);
    void dropPreviewChunk(const quill::UUID& sessionID, const std::string& reason);
    void recordFastChunkSilence(const std::string& reason, const quill::UUID& chunkID, const quill::UUID& sessionID);
    asio::awaitable<void> handleEmptyFastChunkTranscript(const std::vector<float>& samples,
                                                         const PendingRealtimeChunk& chunk,
                                                         const ChunkVadEvidence& evidence,
                                                         const ResolvedTranscriptionTarget& target,
                                                         const quill::UUID& sessionID);
    static asio::awaitable<void> startStreamingPreview(std::weak_ptr<TranscriptionSessionCoordinator> weak,
                                                       quill::UUID sessionID);
    asio::awaitable<void> startStreamingPreviewOnActor(quill::UUID sessionID);
    asio::awaitable<void> forwardStreamingPreviewText(quill::UUID sessionID, std::string text);
    asio::awaitable<void> handleStreamingPreviewStartupFailure(std::exception_ptr error, quill::UUID sessionID);
    // Flushes the streaming preview and sends its final text; `storeBack` keeps a non-empty one as the latest.
    asio::awaitable<void> sendFinalStreamingText(quill::UUID sessionID, StreamingPreviewRuntime preview, bool storeBack);
    asio::awaitable<TranscriptionSessionResult> finishRecording(quill::UUID sessionID, SessionStartRequest request,
                                                                std::optional<RecordingTailTrim> tailTrim,
                                                                StageCallback onStage);
    struct StageRoad {
        quill::UUID sessionID;
        InputType inputType = InputType::recording;
        std::filesystem::path audio;
        ResolvedTranscriptionTarget target = ResolvedTranscriptionTarget::local("");
        std::optional<std::string> languageCode;
        std::vector<CustomVocabularyEntry> customVocabulary;
        PipelineProfile pipelineProfile;
        std::optional<DeliveryPlan> delivery;
    };
    asio::awaitable<TranscriptionSessionResult> runStages(StageRoad road, StageCallback report,
                                                          TranscriptionFailureCategory& category);
    asio::awaitable<std::optional<SessionAudioFile>> persistOrDeleteSessionAudio(std::filesystem::path url,
                                                                                 quill::UUID sessionID, bool keep);

    // Managed finalization: from the stop of a managed capture to the delivered text.
    using ManagedStrategy = std::function<asio::awaitable<ManagedTranscription>()>;
    asio::awaitable<TranscriptionSessionResult> finishManagedRecording(
        SessionStartRequest request, std::optional<RecordingTailTrim> tailTrim,
        std::optional<RecordingSoundSessionState> soundSession, StageCallback onStage, bool fastChunk);
    asio::awaitable<TranscriptionSessionResult> runManagedFinalization(ManagedFinalizationInputs inputs,
                                                                       std::string mode, ManagedStrategy strategy);
    asio::awaitable<ManagedTranscription> finalizeFinalOnlyCapture(ManagedFinalizationInputs inputs);
    asio::awaitable<ManagedTranscription> finalizeFastChunkCapture(ManagedFinalizationInputs inputs);
    asio::awaitable<ManagedTranscription> resolveFastChunkTranscript(RecordingCaptureStopResult stop,
                                                                     ManagedFinalizationInputs inputs);
    asio::awaitable<FastChunkRuntime> drainStopFlushedFastChunks(std::vector<RealtimeAudioChunk> chunks,
                                                                 quill::UUID sessionID);
    asio::awaitable<ManagedTranscription> completeFastChunkTranscript(FastChunkRuntime runtime,
                                                                      RecordingCaptureStopResult stop,
                                                                      bool fullPassFailed,
                                                                      ManagedFinalizationInputs inputs);
    asio::awaitable<RealtimeFinalTranscriptCandidate> transcribeFinalAudio(
        std::filesystem::path file, ManagedFinalizationInputs inputs, std::optional<std::string> languageOverride);
    asio::awaitable<ManagedTranscription> transcribeFullSession(std::filesystem::path file,
                                                                ManagedFinalizationInputs inputs,
                                                                std::optional<std::string> languageOverride);
    // A pass over the whole file with its audio kept or deleted; none, logged after `failureLine`, when anything
    // but a cancellation failed.
    using KeptPass = std::pair<RealtimeFinalTranscriptCandidate, std::optional<SessionAudioFile>>;
    asio::awaitable<std::optional<KeptPass>> optionalFullSessionPass(std::filesystem::path file,
                                                                     ManagedFinalizationInputs inputs,
                                                                     std::optional<std::string> languageOverride,
                                                                     std::string failureLine);
    // None when the transcription failed (not when it was cancelled).
    asio::awaitable<std::optional<ManagedTranscription>> tryFullSessionPass(std::filesystem::path file,
                                                                            ManagedFinalizationInputs inputs);
    // None when verification failed and the merged text stands.
    asio::awaitable<std::optional<ManagedTranscription>> verifyAgainstFullSession(
        RealtimeFinalTranscriptCandidate merged, std::filesystem::path file,
        std::optional<std::string> languageOverride, ManagedFinalizationInputs inputs);
    asio::awaitable<std::string> resolveBackendID(ResolvedTranscriptionTarget target);
    std::optional<RecordingTrace> makeFastChunkRecordingTrace(const quill::UUID& sessionID,
                                                              const RecordingCaptureStopResult& stop);
    // Persists or deletes the session audio; a failed persist is logged and the audio deleted instead.
    asio::awaitable<std::optional<SessionAudioFile>> keepOrDeleteSessionAudio(std::filesystem::path url,
                                                                              quill::UUID sessionID, bool keep);
    // Capture stop: the stop result with the tail trim applied, the capture slot freed and the sound
    // session ended; a capture that failed but closed its session file finishes from that file.
    asio::awaitable<RecordingCaptureStopResult> stopManagedCaptureForFinalization(ManagedFinalizationInputs inputs);
    asio::awaitable<std::optional<RecordingCaptureStopResult>> recoverFailedCaptureStop(std::exception_ptr error,
                                                                                        quill::UUID sessionID);
    asio::awaitable<void> drainCaptureTasks(quill::UUID sessionID);
    void applyTailTrim(RecordingCaptureStopResult& stop, const RecordingTailTrim& trim,
                       quill::Clock::WallTime stoppedAt, const quill::UUID& sessionID);
    asio::awaitable<void> cancel(std::optional<quill::UUID> sessionID);
    asio::awaitable<void> prewarmModel(std::string modelID);

    // Slot bodies, on the actor.
    asio::awaitable<void> reserveCaptureOnActor(quill::UUID sessionID);
    asio::awaitable<void> acquireStreamingPreviewOnActor(quill::UUID sessionID);
    asio::awaitable<void> resetRealtimePreviewIfHeldOnActor(quill::UUID sessionID);
    asio::awaitable<std::optional<RecordingSoundSessionState>> resolveSoundSessionOnActor(quill::UUID sessionID);
    asio::awaitable<void> waitForRelease(WaiterTable& waiters, quill::UUID sessionID);
    static void wakeAll(WaiterTable& waiters);
    void freeCaptureSlot();
    void releaseCaptureIfHeldOnActor(const quill::UUID& sessionID);
    void discardRuntimeOnActor(const quill::UUID& sessionID);
    void releaseStreamingPreviewOnActor(const quill::UUID& sessionID);
    SessionRuntime* findRuntime(const quill::UUID& sessionID);
    // Whether a start may go on: it still holds the slot, its runtime (when it made one) and no cancel came.
    asio::awaitable<bool> startStillWanted(const quill::UUID& sessionID, bool expectsRuntime);
    CategorizedTranscriptionError cancelledStartError() const;

    TranscriptionSessionCoordinatorDependencies dependencies_;
    RealtimeChunkStreamLimits chunkStreamLimits_;
    std::shared_ptr<quill::Clock> clock_;
    // Only the actor touches what follows.
    std::optional<quill::UUID> activeCaptureSessionID_;
    WaiterTable captureAvailabilityWaiters_;
    std::optional<quill::UUID> activeStreamingPreviewSessionID_;
    WaiterTable streamingPreviewAvailabilityWaiters_;
    std::map<quill::UUID, SessionRuntime> sessionRuntimes_;
    // Sessions whose start a cancel reached before it finished, and sessions being cancelled.
    std::set<quill::UUID> cancelledStarts_;
    std::set<quill::UUID> cancellingSessions_;
};

} // namespace quillmere
