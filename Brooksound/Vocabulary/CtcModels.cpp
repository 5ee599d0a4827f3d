#include "Brooksound/Vocabulary/CtcModels.hpp"

#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/AsrModels.hpp"
#include "Brooksound/Models/ModelLoader.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Shared/MLModelConfigurationUtils.hpp"
#include "Brooksound/Shared/SystemInfo.hpp"
#include "Brooksound/Vocabulary/VocabularyText.hpp"

namespace fs = std::filesystem;
using quill::ml::MLComputeUnits;
using quill::ml::MLModelConfiguration;

namespace brooksound {

namespace {
const AppLogger& logger() {
    static const AppLogger log("CtcModels");
    return log;
}

// Whether `inner` lies strictly below `root`, comparing resolved path components.
bool isInside(const fs::path& inner, const fs::path& root) {
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(inner, ec);
    if (ec) return false;
    const fs::path b = fs::weakly_canonical(root, ec);
    if (ec) return false;
    auto ai = a.begin(), bi = b.begin();
    for (; bi != b.end(); ++ai, ++bi) {
        if (bi->empty()) continue; // a trailing separator
        if (ai == a.end() || *ai != *bi) return false;
    }
    for (; ai != a.end(); ++ai)
        if (!ai->empty()) return true;
    return false;
}

ModelHub::LoadedModels loadFromHub(CtcModelVariant variant, const std::vector<std::string>& names,
                                   const fs::path& modelsRoot, MLComputeUnits units, const HubSession& session) {
    return ModelHub::loadModelsWithRecovery(repo(variant), names, modelsRoot, units, std::nullopt,
                                            DownloadConfig::defaultConfig(), {}, session);
}
} // namespace

std::string rawValue(CtcModelVariant variant) { return variant == CtcModelVariant::ctc110m ? "ctc110m" : "ctc06b"; }
std::optional<CtcModelVariant> ctcModelVariantFromRawValue(const std::string& raw) {
    if (raw == "ctc110m") return CtcModelVariant::ctc110m;
    if (raw == "ctc06b") return CtcModelVariant::ctc06b;
    return std::nullopt;
}
std::string displayName(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? "Parakeet CTC 110M (hybrid)" : "Parakeet CTC 0.6B (pure)";
}
Repo repo(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? Repo::parakeetCtc110m : Repo::parakeetCtc06b;
}
const std::vector<CtcModelVariant>& allCtcModelVariants() {
    static const std::vector<CtcModelVariant> all{CtcModelVariant::ctc110m, CtcModelVariant::ctc06b};
    return all;
}

fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repoFolderName(repo(variant)));
}

bool CtcModels::modelsExist(const fs::path& directory) {
    std::error_code ec;
    for (const char* name : {melSpectrogramFile, audioEncoderFile, "vocab.json"})
        if (!fs::exists(directory / name, ec)) return false;
    return true;
}

// The recognizers' configuration: CPU and Neural Engine, low-precision accumulation allowed.
MLModelConfiguration CtcModels::modelConfiguration() { return AsrModels::defaultConfiguration(true); }

fs::path CtcModels::downloadBlocking(const std::optional<fs::path>& directory, CtcModelVariant variant, bool force,
                                     const HubSession& session) {
    const fs::path target = directory.value_or(defaultCacheDirectory(variant));
    logger().info("Preparing CTC models (" + displayName(variant) + ") at: " + target.string());
    const fs::path modelsRoot = target.parent_path();
    if (force) {
        if (fs::exists(fs::symlink_status(target))) {
            // A forced download deletes only inside the package's models folder.
            const fs::path allowed = MLModelConfigurationUtils::defaultModelsDirectory();
            if (!isInside(target, allowed))
                throw AsrModelsError::downloadFailed("Refusing to delete " + target.string() +
                                                     ": it is not inside the models folder " + allowed.string());
            fs::remove_all(target);
        }
    } else if (modelsExist(target)) {
        logger().info("CTC models already present at: " + target.string());
        return target;
    }
    for (const char* name : {melSpectrogramFile, audioEncoderFile}) {
        loadFromHub(variant, {name}, modelsRoot, MLComputeUnits::cpuAndNeuralEngine, session);
    }
    logger().info("Successfully downloaded CTC models (" + displayName(variant) + ")");
    return target;
}

