// Microphone capture and the hand-off from the stream's thread to the session executor.
#include <algorithm>

#include "QuillmereApp/App/AppDebugLog.hpp"
#include "QuillmereApp/Services/Audio/AudioCaptureService.hpp"
#include "QuillmereApp/Services/Audio/RealtimeAudioCaptureService.hpp"

namespace quillmere {

namespace {

constexpr uint32_t kMicrophoneTapBufferSize = 1024;
constexpr uint32_t kMicrophoneIngressFrameCapacity = 8192;

const char* const kCancelledBeforeStart = "Recording was cancelled before capture started";

quill::audio::AudioFormat ingressFormat(const quill::sound::InputFormat& format) {
    return {format.sampleRate, format.channelCount, quill::audio::SampleFormat::float32, true};
}


bool isBlank(const std::optional<std::string>& text) {
    return !text || std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isspace(c); });
}

} // namespace

asio::awaitable<void> RealtimeAudioCaptureService::startMicrophoneCapture(std::optional<std::string> inputDeviceUID,
                                                                         std::int64_t generation) {
    // Steps up to installing the tap run on the session executor; the stream start runs off it.
    auto prepareInput = [&] {
        if (!isCaptureStartCurrent(generation)) throw AppError::recordingFailed(kCancelledBeforeStart);
        if (!isBlank(inputDeviceUID)) {
            selectInputDevice(*engine_, inputDeviceUID, server_ ? *server_ : *quill::sound::SoundServer::shared());
        }
        auto format = engine_->inputFormat();
        if (!format || !audioIngress_.prepare(ingressFormat(*format), kMicrophoneIngressFrameCapacity)) {
            throw AppError::recordingFailed("Unable to allocate the bounded audio capture buffer");
        }
        engine_->removeTap();
        std::weak_ptr<RealtimeAudioCaptureService> weak = weak_from_this();
        engine_->installTap(kMicrophoneTapBufferSize,
                            [weak](const float* interleaved, uint32_t frames, const quill::sound::InputFormat& f) {
                                if (auto self = weak.lock()) self->enqueueTapBuffer(interleaved, frames, f);
                            });
        engine_->setConfigurationChangeHandler([weak] {
            auto self = weak.lock();
            if (!self) return;
            asio::post(self->session_, [weak] {
                auto service = weak.lock();
                if (service && service->isRecording_ && service->inputSource_ == SoundInputSource::microphone) {
                    service->failCapture(AppError::recordingFailed("Audio input device was disconnected."));
                }
            });
        });
        return *format;
    };
    const quill::sound::InputFormat format = co_await onSession(prepareInput);

    std::exception_ptr failure;
    try {
        auto engine = engine_;
        auto startEngine = [engine] { engine->start(); };
        // The stream start waits for the server; that wait never holds the session executor.
        auto task = quill::spawn(quill::makeSerialExecutor(), quill::detail::asCoroutine(startEngine));
        co_await task.join();
    } catch (...) {
        failure = std::current_exception();
    }

    auto commit = [&]() -> bool {
        if (!failure) {
            if (commitCaptureStart(generation)) {
                microphoneEngineStarted_ = true;
                isRecording_ = true;
                AppDebugLog::realtimeCapture().debug([&] {
                    return "start success strategy=" + captureModeLabel() + " sampleRate=" +
                           std::to_string(format.sampleRate) + " channels=" + std::to_string(format.channelCount);
                });
                return true;
            }
            engine_->removeTap();
            engine_->stop();
            failure = std::make_exception_ptr(AppError::recordingFailed(kCancelledBeforeStart));
        }
        engine_->removeTap();
        engine_->setConfigurationChangeHandler({});
        if (generation == captureSessionGeneration_) abandonCaptureStart(generation);
        const std::string description = describeCaptureError(failure);
        AppDebugLog::realtimeCapture().debug([&] { return "start failed error=" + description; });
        failure = std::make_exception_ptr(AppError::recordingFailed("Unable to start realtime recorder: " + description));
        return false;
    };
    if (!co_await onSession(commit)) std::rethrow_exception(failure);
}

void RealtimeAudioCaptureService::enqueueTapBuffer(const float* interleaved, uint32_t frames,
                                                   const quill::sound::InputFormat& format) {
    // Runs on the stream's thread: slices into pieces of at most one tap buffer, copies, allocates nothing.
    const auto audioFormat = ingressFormat(format);
    const size_t channels = static_cast<size_t>(std::max(format.channelCount, 1));
    uint32_t offset = 0;
    do {
        const uint32_t piece = std::min(frames - offset, kMicrophoneTapBufferSize);
        const void* plane = interleaved + static_cast<size_t>(offset) * channels;
        const auto result = audioIngress_.enqueue(audioFormat, piece, &plane);
        requestWorkFor(result);
        if (result.kind != AudioIngressEnqueueResult::Kind::accepted) break;
        offset += piece;
    } while (offset < frames);
}

void RealtimeAudioCaptureService::requestWorkFor(const AudioIngressEnqueueResult& result) {
    // The ingress asks at most once per burst for a drain, and once per session for a failure report.
    if (!result.flag) return;
    switch (result.kind) {
    case AudioIngressEnqueueResult::Kind::accepted: drainRequest_->post(); break;
    case AudioIngressEnqueueResult::Kind::overrun: postToSession(&RealtimeAudioCaptureService::failWithOverrun); break;
    case AudioIngressEnqueueResult::Kind::incompatibleBuffer:
        postToSession(&RealtimeAudioCaptureService::failWithFormatChange);
        break;
    }
}

void RealtimeAudioCaptureService::failWithOverrun() { failCapture(AppError::recordingOverrun()); }

void RealtimeAudioCaptureService::failWithFormatChange() {
    failCapture(AppError::recordingFailed("Audio input format changed during recording."));
}

void RealtimeAudioCaptureService::drainAudioIngress() {
    while (auto pending = audioIngress_.takePending()) {
        if (!captureFailure_) processInputBuffer(*pending->second);
        audioIngress_.recycle(pending->first);
    }
}

void RealtimeAudioCaptureService::stopMicrophoneEngineIfNeeded() {
    if (inputSource_ != SoundInputSource::microphone || !microphoneEngineStarted_) return;
    engine_->setConfigurationChangeHandler({});
    engine_->removeTap();
    engine_->stop();
    microphoneEngineStarted_ = false;
}

} // namespace quillmere
