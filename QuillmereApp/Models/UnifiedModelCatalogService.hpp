#pragma once
#include <memory>
#include <vector>

#include "Platform/Concurrency/Actor.hpp"
#include "QuillmereApp/Models/ModelDescriptor.hpp"
#include "QuillmereApp/Transcription/BackendRegistry.hpp"

namespace quillmere {

// The local cleanup models as the catalog sees them.
class LocalCleanupModelCatalog {
public:
    virtual ~LocalCleanupModelCatalog() = default;
    // The fixed list of cleanup-model descriptors.
    virtual std::vector<ModelDescriptor> descriptors() const = 0;
    // Those of them installed, in list order; never throws.
    virtual asio::awaitable<std::vector<ModelDescriptor>> installedModels() = 0;
};

struct ModelCatalogSnapshot {
    std::vector<ModelDescriptor> availableModels;
    std::vector<ModelDescriptor> installedModels;
    friend bool operator==(const ModelCatalogSnapshot&, const ModelCatalogSnapshot&) = default;
};

class ModelCatalogManaging {
public:
    virtual ~ModelCatalogManaging() = default;
    virtual asio::awaitable<ModelCatalogSnapshot> loadCachedSnapshot() = 0;
    virtual asio::awaitable<ModelCatalogSnapshot> refreshSnapshot() = 0;
};

// One catalog of speech and cleanup models, stored as the model catalog document and served from it
// at start-up before any engine is asked.
class UnifiedModelCatalogService final : public quill::Actor, public ModelCatalogManaging {
public:
    UnifiedModelCatalogService(std::shared_ptr<BackendRegistry> registry, std::shared_ptr<ModelCatalogStore> modelCatalogStore,
                               std::shared_ptr<LocalCleanupModelCatalog> localCleanupModels);

    // The stored lists as stored; two empty lists when there is no readable document.
    asio::awaitable<ModelCatalogSnapshot> loadCachedSnapshot() override;
    // Both lists merged (a cleanup descriptor wins over an engine's with the same id), in model order,
    // and stored; an engine's error ends it with nothing stored.
    asio::awaitable<ModelCatalogSnapshot> refreshSnapshot() override;

    static std::vector<ModelDescriptor> merge(std::vector<ModelDescriptor> first, std::vector<ModelDescriptor> second);

private:
    std::shared_ptr<BackendRegistry> registry_;
    std::shared_ptr<ModelCatalogStore> modelCatalogStore_;
    std::shared_ptr<LocalCleanupModelCatalog> localCleanupModels_;
};

} // namespace quillmere
