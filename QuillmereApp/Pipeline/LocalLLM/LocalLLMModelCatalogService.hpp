#pragma once
// The on-device cleanup models: a fixed catalog of three 4-bit models from the model hub, the
// install-state file, install and uninstall, one loaded model with idle release, and the cleanup rewrite.
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Brooksound/Models/HubSession.hpp"
#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/LLM/ModelContainer.hpp"
#include "QuillmereApp/App/AppUseCases.hpp"
#include "QuillmereApp/Pipeline/CleanupRewritePipelineStep.hpp"
#include "QuillmereApp/Pipeline/LocalLLM/HubClient.hpp"
#include "QuillmereApp/Transcription/TranscriptionEngine.hpp"

namespace quillmere {

inline constexpr const char* kLocalLLMEngineID = "local-llm";

// The file operations of the service.
class CleanupFileManager {
public:
    virtual ~CleanupFileManager() = default;
    virtual bool fileExists(const std::filesystem::path& path) = 0;
    virtual void removeItem(const std::filesystem::path& path) = 0;
    virtual void createDirectory(const std::filesystem::path& path) = 0; // with missing parents
    virtual std::optional<std::string> contents(const std::filesystem::path& path) = 0;
    virtual void writeAtomically(const std::filesystem::path& path, const std::string& data) = 0;
    static std::shared_ptr<CleanupFileManager> defaultManager();
};

// What the service drives of the language-model runtime. Calls block; the service makes them off its actor.
class LocalLLMRuntime {
public:
    virtual ~LocalLLMRuntime() = default;
    virtual std::shared_ptr<quill::llm::ModelContainer> loadContainer(quill::llm::Downloader& downloader,
                                                                      quill::llm::TokenizerLoader& tokenizerLoader,
                                                                      const quill::llm::ModelConfiguration& configuration,
                                                                      bool useLatest, const quill::llm::ProgressCallback& progress) = 0;
    // A new chat session with no instructions; one user message; the reply.
    virtual std::string respond(const std::shared_ptr<quill::llm::ModelContainer>& container, const std::string& prompt,
                                const quill::llm::GenerateParameters& parameters, const std::function<bool()>& cancelled) = 0;
    virtual std::size_t cacheLimit() = 0;
    virtual void setCacheLimit(std::size_t bytes) = 0;
    virtual void clearCache() = 0;
};

// The CPU runtime of Platform/LLM with its process-wide buffer pool.
class CPULocalLLMRuntime final : public LocalLLMRuntime {
public:
    std::shared_ptr<quill::llm::ModelContainer> loadContainer(quill::llm::Downloader& downloader, quill::llm::TokenizerLoader& tokenizerLoader,
                                                              const quill::llm::ModelConfiguration& configuration, bool useLatest,
                                                              const quill::llm::ProgressCallback& progress) override;
    std::string respond(const std::shared_ptr<quill::llm::ModelContainer>& container, const std::string& prompt,
                        const quill::llm::GenerateParameters& parameters, const std::function<bool()>& cancelled) override;
    std::size_t cacheLimit() override;
    void setCacheLimit(std::size_t bytes) override;
    void clearCache() override;
};

class LocalLLMModelCatalogService final : public quill::Actor,
                                          public LocalCleanupModelCatalog,
                                          public LocalLLMCleanupService,
                                          public LocalCleanupModelInstalling,
                                          public IdleModelReleaseConfiguring {
public:
    struct Dependencies {
        std::shared_ptr<LocalLLMRuntime> runtime;                // default: the CPU runtime
        std::shared_ptr<quill::Clock> clock;                     // default: the system clock
        std::optional<std::filesystem::path> hubCacheRoot;       // default: the hub client's default cache
    };

    LocalLLMModelCatalogService(std::shared_ptr<CleanupFileManager> fileManager, std::optional<std::filesystem::path> installStateURL,
                                Dependencies dependencies = {});
    ~LocalLLMModelCatalogService() override;

    static const std::vector<ModelDescriptor>& catalog();
    // "CleanupModelInstallState.json" in the application support folder.
    static std::filesystem::path defaultInstallStateURL(const std::filesystem::path& applicationSupport);

    std::vector<ModelDescriptor> descriptors() const override { return catalog(); }
    asio::awaitable<std::vector<ModelDescriptor>> installedModels() override;
    asio::awaitable<void> install(ModelDescriptor model, ModelLibraryManaging::ProgressHandler progress) override;
    asio::awaitable<void> uninstall(ModelDescriptor model) override;
    asio::awaitable<std::string> cleanup(std::string text, std::string modelID, std::string systemPrompt, std::int64_t maxTokens,
                                         double temperature) override;
    asio::awaitable<void> setIdleReleaseInterval(int minutes) override;

    // The prompt sent as the user message.
    static std::string cleanupPrompt(const std::string& trimmedSystemPrompt, const std::string& trimmedText);
    static quill::llm::GenerateParameters generateParameters(std::int64_t maxTokens, double temperature);
    // The reply after a leading reasoning block, when there is one.
    static std::string replyAfterReasoning(const std::string& reply);

    // For tests: whether a model is loaded, and which.
    asio::awaitable<std::optional<std::string>> cachedModelID();

private:
    using Container = std::shared_ptr<quill::llm::ModelContainer>;
    void validateSupportedModel(const std::string& id) const;
    void loadInstallState();
    void saveInstallState();
    void removeModelFiles(const std::string& id);
    void releaseCachedModel();
    void scheduleIdleRelease();
    asio::awaitable<void> releaseIfIdle(std::uint64_t timer);
    asio::awaitable<Container> loadContainer(std::string id, ModelLibraryManaging::ProgressHandler progress);
    double secondsSince(quill::Clock::Instant instant) const;

    std::shared_ptr<CleanupFileManager> fileManager_;
    std::filesystem::path installStateURL_;
    std::shared_ptr<LocalLLMRuntime> runtime_;
    std::shared_ptr<quill::Clock> clock_;
    std::optional<std::filesystem::path> hubCacheRoot_;

    bool installStateLoaded_ = false;
    std::set<std::string> installedModelIDs_;
    std::optional<std::string> cachedModelID_;
    Container cachedModelContainer_;
    std::optional<quill::Clock::Instant> lastAccessedAt_;
    double idleReleaseIntervalSeconds_ = 0;
    std::optional<quill::Task<void>> idleReleaseTask_;
    std::uint64_t idleTimerID_ = 0;
};

} // namespace quillmere
