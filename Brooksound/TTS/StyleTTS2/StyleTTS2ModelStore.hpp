#pragma once
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Platform/Concurrency/Actor.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

// The eight stage models of the StyleTTS2 engine and, on demand, the longer token buckets of its BERT and
// diffusion sampler. Compute units are recorded per model (everything runs on the CPU here).
namespace brooksound {

enum class StyleTTS2Stage {
    textEncoder, bert, refEncoder, fusedDiffusionSampler, durationPredictor, fusedF0nHarSource, decoderPre,
    decoderUpsample,
};

struct StyleTTS2Stages {
    static constexpr std::array<StyleTTS2Stage, 8> all{
        StyleTTS2Stage::textEncoder,       StyleTTS2Stage::bert,       StyleTTS2Stage::refEncoder,
        StyleTTS2Stage::fusedDiffusionSampler, StyleTTS2Stage::durationPredictor, StyleTTS2Stage::fusedF0nHarSource,
        StyleTTS2Stage::decoderPre,        StyleTTS2Stage::decoderUpsample};
    static std::string fileName(StyleTTS2Stage stage);
    // Name in logs and errors ("text_encoder", "bert", ...).
    static std::string stageName(StyleTTS2Stage stage);
    // The table's units; a cpuOnly store keeps every model on the CPU.
    static quill::ml::MLComputeUnits computeUnits(StyleTTS2Stage stage, quill::ml::MLComputeUnits storeUnits);
    static std::string bucketBertFileName(int bucket);
    static std::string bucketSamplerFileName(int bucket);
};

class StyleTTS2ModelStore : public quill::Actor {
public:
    StyleTTS2ModelStore(std::optional<std::filesystem::path> directory = std::nullopt,
                        quill::ml::MLComputeUnits computeUnits = quill::ml::MLComputeUnits::all);

    // Downloads the base bundles when missing and loads all eight; publishes them only when every one loaded.
    asio::awaitable<void> loadIfNeeded();
    asio::awaitable<bool> isLoaded();
    // A base model, or notInitialized.
    asio::awaitable<quill::ml::MLModelPtr> model(StyleTTS2Stage stage);
    // The base model below 58 tokens, else the bucket's (fetched and loaded the first time).
    asio::awaitable<quill::ml::MLModelPtr> bertModel(int tokenCount);
    asio::awaitable<quill::ml::MLModelPtr> samplerModel(int tokenCount);
    asio::awaitable<std::filesystem::path> repositoryDirectory();
    asio::awaitable<void> unload();
    // Every loaded model's file name and configuration (buckets included).
    asio::awaitable<std::map<std::string, quill::ml::MLModelConfiguration>> loadedConfigurations();

    // The smallest of 64, 128, 256 holding the count, else noBucketAvailable.
    static int bucket(int tokenCount);
    quill::ml::MLComputeUnits computeUnits() const { return computeUnits_; }

private:
    asio::awaitable<quill::ml::MLModelPtr> bucketModel(int tokenCount, bool sampler);
    quill::ml::MLModelPtr loadBundle(const std::filesystem::path& repository, const std::string& file,
                                     quill::ml::MLComputeUnits units) const;

    AppLogger logger_;
    std::map<StyleTTS2Stage, quill::ml::MLModelPtr> models_;
    std::map<int, quill::ml::MLModelPtr> bucketBertModels_;
    std::map<int, quill::ml::MLModelPtr> bucketSamplerModels_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::optional<std::filesystem::path> directory_;
    quill::ml::MLComputeUnits computeUnits_;
};

} // namespace brooksound
