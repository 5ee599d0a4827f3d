#include "QuillmereApp/Services/Audio/SileroVADService.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Concurrency/Executors.hpp"

namespace quillmere {

using brooksound::VadConfig;
using brooksound::VadManager;
using brooksound::VadSegmentationConfig;
using brooksound::VadStreamResult;
using brooksound::VadStreamState;

namespace {

VadConfig configFor(const VadProfile& profile) {
    VadConfig config;
    config.defaultThreshold = profile.eventEntryThreshold;
    config.debugMode = false;
    config.computeUnits = quill::ml::MLComputeUnits::cpuAndNeuralEngine; // recorded only
    return config;
}

SileroVADService::DetectorFactory defaultFactory() {
    return [](VadConfig config) { return VadManager::init(std::move(config)); };
}

} // namespace

SileroVADService::SileroVADService(VadProfile profile, DetectorFactory factory)
    : profile_(profile), vadConfig_(configFor(profile)), factory_(factory ? std::move(factory) : defaultFactory()) {}

asio::awaitable<std::shared_ptr<VadManager>> SileroVADService::prepareManager() {
    auto work = [this]() -> asio::awaitable<std::shared_ptr<VadManager>> {
        if (manager_) co_return manager_;
        if (managerLoadTask_) {
            // Another caller is loading; it does the bookkeeping.
            auto pending = *managerLoadTask_;
            co_return co_await pending.value();
        }
        auto load = [factory = factory_, config = vadConfig_]() { return factory(config); };
        auto task = quill::spawn(quill::makeSerialExecutor(), std::move(load));
        managerLoadTask_ = task;
        std::shared_ptr<VadManager> manager;
        try {
            manager = co_await task.value();
        } catch (...) {
            managerLoadTask_.reset(); // the next call starts a new load
            throw;
        }
        manager_ = manager;
        managerLoadTask_.reset();
        co_return manager;
    };
    co_return co_await isolated(work);
}

asio::awaitable<VadStreamResult> SileroVADService::processStreamingChunk(std::vector<float> samples,
                                                                         VadStreamState state, VadProfile profile,
                                                                         std::int64_t requiredSilenceMilliseconds) {
    auto manager = co_await prepareManager();
    const auto config = segmentationConfig(profile, vadConfig_, requiredSilenceMilliseconds);
    co_return co_await manager->processStreamingChunk(std::move(samples), std::move(state), config,
                                                      /*returnSeconds=*/false, /*timeResolution=*/1);
}

void SileroVADService::warmUp() {
    auto prepare = [this]() -> asio::awaitable<void> {
        try {
            co_await prepareManager();
        } catch (...) {
        }
    };
    quill::spawn(quill::mainExecutor(), std::move(prepare));
}

VadSegmentationConfig SileroVADService::segmentationConfig(const VadProfile& profile, const VadConfig& vadConfig,
                                                           std::int64_t requiredSilenceMilliseconds) {
    const bool same = std::abs(profile.eventEntryThreshold - vadConfig.defaultThreshold) < 0.0001f;
    const float exit = std::max(profile.eventEntryThreshold - profile.eventNegativeOffset, 0.01f);
    VadSegmentationConfig config;
    config.minSpeechDuration = 0.08;
    config.minSilenceDuration =
        double(std::max(requiredSilenceMilliseconds, profile.streamingSilenceFloorMilliseconds)) / 1000.0;
    config.maxSpeechDuration = std::numeric_limits<double>::infinity();
    config.speechPadding = 0;
    config.negativeThreshold = same ? std::nullopt : std::optional<float>(exit);
    config.silenceThresholdForSplit = same ? 0.3f : std::max(exit, 0.3f);
    config.negativeThresholdOffset = profile.eventNegativeOffset;
    config.minSilenceAtMaxSpeech = 0.098;
    config.useMaxPossibleSilenceAtMaxSpeech = true;
    return config;
}

SileroBoundaryProcessorError SileroBoundaryProcessorError::busy() {
    return {Kind::busy, "Silero boundary processor already has an inference in flight"};
}

SileroBoundaryProcessorError SileroBoundaryProcessorError::invalidChunk() {
    return {Kind::invalidChunk, "Silero chunk does not match its sample range"};
}

SileroBoundaryProcessor::SileroBoundaryProcessor(std::shared_ptr<VADStreamInferencing> inference,
                                                 quill::Executor executor)
    : quill::Actor(std::move(executor)), inference_(std::move(inference)), streamState_(VadManager::makeStreamState()) {}

asio::awaitable<void> SileroBoundaryProcessor::submit(std::vector<float> samples, SampleRange sampleRange,
                                                      VadProfile profile, std::int64_t requiredSilenceMilliseconds,
                                                      Completion completion) {
    auto start = [this, samples = std::move(samples), sampleRange, profile, requiredSilenceMilliseconds,
                  completion = std::move(completion)]() mutable {
        submitOnActor(std::move(samples), sampleRange, profile, requiredSilenceMilliseconds, std::move(completion));
    };
    co_await isolated(start);
}

void SileroBoundaryProcessor::submitOnActor(std::vector<float> samples, SampleRange sampleRange, VadProfile profile,
                                            std::int64_t requiredSilenceMilliseconds, Completion completion) {
    if (processingTask_) {
        completion(std::make_exception_ptr(SileroBoundaryProcessorError::busy()));
        return;
    }
    const auto count = std::int64_t(samples.size());
    if (count < 1 || count > windowSampleCount || count != sampleRange.count()) {
        completion(std::make_exception_ptr(SileroBoundaryProcessorError::invalidChunk()));
        return;
    }
    if (!streamOriginSample_) {
        streamOriginSample_ = sampleRange.lowerBound;
    } else if (*streamOriginSample_ + streamState_.processedSamples != sampleRange.lowerBound) {
        // The window does not continue the stream: start a new one at its position.
        streamState_ = VadManager::makeStreamState();
        streamOriginSample_ = sampleRange.lowerBound;
    }
    PositionedVadStreamResult base;
    base.generation = generation_;
    base.sampleRange = sampleRange;
    base.paddingSampleCount = windowSampleCount - count;
    base.streamOriginSample = *streamOriginSample_;

    auto step = [this, alive = alive_, inference = inference_, base, samples = std::move(samples),
                 state = streamState_, profile, requiredSilenceMilliseconds,
                 completion = std::move(completion)]() -> asio::awaitable<void> {
        std::variant<VadStreamResult, std::exception_ptr> outcome;
        try {
            outcome = co_await inference->processStreamingChunk(samples, state, profile, requiredSilenceMilliseconds);
        } catch (...) {
            outcome = std::current_exception();
        }
        // A detector that ignores the cancellation may answer after the processor is gone.
        if (!alive->load()) co_return;
        finishStep(base.generation, base, std::move(outcome), completion);
    };
    processingTask_ = quill::spawn(executor(), std::move(step));
}

void SileroBoundaryProcessor::finishStep(std::uint64_t generation, PositionedVadStreamResult base,
                                         std::variant<VadStreamResult, std::exception_ptr> outcome,
                                         const Completion& completion) {
    if (generation != generation_) return; // the stream was reset meanwhile
    processingTask_.reset();
    if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
        streamState_ = VadManager::makeStreamState();
        streamOriginSample_.reset();
        completion(*error);
        return;
    }
    auto& result = std::get<VadStreamResult>(outcome);
    streamState_ = result.state;
    base.probability = result.probability;
    base.isSpeechActive = result.state.triggered;
    if (result.event) base.event = PositionedVadEvent{result.event->kind, base.streamOriginSample + result.event->sampleIndex};
    completion(std::move(base));
}

