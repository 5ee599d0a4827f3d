#include "QuillmereApp/Services/Audio/RealtimeAudioCaptureService.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "QuillmereApp/App/AppDebugLog.hpp"

namespace quillmere {

namespace {

constexpr double kModelInputSampleRate = 16000.0;
constexpr std::int64_t kLedgerRetentionSamples = 2'000'000;

const AppDebugLog& captureLog() { return AppDebugLog::realtimeCapture(); }

double clampThreshold(double value) { return std::clamp(value, 0.02, 0.25); }
std::int64_t clampRequiredSilence(std::int64_t ms) { return std::clamp<std::int64_t>(ms, 120, 1000); }

} // namespace

std::string threeDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

std::string_view toString(CaptureMode mode) {
    switch (mode) {
    case CaptureMode::fullSessionOnly: return "fullSessionOnly";
    case CaptureMode::chunkedPreview: return "chunkedPreview";
    case CaptureMode::brookStreamingPreview: return "brookStreamingPreview";
    case CaptureMode::fastChunks: return "fastChunks";
    }
    return "fullSessionOnly";
}

double effectiveSpeechConfidence(double value) {
    if (!std::isfinite(value)) return 0.75;
    double rounded = std::round(value * 100.0) / 100.0;
    return std::max(std::min(rounded, 0.9), 0.5);
}

CaptureMode captureModeFor(const RecordingCaptureSessionConfiguration& configuration) {
    if (configuration.fastChunkOptions) return CaptureMode::fastChunks;
    if (configuration.previewOptions) {
        return configuration.previewOptions->previewStrategy == RealtimePreviewStrategy::chunkedModelPreview
                   ? CaptureMode::chunkedPreview
                   : CaptureMode::brookStreamingPreview;
    }
    return CaptureMode::fullSessionOnly;
}

std::string describeCaptureError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppError& e) {
        return e.message().empty() ? e.errorDescription() : e.message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

RealtimeChunkingConfig effectiveChunkingConfig(const RecordingCaptureSessionConfiguration& configuration) {
    RealtimeChunkingConfig config = RealtimeChunkingConfig::defaultConfig();
    if (const auto& preview = configuration.previewOptions) {
        config.silenceThreshold = clampThreshold(preview->silenceThreshold);
        config.requiredSilenceMilliseconds = clampRequiredSilence(preview->requiredSilenceMilliseconds);
        config.minimumChunkDurationMilliseconds =
            std::clamp<std::int64_t>(preview->minimumChunkDurationMilliseconds, 250, 2000);
        config.speechConfidenceThreshold = effectiveSpeechConfidence(preview->speechConfidenceThreshold);
    } else if (const auto& fast = configuration.fastChunkOptions) {
        config.silenceThreshold = clampThreshold(fast->silenceThreshold);
        config.requiredSilenceMilliseconds = clampRequiredSilence(fast->requiredSilenceMilliseconds);
        config.minimumChunkDurationMilliseconds = 250;
        config.speechConfidenceThreshold = effectiveSpeechConfidence(fast->speechConfidenceThreshold);
    }
    return config;
}

std::shared_ptr<RealtimeAudioCaptureService> RealtimeAudioCaptureService::make(Environment environment) {
    std::shared_ptr<RealtimeAudioCaptureService> service(new RealtimeAudioCaptureService(std::move(environment)));
    std::weak_ptr<RealtimeAudioCaptureService> weak = service;
    service->drainRequest_.emplace(service->session_, [weak] {
        if (auto self = weak.lock()) self->drainAudioIngress();
    });
    return service;
}

RealtimeAudioCaptureService::RealtimeAudioCaptureService(Environment environment)
    : engine_(environment.engine ? std::move(environment.engine)
                                 : std::make_shared<quill::sound::SoundServerInputEngine>()),
      server_(std::move(environment.server)),
      session_(environment.sessionExecutor ? *environment.sessionExecutor : quill::makeSerialExecutor()),
      clock_(environment.clock ? std::move(environment.clock) : quill::Clock::system()),
      systemAudioSource_(environment.systemAudio ? std::move(environment.systemAudio)
                                                 : makeSoundServerSystemAudioSource(server_)),
      brookStreamingPreviewService_(std::move(environment.streamingPreview)),
      forwardingExecutor_(environment.forwardingExecutor ? *environment.forwardingExecutor : quill::makeSerialExecutor()),
      systemAudioSampleQueue_(environment.systemAudioExecutor ? *environment.systemAudioExecutor
                                                              : quill::makeSerialExecutor()),
      vadProfile_(environment.vadProfile),
      recordingVADInference_(environment.recordingVADInference
                                 ? std::move(environment.recordingVADInference)
                                 : std::make_shared<SileroVADService>(environment.vadProfile)),
      recordingVADExecutor_(std::move(environment.recordingVADExecutor)),
      sessionVADProfile_(environment.vadProfile),
      vadLedger_(environment.vadProfile.exitThreshold(), kLedgerRetentionSamples) {}

RealtimeAudioCaptureService::~RealtimeAudioCaptureService() {
    engine_->setConfigurationChangeHandler({});
    engine_->removeTap();
    if (microphoneEngineStarted_) engine_->stop();
}

void RealtimeAudioCaptureService::postToSession(void (RealtimeAudioCaptureService::*step)()) {
    std::weak_ptr<RealtimeAudioCaptureService> weak = weak_from_this();
    asio::post(session_, [weak, step] {
        if (auto self = weak.lock()) ((*self).*step)();
    });
}

asio::awaitable<void> RealtimeAudioCaptureService::start(RecordingCaptureSessionConfiguration configuration,
                                                         LevelCallback onLevelUpdate,
                                                         ChunkCallback onPreviewChunkReady,
                                                         ChunkCallback onFastChunkReady) {
    auto prepare = [&] {
        return prepareCaptureSession(configuration, std::move(onLevelUpdate), std::move(onPreviewChunkReady),
                                     std::move(onFastChunkReady));
    };
    PreparedCaptureSession prepared = co_await onSession(prepare);
    std::exception_ptr failure;
    try {
        if (configuration.inputSource == SoundInputSource::systemAudio) {
            co_await startSystemAudioCapture(prepared.generation);
        } else {
            co_await startMicrophoneCapture(configuration.inputDeviceUID, prepared.generation);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto reset = [this] { resetCaptureState(); };
        co_await onSession(reset);
        std::rethrow_exception(failure);
    }
    captureLog().debug([&] { return "capture prepared mode=" + std::string(toString(prepared.mode)); });
}

RealtimeAudioCaptureService::PreparedCaptureSession RealtimeAudioCaptureService::prepareCaptureSession(
    const RecordingCaptureSessionConfiguration& configuration, LevelCallback onLevelUpdate,
    ChunkCallback onPreviewChunkReady, ChunkCallback onFastChunkReady) {
    if (isRecording_) throw AppError::recordingFailed("Realtime recorder is already active");
    if (isStartingCapture_) throw AppError::recordingFailed("Realtime recorder is already starting");
    const CaptureMode mode = captureModeFor(configuration);

    ++captureSessionGeneration_;
    isStartingCapture_ = true;
    cancelledCaptureGenerations_.erase(captureSessionGeneration_);

    captureMode_ = mode;
    inputSource_ = configuration.inputSource;
    config_ = effectiveChunkingConfig(configuration);
    previewOptions_ = configuration.previewOptions;
    previewStrategy_ = previewOptions_ ? std::optional(previewOptions_->previewStrategy) : std::nullopt;
    fastChunkOptions_ = configuration.fastChunkOptions;
    fullSessionAudioURL_ = configuration.fullSessionAudioURL;
    onLevelUpdate_ = std::move(onLevelUpdate);
    onPreviewChunkReady_ = std::move(onPreviewChunkReady);
    onFastChunkReady_ = std::move(onFastChunkReady);

    stopStreamingPreviewForwarding(true);
    streamingPreviewForwardingEnabled_ = previewOptions_ &&
                                         previewOptions_->previewStrategy != RealtimePreviewStrategy::chunkedModelPreview &&
                                         configuration.shouldForwardStreamingPreviewImmediately;
    if (streamingPreviewForwardingEnabled_) startStreamingPreviewForwardingIfNeeded();

    clearSessionProcessingState();

    // The session's detector tuning follows the chosen speech confidence.
    const double confidence = config_.speechConfidenceThreshold;
    VadProfile profile = vadProfile_;
    profile.eventEntryThreshold = static_cast<float>(confidence);
    profile.previewPositiveConfirmationProbability =
        std::clamp(vadProfile_.previewPositiveConfirmationProbability + (confidence - vadProfile_.eventEntryThreshold),
                   0.05, 0.95);
    applySessionVADProfile(profile);
    resetSileroState();

    publishDiagnostics(true);
    captureLog().debug([&] {
        const std::string threshold = std::to_string(config_.silenceThreshold);
        const std::string silence = std::to_string(config_.requiredSilenceMilliseconds);
        switch (mode) {
        case CaptureMode::fullSessionOnly: return std::string("start requested strategy=fullSessionOnly sessionAudioOnly=true");
        case CaptureMode::chunkedPreview:
            return "start requested strategy=chunkedModelPreview silenceThreshold=" + threshold + " requiredSilenceMs=" +
                   silence + " minimumChunkMs=" + std::to_string(config_.minimumChunkDurationMilliseconds) +
                   " hardMaxChunk=3.000s";
        case CaptureMode::brookStreamingPreview:
            return "start requested strategy=" + captureModeLabel() + " sessionAudioOnly=true";
        case CaptureMode::fastChunks:
            return "start requested strategy=fastChunks silenceThreshold=" + threshold + " requiredSilenceMs=" +
                   silence + " targetChunk=" + threeDecimals(fastChunkOptions_->targetChunkDurationSeconds) +
                   "s hardMaxChunk=" + threeDecimals(fastChunkOptions_->hardMaxChunkDurationSeconds) + "s";
        }
        return std::string();
    });
    return {mode, captureSessionGeneration_};
}

void RealtimeAudioCaptureService::clearSessionProcessingState() {
    resetPreviewHistory();
    fastChunkCapture_.reset();
    fastChunkDroppedSpans_.clear();
    emittedPreviewChunkCount_ = 0;
    emittedFastChunkCount_ = 0;
    latestChunkCloseReason_.reset();
    latestChunkDuration_.reset();
    latestInputSampleRate_ = 0;
    sessionWriter_.reset();
    captureFailure_.reset();
    audioIngress_.reset();
    modelRateStreamingConverter_.reset();
    levelAnalysisBufferCount_ = 0;
    levelAnalysisDuration_ = 0;
    smoothedLevel_ = 0;
    levelUpdateGate_.reset();
    diagnosticsUpdateGate_.reset();
    isLikelySpeech_ = false;
    consecutiveSpeechDuration_ = 0;
    consecutiveSilenceDuration_ = 0;
    latestSpeechEvent_.reset();
    stopDrainRequested_ = false;
}

bool RealtimeAudioCaptureService::isCaptureStartCurrent(std::int64_t generation) const {
    return isStartingCapture_ && generation == captureSessionGeneration_ &&
           !cancelledCaptureGenerations_.contains(generation);
}

bool RealtimeAudioCaptureService::commitCaptureStart(std::int64_t generation) {
    if (!isCaptureStartCurrent(generation)) return false;
    isStartingCapture_ = false;
    cancelledCaptureGenerations_.erase(generation);
    return true;
}

void RealtimeAudioCaptureService::abandonCaptureStart(std::int64_t generation) {
    if (generation != captureSessionGeneration_) return;
    cancelledCaptureGenerations_.insert(generation);
    isStartingCapture_ = false;
}

void RealtimeAudioCaptureService::resetCaptureState() {
    onLevelUpdate_ = nullptr;
    onPreviewChunkReady_ = nullptr;
    onFastChunkReady_ = nullptr;
    captureMode_ = CaptureMode::fullSessionOnly;
    inputSource_ = SoundInputSource::microphone;
    previewOptions_.reset();
    previewStrategy_.reset();
    fastChunkOptions_.reset();
    fullSessionAudioURL_.reset();
    streamingPreviewForwardingEnabled_ = false;
    stopStreamingPreviewForwarding(true);
    clearSessionProcessingState();
    isStartingCapture_ = false;
    cancelledCaptureGenerations_.clear();
    microphoneEngineStarted_ = false;
    systemAudioStream_.reset();
    isRecording_ = false;
    resetSileroState();
    publishDiagnostics(true);
}

void RealtimeAudioCaptureService::failCapture(const AppError& error) {
    if (captureFailure_) return;
    captureFailure_ = error;
    streamingPreviewForwardingEnabled_ = false;
    stopStreamingPreviewForwarding(true);
    stopMicrophoneEngineIfNeeded();
    captureLog().debug([&] { return error.errorDescription(); });
}

std::string RealtimeAudioCaptureService::captureModeLabel() const {
    switch (captureMode_) {
    case CaptureMode::fullSessionOnly: return "fullSessionOnly";
    case CaptureMode::chunkedPreview: return "chunkedModelPreview";
    case CaptureMode::fastChunks: return "fastChunks";
    case CaptureMode::brookStreamingPreview:
        return previewStrategy_ ? std::string(enumName(*previewStrategy_)) : std::string("streamingPreview");
    }
    return "fullSessionOnly";
}

void RealtimeAudioCaptureService::setDiagnosticsHandler(DiagnosticsCallback handler) {
    std::weak_ptr<RealtimeAudioCaptureService> weak = weak_from_this();
    asio::post(session_, [weak, handler = std::move(handler)]() mutable {
        if (auto self = weak.lock()) self->onDiagnosticsUpdate_ = std::move(handler);
    });
}

void RealtimeAudioCaptureService::publishDiagnostics(bool force) {
    if (!onDiagnosticsUpdate_) return;
    const double uptime = std::chrono::duration<double>(clock_->now().time_since_epoch()).count();
    if (!diagnosticsUpdateGate_.shouldEmit(uptime, force)) return;
    AudioProcessingDiagnosticsSnapshot snapshot;
    snapshot.timestamp = clock_->wallNow();
    snapshot.isRecording = isRecording_;
    snapshot.captureMode = captureModeLabel();
    snapshot.level = smoothedLevel_;
    const double t = config_.silenceThreshold;
    snapshot.silenceThreshold = t;
    snapshot.speechThreshold = std::min(t * 1.05, 1.0);
    const double boundary = t * 0.9;
    snapshot.silenceBoundaryThreshold = (boundary < 0 || std::isnan(boundary)) ? 0 : boundary;
    snapshot.isLikelySpeech = isLikelySpeech_;
    snapshot.consecutiveSpeechDuration = consecutiveSpeechDuration_;
    snapshot.consecutiveSilenceDuration = consecutiveSilenceDuration_;
    snapshot.isSileroEnabled = sileroBoundaryChecksEnabled_;
    snapshot.latestSpeechEvent = latestSpeechEvent_;
    snapshot.boundaryMode = currentBoundaryMode_;
    if (fastChunkCapture_) {
        snapshot.activeFastChunkDuration =
            chunkDurationSeconds(std::int64_t(fastChunkCapture_->samples.size()), fastChunkCapture_->sampleRate);
    }
    snapshot.emittedPreviewChunkCount = emittedPreviewChunkCount_;
    snapshot.emittedFastChunkCount = emittedFastChunkCount_;
    snapshot.latestChunkCloseReason = latestChunkCloseReason_;
    snapshot.latestChunkDuration = latestChunkDuration_;
    const VadSessionStats& stats = vadLedger_.stats();
    snapshot.vadAnalyzedMilliseconds = static_cast<double>(stats.analyzedSampleCount) / kModelInputSampleRate * 1000;
    snapshot.vadUnknownMilliseconds = static_cast<double>(stats.unknownSampleCount) / kModelInputSampleRate * 1000;
    snapshot.vadMaximumPendingMilliseconds =
        static_cast<double>(stats.maximumPendingSampleCount) / kModelInputSampleRate * 1000;
    snapshot.vadTimeoutCount = stats.timeoutCount;
    snapshot.vadFailureCount = stats.failureCount;
    snapshot.isVADDetectorHealthy = stats.health.isHealthy();
    onDiagnosticsUpdate_(snapshot);
}

asio::awaitable<RealtimeAudioCaptureService::StateSnapshot> RealtimeAudioCaptureService::inspectState() {
    auto read = [this] {
        StateSnapshot s;
        s.isRecording = isRecording_;
        s.isStartingCapture = isStartingCapture_;
        s.cancelledGenerationCount = cancelledCaptureGenerations_.size();
        s.captureMode = captureMode_;
        s.inputSource = inputSource_;
        s.config = config_;
        s.sessionVADProfile = sessionVADProfile_;
        s.hasSessionWriter = sessionWriter_.has_value();
        s.sessionFrameCount = sessionWriter_ ? sessionWriter_->frameCount : 0;
        s.hasConverter = modelRateStreamingConverter_ != nullptr;
        s.hasCaptureFailure = captureFailure_.has_value();
        s.microphoneEngineStarted = microphoneEngineStarted_;
        s.stopDrainRequested = stopDrainRequested_;
        s.latestInputSampleRate = latestInputSampleRate_;
        s.smoothedLevel = smoothedLevel_;
        s.isLikelySpeech = isLikelySpeech_;
        s.consecutiveSpeechDuration = consecutiveSpeechDuration_;
        s.consecutiveSilenceDuration = consecutiveSilenceDuration_;
        s.latestSpeechEvent = latestSpeechEvent_;
        s.hasCallbacks = onLevelUpdate_ || onPreviewChunkReady_ || onFastChunkReady_;
        s.streamingPreviewForwardingEnabled = streamingPreviewForwardingEnabled_;
        if (fastChunkCapture_) {
            s.fastChunkStart = fastChunkCapture_->startSamplePosition;
            s.fastChunkSampleCount = fastChunkCapture_->samples.size();
        }
        s.emittedFastChunkCount = emittedFastChunkCount_;
        s.hasForwardingTask = streamingPreviewForwardingTask_.has_value();
        s.streamingPreviewForwardingGeneration = streamingPreviewForwardingGeneration_;
        s.boundaryMode = currentBoundaryMode_;
        s.sileroBoundaryChecksEnabled = sileroBoundaryChecksEnabled_;
        s.sileroProcessingInFlight = sileroProcessingInFlight_;
        s.sileroPendingSampleCount = sileroPendingSamples_.count();
        s.sileroPendingStartSamplePosition = sileroPendingStartSamplePosition_;
        s.sileroSessionToken = sileroSessionToken_;
        s.vadSpeechActive = vadSpeechActive_;
        s.adaptiveFastChunkVADWindowActive = adaptiveFastChunkVADWindowActive_;
        s.latestSileroProbability = latestSileroProbability_;
        s.vadStats = vadLedger_.stats();
        s.vadWindows = vadLedger_.windows();
        if (chunkCapture_) {
            s.previewChunkStart = chunkCapture_->startSamplePosition;
            s.previewChunkSampleCount = chunkCapture_->samples.size();
            s.previewBoundary = chunkCapture_->boundary;
        }
        s.emittedPreviewChunkCount = emittedPreviewChunkCount_;
        if (fastChunkCapture_) s.fastChunkSpeechEndCandidate = fastChunkCapture_->boundary.speechEndCandidateSample;
        return s;
    };
    co_return co_await onSession(read);
}

} // namespace quillmere
