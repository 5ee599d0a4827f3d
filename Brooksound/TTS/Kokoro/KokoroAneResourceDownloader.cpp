#include "Brooksound/TTS/Kokoro/KokoroAneResourceDownloader.hpp"

#include <fstream>
#include <unistd.h>

#include "Brooksound/Models/AssetDownloader.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Brooksound/Models/RepoDownload.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneModelCacheMigration.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneVoicePack.hpp"
#include "Brooksound/TTS/Shared/TtsBase.hpp"
#include "Brooksound/TTS/Shared/TtsFiles.hpp"
#include "Brooksound/TTS/Shared/TtsText.hpp"
#include "Brooksound/TTS/TextFrontEnd/JapaneseG2P.hpp"
#include "Platform/Net/Url.hpp"

namespace brooksound {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("KokoroAneResourceDownloader");
    return instance;
}

void writeAtomically(const std::string& bytes, const fs::path& destination) { writeFileAtomically(bytes, destination); }

// The default mover of a downloaded temporary file: any existing destination goes first.
void replaceWithFile(const fs::path& temporaryFile, const fs::path& destination) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(destination, ec))) fs::remove(destination);
    fs::rename(temporaryFile, destination, ec);
    if (ec) {
        // Another file system (the system temporary folder): copy, then the caller's temporary goes away.
        fs::copy_file(temporaryFile, destination, fs::copy_options::overwrite_existing);
    }
}

asio::awaitable<std::string> fetchData(std::string description, std::string url) {
    std::function<std::string(const HubSession&)> work = [description, url](const HubSession& session) {
        return AssetDownloader::fetchData(description, url, session, logger());
    };
    co_return co_await offloadBlockingResult<std::string>(std::move(work), sharedDownloadSession());
}

asio::awaitable<void> fetchDescriptor(AssetDownloader::Descriptor descriptor) {
    std::function<void(const HubSession&)> work = [descriptor](const HubSession& session) {
        AssetDownloader::fetch(descriptor, session, logger());
    };
    co_await offloadBlocking(std::move(work), sharedDownloadSession());
}


std::vector<std::string> requiredNames(KokoroAneVariant variant) {
    std::vector<std::string> names(std::begin(ModelNames::KokoroAne::models), std::end(ModelNames::KokoroAne::models));
    names.push_back(ModelNames::KokoroAne::vocabularyFile);
    switch (variant) {
    case KokoroAneVariant::english:
    case KokoroAneVariant::spanish:
    case KokoroAneVariant::french: names.push_back(ModelNames::KokoroAne::defaultVoiceFile); break;
    case KokoroAneVariant::mandarin:
        names.push_back(ModelNames::KokoroAne::mandarinVoiceFile);
        names.push_back(ModelNames::KokoroAne::mandarinPolyphoneModel);
        break;
    case KokoroAneVariant::japanese: names.push_back(ModelNames::KokoroAne::japaneseVoiceFile); break;
    }
    return names;
}

fs::path kokoroFolder(const std::optional<fs::path>& directory) {
    return KokoroAneResourceDownloader::modelsRoot(directory) / repoFolderName(Repo::kokoro);
}

// One list of direct downloads into a folder; failures are thrown (the optional callers turn them into lines).
asio::awaitable<void> downloadList(fs::path folder, std::vector<std::string> names, std::string remoteFolder,
                                   std::string announce, std::string description) {
    for (const auto& name : names) {
        if (pathExists(folder / name)) continue;
        if (!announce.empty()) {
            logger().info(announce + " '" + name + "' from " + KokoroAneConstants::repositoryId + "/" + remoteFolder +
                          "...");
        }
        const std::string url = KokoroAneResourceDownloader::hubFileURL(KokoroAneConstants::repositoryId,
                                                                        remoteFolder + name);
        const std::string body = co_await fetchData(description + " " + name, url);
        writeAtomically(body, folder / name);
        logger().info("Cached " + name + " (" + std::to_string(body.size() / 1024) + " KB)");
    }
}

} // namespace

asio::awaitable<void> KokoroAneResourceDownloader::downloadRepo(Repo repo, fs::path root,
                                                                std::optional<std::string> variant,
                                                                ProgressHandler progress) {
    std::function<void(const HubSession&)> work = [repo, root, variant, progress](const HubSession& session) {
        ModelHub::downloadRepo(repo, root, variant, {}, KokoroAneResourceDownloader::downloadConfig(), progress,
                               session);
    };
    co_await offloadBlocking(std::move(work), sharedDownloadSession());
}

