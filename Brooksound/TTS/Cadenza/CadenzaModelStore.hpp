#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/TTS/Cadenza/CadenzaConstants.hpp"
#include "Platform/Concurrency/Actor.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

// The model side of the Cadenza engine: the variant's bundles in the cache (fetched from the hub when one is
// missing), the encoder loaded once, and the frame-bucket synthesizers loaded on first use and kept.
namespace brooksound {

struct CadenzaResourceDownloader {
    // <root>/cadenza-v2-coreml/<variant>; root is the given directory, else the synthesis cache's Models folder.
    static std::filesystem::path repositoryDirectory(CadenzaVariant variant,
                                                     const std::optional<std::filesystem::path>& directory);
    static asio::awaitable<std::filesystem::path> ensureModels(CadenzaVariant variant,
                                                               std::optional<std::filesystem::path> directory,
                                                               ProgressHandler progress = {});
};

class CadenzaModelStore : public quill::Actor {
public:
    CadenzaModelStore(CadenzaVariant variant, std::optional<std::filesystem::path> directory = std::nullopt,
                      quill::ml::MLComputeUnits computeUnits = quill::ml::MLComputeUnits::all);

    asio::awaitable<void> loadIfNeeded();
    // The loaded encoder, or notInitialized.
    asio::awaitable<quill::ml::MLModelPtr> encoder();
    // The smallest frame bucket holding `frames` and its model (durationOverflow above 2048 frames).
    asio::awaitable<std::pair<quill::ml::MLModelPtr, int>> synthesizer(int frames);
    // Drops the encoder and every bucket model; the repository folder stays known.
    asio::awaitable<void> unload();

    // The first bucket of 256 ... 2048 holding `frames`, or durationOverflow.
    static int bucket(int frames);
    CadenzaVariant variant() const { return variant_; }

private:
    quill::ml::MLModelPtr loadModel(const std::string& name, const std::filesystem::path& folder) const;

    AppLogger logger_;
    CadenzaVariant variant_;
    std::optional<std::filesystem::path> directory_;
    quill::ml::MLComputeUnits computeUnits_;
    quill::ml::MLModelPtr encoderModel_;
    std::map<int, quill::ml::MLModelPtr> bucketModels_;
    std::optional<std::filesystem::path> repoDirectory_;
};

} // namespace brooksound
