#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency.hpp"
#include "Platform/Sound/InputEngine.hpp"
#include "QuillmereApp/Services/Audio/WakeWordConfig.hpp"
#include "QuillmereApp/Services/Audio/WakeWordStreamProcessor.hpp"

namespace quillmere {

class SileroVADService;
class WakeWordSpeechProbe;

// The process's one serial queue for every wake-word processor operation ("com.larkwell.quillmere.wakeword").
const quill::Executor& wakeWordAudioQueue();

// Interleaved float frames averaged to mono; none without frames or channels.
std::optional<std::vector<float>> downmixToMono(const float* interleaved, std::uint32_t frames, int channels);

// What the composition root and the application controller hold of the listener. Main thread only.
class WakeWordListening {
public:
    virtual ~WakeWordListening() = default;
    virtual std::optional<WakeWordListenRequest> activeRequest() const = 0;
    // Replaces a running run. Detections and a running run's failure arrive on the main thread.
    virtual asio::awaitable<void> start(WakeWordListenRequest request, std::function<void(float)> onDetection,
                                        std::function<void(std::string)> onFailure) = 0;
    virtual void stopListening() = 0;
};

// Listens on its own input engine (the sound server serves it next to a running capture of the same
// microphone), downmixes each tapped block on the engine's thread and hands it to the wake-word queue.
class WakeWordListenerService final : public WakeWordListening, public std::enable_shared_from_this<WakeWordListenerService> {
public:
    static constexpr std::uint32_t kTapFrames = 2048;
    static constexpr double kTargetRate = 16000;

    struct Dependencies {
        std::function<std::unique_ptr<quill::sound::InputEngine>()> makeEngine;  // default: on the sound server
        std::function<void(quill::sound::InputEngine&, const std::optional<std::string>&)> selectInputDevice;
        std::function<std::shared_ptr<WakeWordScoring>()> makeDetector;  // default: the resource folders' models
    };

    explicit WakeWordListenerService(std::shared_ptr<SileroVADService> vad, Dependencies dependencies = {});
    ~WakeWordListenerService() override;

    std::optional<WakeWordListenRequest> activeRequest() const override { return activeRequest_; }
    // Throws the detector's and the device's errors and AppError.recordingFailed "Microphone input is
    // unavailable" or "Unsupported microphone sample rate: <n> Hz"; a failed engine start is thrown too.
    asio::awaitable<void> start(WakeWordListenRequest request, std::function<void(float)> onDetection,
                                std::function<void(std::string)> onFailure) override;
    void stopListening() override;

    // The running run's processor (tests read its state on the queue).
    std::shared_ptr<WakeWordStreamProcessor> processor() const { return processor_; }

private:
    void deliverDetection(WakeWordStreamProcessor* processor, float score);
    void handleEngineConfigurationChange(quill::sound::InputEngine* engine);

    std::shared_ptr<WakeWordSpeechProbe> speechProbe_;
    Dependencies dependencies_;
    std::optional<WakeWordListenRequest> activeRequest_;
    std::shared_ptr<quill::sound::InputEngine> engine_;
    std::shared_ptr<WakeWordStreamProcessor> processor_;
    std::function<void(float)> onDetection_;
    std::function<void(std::string)> onFailure_;
    std::shared_ptr<WakeWordScoring> detector_;
    // The default engine: the shared sound server's snapshot is awaited before a device is chosen.
    bool usesSoundServer_ = false;
    // Advanced by every start and stop: a start that was overtaken while its engine started gives up.
    std::uint64_t generation_ = 0;
};

} // namespace quillmere
