#include "QuillmereApp/Transcription/BackendRegistry.hpp"

#include <algorithm>

#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Concurrency/TaskGroup.hpp"
#include "QuillmereApp/App/AppError.hpp"

namespace quillmere {

namespace {

using Descriptors = std::vector<ModelDescriptor>;

bool listsModel(const Descriptors& models, const std::string& modelID) {
    return std::any_of(models.begin(), models.end(), [&](const ModelDescriptor& d) { return d.id == modelID; });
}

struct EngineCatalog {
    std::string engineID;
    Descriptors available;
    Descriptors installed;
};

// Both lists of one engine, read concurrently; a failure of one cancels the other.
asio::awaitable<EngineCatalog> readEngineCatalog(std::shared_ptr<TranscriptionEngine> engine) {
    EngineCatalog result{engine->id(), {}, {}};
    auto available = quill::spawn([engine]() { return engine->availableModels(); });
    auto installed = quill::spawn([engine]() { return engine->installedModels(); });
    std::exception_ptr error;
    try {
        result.available = co_await available.join();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        installed.cancel();
        co_await installed.completion();
        std::rethrow_exception(error);
    }
    result.installed = co_await installed.join();
    co_return result;
}

} // namespace

BackendRegistry::BackendRegistry(std::vector<std::shared_ptr<TranscriptionEngine>> engines, quill::Executor executor)
    : quill::Actor(std::move(executor)) {
    for (auto& engine : engines) backendsByID_[engine->id()] = engine;
}

asio::awaitable<BackendRegistry::Engine> BackendRegistry::resolveEngine(std::string modelID,
                                                                        std::optional<std::string> preferredEngineID) {
    if (preferredEngineID) {
        if (auto it = backendsByID_.find(*preferredEngineID); it != backendsByID_.end()) {
            modelToBackendID_[modelID] = it->first;
            co_return it->second;
        }
    }
    if (auto cached = modelToBackendID_.find(modelID); cached != modelToBackendID_.end()) {
        if (auto it = backendsByID_.find(cached->second); it != backendsByID_.end()) co_return it->second;
    }

    // Every engine is asked at once; the first to claim the model wins and the others are cancelled.
    std::optional<std::string> answer;
    {
        quill::TaskGroup<std::optional<std::string>> group;
        for (const auto& [id, engine] : backendsByID_) {
            group.add([engine, modelID]() -> asio::awaitable<std::optional<std::string>> {
                if (listsModel(co_await engine->availableModels(), modelID)) co_return engine->id();
                if (listsModel(co_await engine->installedModels(), modelID)) co_return engine->id();
                co_return std::nullopt;
            });
        }
        std::exception_ptr error;
        for (;;) {
            auto outcome = co_await group.nextOutcome();
            if (!outcome) break;
            if (outcome->error) {
                error = outcome->error;
                break;
            }
            if (*outcome->value) {
                answer = *outcome->value;
                break;
            }
        }
        group.cancelAll();
        co_await group.waitAll();
        if (error) std::rethrow_exception(error);
    }
    if (answer) {
        if (auto it = backendsByID_.find(*answer); it != backendsByID_.end()) {
            modelToBackendID_[modelID] = *answer;
            co_return it->second;
        }
    }
    throw AppError::transcriptionFailed("Unsupported model: " + modelID);
}

asio::awaitable<BackendRegistry::Catalog> BackendRegistry::catalog() {
    auto body = [this]() -> asio::awaitable<Catalog> {
        std::vector<EngineCatalog> collected;
        {
            quill::TaskGroup<EngineCatalog> group;
            for (const auto& [id, engine] : backendsByID_) {
                group.add([engine]() { return readEngineCatalog(engine); });
            }
            std::exception_ptr error;
            for (;;) {
                auto outcome = co_await group.nextOutcome();
                if (!outcome) break;
                if (outcome->error) {
                    error = outcome->error;
                    break;
                }
                collected.push_back(std::move(*outcome->value));
            }
            if (error) {
                group.cancelAll();
                co_await group.waitAll();
                std::rethrow_exception(error);
            }
        }
        std::map<std::string, ModelDescriptor> available;
        std::map<std::string, ModelDescriptor> installed;
        std::map<std::string, std::string> models;
        for (auto& triple : collected) {
            for (auto& d : triple.available) {
                models[d.id] = triple.engineID;
                available.insert_or_assign(d.id, d);
            }
            for (auto& d : triple.installed) {
                models[d.id] = triple.engineID;
                installed.insert_or_assign(d.id, d);
            }
        }
        modelToBackendID_ = std::move(models);
        Catalog result;
        for (auto& [id, d] : available) result.available.push_back(std::move(d));
        for (auto& [id, d] : installed) result.installed.push_back(std::move(d));
        result.available = sortedInModelOrder(std::move(result.available));
        result.installed = sortedInModelOrder(std::move(result.installed));
        co_return result;
    };
    co_return co_await isolated(body);
}

asio::awaitable<void> BackendRegistry::install(ModelDescriptor model, ModelDownloadProgressHandler progress) {
    auto body = [this, model = std::move(model), progress = std::move(progress)]() -> asio::awaitable<void> {
        const std::optional<std::string> preferred = model.engineID;
        auto engine = co_await resolveEngine(model.id, preferred);
        co_await engine->install(model, progress);
    };
    co_await isolated(body);
}

asio::awaitable<void> BackendRegistry::uninstall(ModelDescriptor model) {
    auto body = [this, model = std::move(model)]() -> asio::awaitable<void> {
        const std::optional<std::string> preferred = model.engineID;
        auto engine = co_await resolveEngine(model.id, preferred);
        co_await engine->uninstall(model);
        // No prewarm of a removed model is wanted.
        if (auto it = modelPrewarmTasks_.find(model.id); it != modelPrewarmTasks_.end()) {
            it->second.task.cancel();
            modelPrewarmTasks_.erase(it);
        }
    };
    co_await isolated(body);
}

asio::awaitable<void> BackendRegistry::awaitPrewarmOfModel(const std::string& modelID) {
    auto it = modelPrewarmTasks_.find(modelID);
    if (it == modelPrewarmTasks_.end()) co_return;
    auto task = it->second.task;
    try {
        co_await task.value();
    } catch (...) {
        // The prewarm's failure is its creator's; the transcription goes on (unless it was cancelled itself).
    }
    co_await quill::checkCancellation();
}

// Both transcriptions: resolve the engine, wait for a running prewarm of the model, hand the request on.
template <typename Request, typename Call>
asio::awaitable<TranscriptionResult> BackendRegistry::transcribeWith(Request request, Call call) {
    auto body = [this, request = std::move(request), call]() -> asio::awaitable<TranscriptionResult> {
        const std::string modelID = requestModelID(request.target);
        auto engine = co_await resolveEngine(modelID, std::nullopt);
        co_await awaitPrewarmOfModel(modelID);
        Transcript transcript = co_await call(*engine, request);
        co_return TranscriptionResult{engine->id(), std::move(transcript)};
    };
    co_return co_await isolated(body);
}

asio::awaitable<TranscriptionResult> BackendRegistry::transcribeFile(FileTranscriptionRequest request) {
    auto call = [](TranscriptionEngine& engine, const FileTranscriptionRequest& r) { return engine.transcribeFile(r); };
    return transcribeWith(std::move(request), call);
}

asio::awaitable<TranscriptionResult> BackendRegistry::transcribeSamples(SampleTranscriptionRequest request) {
    auto call = [](TranscriptionEngine& engine, const SampleTranscriptionRequest& r) { return engine.transcribeSamples(r); };
    return transcribeWith(std::move(request), call);
}

asio::awaitable<std::string> BackendRegistry::backendID(std::string modelID) {
    auto body = [this, modelID = std::move(modelID)]() -> asio::awaitable<std::string> {
        auto engine = co_await resolveEngine(modelID, std::nullopt);
        co_return engine->id();
    };
    co_return co_await isolated(body);
}

asio::awaitable<void> BackendRegistry::prewarm(std::string modelID) {
    auto body = [this, modelID = std::move(modelID)]() -> asio::awaitable<void> {
        auto engine = co_await resolveEngine(modelID, std::nullopt);
        if (co_await engine->isModelLoaded(modelID)) co_return;
        if (auto it = modelPrewarmTasks_.find(modelID); it != modelPrewarmTasks_.end()) {
            // A joiner shares the result; its own cancellation leaves the prewarm running.
            auto task = it->second.task;
            co_await task.value();
            co_return;
        }
        // Lookup and store without a suspension between them: concurrent prewarms share this task.
        auto task = quill::spawn([engine, modelID]() { return engine->loadAndWarmUp(modelID); });
        const quill::UUID taskID;
        modelPrewarmTasks_[modelID] = PrewarmTask{taskID, task};
        std::exception_ptr error;
        try {
            co_await task.join(); // cancelling the creator cancels the prewarm
        } catch (...) {
            error = std::current_exception();
        }
        // Only this creator's entry goes; an uninstall may have removed it and a new prewarm replaced it.
        if (auto it = modelPrewarmTasks_.find(modelID); it != modelPrewarmTasks_.end() && it->second.id == taskID) {
            modelPrewarmTasks_.erase(it);
        }
        if (error) std::rethrow_exception(error);
    };
    co_await isolated(body);
}

asio::awaitable<void> BackendRegistry::setIdleReleaseInterval(int minutes) {
    const int limited = std::clamp(minutes, 0, 60);
    auto body = [this, limited]() -> asio::awaitable<void> {
        quill::TaskGroup<void> group;
        for (const auto& [id, engine] : backendsByID_) {
            group.add([engine, limited]() { return engine->setIdleReleaseInterval(limited); });
        }
        co_await group.waitAll();
    };
    co_await isolated(body);
}

asio::awaitable<std::optional<std::string>> BackendRegistry::cachedBackendID(std::string modelID) {
    auto body = [this, modelID = std::move(modelID)]() -> std::optional<std::string> {
        auto it = modelToBackendID_.find(modelID);
        if (it == modelToBackendID_.end()) return std::nullopt;
        return it->second;
    };
    co_return co_await isolated(body);
}

} // namespace quillmere
