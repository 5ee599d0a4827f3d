// Forwarding 16 kHz samples to the streaming preview through a bounded stream and a task of its own,
// so a preview that falls behind or fails never holds up capture.
#include "QuillmereApp/App/AppDebugLog.hpp"
#include "QuillmereApp/Services/Audio/RealtimeAudioCaptureService.hpp"

namespace quillmere {

namespace {

constexpr std::size_t kStreamingPreviewMaxPendingBatches = 160;

} // namespace

bool RealtimeAudioCaptureService::hasStreamingPreviewStrategy() const {
    return previewStrategy_ && *previewStrategy_ != RealtimePreviewStrategy::chunkedModelPreview;
}

void RealtimeAudioCaptureService::startStreamingPreviewForwardingIfNeeded() {
    if (!streamingPreviewForwardingEnabled_ || streamingPreviewForwardingTask_ || !brookStreamingPreviewService_) return;
    const std::int64_t generation = ++streamingPreviewForwardingGeneration_;
    quill::Channel<StreamingPreviewSampleBatch> batches(
        quill::BufferingPolicy::bufferingOldest(kStreamingPreviewMaxPendingBatches));
    streamingPreviewContinuation_ = batches;
    auto preview = brookStreamingPreviewService_;
    std::weak_ptr<RealtimeAudioCaptureService> weak = weak_from_this();
    auto body = [batches, preview, weak, generation] {
        return runStreamingPreviewForwarding(batches, preview, weak, generation);
    };
    streamingPreviewForwardingTask_ = quill::spawn(forwardingExecutor_, body);
}

asio::awaitable<void> RealtimeAudioCaptureService::runStreamingPreviewForwarding(
    quill::Channel<StreamingPreviewSampleBatch> batches, std::shared_ptr<CapturePreviewService> preview,
    std::weak_ptr<RealtimeAudioCaptureService> weak, std::int64_t generation) {
    std::exception_ptr failure;
    try {
        for (;;) {
            std::optional<StreamingPreviewSampleBatch> batch = co_await batches.next();
            if (!batch) break;
            co_await quill::checkCancellation();
            if (batch->samples.empty()) continue;
            auto manager = co_await preview->prepareManager();
            co_await manager->appendAudio(std::move(batch->samples), batch->sourceSampleRate);
            co_await manager->processAppendedAudio();
            preview->setLastAccessedAt(std::chrono::system_clock::now());
            preview->scheduleIdleRelease();
        }
    } catch (const quill::CancellationError&) {
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    auto self = weak.lock();
    if (!self) co_return;
    asio::post(self->session_, [weak, generation, failure] {
        if (auto service = weak.lock()) service->completeStreamingPreviewForwarding(generation, failure);
    });
}

void RealtimeAudioCaptureService::completeStreamingPreviewForwarding(std::int64_t generation, std::exception_ptr error) {
    // A later stop or start superseded the task that reports.
    if (generation != streamingPreviewForwardingGeneration_) return;
    streamingPreviewContinuation_.reset();
    streamingPreviewForwardingTask_.reset();
    if (!error) return;
    streamingPreviewForwardingEnabled_ = false;
    const std::string description = describeCaptureError(error);
    AppDebugLog::realtimeCapture().debug([&] {
        return "streaming preview forwarding failed; continuing with full-session capture only error=" + description;
    });
}

void RealtimeAudioCaptureService::forwardToStreamingPreview(const std::vector<float>& samples, double sourceSampleRate) {
    if (!hasStreamingPreviewStrategy() || !streamingPreviewForwardingEnabled_ || !brookStreamingPreviewService_ ||
        samples.empty() || !(sourceSampleRate > 0)) {
        return;
    }
    startStreamingPreviewForwardingIfNeeded();
    if (!streamingPreviewContinuation_) return;
    const auto result = streamingPreviewContinuation_->send(StreamingPreviewSampleBatch{samples, sourceSampleRate});
    switch (result.outcome) {
    case quill::SendOutcome::enqueued: return;
    case quill::SendOutcome::dropped:
        stopStreamingPreviewForwarding(true);
        streamingPreviewForwardingEnabled_ = false;
        AppDebugLog::realtimeCapture().debug([] {
            return std::string("streaming preview forwarding fell behind; continuing with full-session capture only");
        });
        return;
    case quill::SendOutcome::terminated: streamingPreviewForwardingEnabled_ = false; return;
    }
}

void RealtimeAudioCaptureService::stopStreamingPreviewForwarding(bool cancelTask) {
    if (streamingPreviewContinuation_) {
        streamingPreviewContinuation_->finish();
        streamingPreviewContinuation_.reset();
    }
    if (!cancelTask) return;
    ++streamingPreviewForwardingGeneration_;
    if (streamingPreviewForwardingTask_) streamingPreviewForwardingTask_->cancel();
    streamingPreviewForwardingTask_.reset();
}

void RealtimeAudioCaptureService::setStreamingPreviewForwardingEnabled(bool enabled) {
    std::weak_ptr<RealtimeAudioCaptureService> weak = weak_from_this();
    auto apply = [weak, enabled] {
        auto self = weak.lock();
        if (!self || !self->hasStreamingPreviewStrategy()) return;
        self->streamingPreviewForwardingEnabled_ = enabled;
        if (enabled) {
            self->startStreamingPreviewForwardingIfNeeded();
        } else {
            self->stopStreamingPreviewForwarding(true);
        }
    };
    if (quill::runningInThisThread(session_)) {
        apply();
    } else {
        asio::post(session_, apply);
    }
}

asio::awaitable<void> RealtimeAudioCaptureService::finishStreamingPreviewForwarding() {
    auto take = [this]() -> std::optional<quill::Task<void>> {
        if (!streamingPreviewForwardingEnabled_) return std::nullopt;
        streamingPreviewForwardingEnabled_ = false;
        if (streamingPreviewContinuation_) {
            streamingPreviewContinuation_->finish();
            streamingPreviewContinuation_.reset();
        }
        return streamingPreviewForwardingTask_;
    };
    std::optional<quill::Task<void>> task = co_await onSession(take);
    // The task forwards every batch still in the stream before it ends.
    if (task) co_await task->completion();
    // Its completion report is applied once the session queue has run what was queued before this.
    auto barrier = [] {};
    auto drain = quill::spawn(session_, quill::detail::asCoroutine(barrier));
    co_await drain.join();
}

} // namespace quillmere
