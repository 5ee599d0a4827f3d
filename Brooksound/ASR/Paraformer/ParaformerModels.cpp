#include "Brooksound/ASR/Paraformer/ParaformerModels.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/Models/ModelCache.hpp"
#include "Brooksound/Models/ModelLoader.hpp"
#include "Brooksound/Models/RepoDownload.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/MLRuntime/Float16.hpp"

namespace brooksound {

namespace fs = std::filesystem;
using quill::ml::MLComputeUnits;

namespace {

const AppLogger& log() {
    static const AppLogger instance("ParaformerModels");
    return instance;
}

const DownloadConfig kDownloadConfig{1800, 1048576, 120, 4};

// The repository's file table: preprocessor, encoder, encoder int8, CIF weights, decoder, decoder int8.
namespace names = ModelNames::ParaformerZh;
const char* encoderName(ParaformerPrecision p) { return p == ParaformerPrecision::int8 ? names::bases[2] : names::bases[1]; }
const char* decoderName(ParaformerPrecision p) { return p == ParaformerPrecision::int8 ? names::bases[5] : names::bases[4]; }

// An optional sign and one or more decimal digits, within 64 bits.
std::optional<int64_t> decimalKey(const std::string& key) {
    std::string_view digits = key;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Parse with the sign attached so that the most negative value fits.
    const std::string text = (negative ? "-" : "") + std::string(digits);
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

const char* rawValue(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? "int8" : "fp16";
}

std::optional<ParaformerPrecision> paraformerPrecisionFromRaw(std::string_view raw) {
    if (raw == "fp16") return ParaformerPrecision::fp16;
    if (raw == "int8") return ParaformerPrecision::int8;
    return std::nullopt;
}

namespace paraformer {

ParaformerVocabulary loadVocabularyFile(const fs::path& directory) {
    const fs::path path = directory / "vocab.json";
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ASRError::fileAccessFailed(path, std::string("cannot open vocab.json: ") + std::strerror(errno));
    std::stringstream text;
    text << in.rdbuf();
    // Order-keeping objects: where two keys name one id, the one later in the file wins.
    const auto json = nlohmann::ordered_json::parse(text.str(), nullptr, false);
    const auto failure = [] { return ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)"); };
    ParaformerVocabulary vocabulary;
    if (json.is_array()) {
        int64_t id = 0;
        for (const auto& piece : json) {
            if (!piece.is_string()) throw failure();
            vocabulary[id++] = piece.get<std::string>();
        }
        return vocabulary;
    }
    if (json.is_object()) {
        for (const auto& [key, piece] : json.items())
            if (!piece.is_string()) throw failure();
        for (const auto& [key, piece] : json.items())
            if (const auto id = decimalKey(key)) vocabulary[*id] = piece.get<std::string>();
        return vocabulary;
    }
    throw failure();
}

std::vector<int64_t> argmaxPerFrame(const quill::ml::MLMultiArray& logits, int64_t n) {
    std::vector<int64_t> ids;
    if (n <= 0) return ids;
    const int64_t V = logits.shape()[2];
    const int64_t frameStride = logits.strides()[1], tokenStride = logits.strides()[2];
    const bool half = logits.dataType() != quill::ml::MLMultiArrayDataType::float32;
    std::vector<float> row(size_t(std::max<int64_t>(V, 0)));
    ids.reserve(size_t(n));
    for (int64_t i = 0; i < n; ++i) {
        if (half) {
            const uint16_t* base = logits.data<uint16_t>() + i * frameStride;
            for (int64_t v = 0; v < V; ++v) row[size_t(v)] = quill::ml::halfToFloat(base[v * tokenStride]);
        } else {
            const float* base = logits.data<float>() + i * frameStride;
            for (int64_t v = 0; v < V; ++v) row[size_t(v)] = base[v * tokenStride];
        }
        int64_t best = 0;
        for (int64_t v = 1; v < V; ++v)
            if (row[size_t(v)] > row[size_t(best)]) best = v;
        ids.push_back(best);
    }
    return ids;
}

} // namespace paraformer

quill::ml::MLModelPtr ParaformerModels::loadModel(const std::string& name, const fs::path& directory,
                                                  const quill::ml::MLModelConfiguration& configuration) {
    const fs::path compiled = directory / (name + ".mlmodelc");
    if (fs::exists(compiled)) return ModelHub::modelLoadFunction()(compiled, configuration);
    // Model packages need the platform's compiler, which does not exist here.
    if (fs::exists(directory / (name + ".mlpackage")))
        throw ASRError::processingFailed("Paraformer compiled model not found: " + compiled.string() + " (only " + name +
                                         ".mlpackage is present, and packages are not compiled here)");
    throw ASRError::processingFailed("Paraformer model not found: " + name);
}

ParaformerModels ParaformerModels::load(const fs::path& directory, ParaformerPrecision precision) {
    const auto cpu = MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuOnly);
    const auto neural = MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
    ParaformerModels models;
    models.preprocessor = loadModel(names::bases[0], directory, cpu);
    models.encoder = loadModel(encoderName(precision), directory, neural);
    models.cifAlphas = loadModel(names::bases[3], directory, neural);
    models.decoder = loadModel(decoderName(precision), directory, neural);
    models.vocabulary = paraformer::loadVocabularyFile(directory);
    log().info(std::string("Loaded Paraformer (encoder/decoder: ") + rawValue(precision) +
               ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

NameSet ParaformerModels::requiredModelNames(ParaformerPrecision precision) {
    return {std::string(names::bases[0]) + ".mlmodelc", std::string(encoderName(precision)) + ".mlmodelc",
            std::string(names::bases[3]) + ".mlmodelc", std::string(decoderName(precision)) + ".mlmodelc", names::vocabularyFile};
}

bool ParaformerModels::modelsExist(const fs::path& directory, ParaformerPrecision precision) {
    for (const auto& name : requiredModelNames(precision))
        if (ModelHub::isModelMissingOrIncomplete(name, directory)) return false;
    return true;
}

fs::path ParaformerModels::modelFolder(const std::optional<fs::path>& modelsDirectory) {
    return modelsDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory()) / folderName;
}

asio::awaitable<fs::path> ParaformerModels::download(ParaformerPrecision precision, bool force, ProgressHandler progress,
                                                     std::optional<fs::path> modelsDirectory,
                                                     std::optional<HubSession> session) {
    const fs::path root = modelsDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const fs::path folder = root / folderName;
    if (force) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder, precision)) {
        log().info("Paraformer models already present at: " + folder.string());
        co_return folder;
    }
    log().info("Downloading Paraformer models from HuggingFace...");
    std::function<void(const HubSession&)> work = [root, progress](const HubSession& s) {
        ModelHub::downloadRepo(Repo::paraformerLargeZh, root, std::nullopt, {}, kDownloadConfig, progress, s);
    };
    HubSession hub = session ? std::move(*session) : sharedDownloadSession();
    co_await offloadBlocking(std::move(work), std::move(hub));
    log().info("Successfully downloaded Paraformer models");
    co_return folder;
}

asio::awaitable<ParaformerModels> ParaformerModels::downloadAndLoad(ParaformerPrecision precision,
                                                                    ProgressHandler progress,
                                                                    std::optional<fs::path> modelsDirectory,
                                                                    std::optional<HubSession> session) {
    const fs::path root = modelsDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const fs::path folder = root / folderName;
    std::function<ParaformerModels(const HubSession&)> work = [root, folder, precision, progress](const HubSession& s) {
        std::function<ParaformerModels()> loadStep = [&folder, precision] { return load(folder, precision); };
        return ModelHub::prepareAndLoad<ParaformerModels>(Repo::paraformerLargeZh, root, requiredModelNames(precision),
                                                          std::nullopt, kDownloadConfig, progress, loadStep, s);
    };
    HubSession hub = session ? std::move(*session) : sharedDownloadSession();
    co_return co_await offloadBlockingResult<ParaformerModels>(std::move(work), std::move(hub));
}

} // namespace brooksound
