#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"

// Makes every file the Kokoro engine reads present in the synthesis cache, fetching what is missing from the
// model hub. Decides from the file system alone: a path that exists counts as cached, except the Japanese assets
// (validated) and the multilingual bundles (five inner files). Mandatory files fail the caller; optional ones
// switch a feature off with a log line.
namespace brooksound {

struct KokoroAneResourceDownloader {
    static constexpr const char* modelsSubdirectory = "Models";
    // Every hub download of the engine: 1800 s, a stall check of 1 MiB per 120 s, 4 files at a time.
    static DownloadConfig downloadConfig();

    // The given directory, else <synthesis cache>/Models (not created here).
    static std::filesystem::path modelsRoot(const std::optional<std::filesystem::path>& directory);
    static std::filesystem::path repositoryDirectory(KokoroAneVariant variant,
                                                     const std::optional<std::filesystem::path>& directory);
    // <hub>/<repository id>/resolve/main/<path>; ModelRegistry::Error for text that is not a URL.
    static std::string hubFileURL(const std::string& repositoryId, const std::string& path);
    // Letters, numbers and "_" of the name; empty when nothing is left.
    static std::string sanitizedVoiceName(const std::string& name);

    // One hub repository (or one of its variants) into `root` with the configuration above, off the caller's
    // task; the StyleTTS2 and Cadenza downloads use it too.
    static asio::awaitable<void> downloadRepo(Repo repo, std::filesystem::path root,
                                              std::optional<std::string> variant, ProgressHandler progress = {});
    static asio::awaitable<std::filesystem::path> ensureModels(KokoroAneVariant variant,
                                                               std::optional<std::filesystem::path> directory,
                                                               ProgressHandler progress = {});
    static asio::awaitable<std::filesystem::path> ensureVoicePack(std::string voice,
                                                                  std::filesystem::path repositoryDirectory,
                                                                  KokoroAneVariant variant);
    static asio::awaitable<std::filesystem::path> ensureMandarinG2PAssets(std::filesystem::path repositoryDirectory);
    static asio::awaitable<std::optional<std::filesystem::path>> ensureJiebaHMMAssets(
        std::filesystem::path repositoryDirectory);
    static asio::awaitable<std::optional<std::filesystem::path>> ensureG2PWAssets(
        std::filesystem::path repositoryDirectory);
    static asio::awaitable<std::filesystem::path> ensureJapaneseG2PAssets(std::filesystem::path repositoryDirectory);
    static asio::awaitable<std::optional<std::filesystem::path>> ensureEnglishLexiconCache(
        std::optional<std::filesystem::path> directory);
    static asio::awaitable<std::filesystem::path> ensureLexiconCacheFile(std::string fileName,
                                                                         std::optional<std::filesystem::path> directory);
    static asio::awaitable<void> ensureSharedG2PAssets(std::optional<std::filesystem::path> directory,
                                                       ProgressHandler progress = {});
    static asio::awaitable<void> ensureMultilingualG2PModels(std::optional<std::filesystem::path> directory,
                                                             ProgressHandler progress = {});
};

} // namespace brooksound
