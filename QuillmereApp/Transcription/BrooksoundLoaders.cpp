// The live loaders of the on-device engine: which recognizer each load target is, and how its model
// files are fetched, tested and removed.
#include <cstdlib>

#include "Brooksound/ASR/AsrManager.hpp"
#include "Brooksound/ASR/AsrModels.hpp"
#include "Brooksound/Shared/MLModelConfigurationUtils.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Services/Audio/WarmupAudioSample.hpp"
#include "QuillmereApp/Transcription/BrooksoundEngineAdapter.hpp"
#include "QuillmereApp/Transcription/NemotronMultilingualAsrManager.hpp"
#include "QuillmereApp/Transcription/UnifiedOfflineAsrManagerAdapter.hpp"

namespace quillmere {

using Target = BrooksoundEngineAdapter::ModelLoadTarget;
using brooksound::AsrModels;
using brooksound::AsrModelVersion;
using brooksound::ParakeetEncoderPrecision;

namespace {

std::optional<AsrModelVersion> batchVersion(Target target) {
    switch (target) {
    case Target::parakeetV3:
    case Target::parakeetV3StableMultilingual: return AsrModelVersion::v3;
    case Target::parakeetUltra:
    case Target::parakeetUltraStableMultilingual: return AsrModelVersion::ultra;
    case Target::parakeetQuaver2: return AsrModelVersion::quaver2;
    case Target::parakeetV2: return AsrModelVersion::v2;
    case Target::parakeetTdtCtc110M: return AsrModelVersion::tdtCtc110m;
    default: return std::nullopt;
    }
}

using MultilingualTier = NemotronMultilingualAsrManager::Tier;

std::optional<MultilingualTier> multilingualTier(Target target) {
    switch (target) {
    case Target::nemotronMultilingual2240: return MultilingualTier::balanced2240;
    case Target::nemotronMultilingual560: return MultilingualTier::realtime560;
    default: return std::nullopt;
    }
}

bool isV3(Target target) { return target == Target::parakeetV3 || target == Target::parakeetV3StableMultilingual; }

// Without XDG_DATA_HOME or HOME there is no user data folder to look in or delete from.
bool dataFolderKnown() {
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    return (data && data[0] == '/') || (home && home[0] != '\0');
}

asio::awaitable<BrooksoundEngineAdapter::Manager> loadBatch(Target target, AsrModelVersion version,
                                                            ParakeetEncoderPrecision precision,
                                                            ModelDownloadProgressHandler progress) {
    auto models = co_await AsrModels::downloadAndLoadAsync(std::nullopt, std::nullopt, version, precision,
                                                           std::nullopt, progress);
    auto manager = std::make_shared<brooksound::AsrManager>(BrooksoundEngineAdapter::asrConfig(target));
    co_await manager->initialize(std::move(models));
    co_return std::make_shared<BrookAsrManager>(std::move(manager));
}

asio::awaitable<BrooksoundEngineAdapter::Manager> loadRecognizer(Target target, ModelDownloadProgressHandler progress) {
    if (target == Target::parakeetUnifiedEnglish) co_return co_await loadUnifiedEnglishRecognizer(progress);
    if (auto tier = multilingualTier(target)) {
        auto manager = std::make_shared<NemotronMultilingualAsrManager>(*tier, std::nullopt);
        co_await manager->loadModels(progress);
        co_return manager;
    }
    auto version = batchVersion(target);
    if (!version) throw AppError::transcriptionFailed("This Brooksound model cannot be loaded on this system yet.");
    if (!isV3(target)) co_return co_await loadBatch(target, *version, ParakeetEncoderPrecision::int8, progress);
    // The newer encoder first; the older one when that set cannot be fetched or loaded.
    try {
        co_return co_await loadBatch(target, *version, ParakeetEncoderPrecision::int8V2, progress);
    } catch (const quill::CancellationError&) {
        throw;
    } catch (...) {
    }
    co_return co_await loadBatch(target, *version, ParakeetEncoderPrecision::int8, progress);
}

bool recognizerModelsExist(Target target) {
    if (!dataFolderKnown()) return false;
    if (target == Target::parakeetUnifiedEnglish) return unifiedEnglishModelsExist();
    if (auto tier = multilingualTier(target)) return NemotronMultilingualAsrManager::isModelInstalled(*tier);
    auto version = batchVersion(target);
    if (!version) return false;
    const auto folder = AsrModels::defaultCacheDirectory(*version);
    if (isV3(target) && AsrModels::modelsExist(folder, *version, ParakeetEncoderPrecision::int8V2)) return true;
    return AsrModels::modelsExist(folder, *version, ParakeetEncoderPrecision::int8);
}

void removeRecognizerModels(Target target) {
    if (!dataFolderKnown()) return;
    if (auto tier = multilingualTier(target)) return NemotronMultilingualAsrManager::removeInstalledModels(*tier);
    std::filesystem::path folder;
    if (auto version = batchVersion(target)) {
        folder = AsrModels::defaultCacheDirectory(*version);
    } else if (target == Target::parakeetUnifiedEnglish) {
        folder = brooksound::MLModelConfigurationUtils::defaultModelsDirectory(
            brooksound::repoFolderName(brooksound::Repo::parakeetUnified));
    } else {
        return;
    }
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, error))) return;
    std::filesystem::remove_all(folder); // throws the file system's error
}

} // namespace

BrooksoundEngineAdapter::Dependencies BrooksoundEngineAdapter::Dependencies::live() {
    return Dependencies{
        [](Target target, ModelDownloadProgressHandler progress) { return loadRecognizer(target, std::move(progress)); },
        recognizerModelsExist,
        removeRecognizerModels,
        [] { return WarmupAudioSample::url(); },
    };
}

} // namespace quillmere
