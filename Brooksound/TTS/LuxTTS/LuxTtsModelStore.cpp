#include "Brooksound/TTS/LuxTTS/LuxTtsModelStore.hpp"

#include <chrono>
#include <cstdio>

#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Brooksound/Models/RepoDownload.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsConstants.hpp"
#include "Brooksound/TTS/Shared/TtsBase.hpp"
#include "Platform/Concurrency.hpp"

namespace brooksound {

namespace fs = std::filesystem;
using quill::ml::MLComputeUnits;
using quill::ml::MLModelConfiguration;
using quill::ml::MLModelPtr;

namespace {

const AppLogger& downloaderLogger() {
    static const AppLogger logger("LuxTtsResourceDownloader");
    return logger;
}

} // namespace

asio::awaitable<fs::path> LuxTtsResourceDownloader::ensureAssets(std::optional<fs::path> directory,
                                                                  std::string variant, ProgressHandler progress) {
    const fs::path base = directory ? *directory : TtsCacheDirectory::modelsDirectory();
    const fs::path repo = base / repoFolderName(Repo::luxtts);
    bool complete = true;
    for (const auto& name : ModelNames::LuxTts::requiredModelNames(variant)) {
        std::error_code ec;
        if (!fs::exists(repo / name, ec)) complete = false;
    }
    if (complete) {
        downloaderLogger().info("LuxTTS assets found in cache at " + repo.string());
        co_return repo;
    }
    downloaderLogger().info("Downloading LuxTTS model assets (" + variant + "/) from the model hub\u2026");
    std::exception_ptr failure;
    try {
        std::function<void(const HubSession&)> work = [base, variant, progress](const HubSession& session) {
            // 1800 s, 1 MiB per 120 s stall window, 4 files at once: the layer's defaults.
            ModelHub::downloadRepo(Repo::luxtts, base, variant, {}, DownloadConfig::defaultConfig(), progress, session);
        };
        co_await offloadBlocking(std::move(work), sharedDownloadSession());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (quill::isCancellation(failure)) std::rethrow_exception(failure);
        throw LuxTtsError::downloadFailed(errorDescription(failure));
    }
    co_return repo;
}

LuxTtsModelStore::LuxTtsModelStore(std::optional<fs::path> directory, std::string variant,
                                   std::optional<MLComputeUnits> computeUnitsOverride)
    : directory_(std::move(directory)), computeUnitsOverride_(computeUnitsOverride), variant_(std::move(variant)) {}

MLModelPtr LuxTtsModelStore::loadModel(const fs::path& repo, const std::string& relativePath,
                                       const MLModelConfiguration& configuration) {
    const fs::path url = repo / relativePath;
    std::error_code ec;
    if (!fs::exists(url, ec)) throw LuxTtsError::modelFileNotFound(relativePath);
    MLModelPtr model;
    try {
        model = quill::ml::MLModel::load(url, configuration);
    } catch (const std::exception& e) {
        throw LuxTtsError::corruptedModel(relativePath, e.what());
    }
    AppLogger("LuxTtsModelStore").info("Loaded " + relativePath);
    return model;
}

asio::awaitable<void> LuxTtsModelStore::loadIfNeeded(ProgressHandler progress) {
    auto body = [this, &progress]() -> asio::awaitable<void> {
        if (textEncoderModel_) co_return;
        const fs::path repo = co_await LuxTtsResourceDownloader::ensureAssets(directory_, variant_, progress);
        repoDirectory_ = repo;
        logger_.info("Loading LuxTTS models (" + variant_ + "/) from " + repo.string() + "\u2026");
        const auto start = std::chrono::steady_clock::now();
        MLModelConfiguration configuration;
        configuration.computeUnits = computeUnitsOverride_ ? *computeUnitsOverride_
                                     : variant_ == "ane"   ? MLComputeUnits::cpuAndNeuralEngine
                                                           : MLComputeUnits::cpuAndGPU;
        textEncoderModel_ = loadModel(repo, ModelNames::LuxTts::textEncoderFileName(variant_), configuration);
        fmDecoderModel_ = loadModel(repo, ModelNames::LuxTts::decoderFileName(variant_), configuration);
        loadedTokenizer_ = std::make_shared<const LuxTtsTokenizer>(repo / ModelNames::LuxTts::tokensFile);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char text[64];
        std::snprintf(text, sizeof text, "%.2f", seconds);
        logger_.info(std::string("LuxTTS models loaded in ") + text + "s");
    };
    co_await isolated(body);
}

asio::awaitable<MLModelPtr> LuxTtsModelStore::textEncoder() {
    co_return co_await isolated([this] {
        if (!textEncoderModel_) throw LuxTtsError::notInitialized();
        return textEncoderModel_;
    });
}

asio::awaitable<MLModelPtr> LuxTtsModelStore::fmDecoder() {
    co_return co_await isolated([this] {
        if (!fmDecoderModel_) throw LuxTtsError::notInitialized();
        return fmDecoderModel_;
    });
}

asio::awaitable<std::shared_ptr<const LuxTtsTokenizer>> LuxTtsModelStore::tokenizer() {
    co_return co_await isolated([this] {
        if (!loadedTokenizer_) throw LuxTtsError::notInitialized();
        return loadedTokenizer_;
    });
}

asio::awaitable<MLModelPtr> LuxTtsModelStore::vocoder(int bucket) {
    co_return co_await isolated([this, bucket] {
        if (auto it = vocoderModels_.find(bucket); it != vocoderModels_.end()) return it->second;
        if (!repoDirectory_) throw LuxTtsError::notInitialized();
        MLModelConfiguration configuration;
        // One vocoder pair serves both variants.
        configuration.computeUnits = computeUnitsOverride_ ? *computeUnitsOverride_ : MLComputeUnits::cpuAndGPU;
        const std::string path = bucket == LuxTtsConstants::vocoderBucketSmall ? ModelNames::LuxTts::vocoder282File
                                                                               : ModelNames::LuxTts::vocoder555File;
        auto model = loadModel(*repoDirectory_, path, configuration);
        vocoderModels_[bucket] = model;
        return model;
    });
}

asio::awaitable<void> LuxTtsModelStore::unload() {
    co_return co_await isolated([this] {
        textEncoderModel_.reset();
        fmDecoderModel_.reset();
        loadedTokenizer_.reset();
        vocoderModels_.clear();
    });
}

} // namespace brooksound