DownloadConfig KokoroAneResourceDownloader::downloadConfig() {
    DownloadConfig config;
    config.timeout = 1800;
    config.minStallBytes = 1048576;
    config.stallWindow = 120;
    config.maxConcurrentFiles = 4;
    return config;
}

fs::path KokoroAneResourceDownloader::modelsRoot(const std::optional<fs::path>& directory) {
    if (directory) return *directory;
    return TtsCacheDirectory::baseDirectory() / modelsSubdirectory;
}

fs::path KokoroAneResourceDownloader::repositoryDirectory(KokoroAneVariant variant,
                                                          const std::optional<fs::path>& directory) {
    return modelsRoot(directory) / repoFolderName(KokoroAneVariants::repo(variant));
}

std::string KokoroAneResourceDownloader::hubFileURL(const std::string& repositoryId, const std::string& path) {
    const std::string text = ModelRegistry::baseURL() + "/" + ModelRegistry::resolveRepoId(repositoryId) +
                             "/resolve/main/" + quill::percentEncodePath(path);
    if (!quill::parseUrl(text)) throw ModelRegistry::Error(text);
    return text;
}

std::string KokoroAneResourceDownloader::sanitizedVoiceName(const std::string& name) {
    std::string out;
    for (char32_t s : tts::scalars(name)) {
        if (tts::isLetter(s) || tts::hasNumericType(s) || s == U'_') out += tts::utf8(s);
    }
    return out;
}

asio::awaitable<fs::path> KokoroAneResourceDownloader::ensureModels(KokoroAneVariant variant,
                                                                    std::optional<fs::path> directory,
                                                                    ProgressHandler progress) {
    const fs::path root = modelsRoot(directory);
    const fs::path repositoryDir = repositoryDirectory(variant, directory);
    const Repo repo = KokoroAneVariants::repo(variant);
    co_await KokoroAneModelCacheMigrationCoordinator::shared().migrateIfNeeded(repo, root, repositoryDir, progress);

    const std::string raw = KokoroAneVariants::rawValue(variant);
    bool complete = true;
    for (const auto& name : requiredNames(variant)) complete = complete && pathExists(repositoryDir / name);
    if (complete) {
        logger().info("Kokoro models (" + raw + ") found in cache at " + repositoryDir.string());
        co_return repositoryDir;
    }
    logger().info("Downloading Kokoro models (" + raw + ") from HuggingFace...");
    co_await downloadRepo(repo, root, std::nullopt, progress);
    co_return repositoryDir;
}

asio::awaitable<fs::path> KokoroAneResourceDownloader::ensureVoicePack(std::string voice, fs::path repositoryDir,
                                                                       KokoroAneVariant variant) {
    const std::string name = sanitizedVoiceName(voice);
    if (name.empty()) throw KokoroAneError::downloadFailed("Invalid voice name: " + voice);
    const bool ownFolder = variant == KokoroAneVariant::mandarin || variant == KokoroAneVariant::japanese;
    const std::string relative = (ownFolder ? "voices/" : "") + name + ".bin";
    const fs::path destination = repositoryDir / relative;
    if (pathExists(destination)) co_return destination;
    if (!pathExists(destination.parent_path())) fs::create_directories(destination.parent_path());
    const std::string raw = KokoroAneVariants::rawValue(variant);
    logger().info("Downloading voice pack '" + name + "' (" + raw + ") from HuggingFace...");

    const Repo repo = KokoroAneVariants::repo(variant);
    std::optional<std::string> body;
    try {
        const std::string url = hubFileURL(repoRepositoryId(repo), repoSubPath(repo).value_or("") + "/" + relative);
        body = co_await fetchData(name + " voice pack", url);
    } catch (const std::exception&) {
        body.reset();
    }
    if (body && body->size() == KokoroAneVoicePack::rawByteCount) {
        writeAtomically(*body, destination);
        logger().info("Downloaded voice pack '" + name + "' (" + std::to_string(body->size() / 1024) + " KB)");
        co_return destination;
    }

    if (repoRawValue(repo) == "Brookworks/kokoro-82m-coreml/ANE") {
        std::optional<KokoroAneVoicePack> pack;
        std::size_t jsonBytes = 0;
        try {
            const std::string url = hubFileURL(repoRepositoryId(repo), "voices/" + name + ".json");
            const std::string json = co_await fetchData(name + " voice pack (json)", url);
            jsonBytes = json.size();
            pack.emplace(KokoroAneVoicePack::fromJsonData(json));
        } catch (const std::exception&) {
            pack.reset();
        }
        if (pack) {
            writeAtomically(pack->rawData(), destination);
            logger().info("Converted voice pack '" + name + "' from voices/" + name + ".json (" +
                          std::to_string(jsonBytes / 1024) + " KB \u2192 510 KB)");
            co_return destination;
        }
    }
    throw KokoroAneError::voiceNotFound(voice, variant, KokoroAneVariants::availableVoices(variant));
}

