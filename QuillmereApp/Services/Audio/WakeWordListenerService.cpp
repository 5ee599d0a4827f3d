#include "QuillmereApp/Services/Audio/WakeWordListenerService.hpp"

#include <cmath>

#include <asio/post.hpp>

#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Services/Audio/AudioCaptureService.hpp"
#include "QuillmereApp/Services/Audio/SileroVADService.hpp"
#include "QuillmereApp/Services/Audio/StreamingAudioConverter.hpp"
#include "QuillmereApp/Services/Audio/WakeWordDetector.hpp"
#include "QuillmereApp/Services/Audio/WakeWordSpeechProbe.hpp"
#include "QuillmereApp/Services/Audio/WarmupAudioSample.hpp"

namespace quillmere {

const quill::Executor& wakeWordAudioQueue() {
    static const quill::Executor queue = quill::makeSerialExecutor();
    return queue;
}

std::optional<std::vector<float>> downmixToMono(const float* interleaved, std::uint32_t frames, int channels) {
    if (frames == 0 || channels <= 0 || !interleaved) return std::nullopt;
    std::vector<float> mono(frames);
    if (channels == 1) {
        std::copy(interleaved, interleaved + frames, mono.begin());
        return mono;
    }
    const float scale = 1.0f / float(channels);
    for (std::uint32_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (int c = 0; c < channels; ++c) sum += interleaved[std::size_t(f) * std::size_t(channels) + std::size_t(c)];
        mono[f] = sum * scale;
    }
    return mono;
}

WakeWordListenerService::WakeWordListenerService(std::shared_ptr<SileroVADService> vad, Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {
    if (vad) speechProbe_ = std::make_shared<WakeWordSpeechProbe>(vad, vad->profile());
    if (!dependencies_.makeEngine) {
        usesSoundServer_ = true;
        dependencies_.makeEngine = [] { return std::make_unique<quill::sound::SoundServerInputEngine>(); };
    }
    if (!dependencies_.selectInputDevice) {
        dependencies_.selectInputDevice = [](quill::sound::InputEngine& engine, const std::optional<std::string>& uid) {
            selectInputDevice(engine, uid);
        };
    }
    if (!dependencies_.makeDetector) {
        dependencies_.makeDetector = [] { return std::make_shared<WakeWordDetector>(applicationResourceFolders()); };
    }
}

WakeWordListenerService::~WakeWordListenerService() { stopListening(); }

asio::awaitable<void> WakeWordListenerService::start(WakeWordListenRequest request, std::function<void(float)> onDetection,
                                                     std::function<void(std::string)> onFailure) {
    stopListening();
    const std::uint64_t generation = ++generation_;
    if (!detector_) detector_ = dependencies_.makeDetector();
    if (usesSoundServer_) {
        // A first start right after launch: the device list must be known before one is chosen.
        auto server = quill::sound::SoundServer::shared();
        co_await server->synchronize();
        if (generation != generation_) co_return;
    }
    std::shared_ptr<quill::sound::InputEngine> engine = dependencies_.makeEngine();
    dependencies_.selectInputDevice(*engine, request.preferredInputDeviceUID);
    std::optional<quill::sound::InputFormat> format = engine->inputFormat();
    if (!format || !(format->sampleRate > 0) || format->channelCount <= 0) {
        throw AppError::recordingFailed("Microphone input is unavailable");
    }
    std::shared_ptr<WakeWordSpeechProbing> probe;
    if (request.listensOnlyDuringSpeech) probe = speechProbe_;
    std::unique_ptr<StreamingAudioConverter> converter;
    if (std::fabs(format->sampleRate - kTargetRate) > 0.5) {
        converter = StreamingAudioConverter::make(format->sampleRate, kTargetRate, SampleRateConverterAlgorithm::normal, 64);
        if (!converter) {
            throw AppError::recordingFailed("Unsupported microphone sample rate: " + std::to_string(std::int64_t(format->sampleRate)) + " Hz");
        }
    }
    std::weak_ptr<WakeWordListenerService> weak = weak_from_this();
    WakeWordTriggerGate gate{request.detectionThreshold, int(std::max<std::int64_t>(1, request.requiredConsecutiveHops)), 0};
    auto processor = std::make_shared<WakeWordStreamProcessor>(
        wakeWordAudioQueue(), detector_, std::move(converter), gate, probe, [weak](WakeWordStreamProcessor& p, float score) {
            if (auto self = weak.lock()) self->deliverDetection(&p, score);
        });
    auto detector = detector_;
    asio::post(wakeWordAudioQueue(), [detector] { detector->reset(); });
    std::weak_ptr<WakeWordStreamProcessor> weakProcessor = processor;
    engine->installTap(kTapFrames, [weakProcessor](const float* data, std::uint32_t frames, const quill::sound::InputFormat& f) {
        auto mono = downmixToMono(data, frames, f.channelCount);
        if (!mono) return;
        asio::post(wakeWordAudioQueue(), [weakProcessor, samples = std::move(*mono)] {
            if (auto p = weakProcessor.lock()) p->ingest(samples);
        });
    });
    // The stream start waits for the server: off the main thread.
    auto startEngine = [engine]() -> asio::awaitable<void> {
        engine->start();
        co_return;
    };
    auto startTask = quill::spawn(startEngine);
    std::exception_ptr startError;
    try {
        co_await startTask.join();
    } catch (...) {
        startError = std::current_exception();
    }
    if (startError) {
        engine->removeTap();
        std::rethrow_exception(startError);
    }
    if (generation != generation_) {
        // Stopped or replaced while the engine started.
        engine->removeTap();
        engine->stop();
        co_return;
    }
    engine_ = engine;
    processor_ = processor;
    activeRequest_ = request;
    onDetection_ = std::move(onDetection);
    onFailure_ = std::move(onFailure);
    quill::sound::InputEngine* enginePtr = engine.get();
    engine->setConfigurationChangeHandler([weak, enginePtr] {
        asio::post(quill::mainExecutor(), [weak, enginePtr] {
            if (auto self = weak.lock()) self->handleEngineConfigurationChange(enginePtr);
        });
    });
}

void WakeWordListenerService::stopListening() {
    ++generation_;
    if (engine_) engine_->setConfigurationChangeHandler({});
    if (processor_) {
        processor_->stop();
        processor_.reset();
    }
    if (engine_) {
        engine_->removeTap();
        engine_->stop();
        engine_.reset();
    }
    activeRequest_.reset();
    onDetection_ = nullptr;
    onFailure_ = nullptr;
}

void WakeWordListenerService::deliverDetection(WakeWordStreamProcessor* processor, float score) {
    std::weak_ptr<WakeWordListenerService> weak = weak_from_this();
    asio::post(quill::mainExecutor(), [weak, processor, score] {
        auto self = weak.lock();
        // Dropped when the run was stopped or replaced meanwhile.
        if (!self || self->processor_.get() != processor || !self->onDetection_) return;
        self->onDetection_(score);
    });
}

void WakeWordListenerService::handleEngineConfigurationChange(quill::sound::InputEngine* engine) {
    if (engine_.get() != engine || !activeRequest_ || !onDetection_ || !onFailure_) return;
    auto self = shared_from_this();
    auto request = *activeRequest_;
    auto onDetection = onDetection_;
    auto onFailure = onFailure_;
    auto restart = [self, request, onDetection, onFailure]() -> asio::awaitable<void> {
        std::string failure;
        try {
            co_await self->start(request, onDetection, onFailure);
            co_return;
        } catch (const std::exception& e) {
            failure = e.what();
        }
        self->stopListening();
        onFailure(failure);
    };
    quill::spawn(quill::mainExecutor(), restart);
}

} // namespace quillmere
