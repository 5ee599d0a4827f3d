#include "Brooksound/TTS/StyleTTS2/StyleTTS2ResourceDownloader.hpp"

#include "Brooksound/Models/AssetDownloader.hpp"
#include "Brooksound/Models/FileDownload.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Brooksound/Models/RepoDownload.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneResourceDownloader.hpp"
#include "Brooksound/TTS/Shared/LexiconAssetCache.hpp"
#include "Brooksound/TTS/Shared/TtsBase.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Platform/Concurrency/Cancellation.hpp"

namespace brooksound {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("StyleTTS2ResourceDownloader");
    return instance;
}

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

} // namespace

fs::path StyleTTS2ResourceDownloader::modelsRoot(const std::optional<fs::path>& directory) {
    if (directory) return *directory;
    return TtsCacheDirectory::modelsDirectory();
}

asio::awaitable<fs::path> StyleTTS2ResourceDownloader::ensureDefaultModels(std::optional<fs::path> directory,
                                                                           ProgressHandler progress) {
    const fs::path root = modelsRoot(directory);
    const fs::path repo = root / repoFolderName(Repo::styletts2);
    bool complete = true;
    for (const auto& name : ModelNames::StyleTTS2::baseFileNames()) complete = complete && present(repo / name);
    if (complete) {
        logger().info("StyleTTS2 default models found in cache at " + repo.string());
        co_return repo;
    }
    logger().info("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026");
    std::optional<std::string> failure;
    try {
        co_await KokoroAneResourceDownloader::downloadRepo(Repo::styletts2, root, std::nullopt, progress);
    } catch (const quill::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) throw StyleTTS2Error::downloadFailed(*failure);
    co_return repo;
}

asio::awaitable<void> StyleTTS2ResourceDownloader::ensureBucket(int bucket, fs::path repositoryDirectory) {
    const auto names = ModelNames::StyleTTS2::bucketFileNames(bucket);
    if (names.empty()) throw StyleTTS2Error::noBucketAvailable(bucket);
    int missing = 0;
    for (const auto& name : names) missing += present(repositoryDirectory / name) ? 0 : 1;
    if (missing == 0) co_return;
    logger().info("Fetching StyleTTS2 bucket T=" + std::to_string(bucket) + " (" + std::to_string(missing) +
                  " bundles)");
    // The repository folder name "styletts2" is one path component.
    fs::path root = repositoryDirectory;
    if (!root.has_filename()) root = root.parent_path();
    root = root.parent_path();
    std::optional<std::string> failure;
    try {
        co_await KokoroAneResourceDownloader::downloadRepo(Repo::styletts2, root, "t" + std::to_string(bucket), {});
    } catch (const quill::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) throw StyleTTS2Error::downloadFailed("bucket T=" + std::to_string(bucket) + " \u2014 " + *failure);
}

asio::awaitable<void> StyleTTS2ResourceDownloader::ensureG2PAssets(std::optional<fs::path> directory,
                                                                   ProgressHandler progress) {
    const fs::path root = modelsRoot(directory);
    const fs::path target = root / repoFolderName(Repo::kokoro);
    bool complete = true;
    for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}) {
        complete = complete && present(target / name);
    }
    if (complete) co_return;
    logger().info("Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace\u2026");
    std::optional<std::string> failure;
    try {
        co_await KokoroAneResourceDownloader::downloadRepo(Repo::kokoro, root, std::string("g2p-only"), progress);
    } catch (const quill::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) throw StyleTTS2Error::downloadFailed("kokoro G2P assets: " + *failure);
}

asio::awaitable<fs::path> StyleTTS2ResourceDownloader::ensureLexiconCache() {
    const fs::path folder = TtsCacheDirectory::modelsDirectory() / repoFolderName(Repo::kokoro);
    fs::create_directories(folder);
    const fs::path file = folder / LexiconAssetCache::fileName;
    if (present(file)) co_return folder;
    std::optional<std::string> failure;
    try {
        AssetDownloader::Descriptor descriptor;
        descriptor.description = LexiconAssetCache::fileName;
        descriptor.remoteURL =
            KokoroAneResourceDownloader::hubFileURL(KokoroAneConstants::repositoryId, LexiconAssetCache::fileName);
        descriptor.destinationURL = file;
        descriptor.skipIfExists = true;
        descriptor.transferMode = AssetDownloader::DataTransfer{
            [](const std::string& body, const fs::path& destination) { writeFileAtomically(destination, body); }};
        std::function<void(const HubSession&)> work = [descriptor](const HubSession& session) {
            AssetDownloader::fetch(descriptor, session, logger());
        };
        co_await offloadBlocking(std::move(work), sharedDownloadSession());
    } catch (const quill::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) throw StyleTTS2Error::downloadFailed(std::string(LexiconAssetCache::fileName) + ": " + *failure);
    co_return folder;
}

} // namespace brooksound
