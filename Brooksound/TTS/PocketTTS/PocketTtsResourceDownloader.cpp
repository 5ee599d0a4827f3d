#include "Brooksound/TTS/PocketTTS/PocketTtsResourceDownloader.hpp"

#include "Brooksound/Models/AssetDownloader.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Models/ModelCache.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Brooksound/Models/RepoDownload.hpp"
#include "Brooksound/Models/RetryPolicy.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/TTS/Shared/TtsBase.hpp"
#include "Brooksound/TTS/Shared/TtsFiles.hpp"
#include "Platform/Net/Url.hpp"

namespace brooksound::PocketTtsResourceDownloader {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsResourceDownloader");
    return instance;
}

// Direct fetch of one repository file into `local`; returns the byte count.
asio::awaitable<size_t> fetchRepositoryFile(std::string relativePath, fs::path local, std::string description) {
    const std::string url = fileURL(relativePath);
    logger().debug("Fetching " + description + " from " + url);
    std::function<std::string(const HubSession&)> work = [description, url](const HubSession& session) {
        return AssetDownloader::fetchData(description, url, session, logger());
    };
    const std::string body = co_await offloadBlockingResult<std::string>(std::move(work), sharedDownloadSession());
    writeFileAtomically(body, local);
    co_return body.size();
}

asio::awaitable<void> downloadFolder(std::string subPath, fs::path destination, ProgressHandler progress,
                                     ModelHub::ExclusionPredicate exclude) {
    std::function<void(const HubSession&)> work = [subPath, destination, progress, exclude](const HubSession& session) {
        ModelHub::downloadFolder(Repo::pocketTts, subPath, destination, downloadConfig(), progress, exclude, session);
    };
    co_await offloadBlocking(std::move(work), sharedDownloadSession());
}

asio::awaitable<void> backfillBosBeforeVoice(PocketTtsLanguage language, fs::path languageFolder) {
    const fs::path target = languageFolder / "constants_bin" / "bos_before_voice.bin";
    if (pathExists(target)) co_return;
    fs::create_directories(target.parent_path());
    logger().info("Backfilling bos_before_voice.bin for cached " + rawValue(language) + " pack...");
    size_t count = co_await fetchRepositoryFile(repositorySubpath(language) + "/constants_bin/bos_before_voice.bin", target,
                                                "bos_before_voice.bin (" + rawValue(language) + ")");
    logger().info("Wrote bos_before_voice.bin (" + std::to_string(count) + " bytes)");
}

asio::awaitable<void> backfillSpeakerProjWeight(PocketTtsLanguage language, fs::path languageFolder) {
    const fs::path target = languageFolder / "constants_bin" / "speaker_proj_weight.bin";
    if (pathExists(target)) co_return;
    std::exception_ptr failure;
    try {
        fs::create_directories(target.parent_path());
        size_t count = co_await fetchRepositoryFile(repositorySubpath(language) + "/constants_bin/speaker_proj_weight.bin",
                                                    target, "speaker_proj_weight.bin (" + rawValue(language) + ")");
        logger().info("Backfilled speaker_proj_weight.bin for " + rawValue(language) + " (" + std::to_string(count) + " bytes)");
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (RetryPolicy::isCancellation(failure)) std::rethrow_exception(failure);
        logger().debug("No speaker_proj_weight.bin for " + rawValue(language) + " (" + errorDescription(failure) +
                       "); voice cloning there is unaffected or unsupported.");
    }
}

asio::awaitable<void> ensureEncoderRecoverPinv(fs::path repository) {
    const fs::path target = repository / "encoder_recover_pinv.bin";
    if (pathExists(target)) co_return;
    std::exception_ptr failure;
    try {
        fs::create_directories(repository);
        logger().info("Fetching encoder_recover_pinv.bin (voice-clone reprojection)...");
        size_t count = co_await fetchRepositoryFile("encoder_recover_pinv.bin", target, "encoder_recover_pinv.bin");
        logger().info("Wrote encoder_recover_pinv.bin (" + std::to_string(count) + " bytes)");
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (RetryPolicy::isCancellation(failure)) std::rethrow_exception(failure);
        logger().warning("Failed to fetch encoder_recover_pinv.bin: " + errorDescription(failure) +
                         ". Non-English live voice cloning will not re-project correctly until it is available; other "
                         "paths are unaffected.");
    }
}

}  // namespace

