#include "QuillmereApp/Transcription/BrookStreamingPreviewService.hpp"

#include <algorithm>

#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Transcription/DeadlineTimer.hpp"

namespace quillmere {

using Manager = BrookStreamingPreviewService::Manager;

BrookStreamingPreviewService::BrookStreamingPreviewService(Dependencies dependencies, std::shared_ptr<quill::Clock> clock,
                                                           quill::Executor executor)
    : quill::Actor(std::move(executor)), dependencies_(std::move(dependencies)), clock_(std::move(clock)) {}

BrookStreamingPreviewService::~BrookStreamingPreviewService() {
    // Tasks hold the service weakly; stop them from waiting on for nothing.
    if (partialTranscripts_) partialTranscripts_->finish();
    if (partialTranscriptTask_) partialTranscriptTask_->cancel();
    if (pendingEmitTask_) pendingEmitTask_->second.cancel();
    if (idleReleaseTask_) idleReleaseTask_->second.cancel();
    if (managerLoadTask_) managerLoadTask_->task.cancel();
}

double BrookStreamingPreviewService::secondsSince(quill::Clock::Instant instant) const {
    return std::chrono::duration<double>(clock_->now() - instant).count();
}

void BrookStreamingPreviewService::touch() {
    lastAccessedAt_ = clock_->now();
    scheduleIdleRelease();
}

void BrookStreamingPreviewService::endSessionStream() {
    activeSessionID_.reset();
    if (partialTranscripts_) partialTranscripts_->finish();
    partialTranscripts_.reset();
    if (partialTranscriptTask_) partialTranscriptTask_->cancel();
    partialTranscriptTask_.reset();
    if (pendingEmitTask_) pendingEmitTask_->second.cancel();
    pendingEmitTask_.reset();
}

asio::awaitable<void> BrookStreamingPreviewService::start(RealtimePreviewStrategy strategy,
                                                          std::optional<std::string> languageCode,
                                                          PreviewCallback onPreview) {
    auto body = [this, strategy, languageCode = std::move(languageCode),
                 onPreview = std::move(onPreview)]() -> asio::awaitable<void> {
        endSessionStream();
        const quill::UUID sessionID;
        previewCallback_ = onPreview;
        activeSessionID_ = sessionID;
        latestPreviewText_.clear();
        lastEmittedPreviewText_.clear();
        lastPreviewEmitAt_.reset();

        auto manager = co_await prepareManagerOnActor(strategy);

        // Recognition never waits for the preview: the newest 8 unread partials are kept.
        quill::Channel<std::string> stream(quill::BufferingPolicy::bufferingNewest(8));
        partialTranscripts_ = stream;
        std::weak_ptr<BrookStreamingPreviewService> weak = weak_from_this();
        auto consume = [weak, stream, sessionID]() -> asio::awaitable<void> {
            for (;;) {
                auto text = co_await stream.next();
                if (!text) break;
                if (co_await quill::isCancelled()) break;
                auto service = weak.lock();
                if (!service) continue;
                co_await service->handlePartialTranscript(std::move(*text), sessionID);
            }
        };
        partialTranscriptTask_ = quill::spawn(consume);

        std::function<void(std::string)> forward = [stream](std::string text) { stream.send(std::move(text)); };
        co_await manager->setPartialTranscriptCallback(forward);
        co_await manager->prepareLanguage(languageCode);
        co_await manager->reset();
        touch();
    };
    co_await isolated(body);
}

asio::awaitable<std::string> BrookStreamingPreviewService::finish() {
    auto body = [this]() -> asio::awaitable<std::string> {
        endSessionStream();
        auto manager = co_await prepareManagerOnActor(std::nullopt);
        const std::string text = quill::trimmingWhitespaceAndNewlines(co_await manager->finish());
        if (!text.empty()) {
            latestPreviewText_ = text;
            co_await emit(text, clock_->now());
        } else if (!latestPreviewText_.empty()) {
            co_await emit(latestPreviewText_, clock_->now());
        }
        previewCallback_ = nullptr;
        co_await manager->clearPartialTranscriptCallback();
        touch();
        co_return latestPreviewText_;
    };
    co_return co_await isolated(body);
}

asio::awaitable<void> BrookStreamingPreviewService::reset() {
    auto body = [this]() -> asio::awaitable<void> {
        endSessionStream();
        previewCallback_ = nullptr;
        latestPreviewText_.clear();
        lastEmittedPreviewText_.clear();
        lastPreviewEmitAt_.reset();
        if (!manager_) co_return;
        auto manager = manager_;
        try {
            co_await manager->clearPartialTranscriptCallback();
            co_await manager->reset();
        } catch (const quill::CancellationError&) {
            throw;
        } catch (...) {
        }
    };
    co_await isolated(body);
}

asio::awaitable<void> BrookStreamingPreviewService::setIdleReleaseInterval(int minutes) {
    auto body = [this, minutes] {
        idleReleaseIntervalSeconds_ = double(std::clamp(minutes, 0, 60)) * 60;
        if (minutes > 0) {
            scheduleIdleRelease();
        } else if (idleReleaseTask_) {
            idleReleaseTask_->second.cancel();
            idleReleaseTask_.reset();
        }
    };
    co_await isolated(body);
}

asio::awaitable<Manager> BrookStreamingPreviewService::prepareManager(std::optional<RealtimePreviewStrategy> strategy) {
    auto body = [this, strategy]() { return prepareManagerOnActor(strategy); };
    co_return co_await isolated(body);
}

asio::awaitable<Manager> BrookStreamingPreviewService::prepareManagerOnActor(std::optional<RealtimePreviewStrategy> strategy) {
    const RealtimePreviewStrategy effective =
        strategy.value_or(managerKey_.value_or(RealtimePreviewStrategy::brookStreamingEnglishPreview));
    for (;;) {
        if (manager_ && managerKey_ == effective) {
            touch();
            co_return manager_;
        }
        if (manager_) {
            // Another strategy's recognizer goes first, and so does any load under way.
            auto old = manager_;
            manager_.reset();
            managerKey_.reset();
            if (managerLoadTask_) {
                managerLoadTask_->task.cancel();
                managerLoadTask_.reset();
            }
            co_await old->cleanup();
            continue;
        }
        if (!managerLoadTask_) {
            auto make = dependencies_.makeManager;
            auto load = [make, effective]() -> asio::awaitable<Manager> {
                Manager manager = make(effective);
                co_await manager->loadModels();
                co_return manager;
            };
            managerLoadTask_ = ManagerLoadTask{quill::UUID(), effective, quill::spawn(load), 0};
        }
        // Every waiter counts: a cancelled waiter fails alone, and the load is cancelled when none is left.
        const quill::UUID loadID = managerLoadTask_->id;
        const RealtimePreviewStrategy loadStrategy = managerLoadTask_->strategy;
        auto task = managerLoadTask_->task;
        ++managerLoadTask_->waiters;
        std::exception_ptr error;
        Manager loaded;
        try {
            loaded = co_await task.value();
        } catch (...) {
            error = std::current_exception();
        }
        const bool ours = managerLoadTask_ && managerLoadTask_->id == loadID;
        if (ours) --managerLoadTask_->waiters;
        if (!loaded) {
            if (ours && (task.isDone() || managerLoadTask_->waiters == 0)) {
                task.cancel();
                managerLoadTask_.reset();
            }
            std::rethrow_exception(error);
        }
        if (ours) {
            managerLoadTask_.reset();
            // Kept under the strategy it was loaded for; a joiner of another strategy goes round again.
            if (!manager_) {
                manager_ = loaded;
                managerKey_ = loadStrategy;
            }
        }
        if (loadStrategy == effective && manager_ == loaded) {
            touch();
            co_return loaded;
        }
    }
}

asio::awaitable<void> BrookStreamingPreviewService::appendSamples(std::vector<float> samples, double sampleRate) {
    if (samples.empty()) co_return;
    auto body = [this, samples = std::move(samples), sampleRate]() mutable -> asio::awaitable<void> {
        auto manager = co_await prepareManagerOnActor(std::nullopt);
        co_await manager->appendSamples(std::move(samples), sampleRate);
        co_await manager->processBufferedAudio();
        touch();
    };
    co_await isolated(body);
}

asio::awaitable<void> BrookStreamingPreviewService::noteAccess() {
    co_await isolated([this] { touch(); });
}

asio::awaitable<void> BrookStreamingPreviewService::handlePartialTranscript(std::string text, quill::UUID sessionID) {
    auto body = [this, text = std::move(text), sessionID]() -> asio::awaitable<void> {
        if (!activeSessionID_ || !(*activeSessionID_ == sessionID)) co_return; // an ended session's text
        latestPreviewText_ = quill::trimmingWhitespaceAndNewlines(text);
        if (latestPreviewText_.empty()) co_return;
        const auto now = clock_->now();
        if (!lastPreviewEmitAt_ || now - *lastPreviewEmitAt_ >= callbackThrottle) {
            co_await emit(latestPreviewText_, now);
            co_return;
        }
        if (pendingEmitTask_) co_return; // the pending emission carries the newest text
        const auto deadline = *lastPreviewEmitAt_ + std::chrono::duration_cast<quill::Clock::Duration>(callbackThrottle);
        const quill::UUID timerID;
        std::weak_ptr<BrookStreamingPreviewService> weak = weak_from_this();
        auto emitLater = [weak, timerID]() -> asio::awaitable<void> {
            if (auto service = weak.lock()) co_await service->emitPending(timerID);
        };
        pendingEmitTask_.emplace(timerID, spawnAtDeadline(clock_, deadline, emitLater));
    };
    co_await isolated(body);
}

asio::awaitable<void> BrookStreamingPreviewService::emitPending(quill::UUID timerID) {
    auto body = [this, timerID]() -> asio::awaitable<void> {
        if (!pendingEmitTask_ || !(pendingEmitTask_->first == timerID)) co_return;
        pendingEmitTask_.reset();
        if (!latestPreviewText_.empty()) co_await emit(latestPreviewText_, clock_->now());
    };
    co_await isolated(body);
}

asio::awaitable<void> BrookStreamingPreviewService::emit(std::string text, quill::Clock::Instant at) {
    if (text.empty() || text == lastEmittedPreviewText_) co_return;
    lastEmittedPreviewText_ = text;
    lastPreviewEmitAt_ = at;
    if (previewCallback_) {
        auto callback = previewCallback_;
        co_await callback(std::move(text));
    }
}

void BrookStreamingPreviewService::scheduleIdleRelease() {
    if (idleReleaseTask_ || idleReleaseIntervalSeconds_ <= 0 || !lastAccessedAt_) return;
    const double remaining = idleReleaseIntervalSeconds_ - secondsSince(*lastAccessedAt_);
    const quill::UUID timerID;
    std::weak_ptr<BrookStreamingPreviewService> weak = weak_from_this();
    const auto deadline = clock_->now() + std::chrono::nanoseconds(remaining > 0 ? int64_t(remaining * 1e9) : 0);
    auto release = [weak, timerID]() -> asio::awaitable<void> {
        if (auto service = weak.lock()) co_await service->releaseIfIdle(timerID);
    };
    idleReleaseTask_.emplace(timerID, spawnAtDeadline(clock_, deadline, release));
}

asio::awaitable<void> BrookStreamingPreviewService::releaseIfIdle(quill::UUID timerID) {
    auto body = [this, timerID]() -> asio::awaitable<void> {
        if (!idleReleaseTask_ || !(idleReleaseTask_->first == timerID)) co_return;
        idleReleaseTask_.reset(); // nothing cancels this timer from here on
        if (idleReleaseIntervalSeconds_ <= 0 || !lastAccessedAt_) co_return;
        if (secondsSince(*lastAccessedAt_) < idleReleaseIntervalSeconds_) {
            scheduleIdleRelease();
            co_return;
        }
        if (!manager_) co_return;
        auto manager = manager_;
        manager_.reset();
        managerKey_.reset();
        co_await manager->cleanup();
    };
    co_await isolated(body);
}

asio::awaitable<std::string> BrookStreamingPreviewService::latestPreviewText() {
    co_return co_await isolated([this] { return latestPreviewText_; });
}

asio::awaitable<std::optional<RealtimePreviewStrategy>> BrookStreamingPreviewService::loadedStrategy() {
    co_return co_await isolated([this]() -> std::optional<RealtimePreviewStrategy> {
        if (!manager_) return std::nullopt;
        return managerKey_;
    });
}

asio::awaitable<double> BrookStreamingPreviewService::idleReleaseIntervalSeconds() {
    co_return co_await isolated([this] { return idleReleaseIntervalSeconds_; });
}

} // namespace quillmere
