#include "Brooksound/TTS/Cadenza/CadenzaModelStore.hpp"

#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/Models/RepoDownload.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneResourceDownloader.hpp"
#include "Brooksound/TTS/Shared/TtsBase.hpp"
#include "Platform/Concurrency/Cancellation.hpp"

namespace brooksound {

namespace fs = std::filesystem;
using quill::ml::MLModelPtr;

namespace {

const AppLogger& downloaderLogger() {
    static const AppLogger instance("CadenzaResourceDownloader");
    return instance;
}

} // namespace

fs::path CadenzaResourceDownloader::repositoryDirectory(CadenzaVariant variant, const std::optional<fs::path>& directory) {
    const fs::path root = directory ? *directory : TtsCacheDirectory::modelsDirectory();
    return root / repoFolderName(repo(variant));
}

asio::awaitable<fs::path> CadenzaResourceDownloader::ensureModels(CadenzaVariant variant,
                                                                  std::optional<fs::path> directory,
                                                                  ProgressHandler progress) {
    const fs::path root = directory ? *directory : TtsCacheDirectory::modelsDirectory();
    const fs::path folder = root / repoFolderName(repo(variant));
    bool complete = true;
    for (const auto& name : ModelNames::requiredModelNames(repo(variant))) {
        std::error_code ec;
        complete = complete && fs::exists(folder / name, ec);
    }
    const std::string raw = rawValue(variant);
    if (complete) {
        downloaderLogger().info("Cadenza " + raw + " models found in cache at " + folder.string());
        co_return folder;
    }
    downloaderLogger().info("Downloading Cadenza " + raw + " CoreML models from HuggingFace\u2026");
    std::optional<std::string> failure;
    try {
        co_await KokoroAneResourceDownloader::downloadRepo(repo(variant), root, std::nullopt, progress);
    } catch (const quill::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) throw CadenzaError::downloadFailed(*failure);
    co_return folder;
}

CadenzaModelStore::CadenzaModelStore(CadenzaVariant variant, std::optional<fs::path> directory,
                                     quill::ml::MLComputeUnits computeUnits)
    : logger_("CadenzaModelStore"), variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits) {}

int CadenzaModelStore::bucket(int frames) {
    for (int b : CadenzaConstants::bucketFrames) {
        if (b >= frames) return b;
    }
    throw CadenzaError::durationOverflow(frames, CadenzaConstants::maxFrames);
}

MLModelPtr CadenzaModelStore::loadModel(const std::string& name, const fs::path& folder) const {
    std::error_code ec;
    if (!fs::exists(folder / name, ec)) throw CadenzaError::modelFileNotFound(name);
    quill::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits_;
    try {
        return quill::ml::MLModel::load(folder / name, configuration);
    } catch (const std::exception& error) {
        throw CadenzaError::corruptedModel(name, error.what());
    }
}

asio::awaitable<void> CadenzaModelStore::loadIfNeeded() {
    auto body = [this]() -> asio::awaitable<void> {
        if (encoderModel_) co_return;
        const fs::path folder = co_await CadenzaResourceDownloader::ensureModels(variant_, directory_, {});
        repoDirectory_ = folder;
        encoderModel_ = loadModel(ModelNames::Cadenza::encoderFile, folder);
        logger_.info("Cadenza " + rawValue(variant_) + " encoder loaded from " + folder.string());
    };
    co_await isolated(body);
}

asio::awaitable<MLModelPtr> CadenzaModelStore::encoder() {
    auto body = [this] {
        if (!encoderModel_) throw CadenzaError::notInitialized();
        return encoderModel_;
    };
    co_return co_await isolated(body);
}

asio::awaitable<std::pair<MLModelPtr, int>> CadenzaModelStore::synthesizer(int frames) {
    auto body = [this, frames] {
        const int b = bucket(frames);
        if (const auto it = bucketModels_.find(b); it != bucketModels_.end()) return std::make_pair(it->second, b);
        if (!repoDirectory_) throw CadenzaError::notInitialized();
        auto model = loadModel(ModelNames::Cadenza::synthesizerFileName(b), *repoDirectory_);
        bucketModels_[b] = model;
        logger_.info("Cadenza " + rawValue(variant_) + " synthesizer bucket f" + std::to_string(b) + " loaded");
        return std::make_pair(model, b);
    };
    co_return co_await isolated(body);
}

asio::awaitable<void> CadenzaModelStore::unload() {
    auto body = [this] {
        encoderModel_.reset();
        bucketModels_.clear();
    };
    co_await isolated(body);
}

} // namespace brooksound
