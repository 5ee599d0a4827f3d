#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Channel.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Services/Audio/RealtimeChunk.hpp"

namespace quillmere {

// A streaming recognizer that the live preview drives. Implementations are actors; the partial
// callback is called on the recognizer's executor and must not block.
class BrookStreamingPreviewManaging {
public:
    virtual ~BrookStreamingPreviewManaging() = default;
    // Downloads the models when they are absent, then loads them.
    virtual asio::awaitable<void> loadModels() = 0;
    virtual asio::awaitable<void> prepareLanguage(std::optional<std::string> languageCode) = 0;
    // Mono samples at any rate; the recognizer converts them.
    virtual asio::awaitable<void> appendSamples(std::vector<float> samples, double sampleRate) = 0;
    virtual asio::awaitable<void> processBufferedAudio() = 0;
    virtual asio::awaitable<std::string> finish() = 0;
    // Clears the recognition state and keeps the models.
    virtual asio::awaitable<void> reset() = 0;
    virtual asio::awaitable<void> cleanup() = 0;
    virtual asio::awaitable<void> setPartialTranscriptCallback(std::function<void(std::string)> callback) = 0;
    virtual asio::awaitable<void> clearPartialTranscriptCallback() = 0;
};

// Owns at most one streaming recognizer at a time, feeds it, and hands its partial transcripts to the
// session's preview callback at most every 150 ms. The recognizer is kept between dictations and
// released after the idle interval. Create it with std::make_shared.
class BrookStreamingPreviewService final : public quill::Actor,
                                           public std::enable_shared_from_this<BrookStreamingPreviewService> {
public:
    using Manager = std::shared_ptr<BrookStreamingPreviewManaging>;
    using PreviewCallback = std::function<asio::awaitable<void>(std::string)>;

    struct Dependencies {
        // A new recognizer for the strategy, models not loaded.
        std::function<Manager(RealtimePreviewStrategy)> makeManager;
    };

    explicit BrookStreamingPreviewService(Dependencies dependencies,
                                          std::shared_ptr<quill::Clock> clock = quill::Clock::system(),
                                          quill::Executor executor = quill::makeSerialExecutor());
    ~BrookStreamingPreviewService() override;

    asio::awaitable<void> start(RealtimePreviewStrategy strategy, std::optional<std::string> languageCode,
                                PreviewCallback onPreview);
    // The final preview text: the recognizer's final text, else the last partial.
    asio::awaitable<std::string> finish();
    // Never throws; the recognizer stays loaded.
    asio::awaitable<void> reset();
    asio::awaitable<void> setIdleReleaseInterval(int minutes);
    // The loaded recognizer for the strategy (none: the remembered one, else the English streaming one),
    // loading it or sharing a load under way.
    asio::awaitable<Manager> prepareManager(std::optional<RealtimePreviewStrategy> strategy);
    // The capture feed: samples into the recognizer, decoded at once; empty batches are skipped.
    asio::awaitable<void> appendSamples(std::vector<float> samples, double sampleRate);
    // Notes a use of the recognizer and re-arms the idle release.
    asio::awaitable<void> noteAccess();

    // For inspection.
    asio::awaitable<std::string> latestPreviewText();
    asio::awaitable<std::optional<RealtimePreviewStrategy>> loadedStrategy();
    asio::awaitable<double> idleReleaseIntervalSeconds();

    static constexpr std::chrono::milliseconds callbackThrottle{150};

private:
    struct ManagerLoadTask {
        quill::UUID id;
        RealtimePreviewStrategy strategy;
        quill::Task<Manager> task;
        int waiters = 0;
    };

    // On the actor.
    asio::awaitable<Manager> prepareManagerOnActor(std::optional<RealtimePreviewStrategy> strategy);
    void touch();
    void endSessionStream();
    asio::awaitable<void> handlePartialTranscript(std::string text, quill::UUID sessionID);
    asio::awaitable<void> emitPending(quill::UUID timerID);
    asio::awaitable<void> emit(std::string text, quill::Clock::Instant at);
    void scheduleIdleRelease();
    asio::awaitable<void> releaseIfIdle(quill::UUID timerID);
    double secondsSince(quill::Clock::Instant instant) const;

    Dependencies dependencies_;
    std::shared_ptr<quill::Clock> clock_;
    Manager manager_;
    std::optional<RealtimePreviewStrategy> managerKey_;
    std::optional<ManagerLoadTask> managerLoadTask_;
    PreviewCallback previewCallback_;
    std::optional<quill::UUID> activeSessionID_;
    std::string latestPreviewText_;
    std::string lastEmittedPreviewText_;
    std::optional<quill::Clock::Instant> lastPreviewEmitAt_;
    std::optional<quill::Channel<std::string>> partialTranscripts_;
    std::optional<quill::Task<void>> partialTranscriptTask_;
    std::optional<std::pair<quill::UUID, quill::Task<void>>> pendingEmitTask_;
    double idleReleaseIntervalSeconds_ = 0;
    std::optional<quill::Clock::Instant> lastAccessedAt_;
    std::optional<std::pair<quill::UUID, quill::Task<void>>> idleReleaseTask_;
};

} // namespace quillmere
