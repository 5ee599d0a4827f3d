#include "Brooksound/ASR/Paraformer/ParaformerModels.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/Models/ModelCache.hpp"
#include "Brooksound/Models/ModelLoader.hpp"
#include "Brooksound/Models/RepoDownload.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/MLRuntime/Float16.hpp"

namespace brooksound {

namespace fs = std::filesystem;
using quill::ml::MLComputeUnits;

namespace {

const AppLogger& log() {
    static const AppLogger instance("ParaformerModels");
    return instance;
}


// The repository's file table: preprocessor, encoder, encoder int8, CIF weights, decoder, decoder int8.
namespace names = ModelNames::ParaformerZh;
const char* encoderName(ParaformerPrecision p) { return p == ParaformerPrecision::int8 ? names::bases[2] : names::bases[1]; }
const char* decoderName(ParaformerPrecision p) { return p == ParaformerPrecision::int8 ? names::bases[5] : names::bases[4]; }

} // namespace

const char* rawValue(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? "int8" : "fp16";
}

std::optional<ParaformerPrecision> paraformerPrecisionFromRaw(std::string_view raw) {
    if (raw == "fp16") return ParaformerPrecision::fp16;
    if (raw == "int8") return ParaformerPrecision::int8;
    return std::nullopt;
}


quill::ml::MLModelPtr ParaformerModels::loadModel(const std::string& name, const fs::path& directory,
                                                  const quill::ml::MLModelConfiguration& configuration) {
    return RecognizerUtilities::loadCompiledModel("Paraformer", name, directory, configuration);
}

ParaformerModels ParaformerModels::load(const fs::path& directory, ParaformerPrecision precision) {
    const auto cpu = MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuOnly);
    const auto neural = MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
    ParaformerModels models;
    models.preprocessor = loadModel(names::bases[0], directory, cpu);
    models.encoder = loadModel(encoderName(precision), directory, neural);
    models.cifAlphas = loadModel(names::bases[3], directory, neural);
    models.decoder = loadModel(decoderName(precision), directory, neural);
    models.vocabulary = RecognizerUtilities::loadVocabularyFile(directory);
    log().info(std::string("Loaded Paraformer (encoder/decoder: ") + rawValue(precision) +
               ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

NameSet ParaformerModels::requiredModelNames(ParaformerPrecision precision) {
    NameSet required{names::vocabularyFile};
    for (const char* base : {names::bases[0], encoderName(precision), names::bases[3], decoderName(precision)})
        required.insert(std::string(base).append(".mlmodelc"));
    return required;
}

bool ParaformerModels::modelsExist(const fs::path& directory, ParaformerPrecision precision) {
    for (const auto& name : requiredModelNames(precision))
        if (ModelHub::isModelMissingOrIncomplete(name, directory)) return false;
    return true;
}

fs::path ParaformerModels::modelFolder(const std::optional<fs::path>& modelsDirectory) {
    return modelsDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory()) / folderName;
}

asio::awaitable<fs::path> ParaformerModels::download(ParaformerPrecision precision, bool force, ProgressHandler progress,
                                                     std::optional<fs::path> modelsDirectory,
                                                     std::optional<HubSession> session) {
    const fs::path root = modelsDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const fs::path folder = root / folderName;
    const bool complete = !force && modelsExist(folder, precision);
    RecognizerUtilities::BundleDownload bundle{"Paraformer", Repo::paraformerLargeZh, root, folder, std::nullopt};
    co_await RecognizerUtilities::downloadBundle(log(), std::move(bundle), force, complete, std::move(progress),
                                                 std::move(session));
    co_return folder;
}

asio::awaitable<ParaformerModels> ParaformerModels::downloadAndLoad(ParaformerPrecision precision,
                                                                    ProgressHandler progress,
                                                                    std::optional<fs::path> modelsDirectory,
                                                                    std::optional<HubSession> session) {
    const fs::path root = modelsDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const fs::path folder = root / folderName;
    std::function<ParaformerModels()> loadStep = [folder, precision] { return load(folder, precision); };
    co_return co_await RecognizerUtilities::prepareAndLoadBundle<ParaformerModels>(Repo::paraformerLargeZh, root,
                                                                     requiredModelNames(precision), std::nullopt,
                                                                     std::move(loadStep), std::move(progress),
                                                                     std::move(session));
}

} // namespace brooksound
