// Recording voice activity during capture: the 16 kHz samples go to the detector one window at a time,
// its results move the chunk boundaries, and when it falls behind or fails the session keeps cutting by
// the level decision alone.
#include <algorithm>
#include <cstdio>

#include "QuillmereApp/App/AppDebugLog.hpp"
#include "QuillmereApp/Services/Audio/RealtimeAudioCaptureService.hpp"

namespace quillmere {

namespace {

constexpr std::int64_t kSileroChunkSize = SileroBoundaryProcessor::windowSampleCount;
// Boundaries may trail the audio by at most 2 s of 16 kHz samples.
constexpr std::int64_t kMaximumSileroBacklogSamples = 32000;
constexpr double kAdaptiveLeadSeconds = 1.5;
constexpr double kAdaptiveDefaultOpenSeconds = 6.5;

const AppDebugLog& log() { return AppDebugLog::realtimeCapture(); }

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppError& e) {
        return e.errorDescription();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

bool usesRecordingVAD(CaptureMode mode) { return mode == CaptureMode::chunkedPreview || mode == CaptureMode::fastChunks; }

} // namespace

void RealtimeAudioCaptureService::applySessionVADProfile(const VadProfile& profile) {
    sessionVADProfile_ = profile;
    const float exit = profile.exitThreshold();
    vadLedger_ = VadEvidenceLedger(exit, vadLedger_.retentionSampleCount());
    log().debug([&] {
        return "recording VAD entry=" + std::to_string(profile.eventEntryThreshold) + " exit=" + std::to_string(exit) +
               " previewConfirmation=" + std::to_string(profile.previewPositiveConfirmationProbability);
    });
}

void RealtimeAudioCaptureService::resetSileroState() {
    ++sileroSessionToken_;
    sileroProcessingInFlight_ = false;
    sileroInFlightSampleRange_.reset();
    resumeSileroIdleWaiters();
    sileroPendingSamples_.removeAll();
    const std::int64_t frames = sessionWriter_ ? sessionWriter_->frameCount : 0;
    sileroPendingStartSamplePosition_ = frames;
    adaptiveFastChunkVADWindowActive_ = false;
    vadSpeechActive_ = false;
    latestSileroProbability_.reset();
    vadLedger_.reset(frames);
    replaceBoundaryProcessor();
    sileroBoundaryChecksEnabled_ = usesRecordingVAD(captureMode_);
    currentBoundaryMode_ = RealtimeChunkBoundaryMode::silero;
}

void RealtimeAudioCaptureService::replaceBoundaryProcessor() {
    auto old = std::move(sileroBoundaryProcessor_);
    sileroBoundaryProcessor_ =
        recordingVADExecutor_ ? std::make_shared<SileroBoundaryProcessor>(recordingVADInference_, *recordingVADExecutor_)
                              : std::make_shared<SileroBoundaryProcessor>(recordingVADInference_);
    if (old) {
        // A step still running on the old processor must never deliver.
        quill::spawn(old->executor(), [old]() -> asio::awaitable<void> { co_await old->reset(); });
    }
}

bool RealtimeAudioCaptureService::sileroChecksApply() const {
    return usesRecordingVAD(captureMode_) && currentBoundaryMode_ == RealtimeChunkBoundaryMode::silero &&
           sileroBoundaryChecksEnabled_;
}

bool RealtimeAudioCaptureService::shouldRunSilero() {
    if (!sileroChecksApply()) return false;
    if (captureMode_ == CaptureMode::chunkedPreview) return true;
    if (previewStrategy_ == RealtimePreviewStrategy::chunkedModelPreview) return true;
    if (vadProfile_.fastChunkActivation == FastChunkVADActivation::continuous) return true;
    if (!fastChunkCapture_) return false;
    if (!adaptiveFastChunkVADWindowActive_) {
        const FastChunkCapture& open = *fastChunkCapture_;
        const double duration = static_cast<double>(open.samples.size()) / std::max(open.sampleRate, 1.0);
        const double opensAt = fastChunkOptions_
                                   ? std::max(fastChunkOptions_->targetChunkDurationSeconds - kAdaptiveLeadSeconds, 0.0)
                                   : kAdaptiveDefaultOpenSeconds;
        adaptiveFastChunkVADWindowActive_ = open.boundary.isSpeechConfirmed && duration >= opensAt;
    }
    return adaptiveFastChunkVADWindowActive_;
}

void RealtimeAudioCaptureService::enqueueSileroBacklog(const std::vector<float>& samples, std::int64_t startSample) {
    if (!sileroChecksApply() || samples.empty()) return;
    const std::int64_t unconsumed = sileroPendingSamples_.count();
    const std::int64_t p0 = sileroPendingStartSamplePosition_;
    const std::int64_t pEnd = p0 + unconsumed;
    if (unconsumed == 0) {
        if (p0 < startSample && vadLedger_.stats().windowCount > 0) vadLedger_.markUnknown(p0, startSample);
        sileroPendingStartSamplePosition_ = startSample;
    } else if (pEnd != startSample) {
        vadLedger_.markUnknown(p0, pEnd);
        sileroPendingSamples_.removeAll();
        sileroPendingStartSamplePosition_ = startSample;
        log().debug([] { return std::string("discarded non-contiguous Silero backlog"); });
    }
    sileroPendingSamples_.append(samples);
    auto& stats = vadLedger_.stats();
    stats.maximumPendingSampleCount = std::max(stats.maximumPendingSampleCount, sileroPendingSamples_.count());
    if (sileroPendingSamples_.count() > kMaximumSileroBacklogSamples) {
        degradeToLevelOnlyBoundaries("Silero backlog exceeded the bounded audio deadline", false);
    } else {
        startSileroBatchIfIdle(false);
    }
}

bool RealtimeAudioCaptureService::startSileroBatchIfIdle(bool flush) {
    if (!sileroChecksApply() || sileroProcessingInFlight_) return false;
    const std::int64_t unconsumed = sileroPendingSamples_.count();
    std::int64_t n = 0;
    if (unconsumed >= kSileroChunkSize) {
        n = kSileroChunkSize;
    } else if (flush && unconsumed >= 1) {
        n = unconsumed;
    } else {
        return false;
    }
    auto batch = sileroPendingSamples_.pop(n);
    if (!batch) return false;
    const std::int64_t p0 = sileroPendingStartSamplePosition_;
    const SampleRange range{p0, p0 + n};
    sileroPendingStartSamplePosition_ = p0 + n;
    sileroProcessingInFlight_ = true;
    sileroInFlightSampleRange_ = range;

    std::weak_ptr<RealtimeAudioCaptureService> weak = weak_from_this();
    auto processor = sileroBoundaryProcessor_;
    const VadProfile profile = sessionVADProfile_;
    const std::int64_t requiredSilence = config_.requiredSilenceMilliseconds;
    const int token = sileroSessionToken_;
    quill::spawn(processor->executor(),
                 [weak, processor, samples = std::move(*batch), range, profile, requiredSilence,
                  token]() mutable -> asio::awaitable<void> {
                     if (weak.expired()) co_return;
                     SileroBoundaryProcessor::Completion deliver = [weak, token,
                                                                    range](SileroBoundaryProcessor::Outcome outcome) {
                         deliverSileroResult(weak, std::move(outcome), token, range);
                     };
                     co_await processor->submit(std::move(samples), range, profile, requiredSilence,
                                                std::move(deliver));
                 });
    return true;
}

void RealtimeAudioCaptureService::deliverSileroResult(std::weak_ptr<RealtimeAudioCaptureService> weak,
                                                      SileroBoundaryProcessor::Outcome result, int token,
                                                      SampleRange range) {
    auto self = weak.lock();
    if (!self) return;
    if (quill::runningInThisThread(self->session_)) {
        self->applySileroResult(result, token, range);
        return;
    }
    asio::post(self->session_, [weak, result = std::move(result), token, range] {
        if (auto service = weak.lock()) service->applySileroResult(result, token, range);
    });
}

void RealtimeAudioCaptureService::applySileroResult(const SileroBoundaryProcessor::Outcome& result, int token,
                                                    SampleRange range) {
    if (token != sileroSessionToken_) return;
    sileroProcessingInFlight_ = false;
    sileroInFlightSampleRange_.reset();
    if (!isRecording_ && !stopDrainRequested_) {
        resumeSileroIdleWaiters();
        return;
    }
    if (const auto* error = std::get_if<std::exception_ptr>(&result)) {
        vadLedger_.markUnknown(range.lowerBound, range.upperBound);
        degradeToLevelOnlyBoundaries("silero processing failed: " + describe(*error), false);
    } else {
        applyVadStreamResult(std::get<PositionedVadStreamResult>(result));
        startSileroBatchIfIdle(false);
    }
    resumeSileroIdleWaiters();
}

void RealtimeAudioCaptureService::applyVadStreamResult(const PositionedVadStreamResult& result) {
    latestSileroProbability_ = result.probability;
    vadLedger_.append({result.sampleRange, result.paddingSampleCount, result.probability, result.isSpeechActive});
    vadSpeechActive_ = result.isSpeechActive;
    if (result.event) {
        latestSpeechEvent_ = result.event->kind == brooksound::VadStreamEvent::Kind::speechEnd
                                 ? AudioProcessingSpeechEvent::speechEnd
                                 : AudioProcessingSpeechEvent::speechStart;
    }
    if (captureMode_ != CaptureMode::fastChunks && captureMode_ != CaptureMode::chunkedPreview) return;
    if (capturesPreviewChunks()) handlePreviewSileroEvent(result);
    if (captureMode_ == CaptureMode::fastChunks) handleFastSileroEvent(result);
    publishDiagnostics(false);
}

void RealtimeAudioCaptureService::handleFastSileroEvent(const PositionedVadStreamResult& result) {
    if (result.event) {
        const std::int64_t s = result.event->sample;
        const bool isEnd = result.event->kind == brooksound::VadStreamEvent::Kind::speechEnd;
        if (fastChunkCapture_) {
            FastChunkBoundary& boundary = fastChunkCapture_->boundary;
            if (isEnd) {
                boundary.hadSpeechEndEvent = true;
                // A window padded ahead of real audio cannot place a cut.
                boundary.speechEndCandidateSample =
                    result.paddingSampleCount < 1 ? std::optional<std::int64_t>(s) : std::nullopt;
            } else {
                boundary.hadSpeechStartEvent = true;
                boundary.hadSpeechEndEvent = false;
                boundary.isSpeechConfirmed = true;
                boundary.isVADSpeechConfirmed = true;
                boundary.speechEndCandidateSample.reset();
            }
        }
        log().debug([&] {
            return std::string(isEnd ? "fast silero speech end sample=" : "fast silero speech start sample=") +
                   std::to_string(s) + " probability=" + threeDecimals(result.probability);
        });
    }
    if (auto chunk = closeFastChunkCapture(false)) publishFastChunk(std::move(*chunk));
}

void RealtimeAudioCaptureService::degradeToLevelOnlyBoundaries(const std::string& reason, bool isTimeout) {
    if (currentBoundaryMode_ == RealtimeChunkBoundaryMode::levelOnly) return;
    if (sileroProcessingInFlight_ && sileroInFlightSampleRange_) {
        vadLedger_.markUnknown(sileroInFlightSampleRange_->lowerBound, sileroInFlightSampleRange_->upperBound);
    }
    if (const std::int64_t unconsumed = sileroPendingSamples_.count(); unconsumed > 0) {
        vadLedger_.markUnknown(sileroPendingStartSamplePosition_, sileroPendingStartSamplePosition_ + unconsumed);
    }
    auto& stats = vadLedger_.stats();
    if (isTimeout) {
        ++stats.timeoutCount;
    } else {
        ++stats.failureCount;
    }
    if (stats.health.isHealthy()) stats.health = VadDetectorHealth::degraded(reason);
    currentBoundaryMode_ = RealtimeChunkBoundaryMode::levelOnly;
    sileroBoundaryChecksEnabled_ = false;
    sileroPendingSamples_.removeAll();
    ++sileroSessionToken_;
    sileroProcessingInFlight_ = false;
    sileroInFlightSampleRange_.reset();
    resumeSileroIdleWaiters();
    replaceBoundaryProcessor();
    if (chunkCapture_) chunkCapture_->boundary.boundaryMode = RealtimeChunkBoundaryMode::levelOnly;
    if (fastChunkCapture_) fastChunkCapture_->boundary.speechEndCandidateSample.reset();
    log().debug([&] { return "degraded to level-only boundaries reason=" + reason; });
}

std::shared_ptr<AsyncDeadlineSignal> RealtimeAudioCaptureService::makeSileroIdleWaiter() {
    if (!sileroProcessingInFlight_) return nullptr;
    auto signal = std::make_shared<AsyncDeadlineSignal>(clock_);
    sileroIdleWaiters_.push_back(signal);
    return signal;
}

void RealtimeAudioCaptureService::resumeSileroIdleWaiters() {
    auto waiters = std::move(sileroIdleWaiters_);
    sileroIdleWaiters_.clear();
    for (const auto& waiter : waiters) waiter->resolve(true);
}

void RealtimeAudioCaptureService::resetFastChunkSileroStream() {
    if (vadProfile_.fastChunkActivation != FastChunkVADActivation::adaptiveBeforeTarget) return;
    adaptiveFastChunkVADWindowActive_ = false;
    ++sileroSessionToken_;
    sileroProcessingInFlight_ = false;
    sileroInFlightSampleRange_.reset();
    resumeSileroIdleWaiters();
    sileroPendingSamples_.removeAll();
    sileroPendingStartSamplePosition_ = sessionWriter_ ? sessionWriter_->frameCount : 0;
    vadSpeechActive_ = false;
    replaceBoundaryProcessor();
}

std::shared_ptr<AsyncDeadlineSignal> RealtimeAudioCaptureService::recordingVADDrainSignal(bool beforeDeadline) {
    if (!sileroChecksApply()) return nullptr;
    if (sileroProcessingInFlight_) return makeSileroIdleWaiter();
    if (beforeDeadline) {
        startSileroBatchIfIdle(true);
        return makeSileroIdleWaiter();
    }
    // Past the deadline with samples unsent: a signal nobody else resolves, so the drain expires.
    if (sileroPendingSamples_.count() > 0) return std::make_shared<AsyncDeadlineSignal>(clock_);
    return nullptr;
}

void RealtimeAudioCaptureService::expireRecordingVADDrain() {
    if (!sileroChecksApply()) return;
    if (sileroProcessingInFlight_ || sileroPendingSamples_.count() > 0) {
        degradeToLevelOnlyBoundaries("stop drain deadline expired before recording VAD finished", true);
    }
}

asio::awaitable<void> RealtimeAudioCaptureService::drainRecordingVAD(double timeoutSeconds) {
    const auto deadline = clock_->now() + std::chrono::duration_cast<quill::Clock::Duration>(
                                              std::chrono::duration<double>(std::max(timeoutSeconds, 0.0)));
    for (;;) {
        const bool beforeDeadline = clock_->now() < deadline;
        auto next = [&] { return recordingVADDrainSignal(beforeDeadline); };
        std::shared_ptr<AsyncDeadlineSignal> signal = co_await onSession(next);
        if (!signal) co_return;
        const double remaining = std::chrono::duration<double>(deadline - clock_->now()).count();
        std::optional<quill::Task<void>> timer;
        if (remaining > 0) {
            timer = quill::spawn(session_, [signal, remaining]() -> asio::awaitable<void> {
                co_await signal->runDeadline(remaining);
            });
        } else {
            signal->resolve(false);
        }
        const bool idle = co_await signal->wait();
        if (timer) timer->cancel();
        if (!idle) {
            auto expire = [&] { expireRecordingVADDrain(); };
            co_await onSession(expire);
            co_return;
        }
    }
}

} // namespace quillmere
