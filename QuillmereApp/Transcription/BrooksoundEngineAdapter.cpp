#include "QuillmereApp/Transcription/BrooksoundEngineAdapter.hpp"

#include <algorithm>
#include <cstdio>

#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Services/Audio/AudioFileUtilities.hpp"
#include "QuillmereApp/Transcription/DeadlineTimer.hpp"

namespace quillmere {

using Key = BrooksoundEngineAdapter::ManagerCacheKey;
using Manager = BrooksoundEngineAdapter::Manager;

BrooksoundEngineAdapter::BrooksoundEngineAdapter(std::shared_ptr<ModelCatalogStore> modelCatalogStore,
                                                 Dependencies dependencies, std::shared_ptr<quill::Clock> clock,
                                                 quill::Executor executor)
    : quill::Actor(std::move(executor)),
      modelCatalogStore_(std::move(modelCatalogStore)),
      dependencies_(std::move(dependencies)),
      clock_(std::move(clock)) {}

double BrooksoundEngineAdapter::secondsSince(quill::Clock::Instant instant) const {
    return std::chrono::duration<double>(clock_->now() - instant).count();
}

// ---- catalog, install, uninstall ----

asio::awaitable<std::vector<ModelDescriptor>> BrooksoundEngineAdapter::availableModels() {
    std::vector<ModelDescriptor> out;
    for (const auto& definition : modelDefinitions()) out.push_back(definition.descriptor);
    co_return out;
}

asio::awaitable<std::vector<ModelDescriptor>> BrooksoundEngineAdapter::installedModelsOnActor() {
    auto document = co_await modelCatalogStore_->load();
    std::set<std::string> known = installedIDs_;
    if (const auto* catalog = document.loaded()) {
        for (const auto& d : catalog->installed) known.insert(d.id);
    }
    for (const auto& definition : modelDefinitions()) {
        if (dependencies_.modelsExist(definition.target)) known.insert(definition.descriptor.id);
    }
    std::vector<ModelDescriptor> result;
    installedIDs_.clear();
    for (const auto& definition : modelDefinitions()) {
        if (known.count(definition.descriptor.id)) {
            result.push_back(definition.descriptor);
            installedIDs_.insert(definition.descriptor.id);
        }
    }
    co_return result;
}

asio::awaitable<std::vector<ModelDescriptor>> BrooksoundEngineAdapter::installedModels() {
    auto body = [this]() { return installedModelsOnActor(); };
    co_return co_await isolated(body);
}

asio::awaitable<void> BrooksoundEngineAdapter::storeCatalog(std::vector<ModelDescriptor> installed) {
    auto available = co_await availableModels();
    ModelCatalog catalog{std::move(available), std::move(installed)};
    try {
        co_await modelCatalogStore_->save(std::move(catalog));
    } catch (const quill::CancellationError&) {
        throw;
    } catch (...) {
        // The in-memory state already holds the change; the next install or uninstall stores it again.
    }
}

asio::awaitable<void> BrooksoundEngineAdapter::install(ModelDescriptor model, ModelDownloadProgressHandler progress) {
    auto body = [this, model = std::move(model), progress = std::move(progress)]() -> asio::awaitable<void> {
        auto forwarding = forwardingProgressHandler(progress);
        co_await managerOnActor(model.id, std::nullopt, forwarding);
        installedIDs_.insert(model.id);
        auto installed = co_await installedModelsOnActor();
        co_await storeCatalog(std::move(installed));
    };
    co_await isolated(body);
}

asio::awaitable<void> BrooksoundEngineAdapter::uninstall(ModelDescriptor model) {
    auto body = [this, model = std::move(model)]() -> asio::awaitable<void> {
        const auto& definition = modelDefinition(model.id);
        cancelLoadTasks(model.id);
        co_await releaseManagers(model.id);
        // Weight files are mapped: a recognizer still finishing its work keeps its unlinked mapping.
        dependencies_.removeModels(definition.target);
        std::set<std::string> missing{model.id};
        for (const auto& d : modelDefinitions()) {
            if (!dependencies_.modelsExist(d.target)) missing.insert(d.descriptor.id);
        }
        std::vector<ModelDescriptor> listed;
        auto installed = co_await installedModelsOnActor();
        for (auto& d : installed) {
            if (!missing.count(d.id)) listed.push_back(std::move(d));
        }
        installedIDs_.clear();
        for (const auto& d : listed) installedIDs_.insert(d.id);
        co_await storeCatalog(std::move(listed));
    };
    co_await isolated(body);
}

asio::awaitable<bool> BrooksoundEngineAdapter::isModelLoaded(std::string modelID) {
    auto body = [this, modelID = std::move(modelID)] {
        return std::any_of(managerCache_.begin(), managerCache_.end(),
                           [&](const auto& entry) { return entry.first.modelID == modelID; });
    };
    co_return co_await isolated(body);
}

// ---- recognizer lookup and shared loads ----

asio::awaitable<Manager> BrooksoundEngineAdapter::manager(std::string modelID, std::optional<ModelLoadTarget> target,
                                                          ModelDownloadProgressHandler progress) {
    auto body = [this, modelID = std::move(modelID), target, progress = std::move(progress)]() {
        return managerOnActor(modelID, target, progress);
    };
    co_return co_await isolated(body);
}

asio::awaitable<Manager> BrooksoundEngineAdapter::managerOnActor(std::string modelID,
                                                                 std::optional<ModelLoadTarget> target,
                                                                 ModelDownloadProgressHandler progress) {
    if (!target) target = modelDefinition(modelID).target;
    const Key key{modelID, *target};
    if (auto cached = managerCache_.find(key); cached != managerCache_.end()) {
        auto manager = cached->second;
        managerLastAccess_[key] = clock_->now();
        co_await scheduleIdleRelease(key);
        co_return manager;
    }
    quill::UUID loadID;
    if (auto loading = managerLoadTasks_.find(key); loading != managerLoadTasks_.end()) {
        // Joining: the starter's handler alone sees progress.
        loadID = loading->second.id;
    } else {
        auto load = dependencies_.loadManager;
        const ModelLoadTarget loadTarget = *target;
        auto task = quill::spawn([load, loadTarget, progress]() { return load(loadTarget, progress); });
        managerLoadTasks_[key] = ManagerLoadTask{loadID, task, 0};
    }
    auto manager = co_await awaitLoadTask(key, loadID);
    managerLastAccess_[key] = clock_->now();
    co_await scheduleIdleRelease(key);
    co_return manager;
}

// Every waiter counts: a waiter that is cancelled fails alone, and the load is cancelled only when no
// waiter is left. Whichever waiter sees the outcome first records it (cache entry or cleared load), so
// the recognizer is kept even when the caller that started the load has gone.
asio::awaitable<Manager> BrooksoundEngineAdapter::awaitLoadTask(Key key, quill::UUID loadID) {
    auto entry = managerLoadTasks_.find(key);
    auto task = entry->second.task;
    ++entry->second.waiters;
    std::exception_ptr error;
    Manager manager;
    try {
        manager = co_await task.value();
    } catch (...) {
        error = std::current_exception();
    }
    entry = managerLoadTasks_.find(key);
    const bool ours = entry != managerLoadTasks_.end() && entry->second.id == loadID;
    if (ours) --entry->second.waiters;
    if (manager) {
        if (ours) {
            managerLoadTasks_.erase(entry);
            managerCache_.try_emplace(key, manager);
        }
        co_return manager;
    }
    if (ours && (task.isDone() || entry->second.waiters == 0)) {
        // Failed for everyone, or abandoned by every waiter.
        task.cancel();
        clearLoadTask(key, loadID);
    }
    std::rethrow_exception(error);
}

void BrooksoundEngineAdapter::clearLoadTask(const Key& key, const quill::UUID& loadID) {
    auto it = managerLoadTasks_.find(key);
    if (it != managerLoadTasks_.end() && it->second.id == loadID) managerLoadTasks_.erase(it);
}

void BrooksoundEngineAdapter::cancelLoadTasks(const std::string& modelID) {
    for (auto it = managerLoadTasks_.begin(); it != managerLoadTasks_.end();) {
        if (it->first.modelID == modelID) {
            it->second.task.cancel();
            it = managerLoadTasks_.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- operations under the gate ----

asio::awaitable<brooksound::ASRResult> BrooksoundEngineAdapter::withModelOperation(Key key, Manager manager,
                                                                                   Operation operation) {
    auto& slot = operationGates_[key];
    if (!slot) slot = std::make_shared<BrookModelOperationGate>();
    auto gate = slot;
    ++activeOperationCounts_[key];
    std::exception_ptr acquireError;
    try {
        co_await gate->acquire();
    } catch (...) {
        acquireError = std::current_exception();
    }
    if (acquireError) {
        co_await endOperation(key); // never owned, so not released
        std::rethrow_exception(acquireError);
    }
    // Handed the gate after being cancelled: give it back.
    if (co_await quill::isCancelled()) {
        co_await gate->release();
        co_await endOperation(key);
        throw quill::CancellationError();
    }
    std::exception_ptr error;
    brooksound::ASRResult result;
    try {
        result = co_await operation(manager);
    } catch (...) {
        error = std::current_exception();
    }
    co_await gate->release();
    co_await endOperation(key);
    if (error) std::rethrow_exception(error);
    co_return result;
}

asio::awaitable<void> BrooksoundEngineAdapter::endOperation(const Key& key) {
    auto it = activeOperationCounts_.find(key);
    const int count = it == activeOperationCounts_.end() ? 1 : it->second;
    if (count <= 1) {
        if (it != activeOperationCounts_.end()) activeOperationCounts_.erase(it);
    } else {
        it->second = count - 1;
    }
    managerLastAccess_[key] = clock_->now();
    co_await scheduleIdleRelease(key);
}

// ---- idle release ----

asio::awaitable<void> BrooksoundEngineAdapter::setIdleReleaseInterval(int minutes) {
    auto body = [this, minutes]() -> asio::awaitable<void> {
        idleReleaseIntervalSeconds_ = double(std::clamp(minutes, 0, 60)) * 60;
        if (minutes <= 0) {
            cancelAllIdleReleases();
            co_return;
        }
        const auto now = clock_->now();
        std::vector<Key> keys;
        for (const auto& [key, manager] : managerCache_) keys.push_back(key);
        for (const auto& key : keys) {
            managerLastAccess_.try_emplace(key, now);
            co_await scheduleIdleRelease(key);
        }
    };
    co_await isolated(body);
}

asio::awaitable<void> BrooksoundEngineAdapter::scheduleIdleRelease(Key key) {
    if (auto timer = idleReleaseTasks_.find(key); timer != idleReleaseTasks_.end()) {
        timer->second.task.cancel();
        idleReleaseTasks_.erase(timer);
    }
    auto access = managerLastAccess_.find(key);
    if (idleReleaseIntervalSeconds_ <= 0 || access == managerLastAccess_.end()) co_return;
    const double remaining = idleReleaseIntervalSeconds_ - secondsSince(access->second);
    if (remaining <= 0) {
        co_await releaseManager(key);
        co_return;
    }
    const quill::UUID timerID;
    const auto deadline = clock_->now() + std::chrono::nanoseconds(int64_t(remaining * 1e9));
    auto release = [this, key, timerID]() { return releaseIfIdle(key, timerID); };
    idleReleaseTasks_[key] = IdleTimer{timerID, spawnAtDeadline(clock_, deadline, release)};
}

// A timer that fired; one that was replaced or cancelled meanwhile does nothing.
asio::awaitable<void> BrooksoundEngineAdapter::releaseIfIdle(Key key, quill::UUID timerID) {
    auto body = [this, key, timerID]() -> asio::awaitable<void> {
        auto timer = idleReleaseTasks_.find(key);
        if (timer == idleReleaseTasks_.end() || !(timer->second.id == timerID)) co_return;
        // From here on nothing cancels this timer's task: its entry is gone.
        idleReleaseTasks_.erase(timer);
        auto access = managerLastAccess_.find(key);
        if (idleReleaseIntervalSeconds_ <= 0 || access == managerLastAccess_.end()) co_return;
        if (secondsSince(access->second) >= idleReleaseIntervalSeconds_) {
            co_await releaseManager(key);
        } else {
            co_await scheduleIdleRelease(key);
        }
    };
    co_await isolated(body);
}

asio::awaitable<void> BrooksoundEngineAdapter::releaseManager(Key key) {
    if (auto busy = activeOperationCounts_.find(key); busy != activeOperationCounts_.end() && busy->second != 0) {
        // Never released while in use: due again a full interval from now.
        managerLastAccess_[key] = clock_->now();
        co_await scheduleIdleRelease(key);
        co_return;
    }
    if (auto timer = idleReleaseTasks_.find(key); timer != idleReleaseTasks_.end()) {
        timer->second.task.cancel();
        idleReleaseTasks_.erase(timer);
    }
    managerLastAccess_.erase(key);
    auto cached = managerCache_.find(key);
    if (cached == managerCache_.end()) co_return;
    auto manager = cached->second;
    managerCache_.erase(cached);
    operationGates_.erase(key);
    co_await manager->cleanup();
}

asio::awaitable<void> BrooksoundEngineAdapter::releaseManagers(const std::string& modelID) {
    std::vector<Key> keys;
    for (const auto& [key, manager] : managerCache_) {
        if (key.modelID == modelID) keys.push_back(key);
    }
    for (const auto& key : keys) co_await releaseManager(key);
}

void BrooksoundEngineAdapter::cancelAllIdleReleases() {
    for (auto& [key, timer] : idleReleaseTasks_) timer.task.cancel();
    idleReleaseTasks_.clear();
    managerLastAccess_.clear();
}

// ---- load and warm-up ----

asio::awaitable<void> BrooksoundEngineAdapter::loadAndWarmUp(std::string modelID) {
    auto body = [this, modelID = std::move(modelID)]() -> asio::awaitable<void> {
        logDebug([&] { return "start model=" + modelID; });
        const auto& definition = modelDefinition(modelID);
        ModelDownloadProgressHandler logProgress = [modelID](const brooksound::DownloadProgress& p) {
            logDownloadProgress(modelID, p);
        };
        auto manager = co_await managerOnActor(modelID, definition.target, logProgress);
        logDebug([&] { return "model loaded model=" + modelID; });
        auto sample = dependencies_.warmupAudioURL();
        if (!sample) {
            logDebug([&] { return "warmup sample missing model=" + modelID; });
            co_return;
        }
        const std::filesystem::path url = *sample;
        logDebug([&] { return "warmup transcription start model=" + modelID + " file=" + url.filename().string(); });
        Operation warmUp = [url](Manager m) { return m->transcribeFile(url, std::string("en"), {}); };
        try {
            const Key key{modelID, definition.target};
            auto result = co_await withModelOperation(key, manager, warmUp);
            logDebug([&] {
                char figures[96];
                std::snprintf(figures, sizeof figures, "audioDuration=%.2fs processing=%.2fs", result.duration,
                              result.processingTime);
                return "warmup transcription completed model=" + modelID +
                       " textLength=" + std::to_string(quill::unicodeScalarCount(result.text)) + " " + figures;
            });
        } catch (const quill::CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            logDebug([&] { return "warmup transcription failed model=" + modelID + " error=" + error.what(); });
        }
    };
    co_await isolated(body);
}

// ---- transcription ----

asio::awaitable<Transcript> BrooksoundEngineAdapter::transcribe(const ResolvedTranscriptionTarget& target,
                                                                const std::optional<std::string>& languageCode,
                                                                Operation recognition) {
    const std::string modelID = requestModelID(target);
    const ModelLoadTarget loadTarget = BrooksoundEngineAdapter::loadTarget(modelID, languageCode);
    const ModelDownloadProgressHandler noProgress;
    auto manager = co_await managerOnActor(modelID, loadTarget, noProgress);
    const auto& definition = modelDefinition(modelID);
    const Key key{modelID, loadTarget};
    auto result = co_await withModelOperation(key, manager, recognition);
    const std::string text = quill::trimmingWhitespaceAndNewlines(result.text);
    if (text.empty()) {
        throw AppError::emptyTranscript(
            "The selected Brooksound model returned an empty transcript. Try speaking closer to the mic, recording "
            "longer than 1 second, or choosing a different model.");
    }
    Transcript transcript;
    transcript.text = text;
    transcript.languageCode = effectiveLanguage(languageCode, definition.descriptor);
    transcript.segments.push_back({0, std::max(result.duration, 1.0), text});
    co_return transcript;
}

namespace {
// A failed run with a vocabulary is repeated once without it, inside the same turn of the gate.
asio::awaitable<brooksound::ASRResult> withVocabularyFallback(
    std::function<asio::awaitable<brooksound::ASRResult>(std::vector<CustomVocabularyEntry>)> run,
    std::vector<CustomVocabularyEntry> vocabulary) {
    const std::vector<CustomVocabularyEntry> none;
    if (vocabulary.empty()) co_return co_await run(none);
    try {
        co_return co_await run(vocabulary);
    } catch (const quill::CancellationError&) {
        throw;
    } catch (...) {
    }
    co_return co_await run(none);
}

std::vector<CustomVocabularyEntry> offeredVocabulary(const std::string& modelID,
                                                     const std::vector<CustomVocabularyEntry>& vocabulary) {
    const auto& descriptor = BrooksoundEngineAdapter::modelDefinition(modelID).descriptor;
    return descriptor.hasCapability(ModelCapability::customVocabulary) ? vocabulary : std::vector<CustomVocabularyEntry>{};
}
} // namespace

asio::awaitable<Transcript> BrooksoundEngineAdapter::transcribeFile(FileTranscriptionRequest request) {
    auto body = [this, request = std::move(request)]() -> asio::awaitable<Transcript> {
        validateAudioFile(request.audioURL, "Audio recording");
        const std::string modelID = requestModelID(request.target);
        const auto vocabulary = offeredVocabulary(modelID, request.customVocabulary);
        const auto url = request.audioURL;
        const auto language = request.languageCode;
        Operation recognition = [url, language, vocabulary](Manager m) {
            auto run = [m, url, language](std::vector<CustomVocabularyEntry> v) {
                return m->transcribeFile(url, language, std::move(v));
            };
            return withVocabularyFallback(run, vocabulary);
        };
        co_return co_await transcribe(request.target, request.languageCode, recognition);
    };
    co_return co_await isolated(body);
}

asio::awaitable<Transcript> BrooksoundEngineAdapter::transcribeSamples(SampleTranscriptionRequest request) {
    auto body = [this, request = std::move(request)]() -> asio::awaitable<Transcript> {
        validateAudioSamples(int64_t(request.samples.size()), "Audio recording", request.sampleRate);
        const std::string modelID = requestModelID(request.target);
        const auto vocabulary = offeredVocabulary(modelID, request.customVocabulary);
        auto samples = std::make_shared<const std::vector<float>>(request.samples);
        const double rate = request.sampleRate;
        const auto language = request.languageCode;
        Operation recognition = [samples, rate, language, vocabulary](Manager m) {
            auto run = [m, samples, rate, language](std::vector<CustomVocabularyEntry> v) {
                return m->transcribeSamples(*samples, rate, language, std::move(v));
            };
            return withVocabularyFallback(run, vocabulary);
        };
        co_return co_await transcribe(request.target, request.languageCode, recognition);
    };
    co_return co_await isolated(body);
}

// ---- inspection ----

asio::awaitable<double> BrooksoundEngineAdapter::idleReleaseIntervalSeconds() {
    co_return co_await isolated([this] { return idleReleaseIntervalSeconds_; });
}

asio::awaitable<std::vector<Key>> BrooksoundEngineAdapter::loadedKeys() {
    auto body = [this] {
        std::vector<Key> keys;
        for (const auto& [key, manager] : managerCache_) keys.push_back(key);
        return keys;
    };
    co_return co_await isolated(body);
}

} // namespace quillmere
