// Stopping a capture in a fixed order, and the stop result.
#include <cstdio>

#include "QuillmereApp/App/AppDebugLog.hpp"
#include "QuillmereApp/Services/Audio/RealtimeAudioCaptureService.hpp"

namespace quillmere {

namespace {

constexpr double kSileroDrainTimeoutOnStopSeconds = 2.0;

bool runsRecordingVAD(CaptureMode mode) { return mode == CaptureMode::chunkedPreview || mode == CaptureMode::fastChunks; }

} // namespace

asio::awaitable<RecordingCaptureStopResult> RealtimeAudioCaptureService::stop(std::optional<CaptureMode> expectedMode) {
    auto begin = [&] { return beginStop(expectedMode); };
    const StopCaptureContext context = co_await onSession(begin);
    if (context.shouldDrainRecordingVAD) co_await drainRecordingVAD(kSileroDrainTimeoutOnStopSeconds);
    co_await finishStreamingPreviewForwarding();
    // Queued after every earlier work item, so the last drains are in before the result is built.
    auto finish = [&] { return finishStop(context); };
    auto task = quill::spawn(session_, quill::detail::asCoroutine(finish));
    RecordingCaptureStopResult result = co_await task.join();
    result.captureStoppedAt = context.stoppedAt;
    co_return result;
}

RealtimeAudioCaptureService::StopCaptureContext RealtimeAudioCaptureService::beginStop(
    std::optional<CaptureMode> expectedMode) {
    const auto& log = AppDebugLog::realtimeCapture();
    if (isStartingCapture_) {
        cancelledCaptureGenerations_.insert(captureSessionGeneration_);
        log.debug([] { return std::string("stop requested while capture is starting"); });
        throw AppError::recordingFailed("Realtime recorder is still starting");
    }
    if (!isRecording_) {
        log.debug([] { return std::string("stop ignored because recorder is not active"); });
        throw AppError::recordingFailed("Realtime recorder is not active");
    }
    if (expectedMode && *expectedMode != captureMode_) {
        throw AppError::recordingFailed("Recorder mode mismatch while stopping capture");
    }
    log.debug([] { return std::string("stop requested"); });
    StopCaptureContext context{captureMode_, captureModeLabel(), runsRecordingVAD(captureMode_), clock_->wallNow()};
    stopDrainRequested_ = context.shouldDrainRecordingVAD;
    stopMicrophoneEngineIfNeeded();
    drainAudioIngress();
    flushResamplerTail();
    return context;
}

RecordingCaptureStopResult RealtimeAudioCaptureService::finishStop(const StopCaptureContext& context) {
    struct ResetOnExit {
        RealtimeAudioCaptureService* service;
        ~ResetOnExit() { service->resetCaptureState(); }
    } resetOnExit{this};

    if (captureFailure_) {
        try {
            closeSessionWriter();
        } catch (...) {
        }
        throw *captureFailure_;
    }

    RecordingCaptureStopResult result;
    const std::int64_t frames = sessionWriter_ ? sessionWriter_->frameCount : 0;
    const bool hadWriter = sessionWriter_.has_value();
    if (runsRecordingVAD(context.activeMode)) {
        VadSessionStats stats = vadLedger_.stats();
        // Samples the detector never reached count as unknown.
        stats.unknownSampleCount =
            std::max({stats.unknownSampleCount, frames - stats.analyzedSampleCount - stats.provisionalSampleCount,
                      std::int64_t(0)});
        result.recordingVADStats = stats;
    }
    result.fullSessionAudioURL = closeSessionWriter();
    // Flushed chunks go into the result only, not to the callbacks.
    if (capturesPreviewChunks()) {
        if (auto chunk = closeChunkCapture(true)) {
            notePreviewEmitted(*chunk);
            result.previewFlushedChunks.push_back(std::move(*chunk));
        }
    }
    if (context.activeMode == CaptureMode::fastChunks) {
        if (auto chunk = closeFastChunkCapture(true)) {
            noteEmitted(*chunk);
            result.fastChunkFlushedChunks.push_back(std::move(*chunk));
        }
        if (hadWriter && result.fullSessionAudioURL) result.fullSessionDurationSeconds = static_cast<double>(frames) / 16000.0;
        result.fastChunkDroppedSpans = fastChunkDroppedSpans_;
    }

    const auto& log = AppDebugLog::realtimeCapture();
    log.debug([&] {
        return "stop finished strategy=" + context.activeModeLabel +
               " previewChunks=" + std::to_string(result.previewFlushedChunks.size()) +
               " fastChunks=" + std::to_string(result.fastChunkFlushedChunks.size());
    });
    const auto& firstFlushed =
        result.previewFlushedChunks.empty() ? result.fastChunkFlushedChunks : result.previewFlushedChunks;
    if (!firstFlushed.empty()) {
        const double seconds = firstFlushed.front().duration();
        log.debug([&] { return "stop flushed chunk duration=" + threeDecimals(seconds) + "s"; });
    }
    if (result.fullSessionAudioURL) {
        log.debug([&] { return "stop session path=" + result.fullSessionAudioURL->string(); });
    }
    if (const auto& stats = result.recordingVADStats) {
        log.debug([&] {
            return "stop recording VAD windows=" + std::to_string(stats->windowCount) +
                   " analyzedSamples=" + std::to_string(stats->analyzedSampleCount) +
                   " provisionalSamples=" + std::to_string(stats->provisionalSampleCount) +
                   " unknownSamples=" + std::to_string(stats->unknownSampleCount) +
                   " timeouts=" + std::to_string(stats->timeoutCount) +
                   " failures=" + std::to_string(stats->failureCount) +
                   " maxPendingSamples=" + std::to_string(stats->maximumPendingSampleCount) +
                   " healthy=" + (stats->health.isHealthy() ? "true" : "false");
        });
    }
    return result;
}

} // namespace quillmere