asio::awaitable<fs::path> KokoroAneResourceDownloader::ensureMandarinG2PAssets(fs::path repositoryDir) {
    const fs::path folder = repositoryDir / KokoroAneConstants::g2pAssetsFolderName;
    if (!pathExists(folder)) fs::create_directories(folder);
    const std::vector<std::string> names{KokoroAneConstants::pinyinPhrasesFile, KokoroAneConstants::pinyinSingleFile};
    co_await downloadList(folder, names, std::string(KokoroAneConstants::mandarinAssetsPath) + "/",
                          "Downloading Mandarin G2P asset", "Mandarin G2P asset");
    co_return folder;
}

asio::awaitable<std::optional<fs::path>> KokoroAneResourceDownloader::ensureJiebaHMMAssets(fs::path repositoryDir) {
    const fs::path folder = repositoryDir / KokoroAneConstants::g2pAssetsFolderName;
    try {
        if (!pathExists(folder)) fs::create_directories(folder);
    } catch (const std::exception& error) {
        logger().warning(std::string("Could not create jieba HMM cache dir: ") + error.what());
        co_return std::nullopt;
    }
    const std::vector<std::string> names{KokoroAneConstants::jiebaHmmStartFile, KokoroAneConstants::jiebaHmmTransFile,
                                         KokoroAneConstants::jiebaHmmEmitFile};
    for (const auto& name : names) {
        std::optional<std::string> failure;
        try {
            const std::vector<std::string> one{name};
            co_await downloadList(folder, one, std::string(KokoroAneConstants::mandarinAssetsPath) + "/",
                                  "Downloading jieba HMM asset", "jieba HMM asset");
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (failure) {
            logger().warning("Jieba HMM asset '" + name + "' unavailable (" + *failure +
                             "); HMM segmentation disabled.");
            co_return std::nullopt;
        }
    }
    co_return folder;
}

asio::awaitable<std::optional<fs::path>> KokoroAneResourceDownloader::ensureG2PWAssets(fs::path repositoryDir) {
    const fs::path folder = repositoryDir / KokoroAneConstants::g2pwFolderName;
    try {
        if (!pathExists(folder)) fs::create_directories(folder);
    } catch (const std::exception& error) {
        logger().info(std::string("g2pW assets unavailable (could not create cache dir: ") + error.what() + ")");
        co_return std::nullopt;
    }
    const std::vector<std::string> names{KokoroAneConstants::g2pwVocabFile, KokoroAneConstants::polyphonicCharsFile};
    for (const auto& name : names) {
        std::optional<std::string> failure;
        try {
            const std::vector<std::string> one{name};
            co_await downloadList(folder, one, std::string(KokoroAneConstants::g2pwPath) + "/", "",
                                  "Mandarin g2pW asset");
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (failure) {
            logger().info("g2pW asset '" + name + "' unavailable (" + *failure + ")" +
                          " \u2014 Mandarin G2P will run dict-only");
            co_return std::nullopt;
        }
    }
    const fs::path bundle = folder / KokoroAneConstants::g2pwModelFile;
    if (!pathExists(bundle)) {
        logger().info("g2pW CoreML bundle missing at " + bundle.string() + " \u2014 Mandarin G2P will run dict-only");
        co_return std::nullopt;
    }
    co_return folder;
}

asio::awaitable<fs::path> KokoroAneResourceDownloader::ensureJapaneseG2PAssets(fs::path repositoryDir) {
    const fs::path folder = repositoryDir / KokoroAneConstants::g2pAssetsFolderName;
    if (!pathExists(folder)) fs::create_directories(folder);
    for (const char* assetName : KokoroAneConstants::japaneseAssetFiles) {
        const std::string name = assetName;
        const fs::path file = folder / name;
        if (pathExists(file)) {
            std::optional<std::string> rejection;
            try {
                validateJapaneseG2PAsset(name, file);
            } catch (const std::exception& error) {
                rejection = error.what();
            }
            if (!rejection) continue;
            logger().warning("Cached Japanese G2P asset '" + name + "' rejected (" + *rejection + "); re-downloading");
            std::error_code ignored;
            fs::remove(file, ignored);
        }
        logger().info("Downloading Japanese G2P asset '" + name + "' from " + KokoroAneConstants::repositoryId + "/" +
                      KokoroAneConstants::japaneseAssetsPath + "/...");
        AssetDownloader::Descriptor descriptor;
        descriptor.description = "Japanese G2P asset " + name;
        descriptor.remoteURL =
            hubFileURL(KokoroAneConstants::repositoryId, std::string(KokoroAneConstants::japaneseAssetsPath) + "/" + name);
        descriptor.destinationURL = file;
        descriptor.skipIfExists = true;
        descriptor.transferMode = AssetDownloader::FileTransfer{replaceWithFile};
        co_await fetchDescriptor(std::move(descriptor));
    }
    co_return folder;
}

asio::awaitable<fs::path> KokoroAneResourceDownloader::ensureLexiconCacheFile(std::string fileName,
                                                                              std::optional<fs::path> directory) {
    const fs::path folder = kokoroFolder(directory);
    fs::create_directories(folder);
    const fs::path file = folder / fileName;
    if (pathExists(file)) co_return file;
    AssetDownloader::Descriptor descriptor;
    descriptor.description = fileName;
    descriptor.remoteURL = hubFileURL(KokoroAneConstants::repositoryId, fileName);
    descriptor.destinationURL = file;
    descriptor.skipIfExists = true;
    descriptor.transferMode = AssetDownloader::DataTransfer{writeAtomically};
    co_await fetchDescriptor(std::move(descriptor));
    co_return file;
}

asio::awaitable<std::optional<fs::path>> KokoroAneResourceDownloader::ensureEnglishLexiconCache(
    std::optional<fs::path> directory) {
    std::optional<fs::path> file;
    std::optional<std::string> failure;
    try {
        file = co_await ensureLexiconCacheFile("us_lexicon_cache.json", directory);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) {
        logger().warning("English lexicon cache unavailable (" + *failure + ") \u2014 falling back to BART G2P only");
        co_return std::nullopt;
    }
    co_return file;
}

asio::awaitable<void> KokoroAneResourceDownloader::ensureSharedG2PAssets(std::optional<fs::path> directory,
                                                                         ProgressHandler progress) {
    const fs::path folder = kokoroFolder(directory);
    bool complete = true;
    for (const auto& name : ModelNames::requiredModelNames(Repo::kokoro)) complete = complete && pathExists(folder / name);
    if (complete) co_return;
    logger().info("Downloading shared kokoro G2P assets from HuggingFace...");
    co_await downloadRepo(Repo::kokoro, modelsRoot(directory), std::string("g2p-only"), progress);
}

asio::awaitable<void> KokoroAneResourceDownloader::ensureMultilingualG2PModels(std::optional<fs::path> directory,
                                                                               ProgressHandler progress) {
    const fs::path folder = kokoroFolder(directory);
    for (const char* bundle : {"MultilingualG2PDecoder.mlmodelc", "MultilingualG2PEncoder.mlmodelc"}) {
        const std::string name = bundle;
        bool complete = true;
        for (const char* inner : {"coremldata.bin", "model.mil", "metadata.json", "weights/weight.bin",
                                  "analytics/coremldata.bin"}) {
            complete = complete && pathExists(folder / name / inner);
        }
        if (complete) continue;
        logger().info("Downloading " + name + " from HuggingFace...");
        std::function<void(const HubSession&)> work = [name, folder, progress](const HubSession& session) {
            ModelHub::downloadFolder(Repo::kokoro, name, folder, KokoroAneResourceDownloader::downloadConfig(), progress,
                                     {}, session);
        };
        co_await offloadBlocking(std::move(work), sharedDownloadSession());
    }
}

} // namespace brooksound