DownloadConfig downloadConfig() {
    DownloadConfig config;
    config.timeout = 1800;
    config.minStallBytes = 1048576;
    config.stallWindow = 120;
    config.maxConcurrentFiles = 4;
    return config;
}

fs::path repositoryFolder(const std::optional<fs::path>& directory) {
    fs::path root = directory ? *directory : TtsCacheDirectory::baseDirectory();
    return root / PocketTtsConstants::modelsDirectoryName / repoFolderName(Repo::pocketTts);
}

std::set<std::string> requiredNames(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
    using ModelNames::PocketTTS::Placement;
    using ModelNames::PocketTTS::Precision;
    Placement p = placement == PocketTtsModelPlacement::gpu   ? Placement::split
                  : placement == PocketTtsModelPlacement::ane ? Placement::neuralEngine
                                                              : Placement::stateful;
    return ModelNames::PocketTTS::requiredModelNames(precision == PocketTtsPrecision::fp16 ? Precision::standard : Precision::v2, p);
}

bool shouldSkipRemoteFile(const std::string& path, const std::set<std::string>& required) {
    std::vector<std::string> parts;
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    const std::string last = parts.empty() ? std::string() : parts.back();
    auto endsWith = [](const std::string& s, const std::string& suffix) {
        return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (last == ".DS_Store" || last == "verify.wav") return true;
    if (endsWith(last, ".mlpackage") || path.find(".mlpackage/") != std::string::npos) return true;
    for (const auto& part : parts) {
        if (endsWith(part, ".mlmodelc")) {
            if (!required.count(part)) return true;
            break;
        }
    }
    for (const auto& part : parts)
        if (part == "constants") return true;
    return false;
}

void removeUnusedVariants(const fs::path& folder, PocketTtsPrecision precision) {
    const std::string name = precision == PocketTtsPrecision::fp16 ? "flowlm_stepv2.mlmodelc" : "flowlm_step.mlmodelc";
    if (!pathExists(folder / name)) return;
    std::error_code ec;
    fs::remove_all(folder / name, ec);
    if (ec) logger().warning("Failed to remove unused PocketTTS variant " + name + ": " + ec.message());
    else logger().info("Removed unused PocketTTS variant on disk: " + name);
}

std::string fileURL(const std::string& relativePath) {
    const std::string text = ModelRegistry::baseURL() + "/" + ModelRegistry::resolveRepoId(repositoryId) + "/resolve/main/" +
                             quill::percentEncodePath(relativePath);
    if (!quill::parseUrl(text)) throw ModelRegistry::Error(text);
    return text;
}

asio::awaitable<fs::path> ensureLanguagePack(PocketTtsLanguage language, std::optional<fs::path> directory,
                                             PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                             ProgressHandler progress) {
    const fs::path repository = repositoryFolder(directory);
    const std::string subPath = repositorySubpath(language);
    const fs::path folder = repository / subPath;
    const auto required = requiredNames(precision, placement);
    const std::string label = rawValue(language) + " (" + caseName(precision) + ")";
    bool cached = true;
    for (const auto& name : required) cached = cached && pathExists(folder / name);
    if (cached) {
        logger().info("PocketTTS " + label + " models found in cache");
        removeUnusedVariants(folder, precision);
        std::exception_ptr failure;
        try {
            co_await backfillBosBeforeVoice(language, folder);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (RetryPolicy::isCancellation(failure)) std::rethrow_exception(failure);
            logger().warning("Failed to backfill bos_before_voice.bin for " + rawValue(language) + ": " + errorDescription(failure) +
                             ". Cloned-voice v1 prefill will fail until this file is available; shipped snapshot voices "
                             "are unaffected.");
        }
        if (layerCount(language) == 24) {
            co_await backfillSpeakerProjWeight(language, folder);
            co_await ensureEncoderRecoverPinv(repository);
        }
        co_return folder;
    }
    logger().info("Downloading PocketTTS " + label + " language pack from HuggingFace (" + subPath + ")...");
    ModelHub::ExclusionPredicate skip = [required](const std::string& path, bool isDirectory) {
        return !isDirectory && shouldSkipRemoteFile(path, required);
    };
    co_await downloadFolder(subPath, repository, progress, skip);
    removeUnusedVariants(folder, precision);
    if (placement == PocketTtsModelPlacement::aneState && !pathExists(folder / "pocket_state.mlmodelc")) {
        throw PocketTTSError::modelNotFound(
            "pocket_state.mlmodelc is required for the `.aneState` placement but is not published upstream. Install the "
            "Trial 23 multifunction artifact (bench_pipeline_mlstate, pocket_flowlm_mf_state.mlmodelc) at " +
            (folder / "pocket_state.mlmodelc").string() + ".");
    }
    if (layerCount(language) == 24) co_await ensureEncoderRecoverPinv(repository);
    co_return folder;
}

asio::awaitable<fs::path> ensureSharedMimiEncoder(std::optional<fs::path> directory) {
    const fs::path repository = repositoryFolder(directory);
    const fs::path encoder = repository / "mimi_encoderv2.mlmodelc";
    if (pathExists(encoder)) {
        logger().info("Mimi encoder found in cache");
        co_return encoder;
    }
    fs::create_directories(repository);
    logger().info("Downloading Mimi encoder for voice cloning...");
    co_await downloadFolder("mimi_encoderv2.mlmodelc", repository, {}, {});
    if (!pathExists(encoder)) throw PocketTTSError::downloadFailed("Failed to download Mimi encoder model");
    co_return encoder;
}

asio::awaitable<std::optional<fs::path>> ensurePerLanguageMimiEncoder(PocketTtsLanguage language,
                                                                       std::optional<fs::path> directory) {
    const std::string relative = repositorySubpath(language) + "/mimi_encoderv3.mlmodelc";
    std::exception_ptr failure;
    try {
        const fs::path repository = repositoryFolder(directory);
        const fs::path encoder = repository / relative;
        auto complete = [&] { return !ModelHub::isModelMissingOrIncomplete(relative, repository); };
        if (complete()) co_return encoder;
        fs::create_directories(repository);
        logger().info("Downloading per-language Mimi encoder for " + rawValue(language) + " voice cloning...");
        co_await downloadFolder(relative, repository, {}, {});
        if (complete()) co_return encoder;
        logger().warning("Per-language Mimi encoder bundle for " + rawValue(language) +
                         " is corrupt after resume; clearing and re-downloading once...");
        std::error_code ignored;
        fs::remove_all(encoder, ignored);
        co_await downloadFolder(relative, repository, {}, {});
        if (complete()) co_return encoder;
        logger().warning("Per-language Mimi encoder unavailable or incomplete for " + rawValue(language) +
                         "; falling back to the shared encoder + reprojection (#793).");
        co_return std::nullopt;
    } catch (...) {
        failure = std::current_exception();
    }
    if (RetryPolicy::isCancellation(failure)) std::rethrow_exception(failure);
    logger().warning("Failed to fetch per-language Mimi encoder for " + rawValue(language) + ": " + errorDescription(failure) +
                     ". Falling back to the shared encoder + reprojection (#793).");
    co_return std::nullopt;
}

asio::awaitable<PocketTtsVoiceData> downloadVoice(std::string name, PocketTtsLanguage language, fs::path languageRoot) {
    const std::string sanitized = PocketTtsConstantsLoader::sanitizeVoiceName(name);
    if (sanitized.empty()) throw PocketTTSError::processingFailed("Invalid voice name: " + name);
    const fs::path file = languageRoot / "constants_bin" / (sanitized + ".safetensors");
    if (pathExists(file)) co_return PocketTtsConstantsLoader::loadVoice(name, languageRoot);
    const std::string relative = repositorySubpath(language) + "/constants_bin/" + sanitized + ".safetensors";
    fileURL(relative);  // an invalid address fails before anything is logged
    logger().info("Downloading voice '" + sanitized + "' for " + rawValue(language) + " from HuggingFace (" + sanitized +
                  ".safetensors)...");
    size_t count = co_await fetchRepositoryFile(relative, file, sanitized + " voice prompt (" + rawValue(language) + ")");
    logger().info("Downloaded voice '" + sanitized + "' (" + std::to_string(count / 1024) + " KB)");
    co_return PocketTtsConstantsLoader::loadVoice(name, languageRoot);
}

}  // namespace brooksound::PocketTtsResourceDownloader
