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
    if (force) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder, precision)) {
        log().info("Canary models already present at: " + folder.string());
        co_return folder;
    }
    const std::string variant = CanaryPrecisions::rawValue(precision);
    log().info("Downloading Canary models (" + variant + ") from HuggingFace...");
    const DownloadConfig config{1800, 1048576, 120, 4};
    std::function<void(const HubSession&)> work = [root, variant, config, progress](const HubSession& s) {
        ModelHub::downloadRepo(Repo::canary1bV2, root, variant, {}, config, progress, s);
    };
    HubSession hub = session ? std::move(*session) : sharedDownloadSession();
    co_await offloadBlocking(std::move(work), std::move(hub));
    log().info("Successfully downloaded Canary models");
    co_return folder;
}

quill::ml::MLModelPtr CanaryModels::loadModel(const std::string& name, const fs::path& directory,
                                              const quill::ml::MLModelConfiguration& configuration) {
    const fs::path compiled = directory / (name + ".mlmodelc");
    std::error_code ec;
    if (fs::exists(compiled, ec)) {
        try {
            return quill::ml::MLModel::load(compiled, configuration);
        } catch (const quill::ml::MLModelError& e) {
            throw ASRError::processingFailed("Canary model " + compiled.string() + " failed to load: " + e.what());
        }
    }
    // Packages need the platform's model compiler, which does not exist here.
    if (fs::exists(directory / (name + ".mlpackage"), ec))
        throw ASRError::processingFailed("Canary compiled model not found: " + compiled.string() + " (only " + name +
                                         ".mlpackage is present, and packages are not compiled here)");
    throw ASRError::processingFailed("Canary model not found: " + name);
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
