#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/HubListing.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound::ModelHub {

using LoadedModels = std::map<std::string, quill::ml::MLModelPtr>;

// Loads one compiled model folder. The model runtime's loader unless a test puts another in place.
using ModelLoadFunction =
    std::function<quill::ml::MLModelPtr(const std::filesystem::path&, const quill::ml::MLModelConfiguration&)>;
ModelLoadFunction modelLoadFunction();
void setModelLoadFunction(ModelLoadFunction load); // empty restores the runtime's loader

// Makes sure the model's cache folder holds what it needs (downloading when something is missing or
// the folder belongs to another revision), then loads each named model. Download fills 0 ... 0.5 of
// the progress, loading 0.5 ... 1.
LoadedModels loadModels(Repo repo, const std::vector<std::string>& modelNames,
                        const std::filesystem::path& modelsDirectory, quill::ml::MLComputeUnits computeUnits,
                        const std::optional<std::string>& variant, const DownloadConfig& config,
                        const ProgressHandler& progress, const std::optional<HubSession>& session = std::nullopt);

// loadModels with the recovery: a failed load that is neither offline, cancelled nor transient
// deletes the cache, downloads it once more and loads again. With recoveryDeletes, only those entries
// of the repository folder are deleted (for folders that several pipelines share).
LoadedModels loadModelsWithRecovery(Repo repo, const std::vector<std::string>& modelNames,
                                    const std::filesystem::path& modelsDirectory,
                                    quill::ml::MLComputeUnits computeUnits, const std::optional<std::string>& variant,
                                    const DownloadConfig& config, const ProgressHandler& progress,
                                    const std::optional<HubSession>& session = std::nullopt,
                                    const std::vector<std::string>& recoveryDeletes = {});

// The same recovery around a model family's own load step, with the completeness presence check.
void prepareAndLoadCore(Repo repo, const std::filesystem::path& modelsDirectory, const NameSet& requiredNames,
                        const std::optional<std::string>& variant, const DownloadConfig& config,
                        const ProgressHandler& progress, const std::function<void()>& loadStep,
                        const std::optional<HubSession>& session = std::nullopt);

template <class T>
T prepareAndLoad(Repo repo, const std::filesystem::path& modelsDirectory, const NameSet& requiredNames,
                 const std::optional<std::string>& variant, const DownloadConfig& config,
                 const ProgressHandler& progress, const std::function<T()>& loadStep,
                 const std::optional<HubSession>& session = std::nullopt) {
    std::optional<T> result;
    prepareAndLoadCore(repo, modelsDirectory, requiredNames, variant, config, progress,
                       [&] { result.emplace(loadStep()); }, session);
    return std::move(*result);
}

// After a second failed load: compares the published sizes with the cache and logs the verdict.
void diagnoseLoadFailure(Repo repo, const std::filesystem::path& modelsDirectory, const NameSet& names,
                         const std::optional<HubSession>& session = std::nullopt) noexcept;

ListingFilter wantedEntryFilter(const std::vector<std::string>& wanted);

// For coroutines: the same load on a thread of its own; cancelling the task cancels the download.
asio::awaitable<LoadedModels> loadModelsWithRecoveryAsync(Repo repo, std::vector<std::string> modelNames,
                                                          std::filesystem::path modelsDirectory,
                                                          quill::ml::MLComputeUnits computeUnits,
                                                          std::optional<std::string> variant, DownloadConfig config,
                                                          ProgressHandler progress, HubSession session);

} // namespace brooksound::ModelHub
