#include "Brooksound/TTS/StyleTTS2/StyleTTS2ModelStore.hpp"

#include <chrono>
#include <cstdio>

#include "Brooksound/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2ResourceDownloader.hpp"

namespace brooksound {

namespace fs = std::filesystem;
using quill::ml::MLComputeUnits;
using quill::ml::MLModelPtr;

std::string StyleTTS2Stages::fileName(StyleTTS2Stage stage) {
    switch (stage) {
    case StyleTTS2Stage::textEncoder: return "text_encoder_fp16.mlmodelc";
    case StyleTTS2Stage::bert: return "bert_fp16.mlmodelc";
    case StyleTTS2Stage::refEncoder: return "ref_encoder_fp16.mlmodelc";
    case StyleTTS2Stage::fusedDiffusionSampler: return "fused_diffusion_sampler_fp16.mlmodelc";
    case StyleTTS2Stage::durationPredictor: return "duration_predictor_fp16.mlmodelc";
    case StyleTTS2Stage::fusedF0nHarSource: return "fused_f0n_har_source.mlmodelc";
    case StyleTTS2Stage::decoderPre: return "decoder_pre_fp16.mlmodelc";
    case StyleTTS2Stage::decoderUpsample: return "decoder_upsample_fp16.mlmodelc";
    }
    return {};
}

std::string StyleTTS2Stages::stageName(StyleTTS2Stage stage) {
    switch (stage) {
    case StyleTTS2Stage::textEncoder: return "text_encoder";
    case StyleTTS2Stage::bert: return "bert";
    case StyleTTS2Stage::refEncoder: return "ref_encoder";
    case StyleTTS2Stage::fusedDiffusionSampler: return "fused_diffusion_sampler";
    case StyleTTS2Stage::durationPredictor: return "duration_predictor";
    case StyleTTS2Stage::fusedF0nHarSource: return "fused_f0n_har_source";
    case StyleTTS2Stage::decoderPre: return "decoder_pre";
    case StyleTTS2Stage::decoderUpsample: return "decoder_upsample";
    }
    return {};
}

MLComputeUnits StyleTTS2Stages::computeUnits(StyleTTS2Stage stage, MLComputeUnits storeUnits) {
    if (storeUnits == MLComputeUnits::cpuOnly) return MLComputeUnits::cpuOnly;
    switch (stage) {
    case StyleTTS2Stage::bert:
    case StyleTTS2Stage::fusedDiffusionSampler: return MLComputeUnits::all;
    case StyleTTS2Stage::refEncoder: return MLComputeUnits::cpuAndGPU;
    case StyleTTS2Stage::decoderPre: return MLComputeUnits::cpuAndNeuralEngine;
    case StyleTTS2Stage::textEncoder:
    case StyleTTS2Stage::durationPredictor:
    case StyleTTS2Stage::fusedF0nHarSource:
    case StyleTTS2Stage::decoderUpsample: return MLComputeUnits::cpuOnly;
    }
    return MLComputeUnits::cpuOnly;
}

std::string StyleTTS2Stages::bucketBertFileName(int bucket) {
    return "bert_fp16_t" + std::to_string(bucket) + ".mlmodelc";
}

std::string StyleTTS2Stages::bucketSamplerFileName(int bucket) {
    return "fused_diffusion_sampler_fp16_t" + std::to_string(bucket) + ".mlmodelc";
}

StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits)
    : logger_("StyleTTS2ModelStore"), directory_(std::move(directory)), computeUnits_(computeUnits) {}

int StyleTTS2ModelStore::bucket(int tokenCount) {
    for (int b : StyleTTS2Constants::tokenBuckets) {
        if (b >= tokenCount) return b;
    }
    throw StyleTTS2Error::noBucketAvailable(tokenCount);
}

MLModelPtr StyleTTS2ModelStore::loadBundle(const fs::path& repository, const std::string& file,
                                           MLComputeUnits units) const {
    std::error_code ec;
    if (!fs::exists(repository / file, ec)) throw StyleTTS2Error::modelFileNotFound(file);
    quill::ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    MLModelPtr model;
    try {
        model = quill::ml::MLModel::load(repository / file, configuration);
    } catch (const std::exception& error) {
        throw StyleTTS2Error::corruptedModel(file, error.what());
    }
    logger_.info("Loaded " + file);
    return model;
}

