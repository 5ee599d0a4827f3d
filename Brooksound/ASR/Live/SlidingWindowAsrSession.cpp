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

// On the actor: the stored recognizer of the source, else the result of a create already in flight for
// it, else `make()`'s, stored. A create that failed lets the waiting call try itself.
template <typename T, typename Make>
asio::awaitable<std::shared_ptr<T>> SlidingWindowAsrSession::createOnce(
    std::map<AudioSource, std::shared_ptr<T>>& stored, std::map<AudioSource, quill::Task<void>>& pending,
    AudioSource source, std::string existingLine, Make make) {
    for (;;) {
        if (auto it = stored.find(source); it != stored.end()) {
            logger_.warning(existingLine);
            co_return it->second;
        }
        auto inFlight = pending.find(source);
        if (inFlight == pending.end()) break;
        auto task = inFlight->second;
        co_await task.completion();
        if (!stored.count(source))
            if (auto again = pending.find(source); again != pending.end() && again->second.isDone()) pending.erase(again);
    }
    std::shared_ptr<T> created;
    auto body = [&stored, source, &created, make]() -> asio::awaitable<void> {
        auto value = co_await make();
        stored[source] = value;
        created = value;
    };
    auto task = quill::spawn(executor(), body);
    pending.insert_or_assign(source, task);
    std::exception_ptr failure;
    try {
        co_await task.join();
    } catch (...) {
        failure = std::current_exception();
    }
    if (auto it = pending.find(source); it != pending.end() && it->second.isDone()) pending.erase(it);
    if (failure) std::rethrow_exception(failure);
    co_return created;
}

asio::awaitable<std::shared_ptr<SlidingWindowAsrManager>> SlidingWindowAsrSession::createStream(
    AudioSource source, SlidingWindowAsrConfig config) {
    auto work = [this, source, config]() -> asio::awaitable<std::shared_ptr<SlidingWindowAsrManager>> {
        auto make = [this, source, config]() -> asio::awaitable<std::shared_ptr<SlidingWindowAsrManager>> {
            if (!loadedModels_) co_await loadModelsOnActor();
            if (!loadedModels_) throw SlidingWindowAsrError::modelsNotLoaded();
            logger_.info("Creating new stream for source: " + name(source));
            auto manager = std::make_shared<SlidingWindowAsrManager>(config);
            co_await manager->loadModels(*loadedModels_);
            co_await manager->start(source);
            co_return manager;
        };
        std::string existing = "Stream already exists for source: " + name(source) + ". Returning existing stream.";
        co_return co_await createOnce(streams_, pendingStreams_, source, std::move(existing), make);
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
        auto make = [this, variant, source]() -> asio::awaitable<std::shared_ptr<StreamingAsrManager>> {
            logger_.info("Creating " + displayName(variant) + " engine for source: " + name(source));
            auto engine = makeManager(variant);
            co_await engine->loadModels();
            co_return engine;
        };
        std::string existing = "Engine already exists for source: " + name(source) + ". Returning existing engine.";
        co_return co_await createOnce(engines_, pendingEngines_, source, std::move(existing), make);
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
