#pragma once
#include <filesystem>
#include <optional>

#include <asio/awaitable.hpp>

#include "Brooksound/Models/DownloadTypes.hpp"

// Makes the StyleTTS2 model bundles and the English front-end assets (shared with the Cadenza engine) present in
// the synthesis cache, fetching what is missing from the model hub. Decides from the file system alone.
namespace brooksound {

struct StyleTTS2ResourceDownloader {
    // The given directory, else the synthesis cache's Models folder (created when missing).
    static std::filesystem::path modelsRoot(const std::optional<std::filesystem::path>& directory);

    // <root>/styletts2 with the eight base bundles present.
    static asio::awaitable<std::filesystem::path> ensureDefaultModels(std::optional<std::filesystem::path> directory,
                                                                      ProgressHandler progress = {});
    // The BERT and sampler bundles of bucket 64, 128 or 256 (noBucketAvailable for any other length).
    static asio::awaitable<void> ensureBucket(int bucket, std::filesystem::path repositoryDirectory);
    // The English G2P files in <root>/kokoro.
    static asio::awaitable<void> ensureG2PAssets(std::optional<std::filesystem::path> directory,
                                                 ProgressHandler progress = {});
    // The default models folder's "kokoro" folder, holding "us_lexicon_cache.json" (whatever root the engine uses).
    static asio::awaitable<std::filesystem::path> ensureLexiconCache();
};

} // namespace brooksound
