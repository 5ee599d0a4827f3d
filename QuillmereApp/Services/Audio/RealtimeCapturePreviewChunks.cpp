// Preview chunks: short pieces of speech cut from the session for the live preview, opened at a speech
// onset with some audio before it and closed at a confirmed speech end, at 3 s, or at stop.
#include <algorithm>
#include <cstdio>

#include "QuillmereApp/App/AppDebugLog.hpp"
#include "QuillmereApp/Services/Audio/RealtimeAudioCaptureService.hpp"

namespace quillmere {

namespace {

constexpr std::int64_t kPrerollSamples = 3840;          // 0.24 s
constexpr std::int64_t kContinuationTailSamples = 2560; // 0.16 s
constexpr double kHardMaxSeconds = 3.0;
constexpr std::int64_t kReservedSamples = 48000;
constexpr double kLevelOnlySpeechConfirmationSeconds = 0.2;
constexpr double kLevelOnlyRequiredSilenceMultiplier = 1.6;
constexpr double kLevelOnlySilenceFloorSeconds = 0.16;
constexpr double kMinimumLevelOnlyChunkSeconds = 1.0;
constexpr double kMinimumStopFlushChunkSeconds = 0.14;
constexpr std::int64_t kCutLookAheadSamples = 4096;

const char* yesNo(bool value) { return value ? "true" : "false"; }

const AppDebugLog& log() { return AppDebugLog::realtimeCapture(); }

} // namespace

bool RealtimeAudioCaptureService::capturesPreviewChunks() const {
    return captureMode_ == CaptureMode::chunkedPreview ||
           (captureMode_ == CaptureMode::fastChunks && previewStrategy_ == RealtimePreviewStrategy::chunkedModelPreview);
}

void RealtimeAudioCaptureService::resetPreviewHistory() {
    chunkCapture_.reset();
    previewHistory_.clear();
    lastEmittedPreviewEndSample_ = 0;
    pendingPreviewContinuationEndSample_.reset();
}

void RealtimeAudioCaptureService::appendPreviewBuffer(const std::vector<float>& samples, std::int64_t startSample,
                                                      double sampleRate, double duration) {
    if (!(sampleRate > 0)) return;
    previewHistory_.append(samples, startSample);
    if (!chunkCapture_) {
        // The preroll copy already holds this buffer.
        if (isLikelySpeech_) openChunkCapture(startSample, "level-provisional-open");
    } else if (!appendContiguousSamples(chunkCapture_->samples, chunkCapture_->startSamplePosition, samples,
                                        startSample)) {
        log().debug([&] { return "preview chunk received a non-contiguous buffer start=" + std::to_string(startSample); });
    }
    if (!chunkCapture_) return;
    RealtimeSileroBoundary& boundary = chunkCapture_->boundary;
    boundary.boundaryMode = currentBoundaryMode_;
    bool levelConfirmed = false;
    if (isLikelySpeech_) {
        boundary.levelSpeechDuration += duration;
        boundary.levelSilenceDuration = 0;
        levelConfirmed = boundary.levelSpeechDuration >= kLevelOnlySpeechConfirmationSeconds;
    } else {
        boundary.levelSilenceDuration += duration;
        boundary.levelSpeechDuration = 0;
    }
    if (boundary.boundaryMode == RealtimeChunkBoundaryMode::levelOnly) {
        if (levelConfirmed) boundary.isSpeechConfirmed = true;
        const double silenceNeeded =
            std::max(static_cast<double>(config_.requiredSilenceMilliseconds) / 1000.0 * kLevelOnlyRequiredSilenceMultiplier,
                     kLevelOnlySilenceFloorSeconds);
        if (boundary.isSpeechConfirmed && boundary.levelSilenceDuration >= silenceNeeded) {
            boundary.pendingCloseReason = RealtimeChunkCloseReason::degradedLevelOnly;
        }
    }
}

void RealtimeAudioCaptureService::openChunkCapture(std::int64_t onset, const std::string& reason) {
    if (chunkCapture_) return;
    const std::int64_t h0 = previewHistory_.startSample;
    const std::int64_t h1 = previewHistory_.endSample();
    std::int64_t start = 0;
    std::int64_t overlap = 0;
    bool usedTail = false;
    bool truncated = false;
    const auto continuation = pendingPreviewContinuationEndSample_;
    pendingPreviewContinuationEndSample_.reset();
    if (continuation && onset - *continuation <= kPrerollSamples) {
        const std::int64_t c = *continuation;
        if (c - kContinuationTailSamples >= h0) {
            start = c - kContinuationTailSamples;
            overlap = kContinuationTailSamples;
            usedTail = true;
        } else {
            start = h0;
            overlap = std::max<std::int64_t>(c - h0, 0);
            usedTail = overlap > 0;
            truncated = true;
        }
    } else {
        // Never reach back into audio an earlier chunk already consumed.
        start = std::max(onset - kPrerollSamples, lastEmittedPreviewEndSample_);
        if (start < h0) {
            start = h0;
            truncated = true;
        }
    }
    if (truncated) {
        log().debug([&] {
            return "preview preroll truncated onset=" + std::to_string(onset) + " retainedStart=" + std::to_string(h0);
        });
    }
    start = std::min(start, h1);
    ChunkCapture capture;
    capture.samples = previewHistory_.samples(start, h1);
    capture.samples.reserve(static_cast<size_t>(std::max<std::int64_t>(std::int64_t(capture.samples.size()), kReservedSamples)));
    capture.startSamplePosition = start;
    capture.overlapSampleCount = overlap;
    capture.usedPreroll = start + overlap < onset;
    capture.usedContinuationTail = usedTail;
    capture.prerollTruncated = truncated;
    capture.boundary.boundaryMode = currentBoundaryMode_;
    chunkCapture_ = std::move(capture);
    log().debug([&] {
        return "opened in-memory chunk capture reason=" + reason + " start=" + std::to_string(start) +
               " onset=" + std::to_string(onset) + " usedTail=" + yesNo(usedTail) + " prerollTruncated=" + yesNo(truncated);
    });
}

std::optional<RealtimeAudioChunk> RealtimeAudioCaptureService::closeChunkCapture(bool stopFlush) {
    if (!chunkCapture_) return std::nullopt;
    ChunkCapture& open = *chunkCapture_;
    RealtimeSileroBoundary& boundary = open.boundary;
    const double rate = std::max(open.sampleRate, 1.0);
    const std::int64_t start = open.startSamplePosition;
    const auto fullCount = std::int64_t(open.samples.size());
    std::int64_t count = fullCount;
    double duration = static_cast<double>(count) / rate;
    double minimum = static_cast<double>(config_.minimumChunkDurationMilliseconds) / 1000.0;
    if (boundary.boundaryMode == RealtimeChunkBoundaryMode::levelOnly) minimum = std::max(minimum, kMinimumLevelOnlyChunkSeconds);

    if (boundary.boundaryMode == RealtimeChunkBoundaryMode::silero && !stopFlush &&
        boundary.pendingCloseReason == RealtimeChunkCloseReason::speechEnd && duration < kHardMaxSeconds &&
        boundary.speechEndSample) {
        const std::int64_t e = *boundary.speechEndSample;
        const auto decision = VadCutPlanner::decide(start, start + count, e, kCutLookAheadSamples, 1,
                                                    vadLedger_.contiguousEvidenceEnd(e), vadLedger_.firstPositiveSample(e));
        if (std::holds_alternative<VadCutPlanner::Wait>(decision)) return std::nullopt;
        if (std::holds_alternative<VadCutPlanner::Discard>(decision)) {
            boundary.clearPendingSpeechEnd();
            return std::nullopt;
        }
        count = std::clamp<std::int64_t>(std::get<VadCutPlanner::Cut>(decision).sample - start, 0, fullCount);
        duration = static_cast<double>(count) / rate;
    }
    if (duration >= kHardMaxSeconds) boundary.pendingCloseReason = RealtimeChunkCloseReason::hardMax;
    std::optional<RealtimeChunkCloseReason> reason = boundary.pendingCloseReason;
    if (!reason) {
        if (!stopFlush) return std::nullopt;
        reason = RealtimeChunkCloseReason::stopFlush;
    }

    ChunkCapture closed = std::move(open);
    chunkCapture_.reset();
    const bool confirmed = closed.boundary.isSpeechConfirmed || closed.boundary.hadSpeechStartEvent;
    const double required =
        *reason == RealtimeChunkCloseReason::stopFlush ? std::min(minimum, kMinimumStopFlushChunkSeconds) : minimum;
    if (!confirmed || duration < required) {
        // The whole chunk counts as consumed, so no later preroll reaches into it.
        lastEmittedPreviewEndSample_ = start + fullCount;
        pendingPreviewContinuationEndSample_.reset();
        log().debug([&] {
            return confirmed ? "drop short in-memory chunk duration=" + threeDecimals(duration) + "s min=" + threeDecimals(minimum) + "s"
                             : std::string("drop in-memory chunk without confirmed speech");
        });
        return std::nullopt;
    }

    lastEmittedPreviewEndSample_ = start + count;
    if (*reason == RealtimeChunkCloseReason::hardMax) {
        pendingPreviewContinuationEndSample_ = start + count;
    } else {
        pendingPreviewContinuationEndSample_.reset();
    }
    RealtimeAudioChunk chunk = positionedChunk(closed.id, closed.sampleRate, start, count);
    chunk.samples.assign(closed.samples.begin(), closed.samples.begin() + count);
    auto& metadata = chunk.metadata;
    metadata.closeReason = *reason;
    metadata.hadSpeechStartEvent = closed.boundary.hadSpeechStartEvent;
    metadata.hadSpeechEndEvent = closed.boundary.hadSpeechEndEvent;
    metadata.usedContinuationTail = closed.usedContinuationTail;
    metadata.usedPreroll = closed.usedPreroll;
    metadata.boundaryMode = closed.boundary.boundaryMode;
    metadata.continuationOverlapSampleCount = std::min(count, closed.overlapSampleCount);
    metadata.prerollTruncated = closed.prerollTruncated;
    log().debug([&] {
        return "emit in-memory chunk reason=" + std::string(enumName(*reason)) + " duration=" + threeDecimals(duration) +
               "s mode=" + std::string(enumName(metadata.boundaryMode)) + " force=" + yesNo(stopFlush) +
               " retainedSamples=" + std::to_string(fullCount - count);
    });
    return chunk;
}

void RealtimeAudioCaptureService::handlePreviewSileroEvent(const PositionedVadStreamResult& result) {
    if (result.event) {
        const std::int64_t s = result.event->sample;
        if (result.event->kind == brooksound::VadStreamEvent::Kind::speechEnd) {
            if (chunkCapture_) {
                RealtimeSileroBoundary& boundary = chunkCapture_->boundary;
                boundary.hadSpeechEndEvent = true;
                if (boundary.isSpeechConfirmed) {
                    boundary.pendingCloseReason = RealtimeChunkCloseReason::speechEnd;
                    // A padded final window gives no cut position.
                    boundary.speechEndSample =
                        result.paddingSampleCount < 1 ? std::optional<std::int64_t>(s) : std::nullopt;
                }
            }
            log().debug([&] {
                return "silero speech end sample=" + std::to_string(s) + " probability=" + threeDecimals(result.probability);
            });
        } else {
            openChunkCapture(s, "silero-speech-start");
            if (chunkCapture_) chunkCapture_->boundary.markSpeechStart();
            log().debug([&] {
                return "silero speech start sample=" + std::to_string(s) + " probability=" + threeDecimals(result.probability);
            });
        }
    }
    if (chunkCapture_) {
        RealtimeSileroBoundary& boundary = chunkCapture_->boundary;
        if (result.probability >= sessionVADProfile_.previewPositiveConfirmationProbability) {
            boundary.hadPositiveSileroUpdate = true;
        }
        if (boundary.hadPositiveSileroUpdate &&
            boundary.levelSpeechDuration >= sessionVADProfile_.previewLevelConfirmationDuration) {
            boundary.isSpeechConfirmed = true;
        }
    }
    if (auto chunk = closeChunkCapture(false)) publishPreviewChunk(std::move(*chunk));
}

void RealtimeAudioCaptureService::notePreviewEmitted(const RealtimeAudioChunk& chunk) {
    ++emittedPreviewChunkCount_;
    latestChunkCloseReason_ = chunk.metadata.closeReason;
    latestChunkDuration_ = static_cast<double>(chunk.samples.size()) / std::max(chunk.sampleRate, 1.0);
}

void RealtimeAudioCaptureService::publishPreviewChunk(RealtimeAudioChunk chunk) {
    notePreviewEmitted(chunk);
    if (onPreviewChunkReady_) onPreviewChunkReady_(chunk);
}

} // namespace quillmere
