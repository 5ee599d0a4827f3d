#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsTokenizer.hpp"
#include "Platform/Concurrency/Actor.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

// Makes sure the LuxTTS repository is cached (downloading it when a required file is missing) and returns
// its folder: <directory or the synthesis models folder>/luxtts.
namespace LuxTtsResourceDownloader {
asio::awaitable<std::filesystem::path> ensureAssets(std::optional<std::filesystem::path> directory,
                                                     std::string variant, ProgressHandler progress);
} // namespace LuxTtsResourceDownloader

// The engine's models and phoneme table. Text encoder, decoder and tokenizer load together; each vocoder
// bucket on first use. Compute units are recorded on the model configurations (everything runs on the CPU).
class LuxTtsModelStore : public quill::Actor {
public:
    LuxTtsModelStore(std::optional<std::filesystem::path> directory, std::string variant,
                     std::optional<quill::ml::MLComputeUnits> computeUnitsOverride = std::nullopt);

    asio::awaitable<void> loadIfNeeded(ProgressHandler progress = {});
    // LuxTtsError::notInitialized before loading.
    asio::awaitable<quill::ml::MLModelPtr> textEncoder();
    asio::awaitable<quill::ml::MLModelPtr> fmDecoder();
    asio::awaitable<std::shared_ptr<const LuxTtsTokenizer>> tokenizer();
    // The vocoder for 282 frames, or for 555 for any other bucket.
    asio::awaitable<quill::ml::MLModelPtr> vocoder(int bucket);
    // Forgets the models and the tokenizer; the repository folder stays known.
    asio::awaitable<void> unload();

    static quill::ml::MLModelPtr loadModel(const std::filesystem::path& repo, const std::string& relativePath,
                                           const quill::ml::MLModelConfiguration& configuration);

    const std::string& variant() const { return variant_; }

private:
    AppLogger logger_{"LuxTtsModelStore"};
    std::optional<std::filesystem::path> directory_;
    std::optional<quill::ml::MLComputeUnits> computeUnitsOverride_;
    std::string variant_;
    std::optional<std::filesystem::path> repoDirectory_;
    quill::ml::MLModelPtr textEncoderModel_;
    quill::ml::MLModelPtr fmDecoderModel_;
    std::map<int, quill::ml::MLModelPtr> vocoderModels_;
    std::shared_ptr<const LuxTtsTokenizer> loadedTokenizer_;
};

} // namespace brooksound
