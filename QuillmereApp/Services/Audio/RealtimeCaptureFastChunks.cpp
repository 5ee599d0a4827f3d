// Fast chunks: the session cut into pieces of several seconds that are transcribed while recording.
#include <cmath>
#include <cstdio>

#include "QuillmereApp/App/AppDebugLog.hpp"
#include "QuillmereApp/Services/Audio/RealtimeAudioCaptureService.hpp"

namespace quillmere {

namespace {

constexpr double kDefaultTargetSeconds = 8.0;
constexpr double kDefaultHardMaxSeconds = 120.0;
constexpr double kContinuationTailSeconds = 0.16;
constexpr std::int64_t kCutLookAheadSamples = 4096;
constexpr double kDroppedSpanMinimumSeconds = 1.0;
constexpr double kDroppedSpanMinimumVoicedSeconds = 0.3;
constexpr double kVoicedFrameSeconds = 0.025;

double targetSeconds(const std::optional<FastChunkRecordingOptions>& options) {
    return options ? options->targetChunkDurationSeconds : kDefaultTargetSeconds;
}

double hardMaxSeconds(const std::optional<FastChunkRecordingOptions>& options) {
    return options ? options->hardMaxChunkDurationSeconds : kDefaultHardMaxSeconds;
}

} // namespace

bool appendContiguousSamples(std::vector<float>& into, std::int64_t intoStart, const std::vector<float>& samples,
                             std::int64_t startSample) {
    const std::int64_t end = intoStart + std::int64_t(into.size());
    if (startSample > end) return false;
    const std::int64_t skip = end - startSample;
    if (skip >= std::int64_t(samples.size())) return true;
    into.insert(into.end(), samples.begin() + skip, samples.end());
    return true;
}

std::int64_t fastChunkReserveCapacity(const std::optional<FastChunkRecordingOptions>& options, double sampleRate) {
    if (!(sampleRate > 0)) return 0;
    const double seconds =
        options ? std::max(0.0, std::min(options->targetChunkDurationSeconds, options->hardMaxChunkDurationSeconds))
                : kDefaultTargetSeconds;
    return static_cast<std::int64_t>(std::ceil(seconds * sampleRate));
}

bool RealtimeAudioCaptureService::usesContinuousFastChunkBoundaries() const {
    return captureMode_ == CaptureMode::fastChunks && vadProfile_.fastChunkActivation == FastChunkVADActivation::continuous &&
           currentBoundaryMode_ == RealtimeChunkBoundaryMode::silero && sileroBoundaryChecksEnabled_;
}

void RealtimeAudioCaptureService::openFastChunkCapture(std::int64_t startSample, const std::string& reason,
                                                       double sampleRate) {
    if (fastChunkCapture_ || !(sampleRate > 0)) return;
    if (previewStrategy_ != RealtimePreviewStrategy::chunkedModelPreview) resetFastChunkSileroStream();
    FastChunkCapture capture;
    capture.sampleRate = sampleRate;
    capture.samples.reserve(static_cast<size_t>(fastChunkReserveCapacity(fastChunkOptions_, sampleRate)));
    capture.startSamplePosition = startSample;
    const bool flag = usesContinuousFastChunkBoundaries() && vadSpeechActive_;
    capture.boundary.isSpeechConfirmed = flag;
    capture.boundary.isVADSpeechConfirmed = flag;
    fastChunkCapture_ = std::move(capture);
    AppDebugLog::realtimeCapture().debug(
        [&] { return "opened fast chunk capture reason=" + reason + " start=" + std::to_string(startSample); });
}

void RealtimeAudioCaptureService::openFastChunkContinuation(const FastChunkCapture& previous, const std::string& reason) {
    std::vector<float> tail = previous.sampleRate > 0
                                  ? suffixSamples(previous.samples, previous.sampleRate, kContinuationTailSeconds)
                                  : std::vector<float>{};
    const bool hadStart = previous.boundary.hadSpeechStartEvent;
    const bool flag = usesContinuousFastChunkBoundaries() ? (vadSpeechActive_ || hadStart) : hadStart;
    if (previewStrategy_ != RealtimePreviewStrategy::chunkedModelPreview) resetFastChunkSileroStream();
    FastChunkCapture capture;
    capture.sampleRate = previous.sampleRate;
    const auto tailCount = std::int64_t(tail.size());
    capture.samples.reserve(
        static_cast<size_t>(std::max(tailCount, fastChunkReserveCapacity(fastChunkOptions_, previous.sampleRate))));
    capture.samples.insert(capture.samples.end(), tail.begin(), tail.end());
    capture.startSamplePosition = previous.startSamplePosition + std::int64_t(previous.samples.size()) - tailCount;
    capture.overlapSampleCount = tailCount;
    capture.usedContinuationTail = !tail.empty();
    capture.boundary.hadSpeechStartEvent = hadStart;
    capture.boundary.isSpeechConfirmed = flag;
    capture.boundary.isVADSpeechConfirmed = flag;
    fastChunkCapture_ = std::move(capture);
    AppDebugLog::realtimeCapture().debug(
        [&] { return "opened fast chunk capture reason=" + reason + " tailSamples=" + std::to_string(tailCount); });
}

void RealtimeAudioCaptureService::appendFastChunkBuffer(const std::vector<float>& samples, std::int64_t startSample,
                                                        double sampleRate) {
    if (!(sampleRate > 0) || !fastChunkCapture_) return;
    if (!appendContiguousSamples(fastChunkCapture_->samples, fastChunkCapture_->startSamplePosition, samples,
                                 startSample)) {
        AppDebugLog::realtimeCapture().debug(
            [&] { return "fast chunk capture received a non-contiguous buffer start=" + std::to_string(startSample); });
    }
    FastChunkBoundary& boundary = fastChunkCapture_->boundary;
    const double duration = static_cast<double>(samples.size()) / sampleRate;
    if (isLikelySpeech_) {
        boundary.levelSpeechDuration += duration;
        boundary.levelSilenceDuration = 0;
        boundary.isSpeechConfirmed = true;
    } else {
        boundary.levelSilenceDuration += duration;
        boundary.levelSpeechDuration = 0;
    }
}

std::optional<RealtimeAudioChunk> RealtimeAudioCaptureService::closeFastChunkCapture(bool force) {
    if (!fastChunkCapture_) return std::nullopt;
    FastChunkCapture& open = *fastChunkCapture_;
    const double target = targetSeconds(fastChunkOptions_);
    const double hardMax = hardMaxSeconds(fastChunkOptions_);
    const double rate = std::max(open.sampleRate, 1.0);
    const auto count = std::int64_t(open.samples.size());
    const double duration = static_cast<double>(count) / rate;
    const bool continuous = usesContinuousFastChunkBoundaries();
    const auto& log = AppDebugLog::realtimeCapture();

    if (continuous && !force && !stopDrainRequested_ && duration < hardMax && open.boundary.speechEndCandidateSample) {
        const std::int64_t candidate = *open.boundary.speechEndCandidateSample;
        const auto decision = VadCutPlanner::decide(
            open.startSamplePosition, open.startSamplePosition + count, candidate, kCutLookAheadSamples,
            static_cast<std::int64_t>(std::ceil(target * rate)), vadLedger_.contiguousEvidenceEnd(candidate),
            vadLedger_.firstPositiveSample(candidate));
        if (std::holds_alternative<VadCutPlanner::Wait>(decision)) return std::nullopt;
        if (const auto* discard = std::get_if<VadCutPlanner::Discard>(&decision)) {
            open.boundary.speechEndCandidateSample.reset();
            log.debug([&] {
                return "discarded fast chunk speech-end candidate sample=" + std::to_string(candidate) + " reason=" +
                       (discard->reason == VadCutPlanner::DiscardReason::stale ? "stale" : "speechResumed");
            });
            return std::nullopt;
        }
        const auto& cut = std::get<VadCutPlanner::Cut>(decision);
        return emitFastChunkAtCut(cut.sample, cut.reason);
    }

    std::optional<RealtimeChunkCloseReason> reason;
    if (duration >= hardMax) {
        reason = RealtimeChunkCloseReason::hardMax;
    } else if (force) {
        reason = open.boundary.pendingCloseReason.value_or(RealtimeChunkCloseReason::stopFlush);
    } else if (open.boundary.pendingCloseReason) {
        reason = open.boundary.pendingCloseReason;
    } else if (!continuous) {
        reason = open.boundary.levelOnlyCloseReason(duration, target,
                                                    static_cast<double>(config_.requiredSilenceMilliseconds) / 1000.0);
    }
    if (!reason) return std::nullopt;

    FastChunkCapture closed = std::move(open);
    fastChunkCapture_.reset();
    const std::int64_t start = closed.startSamplePosition;
    if (!(closed.boundary.hadSpeechStartEvent || closed.boundary.isSpeechConfirmed)) {
        const double voiced = closed.sampleRate > 0
                                  ? voicedDurationSeconds(closed.samples, closed.sampleRate, kVoicedFrameSeconds)
                                  : 0.0;
        if (closed.sampleRate > 0 && static_cast<double>(count) / closed.sampleRate > kDroppedSpanMinimumSeconds &&
            voiced >= kDroppedSpanMinimumVoicedSeconds) {
            const double startTime = static_cast<double>(start) / rate;
            fastChunkDroppedSpans_.push_back(
                {startTime, std::max(startTime, static_cast<double>(start + count) / rate), voiced});
            log.debug([&] {
                return "drop fast chunk without confirmed speech but with speech energy duration=" + threeDecimals(duration) +
                       "s possibleSpeech=" + threeDecimals(voiced) + "s";
            });
        } else {
            log.debug([&] { return "drop fast chunk without speech start duration=" + threeDecimals(duration) + "s"; });
        }
        return std::nullopt;
    }

    RealtimeAudioChunk chunk = fastChunkOver(closed, count);
    auto& metadata = chunk.metadata;
    metadata.closeReason = *reason;
    metadata.hadSpeechEndEvent = closed.boundary.hadSpeechEndEvent;
    metadata.boundaryMode = *reason == RealtimeChunkCloseReason::degradedLevelOnly ? RealtimeChunkBoundaryMode::levelOnly
                                                                                   : RealtimeChunkBoundaryMode::silero;
    metadata.continuationOverlapSampleCount = closed.overlapSampleCount;
    log.debug([&] {
        return "emit fast chunk reason=" + std::string(enumName(*reason)) + " duration=" + threeDecimals(duration) +
               "s force=" + (force ? "true" : "false") +
               " vadCoverage=" + std::string(enumName(metadata.vadEvidence.coverage));
    });
    const bool rollsOver =
        *reason == RealtimeChunkCloseReason::hardMax || *reason == RealtimeChunkCloseReason::degradedLevelOnly;
    if (rollsOver && !force) openFastChunkContinuation(closed, std::string(enumName(*reason)) + "-rollover");
    chunk.samples = std::move(closed.samples);
    return chunk;
}

RealtimeAudioChunk RealtimeAudioCaptureService::positionedChunk(const quill::UUID& id, double sampleRate,
                                                                std::int64_t start, std::int64_t count) const {
    const double rate = std::max(sampleRate, 1.0);
    RealtimeAudioChunk chunk;
    chunk.id = id;
    chunk.sampleRate = rate;
    chunk.startSamplePosition = std::max<std::int64_t>(start, 0);
    chunk.endSamplePosition = std::max(start + count, chunk.startSamplePosition);
    chunk.startTimeSeconds = static_cast<double>(chunk.startSamplePosition) / rate;
    chunk.endTimeSeconds = static_cast<double>(chunk.endSamplePosition) / rate;
    const SampleRange range{start, start + count};
    chunk.vadWindows = vadLedger_.windows(range);
    chunk.metadata.vadEvidence =
        ChunkVadEvidence(chunk.vadWindows, range, vadLedger_.exitThreshold(), vadLedger_.stats().health);
    chunk.metadata.vadExitThreshold = vadLedger_.exitThreshold();
    return chunk;
}

RealtimeAudioChunk RealtimeAudioCaptureService::fastChunkOver(const FastChunkCapture& capture, std::int64_t count) const {
    RealtimeAudioChunk chunk = positionedChunk(capture.id, capture.sampleRate, capture.startSamplePosition, count);
    chunk.metadata.hadSpeechStartEvent = capture.boundary.hadSpeechStartEvent;
    chunk.metadata.usedContinuationTail = capture.usedContinuationTail;
    return chunk;
}

RealtimeAudioChunk RealtimeAudioCaptureService::emitFastChunkAtCut(std::int64_t cut, VadCutPlanner::CutReason cutReason) {
    FastChunkCapture& open = *fastChunkCapture_;
    const std::int64_t start = open.startSamplePosition;
    const std::int64_t count = std::clamp<std::int64_t>(cut - start, 0, std::int64_t(open.samples.size()));
    const double rate = std::max(open.sampleRate, 1.0);
    RealtimeAudioChunk chunk = fastChunkOver(open, count);
    chunk.samples.assign(open.samples.begin(), open.samples.begin() + count);
    auto& metadata = chunk.metadata;
    metadata.closeReason = RealtimeChunkCloseReason::speechEnd;
    metadata.hadSpeechEndEvent = true;
    metadata.boundaryMode = RealtimeChunkBoundaryMode::silero;
    metadata.continuationOverlapSampleCount = std::min(count, open.overlapSampleCount);

    // The rest opens the next chunk at once, starting exactly at the cut.
    FastChunkCapture rest;
    rest.sampleRate = open.sampleRate;
    const auto remaining = std::int64_t(open.samples.size()) - count;
    rest.samples.reserve(static_cast<size_t>(std::max(remaining, fastChunkReserveCapacity(fastChunkOptions_, open.sampleRate))));
    rest.samples.insert(rest.samples.end(), open.samples.begin() + count, open.samples.end());
    rest.startSamplePosition = cut;
    rest.overlapSampleCount = std::max<std::int64_t>(open.overlapSampleCount - count, 0);
    rest.boundary.isSpeechConfirmed = isLikelySpeech_ || vadSpeechActive_;
    rest.boundary.isVADSpeechConfirmed = vadSpeechActive_;
    fastChunkCapture_ = std::move(rest);
    AppDebugLog::realtimeCapture().debug([&] {
        return "emit fast chunk reason=speechEnd cut=" + std::to_string(cut) + " cutReason=" +
               std::string(enumName(cutReason)) + " duration=" + threeDecimals(static_cast<double>(count) / rate) +
               "s retainedSamples=" + std::to_string(remaining) +
               " vadCoverage=" + std::string(enumName(metadata.vadEvidence.coverage));
    });
    return chunk;
}

void RealtimeAudioCaptureService::noteEmitted(const RealtimeAudioChunk& chunk) {
    latestChunkCloseReason_ = chunk.metadata.closeReason;
    latestChunkDuration_ = static_cast<double>(chunk.samples.size()) / std::max(chunk.sampleRate, 1.0);
    ++emittedFastChunkCount_;
}

void RealtimeAudioCaptureService::publishFastChunk(RealtimeAudioChunk chunk) {
    noteEmitted(chunk);
    if (onFastChunkReady_) onFastChunkReady_(chunk);
}

} // namespace quillmere
