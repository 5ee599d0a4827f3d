#include "QuillmereApp/Session/TranscriptionSessionCoordinator.hpp"

#include <charconv>
#include <chrono>
#include <system_error>

#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Services/Audio/AudioFileUtilities.hpp"
#include "QuillmereApp/Services/Audio/SpeechDetectionPreset.hpp"
#include "QuillmereApp/Session/CoordinatorSupport.hpp"
#include "QuillmereApp/Transcription/ChunkTranscriptMerge.hpp"

namespace quillmere {

namespace {

using coordinator::describe;
using coordinator::fixedDecimals;
using coordinator::makeResult;
using coordinator::StageTimer;

constexpr double kMinimumPreparedSeconds = 0.12;
constexpr auto kRecordingMeterInterval = std::chrono::milliseconds(50);
constexpr const char* kSessionNoLongerActive = "The recording session is no longer active";
constexpr const char* kTooShort = "The prepared audio is too short to transcribe. Try speaking a bit longer.";
constexpr const char* kReviewStatus = "Ready to review";

asio::awaitable<void> emitNothing(SessionEvent) { co_return; }

asio::awaitable<void> emitToCollector(std::shared_ptr<SessionOutcomeCollector> collector,
                                      TranscriptionSessionCoordinator::StageCallback onStage, SessionEvent event) {
    co_await collector->handle(std::move(event), std::move(onStage));
}

asio::awaitable<void> emitLevel(TranscriptionSessionCoordinator::Emitter emit, quill::UUID sessionID, double level) {
    SessionEvent event{SessionEvent::RecordingLevelChanged{sessionID, level}};
    co_await emit(std::move(event));
}

asio::awaitable<void> emitPreview(TranscriptionSessionCoordinator::Emitter emit, quill::UUID sessionID,
                                  RealtimePreviewUpdate update) {
    SessionEvent event{SessionEvent::RealtimePreviewChanged{sessionID, std::move(update)}};
    co_await emit(std::move(event));
}

bool isStreamingStrategy(RealtimePreviewStrategy strategy) {
    return strategy != RealtimePreviewStrategy::chunkedModelPreview;
}

// The first preset matching the options, else "custom".
std::string speechPresetName(const FastChunkRecordingOptions& options) {
    for (auto preset : {SpeechDetectionPreset::balanced, SpeechDetectionPreset::quickReplies,
                        SpeechDetectionPreset::longPauses, SpeechDetectionPreset::noisyRoom,
                        SpeechDetectionPreset::softVoice})
        if (matches(preset, options)) return std::string(enumName(preset));
    return "custom";
}

asio::awaitable<void> emitStage(TranscriptionSessionCoordinator::Emitter emit, quill::UUID sessionID,
                                TranscriptionStage stage) {
    SessionEvent event{SessionEvent::StageChanged{sessionID, stage}};
    co_await emit(std::move(event));
}

asio::awaitable<void> emitFailed(const TranscriptionSessionCoordinator::Emitter& emit, quill::UUID sessionID,
                                 SessionFailureOrigin origin, std::exception_ptr error) {
    SessionEvent event{SessionEvent::Failed{sessionID, origin, std::move(error)}};
    co_await emit(std::move(event));
}

// Reads the prepared file's length; too short a file fails the stage.
double preparedSeconds(const std::filesystem::path& file) {
    const double seconds = audioFileDurationSeconds(file, "Prepared audio");
    if (seconds < kMinimumPreparedSeconds) throw AppError::transcriptionFailed(kTooShort);
    return seconds;
}

} // namespace

TranscriptionSessionCoordinator::TranscriptionSessionCoordinator(
    TranscriptionSessionCoordinatorDependencies dependencies, RealtimeChunkStreamLimits chunkStreamLimits,
    std::shared_ptr<quill::Clock> clock)
    : dependencies_(std::move(dependencies)),
      chunkStreamLimits_(chunkStreamLimits),
      clock_(clock ? std::move(clock) : std::make_shared<quill::RealClock>()) {}

// MARK: entry points

asio::awaitable<void> TranscriptionSessionCoordinator::handleCommand(SessionCommand command) {
    auto body = [this, command]() -> asio::awaitable<void> { co_await dispatch(command, &emitNothing); };
    co_await isolated(body);
}

asio::awaitable<void> TranscriptionSessionCoordinator::handleCommandWithEventSink(SessionCommand command,
                                                                                  SessionEventSink sink) {
    Emitter emit = std::move(sink);
    auto body = [this, command, emit]() -> asio::awaitable<void> { co_await dispatch(command, emit); };
    co_await isolated(body);
}

asio::awaitable<void> TranscriptionSessionCoordinator::handleCommandWithEventHandler(
    SessionCommand command, StageCallback onStage, std::shared_ptr<SessionOutcomeCollector> collector) {
    Emitter emit = [collector, onStage](SessionEvent event) {
        return emitToCollector(collector, onStage, std::move(event));
    };
    auto body = [this, command, emit]() -> asio::awaitable<void> { co_await dispatch(command, emit); };
    co_await isolated(body);
}

asio::awaitable<void> TranscriptionSessionCoordinator::dispatch(SessionCommand command, Emitter emit) {
    if (auto* start = std::get_if<SessionCommand::StartRecording>(&command.value)) {
        co_await handleStartRecording(start->request, emit);
    } else if (auto* stop = std::get_if<SessionCommand::StopRecording>(&command.value)) {
        co_await handleStopRecording(stop->sessionID, stop->tailTrim, emit);
    } else if (auto* file = std::get_if<SessionCommand::TranscribeFile>(&command.value)) {
        co_await handleTranscribeFile(file->request, emit);
    } else if (auto* cancelCommand = std::get_if<SessionCommand::Cancel>(&command.value)) {
        co_await cancel(cancelCommand->sessionID);
    } else if (auto* prewarm = std::get_if<SessionCommand::Prewarm>(&command.value)) {
        co_await prewarmModel(prewarm->modelID);
    }
}

// MARK: start

asio::awaitable<void> TranscriptionSessionCoordinator::handleStartRecording(SessionStartRequest request,
                                                                            Emitter emit) {
    const auto sessionID = request.sessionID;
    LevelReporter onRecordingLevel = [emit, sessionID](double level) { return emitLevel(emit, sessionID, level); };
    sessionDebugLog([&] {
        return "start session=" + sessionID.uuidString() + " model=" + request.target.modelKey() +
               " language=" + request.languageCode.value_or("auto") +
               " requestedPreview=" + (request.recordingPlan.previewOptions ? "true" : "false") +
               " requestedFastChunks=" + (request.recordingPlan.fastChunkOptions ? "true" : "false");
    });
    std::exception_ptr error;
    std::optional<std::filesystem::path> recordingURL;
    // Levels follow `started`, never precede it.
    auto startedGate = quill::OneShot::make();
    try {
        co_await reserveCaptureOnActor(sessionID);
        const bool standard = !request.recordingPlan.previewOptions && !request.recordingPlan.fastChunkOptions &&
                              !request.soundSettings.preferredInputDeviceUID &&
                              request.soundSettings.inputSource == SoundInputSource::microphone;
        if (standard) {
            recordingURL =
                co_await beginStandardCapture(sessionID, request.soundSettings, onRecordingLevel, startedGate);
        } else {
            RealtimePreviewHandler onRealtimePreview = [emit, sessionID](RealtimePreviewUpdate update) {
                return emitPreview(emit, sessionID, std::move(update));
            };
            co_await beginManagedCapture(request, onRecordingLevel, onRealtimePreview);
        }
        if (auto* runtime = findRuntime(sessionID)) runtime->workflowStartRequest = request;
    } catch (...) {
        error = std::current_exception();
    }
    cancelledStarts_.erase(sessionID);
    if (error) {
        co_await emitFailed(emit, sessionID, SessionFailureOrigin::start, error);
        co_return;
    }
    SessionEvent started{SessionEvent::Started{sessionID, recordingURL}};
    co_await emit(std::move(started));
    startedGate->wake();
}

CategorizedTranscriptionError TranscriptionSessionCoordinator::cancelledStartError() const {
    return CategorizedTranscriptionError(
        TranscriptionFailureCategory::recording,
        AppError::recordingFailed("Recording was cancelled before capture started").errorDescription());
}

asio::awaitable<bool> TranscriptionSessionCoordinator::startStillWanted(const quill::UUID& sessionID,
                                                                        bool expectsRuntime) {
    const bool taskCancelled = co_await quill::isCancelled();
    co_return !taskCancelled && activeCaptureSessionID_ == sessionID && !cancelledStarts_.contains(sessionID) &&
        (!expectsRuntime || sessionRuntimes_.contains(sessionID));
}

asio::awaitable<std::filesystem::path> TranscriptionSessionCoordinator::beginStandardCapture(
    quill::UUID sessionID, SoundSettingsConfig soundSettings, LevelReporter onRecordingLevel,
    std::shared_ptr<quill::OneShot> startedGate) {
    std::filesystem::path url;
    bool captureStarted = false;
    std::exception_ptr error;
    try {
        url = co_await dependencies_.startRecording();
        captureStarted = true;
        bool wanted = co_await startStillWanted(sessionID, false);
        if (!wanted) throw cancelledStartError();
        SessionRuntime runtime{.sessionID = sessionID, .capture = CaptureRuntime{CaptureRuntime::Standard{url}}};
        sessionRuntimes_.insert_or_assign(sessionID, std::move(runtime));
        co_await dependencies_.trackArtifact(url, sessionID);
        wanted = co_await startStillWanted(sessionID, true);
        if (!wanted) throw cancelledStartError();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        sessionDebugLog(
            [&] { return "standard start failed session=" + sessionID.uuidString() + " error=" + describe(error); });
        if (captureStarted) {
            try {
                co_await dependencies_.stopRecording();
            } catch (...) {
            }
            co_await dependencies_.cleanupArtifacts(sessionID);
            std::error_code ignored;
            std::filesystem::remove(url, ignored);
        }
        discardRuntimeOnActor(sessionID);
        throw categorizedTranscriptionError(error, TranscriptionFailureCategory::recording);
    }
    auto& runtime = sessionRuntimes_.at(sessionID);
    auto begin = dependencies_.beginRecordingSoundSession;
    auto soundSession = [begin, soundSettings]() { return begin(soundSettings); };
    runtime.recordingSoundSessionTask = quill::spawn(soundSession);
    runtime.cancelAllTasks();
    auto read = dependencies_.currentRecordingLevel;
    auto clock = clock_;
    auto meter = [read, onRecordingLevel, clock, startedGate]() -> asio::awaitable<void> {
        co_await startedGate->wait();
        co_await pollRecordingLevel(read, onRecordingLevel, *clock);
    };
    runtime.tasks.recordingMeter = quill::spawn(meter);
    sessionDebugLog([&] {
        return "standard recording started session=" + sessionID.uuidString() + " path=" + url.string();
    });
    co_return url;
}

asio::awaitable<void> TranscriptionSessionCoordinator::beginManagedCapture(SessionStartRequest request,
                                                                           LevelReporter onRecordingLevel,
                                                                           RealtimePreviewHandler onRealtimePreview) {
    const auto sessionID = request.sessionID;
    const auto& plan = request.recordingPlan;
    std::optional<std::filesystem::path> fullSessionURL;
    bool captureStarted = false;
    std::exception_ptr error;
    try {
        fullSessionURL = co_await dependencies_.sessionAudioURL(sessionID);
        bool wanted = co_await startStillWanted(sessionID, false);
        if (!wanted) throw cancelledStartError();

        CaptureRuntime::Managed managed;
        if (const auto& fast = plan.fastChunkOptions) {
            FastChunkRuntime runtime;
            runtime.target = fast->target;
            runtime.languageCode = fast->languageCode ? fast->languageCode : request.languageCode;
            runtime.customVocabulary = request.customVocabulary;
            runtime.speechSettings = RecordingTrace::SpeechSettings{speechPresetName(*fast), fast->speechConfidenceThreshold,
                                                                    fast->requiredSilenceMilliseconds,
                                                                    fast->silenceThreshold};
            runtime.startedAt = clock_->wallNow();
            managed.finalization.value = std::move(runtime);
        }
        if (const auto& preview = plan.previewOptions) {
            if (isStreamingStrategy(preview->previewStrategy)) {
                StreamingPreviewRuntime streaming;
                streaming.modelID = request.target.modelKey();
                streaming.languageCode = request.languageCode;
                streaming.previewStrategy = preview->previewStrategy;
                streaming.customVocabulary = request.customVocabulary;
                streaming.onRealtimePreview = onRealtimePreview;
                managed.preview = PreviewRuntime(std::move(streaming));
            } else {
                ChunkedPreviewRuntime chunked;
                chunked.modelID = preview->modelID;
                chunked.languageCode = preview->languageCode;
                chunked.customVocabulary = request.customVocabulary;
                chunked.onRealtimePreview = onRealtimePreview;
                managed.preview = PreviewRuntime(std::move(chunked));
            }
        }
        SessionRuntime runtime{.sessionID = sessionID, .capture = CaptureRuntime{std::move(managed)}};
        sessionRuntimes_.insert_or_assign(sessionID, std::move(runtime));

        if (plan.previewOptions) {
            auto initial = RealtimePreviewUpdate::make("", "", {}, RealtimePreviewPhase::listening,
                                                       plan.previewOptions->previewStrategy);
            co_await onRealtimePreview(std::move(initial));
            wanted = co_await startStillWanted(sessionID, true);
            if (!wanted) throw cancelledStartError();
        }
        auto callbacks = makeCaptureStreams(sessionID, onRecordingLevel);
        RecordingCaptureSessionConfiguration configuration;
        configuration.previewOptions = plan.previewOptions;
        configuration.fastChunkOptions = plan.fastChunkOptions;
        configuration.inputSource = request.soundSettings.inputSource;
        configuration.inputDeviceUID = request.soundSettings.preferredInputDeviceUID;
        configuration.fullSessionAudioURL = fullSessionURL;
        configuration.shouldForwardStreamingPreviewImmediately =
            !(plan.previewOptions && isStreamingStrategy(plan.previewOptions->previewStrategy));
        co_await dependencies_.startManagedCapture(configuration, std::get<0>(callbacks), std::get<1>(callbacks),
                                                   std::get<2>(callbacks));
        captureStarted = true;
        wanted = co_await startStillWanted(sessionID, true);
        if (!wanted) throw cancelledStartError();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        sessionDebugLog([&] {
            return "managed capture start failed session=" + sessionID.uuidString() + " error=" + describe(error);
        });
        if (auto* runtime = findRuntime(sessionID)) runtime->cancelAllTasks();
        if (captureStarted) {
            // A cancelled start stops the capture it started itself: nothing else would.
            try {
                co_await dependencies_.stopManagedCapture();
            } catch (...) {
            }
            co_await dependencies_.deleteSessionAudio(sessionID);
            std::error_code ignored;
            if (fullSessionURL) std::filesystem::remove(*fullSessionURL, ignored);
        }
        co_await resetRealtimePreviewIfHeldOnActor(sessionID);
        discardRuntimeOnActor(sessionID);
        throw categorizedTranscriptionError(error, TranscriptionFailureCategory::recording);
    }
    auto& runtime = sessionRuntimes_.at(sessionID);
    auto begin = dependencies_.beginRecordingSoundSession;
    auto soundSettings = request.soundSettings;
    auto soundSession = [begin, soundSettings]() { return begin(soundSettings); };
    runtime.recordingSoundSessionTask = quill::spawn(soundSession);
    sessionDebugLog([&] {
        return "managed capture started session=" + sessionID.uuidString() +
               " finalization=" + (plan.fastChunkOptions ? "fastChunk" : "finalOnly") + " preview=" +
               (plan.previewOptions ? std::string(enumName(plan.previewOptions->previewStrategy)) : "none");
    });
    if (plan.previewOptions && isStreamingStrategy(plan.previewOptions->previewStrategy)) {
        std::weak_ptr<TranscriptionSessionCoordinator> weak = weak_from_this();
        auto startup = [weak, sessionID]() { return startStreamingPreview(weak, sessionID); };
        runtime.setStreamingPreviewStartupTask(quill::spawn(startup));
    }
}

TranscriptionSessionCoordinator::CaptureCallbacks TranscriptionSessionCoordinator::makeCaptureStreams(
    const quill::UUID& sessionID, LevelReporter onRecordingLevel) {
    quill::Channel<double> levels(quill::BufferingPolicy::bufferingNewest(1));
    auto previewHop = std::make_shared<RealtimeChunkHop>(
        RealtimeChunkHop::DropOldest{chunkStreamLimits_.maximumBufferedPreviewChunks});
    auto fastHop = std::make_shared<RealtimeChunkHop>(
        RealtimeChunkHop::RejectNewest{chunkStreamLimits_.maximumBufferedFastChunkSeconds});
    std::weak_ptr<TranscriptionSessionCoordinator> weak = weak_from_this();
    auto levelPump = [levels, onRecordingLevel]() -> asio::awaitable<void> {
        while (true) {
            auto level = co_await levels.next();
            if (!level) co_return;
            co_await onRecordingLevel(*level);
        }
    };
    const auto id = sessionID;
    auto previewPump = [weak, previewHop, id]() { return pumpChunks(weak, previewHop, id, false); };
    auto fastPump = [weak, fastHop, id]() { return pumpChunks(weak, fastHop, id, true); };
    if (auto* runtime = findRuntime(sessionID)) {
        runtime->tasks.level = quill::spawn(levelPump);
        runtime->tasks.previewChunks = quill::spawn(previewPump);
        runtime->tasks.fastChunks = quill::spawn(fastPump);
        runtime->tasks.eventTeardown = [levels, previewHop, fastHop] {
            levels.finish();
            previewHop->finish();
            fastHop->finish();
        };
    }
    return {[levels](double level) { levels.send(level); },
            [previewHop](RealtimeAudioChunk chunk) { previewHop->push(std::move(chunk)); },
            [fastHop](RealtimeAudioChunk chunk) { fastHop->push(std::move(chunk)); }};
}

// Hands each chunk to its queue, first accounting for what the bounded hop dropped before it.
asio::awaitable<void> TranscriptionSessionCoordinator::pumpChunks(std::weak_ptr<TranscriptionSessionCoordinator> weak,
                                                                  std::shared_ptr<RealtimeChunkHop> hop,
                                                                  quill::UUID sessionID, bool fast) {
    while (true) {
        auto chunk = co_await hop->next();
        if (!chunk) break;
        auto self = weak.lock();
        if (!self) co_return;
        const auto dropped = hop->takePendingDroppedCount();
        auto admit = [self, chunk = *chunk, sessionID, fast, dropped]() {
            self->reportDroppedStreamChunksOnActor(dropped, fast, sessionID);
            if (fast) {
                self->enqueueFastChunkOnActor(chunk, sessionID);
            } else {
                self->enqueuePreviewChunkOnActor(chunk, sessionID);
            }
        };
        co_await self->isolated(admit);
        // Only now: the hop's bound covers the chunk being queued as well.
        if (fast) hop->releaseBufferedSeconds(*chunk);
    }
    const auto dropped = hop->takePendingDroppedCount();
    if (dropped <= 0) co_return;
    if (auto self = weak.lock()) co_await self->reportDroppedStreamChunks(dropped, fast, sessionID);
}

asio::awaitable<void> TranscriptionSessionCoordinator::startStreamingPreview(
    std::weak_ptr<TranscriptionSessionCoordinator> weak, quill::UUID sessionID) {
    auto self = weak.lock();
    if (!self) co_return;
    auto body = [self, sessionID]() { return self->startStreamingPreviewOnActor(sessionID); };
    co_await self->isolated(body);
}

asio::awaitable<void> TranscriptionSessionCoordinator::startStreamingPreviewOnActor(quill::UUID sessionID) {
    auto* runtime = findRuntime(sessionID);
    if (!runtime || !runtime->streamingPreview()) co_return;
    const auto strategy = runtime->streamingPreview()->previewStrategy;
    const auto languageCode = runtime->streamingPreview()->languageCode;
    std::weak_ptr<TranscriptionSessionCoordinator> weak = weak_from_this();
    TranscriptionSessionCoordinatorDependencies::PreviewTextCallback onText =
        [weak, sessionID](std::string text) -> asio::awaitable<void> {
        auto self = weak.lock();
        if (!self) co_return;
        auto forward = [self, sessionID, text]() { return self->forwardStreamingPreviewText(sessionID, text); };
        co_await self->isolated(forward);
    };
    try {
        co_await acquireStreamingPreviewOnActor(sessionID);
    } catch (...) {
        co_return; // cancelled while waiting for the slot
    }
    std::exception_ptr error;
    try {
        co_await dependencies_.startRealtimePreviewSession(strategy, languageCode, onText);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        co_await handleStreamingPreviewStartupFailure(error, sessionID);
        co_return;
    }
    const bool cancelled = co_await quill::isCancelled();
    auto* live = findRuntime(sessionID);
    if (!cancelled && activeCaptureSessionID_ == sessionID && live && live->streamingPreview()) {
        co_await dependencies_.setStreamingPreviewForwardingEnabled(true);
        sessionDebugLog([&] { return "streaming preview ready session=" + sessionID.uuidString(); });
        co_return;
    }
    // Cancelled, or the session stopped recording before its preview was ready.
    co_await resetRealtimePreviewIfHeldOnActor(sessionID);
}

// Recording goes on without the streaming preview: an empty chunked preview takes its place.
asio::awaitable<void> TranscriptionSessionCoordinator::handleStreamingPreviewStartupFailure(std::exception_ptr error,
                                                                                            quill::UUID sessionID) {
    co_await dependencies_.setStreamingPreviewForwardingEnabled(false);
    co_await resetRealtimePreviewIfHeldOnActor(sessionID);
    auto* runtime = findRuntime(sessionID);
    auto* streaming = runtime ? runtime->streamingPreview() : nullptr;
    if (activeCaptureSessionID_ != sessionID || !streaming) co_return;
    auto onRealtimePreview = streaming->onRealtimePreview;
    runtime->fallBackToChunkedPreview(streaming->modelID, streaming->languageCode, streaming->customVocabulary,
                                      onRealtimePreview);
    if (onRealtimePreview) {
        co_await onRealtimePreview(RealtimePreviewUpdate::make("", "", {}, RealtimePreviewPhase::legacyFallback,
                                                               RealtimePreviewStrategy::chunkedModelPreview));
    }
    sessionDebugLog([&] {
        return "streaming preview startup failed; continuing full-session capture session=" + sessionID.uuidString() +
               " error=" + describe(error);
    });
}

asio::awaitable<void> TranscriptionSessionCoordinator::forwardStreamingPreviewText(quill::UUID sessionID,
                                                                                   std::string text) {
    auto* runtime = findRuntime(sessionID);
    if (!runtime) co_return;
    const auto cleaned = cleanStreamingPreviewText(text);
    auto stored = runtime->storeStreamingPreviewText(cleaned);
    if (!stored || !stored->first) co_return;
    const auto [committed, unstable] = splitStreamingPreviewText(cleaned);
    auto update = RealtimePreviewUpdate::make(
        committed, unstable, {}, cleaned.empty() ? RealtimePreviewPhase::listening : RealtimePreviewPhase::previewing,
        stored->second);
    co_await stored->first(std::move(update));
}

asio::awaitable<void> TranscriptionSessionCoordinator::pollRecordingLevel(LevelReader read, LevelReporter report,
                                                                          quill::Clock& clock) {
    while (true) {
        const bool cancelled = co_await quill::isCancelled();
        if (cancelled) co_return;
        const double level = co_await read();
        co_await report(level);
        bool sleepFailed = false;
        try {
            co_await clock.sleepFor(kRecordingMeterInterval);
        } catch (...) {
            sleepFailed = true;
        }
        if (sleepFailed) co_return;
    }
}

// MARK: stop

asio::awaitable<void> TranscriptionSessionCoordinator::handleStopRecording(quill::UUID sessionID,
                                                                           std::optional<RecordingTailTrim> tailTrim,
                                                                           Emitter emit) {
    auto* runtime = findRuntime(sessionID);
    if (!runtime || !runtime->workflowStartRequest) {
        auto error = std::make_exception_ptr(AppError::recordingFailed(kSessionNoLongerActive));
        co_await emitFailed(emit, sessionID, SessionFailureOrigin::finish, error);
        co_return;
    }
    auto request = *runtime->workflowStartRequest;
    StageCallback onStage = [emit, sessionID](TranscriptionStage stage) { return emitStage(emit, sessionID, stage); };
    std::exception_ptr error;
    std::optional<TranscriptionSessionResult> result;
    try {
        result = co_await finishRecording(sessionID, request, tailTrim, onStage);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        co_await emitFailed(emit, sessionID, SessionFailureOrigin::finish, error);
        co_return;
    }
    SessionEvent completed{SessionEvent::Completed{std::move(*result)}};
    co_await emit(std::move(completed));
}

asio::awaitable<TranscriptionSessionResult> TranscriptionSessionCoordinator::finishRecording(
    quill::UUID sessionID, SessionStartRequest request, std::optional<RecordingTailTrim> tailTrim,
    StageCallback onStage) {
    auto* runtime = findRuntime(sessionID);
    // One finish per session: a session already finishing or being cancelled is not finished again.
    if (!runtime || activeCaptureSessionID_ != sessionID || runtime->phase == RuntimePhase::finalizing ||
        cancellingSessions_.contains(sessionID))
        throw AppError::recordingFailed(kSessionNoLongerActive);
    const auto capture = runtime->capture;
    runtime->phase = RuntimePhase::finalizing;
    const auto soundSession = co_await resolveSoundSessionOnActor(sessionID);
    sessionDebugLog([&] {
        return "stop requested session=" + sessionID.uuidString() + " mode=" + capture.modeDescription();
    });
    const auto* standard = std::get_if<CaptureRuntime::Standard>(&capture.value);
    if (!standard) {
        const auto& managed = std::get<CaptureRuntime::Managed>(capture.value);
        const bool fastChunk = std::holds_alternative<FastChunkRuntime>(managed.finalization.value);
        co_return co_await finishManagedRecording(request, tailTrim, soundSession, onStage, fastChunk);
    }
    const auto url = standard->url;

    if (auto* live = findRuntime(sessionID)) live->cancelAllTasks();
    std::exception_ptr stopError;
    try {
        co_await dependencies_.stopRecording();
    } catch (...) {
        stopError = std::current_exception();
    }
    if (stopError) {
        co_await dependencies_.endRecordingSoundSession(soundSession);
        // The recording of the user's voice must not stay behind in the temporary folder.
        co_await dependencies_.cleanupArtifacts(sessionID);
        discardRuntimeOnActor(sessionID);
        throw categorizedTranscriptionError(stopError, TranscriptionFailureCategory::recording);
    }
    if (tailTrim) {
        RecordingCaptureStopResult stopped;
        stopped.fullSessionAudioURL = url;
        applyTailTrim(stopped, *tailTrim, clock_->wallNow(), sessionID);
    }
    releaseCaptureIfHeldOnActor(sessionID);
    co_await dependencies_.endRecordingSoundSession(soundSession);

    StageRoad road{sessionID,          InputType::recording,       url,
                   request.target,     request.languageCode,       request.customVocabulary,
                   request.pipelineProfile, request.deliveryPlan};
    StageCallback report = [this, sessionID, onStage](TranscriptionStage stage) -> asio::awaitable<void> {
        if (auto* live = findRuntime(sessionID)) live->phase = RuntimePhase::finalizing;
        co_await onStage(stage);
    };
    auto category = TranscriptionFailureCategory::preparingAudio;
    std::exception_ptr stageError;
    std::optional<TranscriptionSessionResult> result;
    try {
        result = co_await runStages(road, report, category);
    } catch (...) {
        stageError = std::current_exception();
    }
    if (stageError) {
        co_await dependencies_.cleanupArtifacts(sessionID);
        auto categorized = categorizedTranscriptionError(stageError, category);
        co_await dependencies_.deleteSessionAudio(sessionID);
        discardRuntimeOnActor(sessionID);
        throw categorized;
    }
    // The audio is kept before the temporary files go: the recording is one of them.
    result->audioFile = co_await keepOrDeleteSessionAudio(url, sessionID, request.storeAudioHistoryEnabled);
    co_await dependencies_.cleanupArtifacts(sessionID);
    discardRuntimeOnActor(sessionID);
    co_return std::move(*result);
}

asio::awaitable<std::optional<SessionAudioFile>> TranscriptionSessionCoordinator::persistOrDeleteSessionAudio(
    std::filesystem::path url, quill::UUID sessionID, bool keep) {
    if (keep) co_return co_await dependencies_.persistSessionAudio(url, sessionID);
    co_await dependencies_.deleteSessionAudio(sessionID);
    std::error_code ignored;
    std::filesystem::remove(url, ignored);
    co_return std::nullopt;
}

// MARK: files

// The four stages shared by a finished recording and a file session. `category` follows the running
// stage, for the caller's categorization of a failure; without a delivery plan the text is for review.
asio::awaitable<TranscriptionSessionResult> TranscriptionSessionCoordinator::runStages(
    StageRoad road, StageCallback report, TranscriptionFailureCategory& category) {
    StageTimer timer(*clock_);
    auto begin = [&](TranscriptionStage stage) {
        category = failureCategory(stage);
        return report(stage);
    };
    co_await begin(TranscriptionStage::preparingAudio);
    auto prepare = [&]() -> asio::awaitable<double> {
        const double seconds = preparedSeconds(road.audio);
        co_await dependencies_.trackArtifact(road.audio, road.sessionID);
        co_return seconds;
    };
    co_await timer.run(TranscriptionStage::preparingAudio, prepare);

    co_await begin(TranscriptionStage::transcribing);
    auto transcribe = [&]() -> asio::awaitable<TranscriptionResult> {
        FileTranscriptionRequest fileRequest{road.audio, road.target, road.languageCode, road.customVocabulary};
        co_return co_await dependencies_.transcribe(std::move(fileRequest));
    };
    const auto transcript = co_await timer.run(TranscriptionStage::transcribing, transcribe);
    const auto languageCode = transcript.second.languageCode ? transcript.second.languageCode : road.languageCode;

    co_await begin(TranscriptionStage::postProcessing);
    auto pipeline = [&]() -> asio::awaitable<ProcessedTextResult> {
        PipelineContext context{road.sessionID, road.target.modelKey(), clock_->wallNow()};
        co_return co_await dependencies_.runPipeline(transcript.second.text, road.pipelineProfile, context);
    };
    auto processed = co_await timer.run(TranscriptionStage::postProcessing, pipeline);

    std::string status = kReviewStatus;
    if (const auto& plan = road.delivery) {
        co_await begin(TranscriptionStage::delivering);
        auto deliver = [&]() -> asio::awaitable<std::string> {
            co_return co_await dependencies_.deliver(road.sessionID, processed.text, plan->outputMode,
                                                     plan->insertTargetPreference, languageCode,
                                                     plan->smartPunctuationEnabled);
        };
        status = co_await timer.run(TranscriptionStage::delivering, deliver);
    }
    co_return makeResult(road.sessionID, road.inputType, road.target, transcript, languageCode, std::move(processed),
                         std::move(status), timer.completed(), clock_->wallNow());
}

asio::awaitable<void> TranscriptionSessionCoordinator::handleTranscribeFile(SessionFileRequest request,
                                                                            Emitter emit) {
    const auto sessionID = request.sessionID;
    SessionEvent started{SessionEvent::Started{sessionID, std::nullopt}};
    co_await emit(std::move(started));
    std::optional<DeliveryPlan> delivery;
    if (const auto* output = std::get_if<SessionFileRequest::Deliver>(&request.output)) delivery = output->plan;
    StageRoad road{sessionID,      InputType::file,         request.audioURL,        request.target,
                   request.languageCode, request.customVocabulary, request.pipelineProfile, delivery};
    StageCallback report = [emit, sessionID](TranscriptionStage stage) { return emitStage(emit, sessionID, stage); };
    auto category = TranscriptionFailureCategory::preparingAudio;
    std::exception_ptr error;
    std::optional<TranscriptionSessionResult> result;
    try {
        result = co_await runStages(road, report, category);
        co_await dependencies_.cleanupArtifacts(sessionID);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        co_await dependencies_.cleanupArtifacts(sessionID);
        auto categorized = std::make_exception_ptr(categorizedTranscriptionError(error, category));
        co_await emitFailed(emit, sessionID, SessionFailureOrigin::finish, categorized);
        co_return;
    }
    SessionEvent completed{SessionEvent::Completed{std::move(*result)}};
    co_await emit(std::move(completed));
}

// MARK: cancel and prewarm

asio::awaitable<void> TranscriptionSessionCoordinator::cancel(std::optional<quill::UUID> sessionID) {
    const auto target = sessionID ? sessionID : activeCaptureSessionID_;
    if (!target) co_return;
    const auto id = *target;
    // A session still waiting for the slot ends its wait with the cancelled-start failure.
    for (auto it = captureAvailabilityWaiters_.begin(); it != captureAvailabilityWaiters_.end(); ++it) {
        if (it->second.sessionID != id) continue;
        cancelledStarts_.insert(id);
        auto wake = it->second.wake;
        captureAvailabilityWaiters_.erase(it);
        wake->wake();
        co_return;
    }
    auto* runtime = findRuntime(id);
    // A start still under way is only told; it stops its own capture at its next check.
    if ((!runtime && activeCaptureSessionID_ == id) || (runtime && !runtime->workflowStartRequest)) {
        cancelledStarts_.insert(id);
        co_return;
    }
    if (!runtime || runtime->phase == RuntimePhase::finalizing || cancellingSessions_.contains(id)) co_return;
    cancellingSessions_.insert(id);
    runtime->cancelAllTasks();
    const auto soundSession = co_await resolveSoundSessionOnActor(id);
    if (activeCaptureSessionID_ == id) {
        const auto* live = findRuntime(id);
        const bool managed = live && std::holds_alternative<CaptureRuntime::Managed>(live->capture.value);
        if (managed) {
            try {
                co_await dependencies_.stopManagedCapture();
            } catch (...) {
            }
            co_await resetRealtimePreviewIfHeldOnActor(id);
        } else {
            try {
                co_await dependencies_.stopRecording();
            } catch (...) {
            }
        }
        co_await dependencies_.endRecordingSoundSession(soundSession);
        freeCaptureSlot();
    }
    discardRuntimeOnActor(id);
    co_await dependencies_.cleanupArtifacts(id);
    co_await dependencies_.deleteSessionAudio(id);
    cancellingSessions_.erase(id);
}

asio::awaitable<void> TranscriptionSessionCoordinator::prewarmModel(std::string modelID) {
    sessionDebugLog([&] { return "prewarm model requested model=" + modelID; });
    std::exception_ptr error;
    try {
        co_await dependencies_.prewarmModel(modelID);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        sessionDebugLog([&] { return "prewarm model failed model=" + modelID + " error=" + describe(error); });
    } else {
        sessionDebugLog([&] { return "prewarm model completed model=" + modelID; });
    }
}

asio::awaitable<void> TranscriptionSessionCoordinator::prewarmRealtimePreview(
    RealtimePreviewStrategy strategy, std::optional<std::string> languageCode) {
    auto body = [this, strategy, languageCode]() -> asio::awaitable<void> {
        const std::string name(enumName(strategy));
        sessionDebugLog([&] {
            return "prewarm realtime-preview requested strategy=" + name + " language=" + languageCode.value_or("auto");
        });
        std::exception_ptr error;
        try {
            co_await dependencies_.prewarmRealtimePreview(strategy, languageCode);
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            sessionDebugLog([&] { return "prewarm realtime-preview failed error=" + describe(error); });
        } else {
            sessionDebugLog([&] { return "prewarm realtime-preview completed strategy=" + name; });
        }
    };
    co_await isolated(body);
}

// MARK: slots

asio::awaitable<void> TranscriptionSessionCoordinator::reserveCapture(quill::UUID sessionID) {
    // A caller cancelled before it got here never takes the slot.
    co_await quill::checkCancellation();
    auto body = [this, sessionID]() { return reserveCaptureOnActor(sessionID); };
    co_await isolated(body);
}

asio::awaitable<void> TranscriptionSessionCoordinator::reserveCaptureOnActor(quill::UUID sessionID) {
    while (true) {
        if (cancelledStarts_.contains(sessionID)) throw cancelledStartError();
        if (!activeCaptureSessionID_) {
            co_await quill::checkCancellation();
            activeCaptureSessionID_ = sessionID;
            co_return;
        }
        co_await waitForRelease(captureAvailabilityWaiters_, sessionID);
    }
}

// One wait of a slot's caller: woken by a release (the caller then looks again) or failed by its
// cancellation, which also takes it off the table.
asio::awaitable<void> TranscriptionSessionCoordinator::waitForRelease(WaiterTable& waiters, quill::UUID sessionID) {
    const quill::UUID key;
    auto wake = quill::OneShot::make();
    waiters.emplace(key, Waiter{sessionID, wake});
    std::exception_ptr error;
    try {
        co_await wake->wait();
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) co_return;
    waiters.erase(key);
    std::rethrow_exception(error);
}

void TranscriptionSessionCoordinator::wakeAll(WaiterTable& waiters) {
    auto woken = std::exchange(waiters, {});
    for (auto& [key, waiter] : woken) waiter.wake->wake();
}

void TranscriptionSessionCoordinator::freeCaptureSlot() {
    activeCaptureSessionID_.reset();
    wakeAll(captureAvailabilityWaiters_);
}

asio::awaitable<void> TranscriptionSessionCoordinator::releaseCaptureIfHeld(quill::UUID sessionID) {
    auto body = [this, sessionID] { releaseCaptureIfHeldOnActor(sessionID); };
    co_await isolated(body);
}

void TranscriptionSessionCoordinator::releaseCaptureIfHeldOnActor(const quill::UUID& sessionID) {
    if (activeCaptureSessionID_ != sessionID) return;
    freeCaptureSlot();
    if (auto* runtime = findRuntime(sessionID)) {
        runtime->phase = RuntimePhase::finalizing;
        if (auto meter = std::exchange(runtime->tasks.recordingMeter, std::nullopt)) meter->cancel();
    }
}

asio::awaitable<void> TranscriptionSessionCoordinator::discardRuntime(quill::UUID sessionID) {
    auto body = [this, sessionID] { discardRuntimeOnActor(sessionID); };
    co_await isolated(body);
}

void TranscriptionSessionCoordinator::discardRuntimeOnActor(const quill::UUID& sessionID) {
    sessionRuntimes_.erase(sessionID);
    if (activeCaptureSessionID_ == sessionID) freeCaptureSlot();
}

asio::awaitable<void> TranscriptionSessionCoordinator::acquireStreamingPreview(quill::UUID sessionID) {
    co_await quill::checkCancellation();
    auto body = [this, sessionID]() { return acquireStreamingPreviewOnActor(sessionID); };
    co_await isolated(body);
}

asio::awaitable<void> TranscriptionSessionCoordinator::acquireStreamingPreviewOnActor(quill::UUID sessionID) {
    while (true) {
        if (!activeStreamingPreviewSessionID_ || activeStreamingPreviewSessionID_ == sessionID) {
            co_await quill::checkCancellation();
            activeStreamingPreviewSessionID_ = sessionID;
            co_return;
        }
        co_await waitForRelease(streamingPreviewAvailabilityWaiters_, sessionID);
    }
}

asio::awaitable<void> TranscriptionSessionCoordinator::releaseStreamingPreview(quill::UUID sessionID) {
    auto body = [this, sessionID] { releaseStreamingPreviewOnActor(sessionID); };
    co_await isolated(body);
}

void TranscriptionSessionCoordinator::releaseStreamingPreviewOnActor(const quill::UUID& sessionID) {
    if (activeStreamingPreviewSessionID_ != sessionID) return;
    activeStreamingPreviewSessionID_.reset();
    wakeAll(streamingPreviewAvailabilityWaiters_);
}

asio::awaitable<void> TranscriptionSessionCoordinator::resetRealtimePreviewIfHeld(quill::UUID sessionID) {
    auto body = [this, sessionID]() { return resetRealtimePreviewIfHeldOnActor(sessionID); };
    co_await isolated(body);
}

asio::awaitable<void> TranscriptionSessionCoordinator::resetRealtimePreviewIfHeldOnActor(quill::UUID sessionID) {
    if (activeStreamingPreviewSessionID_ != sessionID) co_return;
    co_await dependencies_.resetRealtimePreviewSession();
    releaseStreamingPreviewOnActor(sessionID);
}

// MARK: runtime records

SessionRuntime* TranscriptionSessionCoordinator::findRuntime(const quill::UUID& sessionID) {
    auto it = sessionRuntimes_.find(sessionID);
    return it == sessionRuntimes_.end() ? nullptr : &it->second;
}

asio::awaitable<void> TranscriptionSessionCoordinator::insertRuntime(SessionRuntime runtime) {
    auto body = [this, runtime]() mutable { sessionRuntimes_.insert_or_assign(runtime.sessionID, std::move(runtime)); };
    co_await isolated(body);
}

asio::awaitable<std::optional<SessionRuntime>> TranscriptionSessionCoordinator::runtime(quill::UUID sessionID) {
    auto body = [this, sessionID]() -> std::optional<SessionRuntime> {
        auto* found = findRuntime(sessionID);
        return found ? std::optional<SessionRuntime>(*found) : std::nullopt;
    };
    co_return co_await isolated(body);
}

asio::awaitable<void> TranscriptionSessionCoordinator::mutateRuntime(quill::UUID sessionID,
                                                                     std::function<void(SessionRuntime&)> change) {
    auto body = [this, sessionID, change] {
        if (auto* found = findRuntime(sessionID)) change(*found);
    };
    co_await isolated(body);
}

asio::awaitable<std::optional<RecordingSoundSessionState>>
TranscriptionSessionCoordinator::resolveRecordingSoundSession(quill::UUID sessionID) {
    auto body = [this, sessionID]() { return resolveSoundSessionOnActor(sessionID); };
    co_return co_await isolated(body);
}

asio::awaitable<std::optional<RecordingSoundSessionState>>
TranscriptionSessionCoordinator::resolveSoundSessionOnActor(quill::UUID sessionID) {
    auto* runtime = findRuntime(sessionID);
    if (!runtime) co_return std::nullopt;
    if (!runtime->recordingSoundSessionTask) co_return runtime->recordingSoundSession;
    const auto task = *runtime->recordingSoundSessionTask;
    auto state = co_await task.value();
    if (auto* live = findRuntime(sessionID)) {
        live->recordingSoundSession = state;
        live->recordingSoundSessionTask.reset();
    }
    co_return state;
}

asio::awaitable<std::optional<quill::UUID>> TranscriptionSessionCoordinator::activeCaptureSessionID() {
    co_return co_await isolated([this] { return activeCaptureSessionID_; });
}

asio::awaitable<std::optional<quill::UUID>> TranscriptionSessionCoordinator::activeStreamingPreviewSessionID() {
    co_return co_await isolated([this] { return activeStreamingPreviewSessionID_; });
}

asio::awaitable<std::size_t> TranscriptionSessionCoordinator::captureWaiterCount() {
    co_return co_await isolated([this] { return captureAvailabilityWaiters_.size(); });
}

} // namespace quillmere
