#pragma once
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "QuillmereApp/App/LaunchAtLoginService.hpp"
#include "QuillmereApp/Config/ConfigStore.hpp"
#include "QuillmereApp/Models/ModelLibraryStore.hpp"
#include "QuillmereApp/Models/UnifiedModelCatalogService.hpp"
#include "QuillmereApp/Transcription/BackendRegistry.hpp"

namespace quillmere {

// The install side of the local cleanup-model service.
class LocalCleanupModelInstalling {
public:
    virtual ~LocalCleanupModelInstalling() = default;
    virtual asio::awaitable<void> install(ModelDescriptor model, ModelLibraryManaging::ProgressHandler progress) = 0;
    virtual asio::awaitable<void> uninstall(ModelDescriptor model) = 0;
};

struct BootstrapAppSnapshot {
    AppConfig config;
    std::optional<AppConfigLoadIssue> configLoadIssue;
    ModelCatalogSnapshot modelCatalog;
};

// Everything the application needs at start-up, in one call that never fails.
struct BootstrapAppUseCase {
    std::shared_ptr<AppConfigPersisting> configStore;
    std::shared_ptr<LaunchAtLoginControlling> launchAtLoginService;
    std::shared_ptr<ModelCatalogManaging> modelCatalog;

    asio::awaitable<BootstrapAppSnapshot> execute() const;
};

struct RefreshCatalogUseCase {
    std::shared_ptr<ModelCatalogManaging> modelCatalog;
    asio::awaitable<ModelCatalogSnapshot> execute() const;
};

// Cleanup models go to the local cleanup-model service, every other model to its engine; the catalog is
// refreshed only after a successful install or removal.
struct InstallModelUseCase {
    std::shared_ptr<BackendRegistry> backendRegistry;
    std::shared_ptr<LocalCleanupModelInstalling> localLLMModelCatalogService;
    RefreshCatalogUseCase refreshCatalogUseCase;
    asio::awaitable<ModelCatalogSnapshot> execute(ModelDescriptor model, ModelLibraryManaging::ProgressHandler progress) const;
};

struct UninstallModelUseCase {
    std::shared_ptr<BackendRegistry> backendRegistry;
    std::shared_ptr<LocalCleanupModelInstalling> localLLMModelCatalogService;
    RefreshCatalogUseCase refreshCatalogUseCase;
    asio::awaitable<ModelCatalogSnapshot> execute(ModelDescriptor model) const;
};

class ModelLibraryUseCases final : public ModelLibraryManaging {
public:
    ModelLibraryUseCases(RefreshCatalogUseCase refresh, InstallModelUseCase install, UninstallModelUseCase uninstall)
        : refreshCatalogUseCase(std::move(refresh)), installModelUseCase(std::move(install)),
          uninstallModelUseCase(std::move(uninstall)) {}

    asio::awaitable<ModelCatalogSnapshot> refreshCatalog() override;
    asio::awaitable<ModelCatalogSnapshot> install(ModelDescriptor model, ProgressHandler progress) override;
    asio::awaitable<ModelCatalogSnapshot> uninstall(ModelDescriptor model) override;

    RefreshCatalogUseCase refreshCatalogUseCase;
    InstallModelUseCase installModelUseCase;
    UninstallModelUseCase uninstallModelUseCase;
};

// The error of a cleanup-model install or removal when this build has no local cleanup-model service.
inline constexpr const char* kNoLocalCleanupModelsMessage = "Local cleanup models are not available in this build.";

} // namespace quillmere
