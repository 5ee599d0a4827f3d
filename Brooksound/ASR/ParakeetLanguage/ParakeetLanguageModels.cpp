#include "Brooksound/ASR/ParakeetLanguage/ParakeetLanguageModels.hpp"

#include <fstream>
#include <sstream>

#include "Brooksound/ASR/AsrModels.hpp"
#include "Brooksound/Models/ModelLoader.hpp"
#include "Brooksound/Shared/MLModelConfigurationUtils.hpp"

namespace brooksound {

namespace fs = std::filesystem;
using quill::ml::MLComputeUnits;

std::string ParakeetBundleDescription::chosenEncoder(bool int8Encoder) const {
    if (selectableEncoderPrecision && !int8Encoder && fp32EncoderFileName) return *fp32EncoderFileName;
    return encoderFileName;
}

std::vector<std::string> ParakeetBundleDescription::loadFileList(bool int8Encoder) const {
    std::vector<std::string> files{preprocessorFileName, chosenEncoder(int8Encoder), decoderFileName};
    if (jointFileName) files.push_back(*jointFileName);
    return files;
}

std::vector<std::string> ParakeetBundleDescription::downloadFileList(bool int8Encoder, bool includeAlternateEncoder) const {
    const std::string chosen = chosenEncoder(int8Encoder);
    std::vector<std::string> files{preprocessorFileName, decoderFileName, chosen};
    if (includeAlternateEncoder && selectableEncoderPrecision && fp32EncoderFileName)
        files.push_back(chosen == encoderFileName ? *fp32EncoderFileName : encoderFileName);
    if (jointFileName) files.push_back(*jointFileName);
    return files;
}

namespace parakeetbundle {

namespace {

const DownloadConfig kDownloadConfig{};  // 1800 s, 1 MiB per 120 s, 4 files at once

} // namespace

quill::ml::MLModelConfiguration defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

fs::path defaultCacheDirectory(const ParakeetBundleDescription& d) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repoFolderName(d.repo));
}

bool modelsExist(const ParakeetBundleDescription& d, const fs::path& directory) {
    const auto exists = [&](const std::string& name) {
        std::error_code ec;
        return fs::exists(directory / name, ec);
    };
    bool encoder = exists(d.encoderFileName);
    if (d.selectableEncoderPrecision && d.fp32EncoderFileName) encoder = encoder || exists(*d.fp32EncoderFileName);
    return exists(d.preprocessorFileName) && exists(d.decoderFileName) && encoder &&
           (!d.jointFileName || exists(*d.jointFileName)) && exists(d.vocabularyFileName);
}

TokenVocabulary loadVocabulary(const ParakeetBundleDescription& d, const fs::path& directory) {
    const fs::path url = directory / d.vocabularyFileName;
    std::error_code ec;
    if (!fs::exists(url, ec)) throw AsrModelsError::modelNotFound("vocab.json", url);
    std::ifstream in(url, std::ios::binary);
    if (!in) throw AsrModelsError::loadingFailed("Cannot read " + url.string());
    std::stringstream text;
    text << in.rdbuf();
    auto vocabulary = RecognizerUtilities::parseVocabulary(text.str());
    if (!vocabulary) throw AsrModelsError::loadingFailed("Failed to parse vocab.json - expected array or dictionary format");
    AppLogger(d.logCategory).info("Loaded " + d.displayName + " vocabulary with " + std::to_string(vocabulary->size()) +
                                  " tokens from " + url.string());
    return std::move(*vocabulary);
}

asio::awaitable<ParakeetLoadedBundle> load(ParakeetBundleDescription d, fs::path directory, bool int8Encoder,
                                           std::optional<quill::ml::MLModelConfiguration> configuration,
                                           ProgressHandler progress, std::optional<HubSession> session) {
    const AppLogger log(d.logCategory);
    log.info("Loading " + d.displayName + " models from: " + directory.string());
    ParakeetLoadedBundle bundle;
    bundle.configuration = configuration.value_or(defaultConfiguration());
    const fs::path root = directory.parent_path();
    const auto files = d.loadFileList(int8Encoder);
    std::function<ModelHub::LoadedModels(const HubSession&)> work =
        [d, root, files, units = bundle.configuration.computeUnits, progress](const HubSession& s) {
            return ModelHub::loadModelsWithRecovery(d.repo, files, root, units, std::nullopt, kDownloadConfig, progress, s);
        };
    HubSession hub = session ? std::move(*session) : sharedDownloadSession();
    const ModelHub::LoadedModels models = co_await offloadBlockingResult<ModelHub::LoadedModels>(std::move(work), std::move(hub));

    const auto find = [&](const std::string& name) -> quill::ml::MLModelPtr {
        const auto it = models.find(name);
        return it == models.end() ? nullptr : it->second;
    };
    bundle.preprocessor = find(d.preprocessorFileName);
    bundle.encoder = find(d.chosenEncoder(int8Encoder));
    bundle.decoder = find(d.decoderFileName);
    if (!bundle.preprocessor || !bundle.encoder || !bundle.decoder)
        throw AsrModelsError::loadingFailed("Failed to load " + d.displayName + " models (preprocessor, encoder, or decoder missing)");
    if (d.jointFileName) {
        bundle.joint = find(*d.jointFileName);
        if (!bundle.joint) throw AsrModelsError::loadingFailed("Failed to load " + d.displayName + " joint model");
    }
    const std::string label = d.selectableEncoderPrecision ? (int8Encoder ? "int8" : "fp32") : "default";
    log.info("Loaded preprocessor, encoder (" + label + "), decoder" + (bundle.joint ? ", and joint" : ""));
    bundle.vocabulary = loadVocabulary(d, directory);
    log.info("Successfully loaded " + d.displayName + " models with " + std::to_string(bundle.vocabulary.size()) + " tokens");
    bundle.blankId = d.blankId;
    co_return bundle;
}

asio::awaitable<fs::path> download(ParakeetBundleDescription d, std::optional<fs::path> directory, bool int8Encoder,
                                   bool includeAlternateEncoder, bool force, ProgressHandler progress,
                                   std::optional<HubSession> session) {
    const AppLogger log(d.logCategory);
    const fs::path target = directory.value_or(defaultCacheDirectory(d));
    log.info("Preparing " + d.displayName + " models at: " + target.string());
    const fs::path root = target.parent_path();
    if (force) {
        if (fs::exists(target)) fs::remove_all(target);  // a removal error is thrown before any download
    } else if (modelsExist(d, target)) {
        log.info(d.displayName + " models already present at: " + target.string());
        co_return target;
    }
    const auto files = d.downloadFileList(int8Encoder, includeAlternateEncoder);
    std::function<ModelHub::LoadedModels(const HubSession&)> work = [d, root, files, progress](const HubSession& s) {
        return ModelHub::loadModelsWithRecovery(d.repo, files, root, MLComputeUnits::cpuAndNeuralEngine, std::nullopt,
                                                kDownloadConfig, progress, s);
    };
    HubSession hub = session ? std::move(*session) : sharedDownloadSession();
    co_await offloadBlockingResult<ModelHub::LoadedModels>(std::move(work), std::move(hub));
    log.info("Successfully downloaded " + d.displayName + " models");
    co_return target;
}

} // namespace parakeetbundle

} // namespace brooksound
