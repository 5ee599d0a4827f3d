#include "QuillmereApp/App/AppUseCases.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/Transcription/InlineKeyMigration.hpp"

namespace quillmere {

asio::awaitable<void> applyIdleModelReleaseInterval(int minutes,
                                                    std::vector<std::shared_ptr<IdleModelReleaseConfiguring>> targets,
                                                    std::function<asio::awaitable<void>(int)> previewInterval) {
    for (const auto& target : targets) {
        if (target) co_await target->setIdleReleaseInterval(minutes);
    }
    if (previewInterval) co_await previewInterval(minutes);
}

void AppStore::startUp() {
    std::weak_ptr<AppStore> weak = weak_from_this();
    auto reporter = services_.deliveryStatusReporter;
    deliveryStatusHandlerTask_ = quill::spawn(quill::mainExecutor(), [weak, reporter]() -> asio::awaitable<void> {
        if (!reporter) co_return;
        DeliveryStatusHandler forward = [weak](quill::UUID sessionID, std::string status) -> asio::awaitable<void> {
            auto apply = [weak, sessionID, status] {
                // A status after the store is gone is dropped.
                if (auto store = weak.lock()) {
                    store->handleSessionEvent(SessionEvent{SessionEvent::DeliveryStatusChanged{sessionID, status}});
                }
            };
            co_await quill::onMain(apply);
        };
        co_await reporter->setDeliveryStatusHandler(std::move(forward));
    });
    initialDataLoadTask_ = quill::spawn(quill::mainExecutor(), [weak]() -> asio::awaitable<void> {
        if (auto store = weak.lock()) {
            auto load = store->loadInitialData();
            store.reset();
            co_await std::move(load);
        }
    });
}

asio::awaitable<void> AppStore::loadInitialData() {
    std::weak_ptr<AppStore> weak = weak_from_this();
    const AppServices services = services_;
    BootstrapAppUseCase bootstrap{services.configStore, services.launchAtLoginService, services.modelCatalog};
    auto snapshot = co_await bootstrap.execute();
    {
        auto store = weak.lock();
        if (!store) co_return;
        store->applyBootstrapSnapshot(std::move(snapshot.config), std::move(snapshot.configLoadIssue));
    }

    // Keys that an older document holds inline move into the credential store before anything uses them.
    if (services.remoteCredentials && services.configStore) {
        AppConfig config;
        if (auto store = weak.lock()) config = store->config();
        try {
            auto moved = co_await moveInlineKeysToCredentialStore(*services.configStore, services.databaseURL, config,
                                                                  *services.remoteCredentials);
            if (!moved.moved.empty()) {
                if (auto store = weak.lock()) {
                    store->mutateConfig([&](AppConfig& c) { c.remoteLLMModels = moved.config.remoteLLMModels; });
                }
            }
        } catch (...) {
            auto error = std::current_exception();
            if (quill::isCancellation(error)) throw;
            auto text = userDescription(error);
            if (auto store = weak.lock()) store->mutateState([&](AppRuntimeState& s) { s.lastError = text; });
        }
        if (auto store = weak.lock()) {
            auto keys = store->loadRemoteLLMAPIKeys();
            store.reset();
            co_await std::move(keys);
        }
    }

    std::int64_t minutes = 0;
    if (auto store = weak.lock()) minutes = store->config().modelIdleReleaseIntervalMinutes;
    co_await applyIdleModelReleaseInterval(static_cast<int>(minutes), services.idleModelReleaseTargets,
                                           services.setRealtimePreviewIdleReleaseInterval);

    if (auto store = weak.lock()) {
        auto list = store->reloadHistoryList(true);
        store.reset();
        co_await std::move(list);
    }
    if (auto store = weak.lock()) {
        auto dashboard = store->reloadHistoryDashboard();
        store.reset();
        co_await std::move(dashboard);
    }

    if (auto store = weak.lock()) {
        // The cached catalog first, so the library lists models before the refresh answers.
        const auto& cached = snapshot.modelCatalog;
        store->pruneUnavailableCleanupModelSelections(cached.availableModels, cached.installedModels);
        store->modelLibrary().applyCatalogSnapshot(cached.availableModels, cached.installedModels);
        store->registerHotkeys();
        store->refreshWakeWordListening();
    }

    if (services.modelLibraryOperations) {
        std::shared_ptr<ModelLibraryStore> library;
        if (auto store = weak.lock()) library = store->modelLibrary_;
        if (library) co_await library->refreshCatalog();
    }

    auto store = weak.lock();
    if (!store) co_return;
    store->prewarmSessionProfileModels(ModelPrewarmTrigger::appLaunch);
    store->setHasLoadedInitialData(true);
}

} // namespace quillmere
