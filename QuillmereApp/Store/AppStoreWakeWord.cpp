#include <cmath>

#include "QuillmereApp/App/AppDebugLog.hpp"
#include "QuillmereApp/Services/Audio/WakeWordAutoStop.hpp"
#include "QuillmereApp/Store/AppStore.hpp"

namespace quillmere {

namespace {

constexpr double kAutoStopPollSeconds = 0.1;

std::string scoreText(float score) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", static_cast<double>(score));
    return buffer;
}

} // namespace

WakeWordListenRequest AppStore::wakeWordListenRequest(const AppConfig& config) {
    WakeWordListenRequest request;
    request.preferredInputDeviceUID = config.sound.preferredInputDeviceUID;
    request.detectionThreshold = detectionThreshold(config.wakeWord.sensitivity);
    request.requiredConsecutiveHops = requiredConsecutiveHops(config.wakeWord.sensitivity);
    request.listensOnlyDuringSpeech = config.wakeWord.listensOnlyDuringSpeech;
    return request;
}

double AppStore::wakeWordTrimSeconds(WakeWordSensitivity sensitivity) {
    double allowance = 3840;
    if (sensitivity == WakeWordSensitivity::low) allowance = 5120;
    if (sensitivity == WakeWordSensitivity::high) allowance = 2560;
    return allowance / 16000 + 1.1;
}

double AppStore::normalizedAutoStopSilenceSeconds(double seconds) {
    if (!std::isfinite(seconds)) return 1.5;
    return std::round(std::clamp(seconds, 0.0, 5.0) * 2) / 2;
}

void AppStore::stopWakeWordListener() {
    if (services_.wakeWordListener && services_.wakeWordListener->activeRequest())
        services_.wakeWordListener->stopListening();
}

bool AppStore::isWakeWordSessionRecording() const {
    return wakeWordRecordingSessionID_ && wakeWordRecordingSessionID_ == state_.activeRecordingSessionID &&
           !pendingRecordingStartTask_;
}

void AppStore::refreshWakeWordListening() {
    if (onWakeWordListeningRefresh) onWakeWordListeningRefresh();
    using Status = WakeWordRuntimeState::Status;
    if (!config_.wakeWord.enabled || !wakeWord_.isListeningRequested()) {
        stopWakeWordListener();
        wakeWord_.setStatus(Status::off());
        return;
    }
    if (config_.sound.inputSource != SoundInputSource::microphone) {
        stopWakeWordListener();
        wakeWord_.setStatus(Status::unavailable("Switch the input back to a microphone to use the wake word."));
        return;
    }
    if (!services_.permissions || !services_.permissions->microphoneAuthorized()) {
        stopWakeWordListener();
        wakeWord_.setStatus(Status::unavailable("Allow microphone access to listen for the wake word."));
        return;
    }
    auto request = wakeWordListenRequest(config_);
    const bool busy = state_.activeRecordingSessionID || pendingRecordingStartTask_;
    if (!busy) {
        startWakeWordListening(request, Status::listening());
    } else if (config_.wakeWord.stopsOnRepeatedWakeWord && isWakeWordSessionRecording()) {
        startWakeWordListening(request, Status::listeningForStop());
    } else {
        stopWakeWordListener();
        wakeWord_.setStatus(Status::paused());
    }
}

void AppStore::startWakeWordListening(WakeWordListenRequest request, WakeWordRuntimeState::Status status) {
    auto listener = services_.wakeWordListener;
    if (!listener) return;
    if (listener->activeRequest() == request) {
        wakeWord_.setStatus(std::move(status));
        return;
    }
    std::weak_ptr<AppStore> weak = weak_from_this();
    std::function<void(float)> onDetection = [weak](float score) {
        if (auto store = weak.lock()) store->handleWakeWordDetection(score);
    };
    std::function<void(std::string)> onFailure = [weak](std::string message) {
        if (auto store = weak.lock()) store->handleWakeWordListenerStopped(message);
    };
    wakeWordStartTask_ = quill::spawn(quill::mainExecutor(), [weak, listener, request, status, onDetection,
                                                              onFailure]() -> asio::awaitable<void> {
        std::exception_ptr failure;
        try {
            co_await listener->start(request, onDetection, onFailure);
        } catch (...) {
            failure = std::current_exception();
        }
        auto store = weak.lock();
        if (!store) co_return;
        if (failure) {
            auto message = "Could not start listening: " + userDescription(failure);
            store->stopWakeWordListener();
            store->wakeWord_.setStatus(WakeWordRuntimeState::Status::unavailable(message));
            co_return;
        }
        store->wakeWord_.setStatus(status);
        AppDebugLog::realtime().debug([&] {
            return "wakeWord listening threshold=" + scoreText(request.detectionThreshold) +
                   " speechOnly=" + (request.listensOnlyDuringSpeech ? "true" : "false") +
                   " device=" + request.preferredInputDeviceUID.value_or("default");
        });
    });
}

void AppStore::handleWakeWordDetection(float score) {
    if (!config_.wakeWord.enabled || !wakeWord_.isListeningRequested()) return;
    if (state_.activeRecordingSessionID || pendingRecordingStartTask_) {
        handleRepeatedWakeWord(score);
        return;
    }
    AppDebugLog::realtime().debug([&] { return "wakeWord detected score=" + scoreText(score); });
    wakeWord_.setLastDetectedAt(clock().wallNow());
    stopWakeWordListener();
    wakeWord_.setStatus(WakeWordRuntimeState::Status::paused());
    if (config_.wakeWord.playsActivationSound && services_.systemSounds) services_.systemSounds->play("Tink");
    requestRecordingStart(RecordingStartTrigger::wakeWord, true);
    refreshWakeWordListening();
}