asio::awaitable<void> StyleTTS2ModelStore::loadIfNeeded() {
    auto body = [this]() -> asio::awaitable<void> {
        if (models_.count(StyleTTS2Stage::textEncoder)) co_return;
        const fs::path repository = co_await StyleTTS2ResourceDownloader::ensureDefaultModels(directory_, {});
        logger_.info("Loading StyleTTS2 CoreML models from " + repository.string() + "\u2026");
        const auto start = std::chrono::steady_clock::now();
        // All or nothing: a load that fails part-way must not leave a store that reports itself loaded.
        std::map<StyleTTS2Stage, MLModelPtr> loaded;
        for (auto stage : StyleTTS2Stages::all) {
            loaded[stage] = loadBundle(repository, StyleTTS2Stages::fileName(stage),
                                       StyleTTS2Stages::computeUnits(stage, computeUnits_));
        }
        models_ = std::move(loaded);
        repoDirectory_ = repository;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f",
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        logger_.info(std::string("StyleTTS2 default models loaded in ") + seconds + "s");
    };
    co_await isolated(body);
}

asio::awaitable<bool> StyleTTS2ModelStore::isLoaded() {
    co_return co_await isolated([this] { return models_.count(StyleTTS2Stage::textEncoder) > 0; });
}

asio::awaitable<MLModelPtr> StyleTTS2ModelStore::model(StyleTTS2Stage stage) {
    auto body = [this, stage] {
        const auto it = models_.find(stage);
        if (it == models_.end()) throw StyleTTS2Error::notInitialized();
        return it->second;
    };
    co_return co_await isolated(body);
}

asio::awaitable<MLModelPtr> StyleTTS2ModelStore::bertModel(int tokenCount) {
    co_return co_await bucketModel(tokenCount, false);
}

asio::awaitable<MLModelPtr> StyleTTS2ModelStore::samplerModel(int tokenCount) {
    co_return co_await bucketModel(tokenCount, true);
}

asio::awaitable<MLModelPtr> StyleTTS2ModelStore::bucketModel(int tokenCount, bool sampler) {
    auto body = [this, tokenCount, sampler]() -> asio::awaitable<MLModelPtr> {
        const auto baseStage = sampler ? StyleTTS2Stage::fusedDiffusionSampler : StyleTTS2Stage::bert;
        if (tokenCount <= StyleTTS2Constants::baseTokenLength) {
            const auto it = models_.find(baseStage);
            if (it == models_.end()) throw StyleTTS2Error::notInitialized();
            co_return it->second;
        }
        const int b = bucket(tokenCount);
        auto& cache = sampler ? bucketSamplerModels_ : bucketBertModels_;
        if (const auto it = cache.find(b); it != cache.end()) co_return it->second;
        if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
        const fs::path repository = *repoDirectory_;
        co_await StyleTTS2ResourceDownloader::ensureBucket(b, repository);
        const std::string file =
            sampler ? StyleTTS2Stages::bucketSamplerFileName(b) : StyleTTS2Stages::bucketBertFileName(b);
        auto model = loadBundle(repository, file, StyleTTS2Stages::computeUnits(baseStage, computeUnits_));
        cache[b] = model;
        co_return model;
    };
    co_return co_await isolated(body);
}

asio::awaitable<fs::path> StyleTTS2ModelStore::repositoryDirectory() {
    auto body = [this] {
        if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
        return *repoDirectory_;
    };
    co_return co_await isolated(body);
}

asio::awaitable<void> StyleTTS2ModelStore::unload() {
    auto body = [this] {
        models_.clear();
        bucketBertModels_.clear();
        bucketSamplerModels_.clear();
    };
    co_await isolated(body);
}

asio::awaitable<std::map<std::string, quill::ml::MLModelConfiguration>> StyleTTS2ModelStore::loadedConfigurations() {
    auto body = [this] {
        std::map<std::string, quill::ml::MLModelConfiguration> out;
        for (const auto& [stage, model] : models_) out[StyleTTS2Stages::fileName(stage)] = model->configuration();
        for (const auto& [b, model] : bucketBertModels_) out[StyleTTS2Stages::bucketBertFileName(b)] = model->configuration();
        for (const auto& [b, model] : bucketSamplerModels_) {
            out[StyleTTS2Stages::bucketSamplerFileName(b)] = model->configuration();
        }
        return out;
    };
    co_return co_await isolated(body);
}

} // namespace brooksound
