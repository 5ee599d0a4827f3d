#include "QuillmereApp/App/AppUseCases.hpp"

#include <stdexcept>

#include "QuillmereApp/App/AppError.hpp"

namespace quillmere {

asio::awaitable<BootstrapAppSnapshot> BootstrapAppUseCase::execute() const {
    auto loaded = co_await configStore->load();
    // The system's login-item state is the truth; the stored document is not rewritten here.
    loaded.config.launchAtLoginEnabled = launchAtLoginService->isEnabled();
    ModelCatalogSnapshot catalog;
    try {
        catalog = co_await modelCatalog->loadCachedSnapshot();
    } catch (...) {
        // An unreadable cached catalog is the same as none: the refresh after start-up rebuilds it.
    }
    co_return BootstrapAppSnapshot{std::move(loaded.config), std::move(loaded.issue), std::move(catalog)};
}

asio::awaitable<ModelCatalogSnapshot> RefreshCatalogUseCase::execute() const {
    co_return co_await modelCatalog->refreshSnapshot();
}

namespace {
LocalCleanupModelInstalling& cleanupService(const std::shared_ptr<LocalCleanupModelInstalling>& service) {
    if (!service) throw std::runtime_error(kNoLocalCleanupModelsMessage);
    return *service;
}
} // namespace

asio::awaitable<ModelCatalogSnapshot> InstallModelUseCase::execute(ModelDescriptor model,
                                                                   ModelLibraryManaging::ProgressHandler progress) const {
    if (model.isCleanupModel()) {
        co_await cleanupService(localLLMModelCatalogService).install(std::move(model), std::move(progress));
    } else {
        ModelDownloadProgressHandler handler;
        if (progress) handler = [progress](const brooksound::DownloadProgress& p) { progress(p.fractionCompleted); };
        co_await backendRegistry->install(std::move(model), std::move(handler));
    }
    co_return co_await refreshCatalogUseCase.execute();
}

asio::awaitable<ModelCatalogSnapshot> UninstallModelUseCase::execute(ModelDescriptor model) const {
    if (model.isCleanupModel()) {
        co_await cleanupService(localLLMModelCatalogService).uninstall(std::move(model));
    } else {
        co_await backendRegistry->uninstall(std::move(model));
    }
    co_return co_await refreshCatalogUseCase.execute();
}

asio::awaitable<ModelCatalogSnapshot> ModelLibraryUseCases::refreshCatalog() {
    co_return co_await refreshCatalogUseCase.execute();
}

asio::awaitable<ModelCatalogSnapshot> ModelLibraryUseCases::install(ModelDescriptor model, ProgressHandler progress) {
    co_return co_await installModelUseCase.execute(std::move(model), std::move(progress));
}

asio::awaitable<ModelCatalogSnapshot> ModelLibraryUseCases::uninstall(ModelDescriptor model) {
    co_return co_await uninstallModelUseCase.execute(std::move(model));
}

} // namespace quillmere
