// Variant download with tokenizer repair, and the shared preload of one variant for several streams.
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "Brooksound/ASR/MultilingualStreaming/AsciiCase.hpp"
#include "Brooksound/ASR/MultilingualStreaming/MultilingualManagerState.hpp"
#include "Brooksound/Models/ModelCache.hpp"
#include "Brooksound/Models/ModelLoader.hpp"
#include "Brooksound/Models/RepoDownload.hpp"

namespace brooksound {

namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;

std::string Manager::variantFamily(const std::string& languageCode) {
    const std::string lower = asciiLowercased(languageCode);
    for (const char* prefix : {"en", "es", "fr", "it", "pt", "de"})
        if (lower.rfind(prefix, 0) == 0) return "latin";
    return "multilingual";
}

bool Manager::excludesMLPackagePath(const std::string& path) { return path.find(".mlpackage") != std::string::npos; }

bool Manager::tokenizerHasCorruptBlankEntry(const fs::path& tokenizer, const fs::path& metadata) {
    try {
        const auto config = NemotronMultilingualStreamingConfig::load(metadata);
        std::ifstream in(tokenizer, std::ios::binary);
        if (!in) return false;
        const auto document = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
        if (!document.is_object()) return false;
        for (const auto& [key, value] : document.items())
            if (!value.is_string()) return false;
        for (const auto& [key, value] : document.items()) {
            if (value.get<std::string>() != "<blank>") continue;
            const auto id = Tokenizer::parseDecimalId(key);
            if (id && *id != config.blankIdx) return true;
        }
    } catch (const std::exception&) {
        return false;
    }
    return false;
}

namespace {
// Calls for one variant folder run one after another.
std::shared_ptr<std::mutex> variantLock(const fs::path& directory) {
    static std::mutex tableMutex;
    static std::map<fs::path, std::shared_ptr<std::mutex>> table;
    std::lock_guard lock(tableMutex);
    auto& slot = table[directory];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

fs::path downloadVariantBlocking(const std::string& languageCode, int64_t chunkMs,
                                 const std::optional<fs::path>& modelsRoot, const ProgressHandler& progress,
                                 const HubSession& session) {
    const AppLogger logger("NemotronMultilingualStreaming");
    const std::string variantPath = Manager::variantFamily(languageCode) + "/" + std::to_string(chunkMs) + "ms";
    const fs::path repoFolder = modelsRoot.value_or(ModelHub::defaultModelsDirectory()) / "nemotron-multilingual";
    const fs::path variant = repoFolder / variantPath;
    auto lock = variantLock(variant);
    std::lock_guard guard(*lock);
    const DownloadConfig config{1800, 1048576, 120, 4};
    auto download = [&] {
        ModelHub::downloadFolder(Repo::nemotronMultilingual, variantPath, repoFolder, config, progress,
                                 [](const std::string& path, bool) { return Manager::excludesMLPackagePath(path); },
                                 session);
    };
    if (fs::exists(variant / "metadata.json")) {
        const fs::path tokenizer = variant / "tokenizer.json", backup = variant / "tokenizer.json.corrupt";
        if (!Manager::tokenizerHasCorruptBlankEntry(tokenizer, variant / "metadata.json")) {
            logger.info("Using cached multilingual variant at " + variant.string());
            return variant;
        }
        logger.warning("Cached tokenizer.json at " + tokenizer.string() +
                       " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the fixed file");
        std::error_code ignored;
        fs::remove(backup, ignored);
        fs::rename(tokenizer, backup);
        try {
            download();
        } catch (const std::exception& e) {
            fs::rename(backup, tokenizer, ignored);
            logger.warning(std::string("Could not re-download tokenizer.json (") + e.what() + "); keeping the cached copy");
            return variant;
        }
        fs::remove(backup, ignored);
        logger.info("Repaired tokenizer.json for " + variantPath);
        return variant;
    }
    logger.info("Downloading multilingual variant " + variantPath + " (.mlmodelc only)...");
    download();
    return variant;
}
}  // namespace

asio::awaitable<fs::path> Manager::downloadVariant(std::string languageCode, int64_t chunkMs,
                                                   std::optional<fs::path> modelsRoot, ProgressHandler progress,
                                                   std::optional<HubSession> session) {
    std::function<fs::path(const HubSession&)> work = [languageCode, chunkMs, modelsRoot, progress](const HubSession& s) {
        return downloadVariantBlocking(languageCode, chunkMs, modelsRoot, progress, s);
    };
    co_return co_await offloadBlockingResult<fs::path>(std::move(work), session.value_or(sharedDownloadSession()));
}

asio::awaitable<SharedNemotronMultilingualModels> Manager::downloadAndPreloadShared(
    std::string languageCode, int64_t chunkMs, std::optional<fs::path> modelsRoot,
    std::optional<quill::ml::MLModelConfiguration> configuration, ProgressHandler progress,
    std::optional<HubSession> session) {
    const fs::path directory = co_await downloadVariant(languageCode, chunkMs, modelsRoot, progress, session);
    co_return co_await SharedNemotronMultilingualModels::preload(directory, configuration);
}

// MARK: shared preload

namespace {
SharedNemotronMultilingualModels preloadBlocking(const fs::path& directory,
                                                 const std::optional<quill::ml::MLModelConfiguration>& given,
                                                 const MultilingualModelCompiler& compiler,
                                                 const StreamingModelWrapper& wrapper) {
    const AppLogger logger("NemotronMultilingualStreaming");
    SharedNemotronMultilingualModels shared;
    if (given) {
        shared.mlConfiguration = *given;
    } else {
        shared.mlConfiguration.allowLowPrecisionAccumulationOnGPU = true;
        shared.mlConfiguration.computeUnits = quill::ml::MLComputeUnits::cpuAndNeuralEngine;
    }
    logger.info("Preloading shared Nemotron multilingual models from " + directory.string() + "...");
    const fs::path metadata = directory / "metadata.json";
    if (!fs::exists(metadata)) throw ASRError::processingFailed("metadata.json not found at " + metadata.string() + ".");
    shared.config = NemotronMultilingualStreamingConfig::load(metadata);
    shared.config.validate();
    logger.info("Loaded multilingual config: " + std::to_string(shared.config.chunkMs) + "ms chunks, vocab=" +
                std::to_string(shared.config.vocabSize) + ", " + std::to_string(shared.config.numPrompts) + " prompts");
    auto wrap = [&](const std::string& name, quill::ml::MLModelPtr model) {
        return wrapper ? wrapper(name, std::move(model)) : StreamingModel::wrap(std::move(model));
    };
    auto asset = [&](const std::string& name, const quill::ml::MLModelConfiguration& configuration) -> StreamingModelPtr {
        if (fs::exists(directory / (name + ".mlmodelc"))) {
            auto model = ModelHub::modelLoadFunction()(directory / (name + ".mlmodelc"), configuration);
            logger.info("Loaded shared " + name + ".mlmodelc");
            return wrap(name, std::move(model));
        }
        if (fs::exists(directory / (name + ".mlpackage"))) {
            const fs::path compiled = compiler(directory / (name + ".mlpackage"));
            auto model = ModelHub::modelLoadFunction()(compiled, configuration);
            logger.info("Compiled + loaded shared " + name + ".mlpackage");
            return wrap(name, std::move(model));
        }
        return nullptr;
    };
    if (!fs::exists(directory / "encoder.mlmodelc") && !fs::exists(directory / "encoder.mlpackage"))
        throw ASRError::processingFailed("Neither encoder.mlmodelc nor encoder.mlpackage found in " + directory.string());
    shared.encoder = asset("encoder", shared.mlConfiguration);
    if (auto model = shared.encoder->model(); model && model->isStateful()) {
        shared.encoderIsStateful = true;
        logger.info("Encoder has MLState \u2014 per-stream state will be allocated on consumer init");
    }
    shared.decoder = asset("decoder", shared.mlConfiguration);
    shared.joint = asset("joint", shared.mlConfiguration);
    shared.decoderJointArgmax = asset("decoder_joint_argmax", shared.mlConfiguration);
    if (!shared.decoderJointArgmax) shared.decoderJointNoEncProj = asset("decoder_joint_noencproj", shared.mlConfiguration);
    if (!shared.decoderJointArgmax && !shared.decoderJointNoEncProj)
        shared.decoderJoint = asset("decoder_joint", shared.mlConfiguration);
    const auto batchedConfiguration = MultilingualEnvironment::computeUnitsFromEnvironment(
        "BROOKSOUND_JOINT_BATCHED_CU", shared.mlConfiguration, logger);
    shared.jointNoEncProjBatched = asset("joint_noencproj_batched", batchedConfiguration);
    const bool fused = shared.decoderJointArgmax || shared.decoderJointNoEncProj || shared.decoderJoint;
    if (!fused && !(shared.decoder && shared.joint))
        throw ASRError::processingFailed("No decode path in " + directory.string() +
                                         ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + "
                                         "joint.mlmodelc.");
    if (shared.jointNoEncProjBatched && (!shared.decoder || !shared.joint))
        throw ASRError::processingFailed("Smart-spec asset joint_noencproj_batched present but bare decoder/joint "
                                         "missing \u2014 K=4 needs both. Either add them or remove the smart-spec asset.");
    if (!shared.jointNoEncProjBatched && !shared.decoder && !shared.joint)
        logger.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");
    shared.tokenizer = std::make_shared<NemotronMultilingualTokenizer>(directory / "tokenizer.json",
                                                                       shared.config.langTagTokenIds);
    logger.info("Shared models preload complete \u2014 ready for N consumers");
    return shared;
}
}  // namespace

asio::awaitable<SharedNemotronMultilingualModels> SharedNemotronMultilingualModels::preload(
    fs::path directory, std::optional<quill::ml::MLModelConfiguration> configuration, MultilingualModelCompiler compiler,
    StreamingModelWrapper wrapper) {
    std::function<SharedNemotronMultilingualModels(const HubSession&)> work =
        [directory, configuration, compiler, wrapper](const HubSession&) {
            return preloadBlocking(directory, configuration, compiler, wrapper);
        };
    co_return co_await offloadBlockingResult<SharedNemotronMultilingualModels>(std::move(work), HubSession{});
}

asio::awaitable<void> Manager::initializeFromShared(SharedNemotronMultilingualModels shared) {
    auto init = [this, shared = std::move(shared)] {
        auto& s = *s_;
        mlConfiguration_ = shared.mlConfiguration;
        s.config = shared.config;
        s.currentPromptId = int32_t(s.config.defaultPromptId);
        s.melExtractor = std::make_shared<NemotronMelExtractor>(s.config.melFeatures);
        s.prefetchMelExtractor = std::make_shared<NemotronMelExtractor>(s.config.melFeatures);
        s.encoder = shared.encoder;
        s.decoder = shared.decoder;
        s.joint = shared.joint;
        s.decoderJoint = shared.decoderJoint;
        s.decoderJointArgmax = shared.decoderJointArgmax;
        s.decoderJointNoEncProj = shared.decoderJointNoEncProj;
        s.jointNoEncProjBatched = shared.jointNoEncProjBatched;
        s.tokenizer = shared.tokenizer;
        if (s.jointNoEncProjBatched)
            if (auto model = s.jointNoEncProjBatched->model())
                if (auto* in = model->modelDescription().input("encoder_proj"); in && in->multiArrayConstraint) {
                    const auto& shape = in->multiArrayConstraint->shape;
                    if (shape.size() >= 2 && shape[1] > 0) s.jointNoEncProjBatchedK = shape[1];
                }
        resetStreamingStateOnActor(true);
        prepareOptionsAndBuffers();
        logger_.info("Nemotron multilingual manager initialized from shared models (" + std::to_string(s.config.chunkMs) +
                     "ms chunks).");
    };
    co_await isolated(init);
}

}  // namespace brooksound
