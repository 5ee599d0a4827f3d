#include "Brooksound/Diarization/DiarizerModels.hpp"

#include <chrono>
#include <vector>

#include "Brooksound/Diarization/DiarizerError.hpp"
#include "Brooksound/Models/ModelLoader.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Shared/MLModelConfigurationUtils.hpp"

namespace brooksound {
namespace fs = std::filesystem;

namespace {
const AppLogger& logger() {
    static const AppLogger instance("DiarizerModels");
    return instance;
}
const std::string& segmentationFile() {
    static const std::string name = std::string(ModelNames::Diarizer::segmentation) + ".mlmodelc";
    return name;
}
const std::string& embeddingFile() {
    static const std::string name = std::string(ModelNames::Diarizer::embedding) + ".mlmodelc";
    return name;
}
} // namespace

const std::set<std::string>& DiarizerModels::requiredModelNames() {
    static const std::set<std::string> names{segmentationFile(), embeddingFile()};
    return names;
}

quill::ml::MLModelConfiguration DiarizerModels::defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(quill::ml::MLComputeUnits::all);
}

fs::path DiarizerModels::defaultModelsDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(repoFolderName(Repo::diarizer));
}

DiarizerModels DiarizerModels::download(const std::optional<fs::path>& directory,
                                        const std::optional<quill::ml::MLModelConfiguration>& configuration,
                                        const ProgressHandler& progress, const std::optional<HubSession>& session) {
    logger().info("Checking for diarizer models...");
    const auto start = std::chrono::steady_clock::now();
    const fs::path modelsDirectory = directory.value_or(defaultModelsDirectory());
    const auto config = configuration.value_or(defaultConfiguration());
    const std::vector<std::string> names(requiredModelNames().begin(), requiredModelNames().end());
    const fs::path root = modelsDirectory.parent_path();
    auto loaded = ModelHub::loadModelsWithRecovery(Repo::diarizer, names, root, config.computeUnits, std::nullopt,
                                                   DownloadConfig{1800, 1048576, 120, 4}, progress, session, names);
    auto segmentation = loaded.find(segmentationFile());
    auto embedding = loaded.find(embeddingFile());
    if (segmentation == loaded.end() || !segmentation->second || embedding == loaded.end() || !embedding->second)
        throw DiarizerError(DiarizerError::Code::modelDownloadFailed);
    DiarizerModels models;
    models.segmentationModel = segmentation->second;
    models.embeddingModel = embedding->second;
    models.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return models;
}

DiarizerModels DiarizerModels::load(const fs::path& localSegmentationModel, const fs::path& localEmbeddingModel,
                                    const std::optional<quill::ml::MLModelConfiguration>& configuration) {
    logger().info("Loading predownloaded models");
    const auto config = configuration.value_or(defaultConfiguration());
    const auto start = std::chrono::steady_clock::now();
    DiarizerModels models;
    models.segmentationModel = quill::ml::MLModel::load(localSegmentationModel, config);
    models.embeddingModel = quill::ml::MLModel::load(localEmbeddingModel, config);
    models.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return models;
}

} // namespace brooksound
