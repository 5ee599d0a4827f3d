#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Transcription/TranscriptionEngine.hpp"

namespace quillmere {

// The one way to the on-device engines: finds the engine serving a model id (asking every engine at
// once when it does not know), merges their catalogs and keeps at most one prewarm per model, which
// transcriptions of that model wait for instead of loading it a second time.
class BackendRegistry final : public quill::Actor, public IdleModelReleaseConfiguring {
public:
    // A later engine with the same id replaces an earlier one.
    explicit BackendRegistry(std::vector<std::shared_ptr<TranscriptionEngine>> engines,
                             quill::Executor executor = quill::makeSerialExecutor());

    struct Catalog {
        std::vector<ModelDescriptor> available;
        std::vector<ModelDescriptor> installed;
    };
    // Both lists in model order; replaces the model-to-engine cache.
    asio::awaitable<Catalog> catalog();
    asio::awaitable<void> install(ModelDescriptor model, ModelDownloadProgressHandler progress = {});
    asio::awaitable<void> uninstall(ModelDescriptor model);
    asio::awaitable<TranscriptionResult> transcribeFile(FileTranscriptionRequest request);
    asio::awaitable<TranscriptionResult> transcribeSamples(SampleTranscriptionRequest request);
    asio::awaitable<std::string> backendID(std::string modelID);
    asio::awaitable<void> prewarm(std::string modelID);
    asio::awaitable<void> setIdleReleaseInterval(int minutes) override;

    // The engine id cached for a model, for inspection.
    asio::awaitable<std::optional<std::string>> cachedBackendID(std::string modelID);

private:
    using Engine = std::shared_ptr<TranscriptionEngine>;

    // On the actor.
    asio::awaitable<Engine> resolveEngine(std::string modelID, std::optional<std::string> preferredEngineID);
    asio::awaitable<void> awaitPrewarmOfModel(const std::string& modelID);
    template <typename Request, typename Call>
    asio::awaitable<TranscriptionResult> transcribeWith(Request request, Call call);

    std::map<std::string, Engine> backendsByID_;
    std::map<std::string, std::string> modelToBackendID_;
    struct PrewarmTask {
        quill::UUID id;
        quill::Task<void> task;
    };
    std::map<std::string, PrewarmTask> modelPrewarmTasks_;
};

} // namespace quillmere
