#include "QuillmereApp/Models/UnifiedModelCatalogService.hpp"

#include <map>

#include "Platform/Concurrency/Cancellation.hpp"

namespace quillmere {

UnifiedModelCatalogService::UnifiedModelCatalogService(std::shared_ptr<BackendRegistry> registry,
                                                       std::shared_ptr<ModelCatalogStore> modelCatalogStore,
                                                       std::shared_ptr<LocalCleanupModelCatalog> localCleanupModels)
    : registry_(std::move(registry)),
      modelCatalogStore_(std::move(modelCatalogStore)),
      localCleanupModels_(std::move(localCleanupModels)) {}

std::vector<ModelDescriptor> UnifiedModelCatalogService::merge(std::vector<ModelDescriptor> first,
                                                               std::vector<ModelDescriptor> second) {
    std::map<std::string, ModelDescriptor> byID;
    for (auto& d : first) byID.insert_or_assign(d.id, std::move(d));
    for (auto& d : second) byID.insert_or_assign(d.id, std::move(d));
    std::vector<ModelDescriptor> out;
    for (auto& [id, d] : byID) out.push_back(std::move(d));
    return sortedInModelOrder(std::move(out));
}

// No state of its own: the calls run on the caller's task.
asio::awaitable<ModelCatalogSnapshot> UnifiedModelCatalogService::loadCachedSnapshot() {
    auto document = co_await modelCatalogStore_->load();
    if (const auto* catalog = document.loaded()) co_return ModelCatalogSnapshot{catalog->available, catalog->installed};
    co_return ModelCatalogSnapshot{};
}

asio::awaitable<ModelCatalogSnapshot> UnifiedModelCatalogService::refreshSnapshot() {
    auto engines = co_await registry_->catalog();
    auto cleanupInstalled = co_await localCleanupModels_->installedModels();
    ModelCatalogSnapshot snapshot{merge(std::move(engines.available), localCleanupModels_->descriptors()),
                                  merge(std::move(engines.installed), std::move(cleanupInstalled))};
    try {
        ModelCatalog document{snapshot.availableModels, snapshot.installedModels};
        co_await modelCatalogStore_->save(std::move(document));
    } catch (const quill::CancellationError&) {
        throw;
    } catch (...) {
        // The next refresh stores it again.
    }
    co_return snapshot;
}

} // namespace quillmere