void AppStore::handleRepeatedWakeWord(float score) {
    if (!config_.wakeWord.stopsOnRepeatedWakeWord || !isWakeWordSessionRecording()) return;
    AppDebugLog::realtime().debug([&] {
        return "wakeWord repeated score=" + scoreText(score) + " stopping session=" +
               wakeWordRecordingSessionID_->uuidString();
    });
    const auto now = clock().wallNow();
    wakeWord_.setLastDetectedAt(now);
    if (config_.wakeWord.playsActivationSound && services_.systemSounds) services_.systemSounds->play("Pop");
    stopRecording(RecordingTailTrim{now, wakeWordTrimSeconds(config_.wakeWord.sensitivity)});
}

void AppStore::handleWakeWordListenerStopped(const std::string& message) {
    wakeWord_.setStatus(WakeWordRuntimeState::Status::unavailable("Stopped listening: " + message));
}

void AppStore::scheduleWakeWordAutoStop(const quill::UUID& sessionID) {
    if (wakeWordAutoStopTask_) wakeWordAutoStopTask_->cancel();
    wakeWordAutoStopTask_.reset();
    const double silence = config_.wakeWord.autoStopSilenceSeconds;
    if (!(silence > 0)) return;
    std::weak_ptr<AppStore> weak = weak_from_this();
    auto clock = services_.clock;
    wakeWordAutoStopTask_ = quill::spawn(quill::mainExecutor(), [weak, clock, sessionID, silence]() -> asio::awaitable<void> {
        WakeWordAutoStopTracker tracker(silence, clock->wallNow());
        if (co_await quill::isCancelled()) co_return;
        for (;;) {
            try {
                co_await clock->sleepSeconds(kAutoStopPollSeconds);
            } catch (const quill::CancellationError&) {
            }
            if (co_await quill::isCancelled()) co_return;
            auto store = weak.lock();
            if (!store) co_return;
            if (store->state_.activeRecordingSessionID != sessionID || store->state_.displayedSessionID != sessionID)
                co_return;
            if (!tracker.shouldStop(clock->wallNow(), store->recordingPresentation_.recordingLevel())) continue;
            AppDebugLog::realtime().debug([&] {
                return "wakeWord auto-stop session=" + sessionID.uuidString() +
                       " heardSpeech=" + (tracker.lastSpeechAt ? "true" : "false");
            });
            store->wakeWordAutoStopTask_.reset();
            store->stopRecording();
            co_return;
        }
    });
}

void AppStore::setWakeWordListeningRequested(bool requested) {
    if (requested && !config_.wakeWord.enabled) return;
    wakeWord_.setIsListeningRequested(requested);
    refreshWakeWordListening();
}

void AppStore::setWakeWordEnabled(bool enabled) {
    if (enabled == config_.wakeWord.enabled) return;
    mutateConfig([&](AppConfig& c) { c.wakeWord.enabled = enabled; });
    scheduleConfigSave();
    if (!enabled) {
        wakeWord_.setIsListeningRequested(false);
        mutateState([](AppRuntimeState& s) { s.statusMessage = "Wake word disabled"; });
        refreshWakeWordListening();
        return;
    }
    std::weak_ptr<AppStore> weak = weak_from_this();
    wakeWordEnableTask_ = quill::spawn(quill::mainExecutor(), [weak]() -> asio::awaitable<void> {
        auto store = weak.lock();
        if (!store) co_return;
        co_await store->requestMicrophonePermission();
        store->mutateState([](AppRuntimeState& s) {
            s.statusMessage = "Wake word enabled. Use the ear button in the menu bar to start listening.";
        });
        store->refreshWakeWordListening();
    });
}

template <typename T>
void AppStore::storeWakeWordSetting(T WakeWordConfig::*field, T value, bool refreshes) {
    if (config_.wakeWord.*field == value) return;
    mutateConfig([&](AppConfig& c) { c.wakeWord.*field = value; });
    scheduleConfigSave();
    if (refreshes) refreshWakeWordListening();
}

void AppStore::setWakeWordSensitivity(WakeWordSensitivity sensitivity) {
    storeWakeWordSetting(&WakeWordConfig::sensitivity, sensitivity, true);
}

void AppStore::setWakeWordStopsOnRepeatedWakeWord(bool value) {
    storeWakeWordSetting(&WakeWordConfig::stopsOnRepeatedWakeWord, value, true);
}

void AppStore::setWakeWordListensOnlyDuringSpeech(bool value) {
    storeWakeWordSetting(&WakeWordConfig::listensOnlyDuringSpeech, value, true);
}

void AppStore::setWakeWordPlaysActivationSound(bool value) {
    storeWakeWordSetting(&WakeWordConfig::playsActivationSound, value, false);
}

void AppStore::setWakeWordAutoStopSilenceSeconds(double seconds) {
    storeWakeWordSetting(&WakeWordConfig::autoStopSilenceSeconds, normalizedAutoStopSilenceSeconds(seconds), false);
}

} // namespace quillmere
