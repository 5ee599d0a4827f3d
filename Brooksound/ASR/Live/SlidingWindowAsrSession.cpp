#include "Brooksound/ASR/Live/SlidingWindowAsrSession.hpp"

namespace brooksound {

namespace {
std::string name(AudioSource source) { return std::string(toString(source)); }
}  // namespace

SlidingWindowAsrSession::SlidingWindowAsrSession() { logger_.info("Created new SlidingWindowAsrSession"); }

SlidingWindowAsrSession::~SlidingWindowAsrSession() = default;

asio::awaitable<void> SlidingWindowAsrSession::loadModelsOnActor() {
    // A load already under way is awaited instead of started twice.
    if (modelLoad_) {
        auto pending = *modelLoad_;
        co_await pending.completion();
        if (loadedModels_) co_return;
    }
    if (loadedModels_) {
        logger_.info("Models already loaded, skipping initialization");
        co_return;
    }
    auto body = [this]() -> asio::awaitable<void> {
        logger_.info("Loading ASR models for session...");
        auto folder =
            co_await AsrModels::downloadAsync(std::nullopt, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
        loadedModels_ = co_await AsrModels::load(folder, std::nullopt, AsrModelVersion::v3);
        logger_.info("ASR models loaded successfully");
    };
    auto task = quill::spawn(executor(), body);
    modelLoad_ = task;
    std::exception_ptr failure;
    try {
        co_await task.value();
    } catch (...) {
        failure = std::current_exception();
    }
    modelLoad_.reset();
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> SlidingWindowAsrSession::initializeModels() {
    auto work = [this]() -> asio::awaitable<void> { co_await loadModelsOnActor(); };
    co_await isolated(work);
}

asio::awaitable<std::shared_ptr<SlidingWindowAsrManager>> SlidingWindowAsrSession::createStream(
    AudioSource source, SlidingWindowAsrConfig config) {
    auto work = [this, source, config]() -> asio::awaitable<std::shared_ptr<SlidingWindowAsrManager>> {
        for (;;) {
            if (auto it = streams_.find(source); it != streams_.end()) {
                logger_.warning("Stream already exists for source: " + name(source) + ". Returning existing stream.");
                co_return it->second;
            }
            auto pending = pendingStreams_.find(source);
            if (pending == pendingStreams_.end()) break;
            auto task = pending->second;
            co_await task.completion();
            // The first call stored its manager (returned above), or failed and this call tries itself.
            if (!streams_.count(source)) {
                if (auto again = pendingStreams_.find(source); again != pendingStreams_.end() && again->second.isDone())
                    pendingStreams_.erase(again);
            }
        }
        std::shared_ptr<SlidingWindowAsrManager> created;
        auto body = [this, source, config, &created]() -> asio::awaitable<void> {
            if (!loadedModels_) co_await loadModelsOnActor();
            if (!loadedModels_) throw SlidingWindowAsrError::modelsNotLoaded();
            logger_.info("Creating new stream for source: " + name(source));
            auto manager = std::make_shared<SlidingWindowAsrManager>(config);
            co_await manager->loadModels(*loadedModels_);
            co_await manager->start(source);
            streams_[source] = manager;
            created = manager;
        };
        auto task = quill::spawn(executor(), body);
        pendingStreams_.insert_or_assign(source, task);
        std::exception_ptr failure;
        try {
            co_await task.join();
        } catch (...) {
            failure = std::current_exception();
        }
        if (auto it = pendingStreams_.find(source); it != pendingStreams_.end() && it->second.isDone())
            pendingStreams_.erase(it);
        if (failure) std::rethrow_exception(failure);
        co_return created;
    };
    co_return co_await isolated(work);
}

asio::awaitable<std::shared_ptr<SlidingWindowAsrManager>> SlidingWindowAsrSession::getStream(AudioSource source) {
    co_return co_await isolated([this, source]() -> std::shared_ptr<SlidingWindowAsrManager> {
        auto it = streams_.find(source);
        return it == streams_.end() ? nullptr : it->second;
    });
}

asio::awaitable<void> SlidingWindowAsrSession::removeStream(AudioSource source) {
    auto work = [this, source]() -> asio::awaitable<void> {
        auto it = streams_.find(source);
        if (it == streams_.end()) co_return;
        auto manager = it->second;
        streams_.erase(it);
        logger_.info("Removed stream for source: " + name(source));
        // A forgotten manager would otherwise keep its recognition task waiting for audio forever.
        co_await manager->cancel();
    };
    co_await isolated(work);
}

asio::awaitable<std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>>> SlidingWindowAsrSession::streams() {
    co_return co_await isolated([this] { return streams_; });
}

asio::awaitable<std::shared_ptr<StreamingAsrManager>> SlidingWindowAsrSession::createEngine(StreamingModelVariant variant,
                                                                                            AudioSource source) {
    auto work = [this, variant, source]() -> asio::awaitable<std::shared_ptr<StreamingAsrManager>> {
        for (;;) {
            if (auto it = engines_.find(source); it != engines_.end()) {
                logger_.warning("Engine already exists for source: " + name(source) + ". Returning existing engine.");
                co_return it->second;
            }
            auto pending = pendingEngines_.find(source);
            if (pending == pendingEngines_.end()) break;
            auto task = pending->second;
            co_await task.completion();
            if (!engines_.count(source)) {
                if (auto again = pendingEngines_.find(source); again != pendingEngines_.end() && again->second.isDone())
                    pendingEngines_.erase(again);
            }
        }
        std::shared_ptr<StreamingAsrManager> created;
        auto body = [this, variant, source, &created]() -> asio::awaitable<void> {
            logger_.info("Creating " + displayName(variant) + " engine for source: " + name(source));
            auto engine = makeManager(variant);
            co_await engine->loadModels();
            engines_[source] = engine;
            created = engine;
        };
        auto task = quill::spawn(executor(), body);
        pendingEngines_.insert_or_assign(source, task);
        std::exception_ptr failure;
        try {
            co_await task.join();
        } catch (...) {
            failure = std::current_exception();
        }
        if (auto it = pendingEngines_.find(source); it != pendingEngines_.end() && it->second.isDone())
            pendingEngines_.erase(it);
        if (failure) std::rethrow_exception(failure);
        co_return created;
    };
    co_return co_await isolated(work);
}

asio::awaitable<std::shared_ptr<StreamingAsrManager>> SlidingWindowAsrSession::getEngine(AudioSource source) {
    co_return co_await isolated([this, source]() -> std::shared_ptr<StreamingAsrManager> {
        auto it = engines_.find(source);
        return it == engines_.end() ? nullptr : it->second;
    });
}

asio::awaitable<void> SlidingWindowAsrSession::removeEngine(AudioSource source) {
    co_await isolated([this, source] {
        if (engines_.erase(source)) logger_.info("Removed engine for source: " + name(source));
    });
}

asio::awaitable<void> SlidingWindowAsrSession::cleanup() {
    auto work = [this]() -> asio::awaitable<void> {
        logger_.info("Cleaning up SlidingWindowAsrSession...");
        auto streams = streams_;
        for (auto& [source, manager] : streams) {
            co_await manager->cancel();
            logger_.info("Cancelled stream for source: " + name(source));
        }
        auto engines = engines_;
        for (auto& [source, engine] : engines) {
            try {
                co_await engine->reset();
            } catch (...) {
            }
            logger_.info("Reset engine for source: " + name(source));
        }
        streams_.clear();
        engines_.clear();
        loadedModels_.reset();
        logger_.info("SlidingWindowAsrSession cleanup complete");
    };
    co_await isolated(work);
}

}  // namespace brooksound
