#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Models/ModelDescriptor.hpp"
#include "QuillmereApp/Transcription/BrookAsrManaging.hpp"
#include "QuillmereApp/Transcription/BrookModelOperationGate.hpp"
#include "QuillmereApp/Transcription/TranscriptionEngine.hpp"

namespace quillmere {

// The on-device engine "brook": a fixed catalog of speech models, each loaded once per load target and
// shared by every caller, one operation at a time per loaded recognizer, released after an idle interval.
class BrooksoundEngineAdapter final : public quill::Actor, public TranscriptionEngine {
public:
    // Which recognizer, with which configuration, a model is loaded as.
    enum class ModelLoadTarget {
        parakeetV3,
        parakeetV3StableMultilingual,
        parakeetUltra,
        parakeetUltraStableMultilingual,
        parakeetQuaver2,
        parakeetV2,
        parakeetTdtCtc110M,
        parakeetUnifiedEnglish,
        nemotronMultilingual2240,
        nemotronMultilingual560,
    };

    struct ModelDefinition {
        ModelDescriptor descriptor;
        ModelLoadTarget target;
    };

    struct ManagerCacheKey {
        std::string modelID;
        ModelLoadTarget target;
        friend auto operator<=>(const ManagerCacheKey&, const ManagerCacheKey&) = default;
    };

    using Manager = std::shared_ptr<BrookAsrManaging>;

    // How models are loaded, checked, removed and warmed up; `live()` binds the speech package.
    struct Dependencies {
        std::function<asio::awaitable<Manager>(ModelLoadTarget, ModelDownloadProgressHandler)> loadManager;
        std::function<bool(ModelLoadTarget)> modelsExist;
        std::function<void(ModelLoadTarget)> removeModels;
        std::function<std::optional<std::filesystem::path>()> warmupAudioURL;

        static Dependencies live();
    };

    BrooksoundEngineAdapter(std::shared_ptr<ModelCatalogStore> modelCatalogStore, Dependencies dependencies,
                            std::shared_ptr<quill::Clock> clock = quill::Clock::system(),
                            quill::Executor executor = quill::makeSerialExecutor());

    // ---- the model table and its pure operations ----
    static const std::vector<ModelDefinition>& modelDefinitions();
    // AppError.transcriptionFailed "Unsupported Brooksound model: <id>" for an id not in the table.
    static const ModelDefinition& modelDefinition(const std::string& modelID);
    static ModelLoadTarget loadTarget(const std::string& modelID, const std::optional<std::string>& language);
    static std::string effectiveLanguage(const std::optional<std::string>& requested, const ModelDescriptor& descriptor);
    static std::vector<TranscriptionLanguage> supportedLanguages();
    static brooksound::ASRConfig asrConfig(ModelLoadTarget target);
    static ModelDownloadProgressHandler forwardingProgressHandler(ModelDownloadProgressHandler handler);
    static ModelDownloadProgressHandler firstHalfProgressHandler(ModelDownloadProgressHandler handler);
    static ModelDownloadProgressHandler secondHalfProgressHandler(ModelDownloadProgressHandler handler);
    static void logDownloadProgress(const std::string& modelID, const brooksound::DownloadProgress& progress);
    static void logDebug(const std::function<std::string()>& message);

    // ---- TranscriptionEngine ----
    const std::string& id() const override { return id_; }
    asio::awaitable<std::vector<ModelDescriptor>> availableModels() override;
    asio::awaitable<std::vector<ModelDescriptor>> installedModels() override;
    asio::awaitable<void> install(ModelDescriptor model, ModelDownloadProgressHandler progress) override;
    asio::awaitable<void> uninstall(ModelDescriptor model) override;
    asio::awaitable<bool> isModelLoaded(std::string modelID) override;
    asio::awaitable<void> loadAndWarmUp(std::string modelID) override;
    asio::awaitable<void> setIdleReleaseInterval(int minutes) override;
    asio::awaitable<Transcript> transcribeFile(FileTranscriptionRequest request) override;
    asio::awaitable<Transcript> transcribeSamples(SampleTranscriptionRequest request) override;

    // The recognizer of a key, loading it (or joining its load) when needed; no target: the model's own.
    asio::awaitable<Manager> manager(std::string modelID, std::optional<ModelLoadTarget> target,
                                     ModelDownloadProgressHandler progress = {});
    // For inspection.
    asio::awaitable<double> idleReleaseIntervalSeconds();
    asio::awaitable<std::vector<ManagerCacheKey>> loadedKeys();

private:
    using Operation = std::function<asio::awaitable<brooksound::ASRResult>(Manager)>;
    struct ManagerLoadTask {
        quill::UUID id;
        quill::Task<Manager> task;
        int waiters = 0;
    };
    struct IdleTimer {
        quill::UUID id;
        quill::Task<void> task;
    };

    // On the actor.
    asio::awaitable<Manager> managerOnActor(std::string modelID, std::optional<ModelLoadTarget> target,
                                            ModelDownloadProgressHandler progress);
    asio::awaitable<Manager> awaitLoadTask(ManagerCacheKey key, quill::UUID loadID);
    void clearLoadTask(const ManagerCacheKey& key, const quill::UUID& loadID);
    asio::awaitable<brooksound::ASRResult> withModelOperation(ManagerCacheKey key, Manager manager, Operation operation);
    asio::awaitable<void> endOperation(const ManagerCacheKey& key);
    asio::awaitable<void> scheduleIdleRelease(ManagerCacheKey key);
    asio::awaitable<void> releaseIfIdle(ManagerCacheKey key, quill::UUID timerID);
    asio::awaitable<void> releaseManager(ManagerCacheKey key);
    asio::awaitable<void> releaseManagers(const std::string& modelID);
    void cancelLoadTasks(const std::string& modelID);
    void cancelAllIdleReleases();
    asio::awaitable<std::vector<ModelDescriptor>> installedModelsOnActor();
    asio::awaitable<void> storeCatalog(std::vector<ModelDescriptor> installed);
    asio::awaitable<Transcript> transcribe(const ResolvedTranscriptionTarget& target,
                                           const std::optional<std::string>& languageCode,
                                           Operation recognition);
    double secondsSince(quill::Clock::Instant instant) const;

    const std::string id_ = "brook";
    std::shared_ptr<ModelCatalogStore> modelCatalogStore_;
    Dependencies dependencies_;
    std::shared_ptr<quill::Clock> clock_;
    std::set<std::string> installedIDs_;
    std::map<ManagerCacheKey, Manager> managerCache_;
    std::map<ManagerCacheKey, quill::Clock::Instant> managerLastAccess_;
    double idleReleaseIntervalSeconds_ = 0;
    std::map<ManagerCacheKey, IdleTimer> idleReleaseTasks_;
    std::map<ManagerCacheKey, ManagerLoadTask> managerLoadTasks_;
    std::map<ManagerCacheKey, std::shared_ptr<BrookModelOperationGate>> operationGates_;
    std::map<ManagerCacheKey, int> activeOperationCounts_;
};

} // namespace quillmere
