#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/VAD/VadManager.hpp"
#include "Brooksound/VAD/VadTypes.hpp"
#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/OneShot.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "QuillmereApp/Services/Audio/VadEvidence.hpp"

namespace quillmere {

// One streaming detection step on a window of at most 4096 samples of 16 kHz mono audio.
class VADStreamInferencing {
public:
    virtual ~VADStreamInferencing() = default;
    virtual asio::awaitable<brooksound::VadStreamResult> processStreamingChunk(std::vector<float> samples,
                                                                               brooksound::VadStreamState state,
                                                                               VadProfile profile,
                                                                               std::int64_t requiredSilenceMilliseconds) = 0;
};

// The application's one voice-activity detector: loaded lazily and once, however many callers ask.
class SileroVADService final : public quill::Actor, public VADStreamInferencing {
public:
    using DetectorFactory =
        std::function<asio::awaitable<std::shared_ptr<brooksound::VadManager>>(brooksound::VadConfig)>;

    // The factory defaults to loading the speech package's detector from the model cache (or the hub).
    explicit SileroVADService(VadProfile profile = VadProfile::standard(), DetectorFactory factory = {});

    const VadProfile& profile() const { return profile_; }
    const brooksound::VadConfig& vadConfig() const { return vadConfig_; }

    asio::awaitable<std::shared_ptr<brooksound::VadManager>> prepareManager();
    asio::awaitable<brooksound::VadStreamResult> processStreamingChunk(std::vector<float> samples,
                                                                       brooksound::VadStreamState state,
                                                                       VadProfile profile,
                                                                       std::int64_t requiredSilenceMilliseconds) override;

    // Loads the detector in the background at start-up; failures are left to the first real use.
    void warmUp();

    // The segmentation settings of one streaming step.
    static brooksound::VadSegmentationConfig segmentationConfig(const VadProfile& profile,
                                                                const brooksound::VadConfig& vadConfig,
                                                                std::int64_t requiredSilenceMilliseconds);

private:
    const VadProfile profile_;
    const brooksound::VadConfig vadConfig_;
    const DetectorFactory factory_;
    std::shared_ptr<brooksound::VadManager> manager_;                   // only the actor touches it
    std::optional<quill::Task<std::shared_ptr<brooksound::VadManager>>> managerLoadTask_; // likewise
};

class SileroBoundaryProcessorError : public std::runtime_error {
public:
    enum class Kind { busy, invalidChunk };
    static SileroBoundaryProcessorError busy();
    static SileroBoundaryProcessorError invalidChunk();
    Kind kind() const { return kind_; }

private:
    SileroBoundaryProcessorError(Kind kind, const char* text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

struct PositionedVadEvent {
    brooksound::VadStreamEvent::Kind kind = brooksound::VadStreamEvent::Kind::speechStart;
    std::int64_t sample = 0;
    friend bool operator==(const PositionedVadEvent&, const PositionedVadEvent&) = default;
};

struct PositionedVadStreamResult {
    std::uint64_t generation = 0;
    SampleRange sampleRange;
    std::int64_t paddingSampleCount = 0;
    std::int64_t streamOriginSample = 0;
    float probability = 0;
    bool isSpeechActive = false;
    std::optional<PositionedVadEvent> event;
};

// Runs detection steps for the realtime capture one window at a time, keeping the detector's stream
// state between contiguous windows and mapping stream positions to session positions. A step whose
// stream was reset meanwhile is never delivered.
class SileroBoundaryProcessor final : public quill::Actor {
public:
    static constexpr std::int64_t windowSampleCount = 4096;
    using Outcome = std::variant<PositionedVadStreamResult, std::exception_ptr>;
    using Completion = std::function<void(Outcome)>;

    explicit SileroBoundaryProcessor(std::shared_ptr<VADStreamInferencing> inference,
                                     quill::Executor executor = quill::makeSerialExecutor());
    // Destroy it on its own executor (or once no step is in flight).
    ~SileroBoundaryProcessor() override { alive_->store(false); }

    // Starts one step and returns without waiting for it; the completion runs on the processor and
    // receives the result, SileroBoundaryProcessorError (busy, invalidChunk) or the detector's error.
    asio::awaitable<void> submit(std::vector<float> samples, SampleRange sampleRange, VadProfile profile,
                                 std::int64_t requiredSilenceMilliseconds, Completion completion);
    // Abandons the stream and any step in flight.
    asio::awaitable<void> reset();

private:
    void submitOnActor(std::vector<float> samples, SampleRange sampleRange, VadProfile profile,
                       std::int64_t requiredSilenceMilliseconds, Completion completion);
    void finishStep(std::uint64_t generation, PositionedVadStreamResult base,
                    std::variant<brooksound::VadStreamResult, std::exception_ptr> outcome,
                    const Completion& completion);

    const std::shared_ptr<VADStreamInferencing> inference_;
    // Touched only on the processor's executor.
    brooksound::VadStreamState streamState_;
    std::optional<std::int64_t> streamOriginSample_;
    std::uint64_t generation_ = 0;
    std::optional<quill::Task<void>> processingTask_;
    const std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

// A one-shot yes/no signal with a deadline: the first resolution wins and the waiter resumes once.
class AsyncDeadlineSignal {
public:
    explicit AsyncDeadlineSignal(std::shared_ptr<quill::Clock> clock = quill::Clock::system());

    void resolve(bool value);
    // One waiter per signal.
    asio::awaitable<bool> wait();
    // Sleeps, then resolves false; a cancelled sleep resolves false too, and so does a non-finite value.
    asio::awaitable<void> runDeadline(double seconds);

private:
    const std::shared_ptr<quill::Clock> clock_;
    const std::shared_ptr<quill::OneShot> wake_ = quill::OneShot::make();
    std::mutex mutex_;
    std::optional<bool> resolvedValue_;
};

} // namespace quillmere
