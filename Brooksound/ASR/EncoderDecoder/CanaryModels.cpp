#include "Brooksound/ASR/EncoderDecoder/CanaryModels.hpp"

#include <system_error>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/EncoderDecoder/RecognizerUtilities.hpp"
#include "Brooksound/Models/ModelCache.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Brooksound/Models/RepoDownload.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Shared/MLModelConfigurationUtils.hpp"

namespace brooksound {
namespace fs = std::filesystem;
using quill::ml::MLComputeUnits;

namespace {
const AppLogger& log() {
    static const AppLogger logger("CanaryModels");
    return logger;
}
} // namespace

namespace CanaryPrecisions {

const std::array<CanaryPrecision, 3>& allCases() {
    static const std::array<CanaryPrecision, 3> all = {CanaryPrecision::int4, CanaryPrecision::fp16, CanaryPrecision::int8};
    return all;
}

std::string rawValue(CanaryPrecision precision) {
    switch (precision) {
    case CanaryPrecision::int4: return "int4";
    case CanaryPrecision::fp16: return "fp16";
    case CanaryPrecision::int8: return "int8";
    }
    return "int4";
}

std::optional<CanaryPrecision> fromRawValue(const std::string& raw) {
    for (CanaryPrecision p : allCases())
        if (rawValue(p) == raw) return p;
    return std::nullopt;
}

std::string encoderName(CanaryPrecision precision) {
    switch (precision) {
    case CanaryPrecision::int4: return ModelNames::Canary::encoderInt4;
    case CanaryPrecision::fp16: return "Encoder";
    case CanaryPrecision::int8: return ModelNames::Canary::encoderInt8;
    }
    return "Encoder";
}

std::string decoderName(CanaryPrecision precision) {
    switch (precision) {
    case CanaryPrecision::int4: return ModelNames::Canary::decoderInt4;
    case CanaryPrecision::fp16: return "Decoder";
    case CanaryPrecision::int8: return ModelNames::Canary::decoderInt8;
    }
    return "Decoder";
}

MLComputeUnits computeUnits(CanaryPrecision precision) {
    return precision == CanaryPrecision::int8 ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
}

} // namespace CanaryPrecisions

bool CanaryModels::modelsExist(const fs::path& directory, CanaryPrecision precision) {
    for (const std::string& name : ModelNames::Canary::requiredModelNames(precision))
        if (ModelHub::isModelMissingOrIncomplete(name, directory)) return false;
    return true;
}

asio::awaitable<fs::path> CanaryModels::download(CanaryPrecision precision, bool force, ProgressHandler progress,
                                                 std::optional<fs::path> modelsDirectory, std::optional<HubSession> session) {
    const fs::path root = modelsDirectory.value_or(RecognizerUtilities::defaultModelsDirectory());
    const fs::path folder = root / repoFolderName(Repo::canary1bV2);
    const bool complete = !force && modelsExist(folder, precision);
    RecognizerUtilities::BundleDownload bundle{"Canary", Repo::canary1bV2, root, folder,
                                               CanaryPrecisions::rawValue(precision), true};
    co_await RecognizerUtilities::downloadBundle(log(), std::move(bundle), force, complete, std::move(progress),
                                                 std::move(session));
    co_return folder;
}

quill::ml::MLModelPtr CanaryModels::loadModel(const std::string& name, const fs::path& directory,
                                              const quill::ml::MLModelConfiguration& configuration) {
    return RecognizerUtilities::loadCompiledModel("Canary", name, directory, configuration);
}

CanaryModels CanaryModels::load(const fs::path& directory, CanaryPrecision precision) {
    using MLModelConfigurationUtils::defaultConfiguration;
    const auto units = CanaryPrecisions::computeUnits(precision);
    CanaryModels models;
    models.preprocessor = loadModel(ModelNames::Canary::preprocessor, directory, defaultConfiguration(MLComputeUnits::cpuOnly));
    models.encoder = loadModel(CanaryPrecisions::encoderName(precision), directory, defaultConfiguration(units));
    models.decoder = loadModel(CanaryPrecisions::decoderName(precision), directory, defaultConfiguration(units));
    models.projection = loadModel(ModelNames::Canary::projection, directory,
                                  defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine));
    models.tokenizer = std::make_shared<const Tokenizer>(directory / ModelNames::Canary::vocabularyFile);
    log().info("Loaded Canary (encoder/decoder: " + CanaryPrecisions::rawValue(precision) + ")");
    return models;
}

asio::awaitable<CanaryModels> CanaryModels::downloadAndLoad(CanaryPrecision precision, ProgressHandler progress,
                                                            std::optional<fs::path> modelsDirectory,
                                                            std::optional<HubSession> session) {
    auto folder = co_await download(precision, false, std::move(progress), std::move(modelsDirectory), std::move(session));
    co_return load(folder, precision);
}

} // namespace brooksound