CtcModels CtcModels::loadBlocking(const fs::path& directory, CtcModelVariant variant, const HubSession& session) {
    logger().info("Loading CTC models (" + displayName(variant) + ") from: " + directory.string());
    const fs::path modelsRoot = directory.parent_path();
    const MLModelConfiguration configuration = modelConfiguration();
    auto loaded = loadFromHub(variant, {melSpectrogramFile, audioEncoderFile}, modelsRoot, configuration.computeUnits,
                              session);
    auto mel = loaded.find(melSpectrogramFile), encoder = loaded.find(audioEncoderFile);
    if (mel == loaded.end() || !mel->second || encoder == loaded.end() || !encoder->second)
        throw AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models");
    CtcModels models{mel->second, encoder->second, configuration, loadVocabulary(directory), variant};
    logger().info("Successfully loaded CTC models (" + displayName(variant) + ") and vocabulary");
    return models;
}

CtcModels CtcModels::loadDirectBlocking(const fs::path& directory, CtcModelVariant variant) {
    logger().info("Loading CTC models directly from: " + directory.string());
    const MLModelConfiguration configuration = modelConfiguration();
    auto loadBundle = [&](const char* file, const char* name) {
        const fs::path bundle = directory / file;
        if (!fs::exists(bundle)) throw AsrModelsError::modelNotFound(name, bundle);
        try {
            auto model = ModelHub::modelLoadFunction()(bundle, configuration);
            logger().info(std::string("Loaded ") + name + " directly from: " + bundle.string());
            return model;
        } catch (const std::exception&) {
            logger().info("Direct load failed, attempting compilation...");
        }
        // The runtime reads compiled bundles only; there is no compiler to fall back to.
        throw ASRError::processingFailed(std::string("CTC model could not be loaded and cannot be compiled here: ") +
                                         bundle.string() + " (" + name + ".mlmodelc)");
    };
    auto mel = loadBundle(melSpectrogramFile, "MelSpectrogram");
    auto encoder = loadBundle(audioEncoderFile, "AudioEncoder");
    logger().info("CTC models loaded with computeUnits: " + computeUnitsName(configuration.computeUnits));
    CtcModels models{mel, encoder, configuration, loadVocabulary(directory), variant};
    logger().info("Successfully loaded CTC models directly (" + std::to_string(models.vocabulary.size()) +
                  " vocab tokens)");
    return models;
}

asio::awaitable<fs::path> CtcModels::download(std::optional<fs::path> directory, CtcModelVariant variant, bool force,
                                              HubSession session) {
    // The host line is logged once per process, before the first hub call.
    co_await SystemInfo::logHostEnvironmentOnce(logger());
    std::function<fs::path(const HubSession&)> work = [directory, variant, force](const HubSession& s) {
        return downloadBlocking(directory, variant, force, s);
    };
    auto target = co_await offloadBlockingResult<fs::path>(std::move(work), std::move(session));
    co_return target;
}

asio::awaitable<CtcModels> CtcModels::load(fs::path directory, CtcModelVariant variant, HubSession session) {
    co_await SystemInfo::logHostEnvironmentOnce(logger());
    std::function<CtcModels(const HubSession&)> work = [directory, variant](const HubSession& s) {
        return loadBlocking(directory, variant, s);
    };
    auto models = co_await offloadBlockingResult<CtcModels>(std::move(work), std::move(session));
    co_return models;
}

asio::awaitable<CtcModels> CtcModels::loadDirect(fs::path directory, CtcModelVariant variant) {
    co_return loadDirectBlocking(directory, variant);
}

asio::awaitable<CtcModels> CtcModels::downloadAndLoad(std::optional<fs::path> directory, CtcModelVariant variant,
                                                      HubSession session) {
    auto target = co_await download(directory, variant, false, session);
    auto models = co_await load(target, variant, session);
    co_return models;
}

std::map<int64_t, std::string> CtcModels::loadVocabulary(const fs::path& directory) {
    const fs::path file = directory / "vocab.json";
    if (!fs::exists(file)) throw AsrModelsError::modelNotFound("vocab.json", file);
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), "Could not read " + file.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const nlohmann::json doc = nlohmann::json::parse(bytes.str());
    std::map<int64_t, std::string> vocabulary;
    bool allStrings = doc.is_object();
    if (allStrings)
        for (const auto& [key, value] : doc.items()) allStrings = allStrings && value.is_string();
    if (allStrings) {
        for (const auto& [key, value] : doc.items())
            if (auto id = VocabularyText::decimalInteger(key)) vocabulary[*id] = value.get<std::string>();
    }
    logger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " + file.string());
    // The blank is taken to be the entry count: a gap or a stray key moves it and spoils every score.
    int64_t expected = 0;
    bool dense = true;
    for (const auto& [id, piece] : vocabulary) dense = dense && id == expected++;
    if (!dense)
        logger().warning("CTC vocabulary ids are not exactly 0 to " + std::to_string(int64_t(vocabulary.size()) - 1) +
                         "; the blank id (the entry count) will not match the model");
    return vocabulary;
}

} // namespace brooksound