asio::awaitable<void> SileroBoundaryProcessor::reset() {
    co_await isolated([this] {
        ++generation_;
        streamState_ = VadManager::makeStreamState();
        streamOriginSample_.reset();
        if (processingTask_) {
            processingTask_->cancel();
            processingTask_.reset();
        }
    });
}

AsyncDeadlineSignal::AsyncDeadlineSignal(std::shared_ptr<quill::Clock> clock) : clock_(std::move(clock)) {}

void AsyncDeadlineSignal::resolve(bool value) {
    {
        std::lock_guard lock(mutex_);
        if (resolvedValue_) return;
        resolvedValue_ = value;
    }
    wake_->wake(); // outside the lock
}

asio::awaitable<bool> AsyncDeadlineSignal::wait() {
    {
        std::lock_guard lock(mutex_);
        if (resolvedValue_) co_return *resolvedValue_;
    }
    co_await wake_->wait();
    std::lock_guard lock(mutex_);
    co_return *resolvedValue_;
}

asio::awaitable<void> AsyncDeadlineSignal::runDeadline(double seconds) {
    if (std::isfinite(seconds) && seconds > 0) {
        try {
            co_await clock_->sleepSeconds(seconds);
        } catch (const quill::CancellationError&) {
        }
    }
    resolve(false);
}

} // namespace quillmere
