// System-audio capture: a stream of what the computer plays, handed over like microphone buffers.
#include <mutex>

#include "QuillmereApp/App/AppDebugLog.hpp"
#include "QuillmereApp/Services/Audio/RealtimeAudioCaptureService.hpp"

namespace quillmere {

namespace {

constexpr uint32_t kSystemAudioFrameCapacity = 8192;
constexpr double kSystemAudioStopTimeoutSeconds = 1.5;
const char* const kCancelledBeforeStart = "Recording was cancelled before capture started";

// Whichever comes first of the stream's stop completion and the time-out resumes the waiter, once.
struct SystemAudioStopContinuationBox {
    std::mutex lock;
    bool didResume = false;
    std::exception_ptr error;
    std::shared_ptr<quill::OneShot> continuation = quill::OneShot::make();

    void resume(std::exception_ptr failure) {
        std::lock_guard guard(lock);
        if (didResume) return;
        didResume = true;
        error = failure;
        continuation->wake();
    }
};


} // namespace

asio::awaitable<void> RealtimeAudioCaptureService::startSystemAudioCapture(std::int64_t generation) {
    auto checkCurrent = [&] {
        if (!isCaptureStartCurrent(generation)) throw AppError::recordingFailed(kCancelledBeforeStart);
    };
    co_await onSession(checkCurrent);

    std::shared_ptr<SystemAudioStream> stream = co_await systemAudioSource_->makeStream();

    auto prepareIngress = [&] {
        if (!isCaptureStartCurrent(generation)) throw AppError::recordingFailed(kCancelledBeforeStart);
        if (!audioIngress_.prepare(quill::audio::AudioFormat::monoFloat(16000), kSystemAudioFrameCapacity)) {
            throw AppError::recordingFailed("Unable to allocate the bounded system-audio capture buffer");
        }
    };
    co_await onSession(prepareIngress);

    std::weak_ptr<RealtimeAudioCaptureService> weak = weak_from_this();
    SystemAudioStream::ChunkHandler onChunk = [weak](const quill::audio::AudioBuffer& chunk) {
        auto self = weak.lock();
        if (!self) return;
        asio::post(self->systemAudioSampleQueue_, [weak, chunk] {
            if (auto service = weak.lock()) service->handleSystemAudioChunk(chunk);
        });
    };
    SystemAudioStream::EndHandler onEnd = [weak] {
        auto self = weak.lock();
        if (!self) return;
        asio::post(self->session_, [weak] {
            auto service = weak.lock();
            if (service && service->isRecording_ && service->inputSource_ == SoundInputSource::systemAudio) {
                service->failCapture(AppError::recordingFailed("Audio input device was disconnected."));
            }
        });
    };
    std::exception_ptr failure;
    try {
        co_await stream->startCapture(onChunk, onEnd);
    } catch (const AppError&) {
        failure = std::current_exception();
    } catch (...) {
        failure = std::make_exception_ptr(
            AppError::recordingFailed("Unable to start system audio capture: " + describeCaptureError(std::current_exception())));
    }
    if (failure) {
        auto abandon = [&] { abandonCaptureStart(generation); };
        co_await onSession(abandon);
        std::rethrow_exception(failure);
    }

    auto commit = [&] {
        if (!isCaptureStartCurrent(generation)) return false;
        isStartingCapture_ = false;
        cancelledCaptureGenerations_.erase(generation);
        systemAudioStream_ = stream;
        isRecording_ = true;
        AppDebugLog::realtimeCapture().debug(
            [] { return std::string("start success source=systemAudio sampleRate=16000 channels=1"); });
        return true;
    };
    if (co_await onSession(commit)) co_return;

    // A stop cancelled the start while the stream started: nothing may be left running.
    co_await stopSystemAudioStreamLoggingFailure(stream, "cancelled system audio start cleanup failed error=");
    co_await drainSystemAudioSampleQueue();
    throw AppError::recordingFailed(kCancelledBeforeStart);
}

void RealtimeAudioCaptureService::handleSystemAudioChunk(const quill::audio::AudioBuffer& chunk) {
    auto buffer = makeFloatPCMBuffer(chunk);
    if (!buffer) return;
    requestWorkFor(audioIngress_.enqueue(*buffer));
}

asio::awaitable<void> RealtimeAudioCaptureService::stopSystemAudioStreamIfNeeded() {
    auto take = [this] { return std::exchange(systemAudioStream_, nullptr); };
    std::shared_ptr<SystemAudioStream> stream = co_await onSession(take);
    if (!stream) co_return;
    co_await stopSystemAudioStreamLoggingFailure(stream, "system audio stop did not complete cleanly error=");
    co_await drainSystemAudioSampleQueue();
}

asio::awaitable<void> RealtimeAudioCaptureService::stopSystemAudioStreamLoggingFailure(
    std::shared_ptr<SystemAudioStream> stream, std::string logPrefix) {
    std::exception_ptr failure;
    try {
        co_await stopSystemAudioStream(stream, kSystemAudioStopTimeoutSeconds);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    const std::string description = describeCaptureError(failure);
    AppDebugLog::realtimeCapture().debug([&] { return logPrefix + description; });
}

asio::awaitable<void> RealtimeAudioCaptureService::stopSystemAudioStream(std::shared_ptr<SystemAudioStream> stream,
                                                                        double timeoutSeconds) {
    const double limit = std::max(timeoutSeconds, 0.1);
    auto box = std::make_shared<SystemAudioStopContinuationBox>();
    stream->stopCapture([box](std::exception_ptr error) { box->resume(error); });
    auto clock = clock_;
    auto timeout = [box, clock, limit]() -> asio::awaitable<void> {
        co_await clock->sleepSeconds(limit);
        box->resume(std::make_exception_ptr(AppError::recordingFailed("Timed out stopping system audio capture")));
    };
    auto timer = quill::spawn(timeout);
    co_await box->continuation->waitIgnoringCancellation();
    timer.cancel();
    if (box->error) std::rethrow_exception(box->error);
}

asio::awaitable<void> RealtimeAudioCaptureService::drainSystemAudioSampleQueue() {
    // Runs after everything queued on the system-audio executor before it.
    auto barrier = [] {};
    auto task = quill::spawn(systemAudioSampleQueue_, quill::detail::asCoroutine(barrier));
    co_await task.join();
}

} // namespace quillmere
