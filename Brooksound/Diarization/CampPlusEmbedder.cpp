#include "Brooksound/Diarization/CampPlusEmbedder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/Streaming/StreamingModel.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Brooksound/Models/RepoDownload.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Shared/MLModelConfigurationUtils.hpp"

namespace brooksound {
namespace fs = std::filesystem;
using quill::ml::MLComputeUnits;
using quill::ml::MLFeatureValue;

namespace {
const AppLogger& logger() {
    static const AppLogger instance(AppLogger::defaultSubsystem(), "CampPlusModels");
    return instance;
}

quill::ml::MLModelPtr loadOne(const fs::path& folder, const std::string& name, MLComputeUnits units) {
    if (!fs::exists(folder / (name + ".mlmodelc")) && !fs::exists(folder / (name + ".mlpackage")))
        throw ASRError::processingFailed("CAM++ model not found: " + name);
    return loadCompiledStreamingModel(folder, name, MLModelConfigurationUtils::defaultConfiguration(units));
}
} // namespace

bool CampPlusModels::modelsExist(const fs::path& folder) {
    return fs::exists(folder / (std::string(ModelNames::CampPlus::preprocessor) + ".mlmodelc")) &&
           fs::exists(folder / (std::string(ModelNames::CampPlus::model) + ".mlmodelc"));
}

fs::path CampPlusModels::download(bool force, const ProgressHandler& progress, const std::optional<fs::path>& modelsRoot,
                                  const std::optional<HubSession>& session) {
    const fs::path root = modelsRoot.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const fs::path folder = root / repoFolderName(Repo::campPlus);
    if (force) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder)) {
        logger().info("CAM++ models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading CAM++ models from HuggingFace...");
    ModelHub::downloadRepo(Repo::campPlus, root, std::nullopt, {}, DownloadConfig{}, progress, session);
    return folder;
}

CampPlusModels CampPlusModels::load(const fs::path& folder) {
    CampPlusModels models;
    models.preprocessor = loadOne(folder, ModelNames::CampPlus::preprocessor, MLComputeUnits::cpuOnly);
    models.model = loadOne(folder, ModelNames::CampPlus::model, MLComputeUnits::cpuAndGPU);
    logger().info("Loaded CAM++ speaker-embedding models");
    return models;
}

CampPlusModels CampPlusModels::downloadAndLoad(const ProgressHandler& progress, const std::optional<fs::path>& modelsRoot,
                                               const std::optional<HubSession>& session) {
    return load(download(false, progress, modelsRoot, session));
}

CampPlusEmbedder CampPlusEmbedder::create(const std::optional<fs::path>& modelsRoot, const std::optional<HubSession>& session) {
    return CampPlusEmbedder(CampPlusModels::downloadAndLoad({}, modelsRoot, session));
}

std::vector<float> CampPlusEmbedder::embed(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    auto waveform = quill::ml::MLMultiArray::make({1, int64_t(samples.size())}, quill::ml::MLMultiArrayDataType::float32);
    float* data = waveform->data<float>();
    for (size_t i = 0; i < samples.size(); ++i) data[i] = samples[i] * 32768.0f;
    quill::ml::MLDictionaryFeatureProvider input({{"waveform", MLFeatureValue::fromMultiArray(waveform)}});
    auto preprocessed = models_.preprocessor->prediction(input);
    auto features = preprocessed ? preprocessed->multiArray("features") : nullptr;
    if (!features) throw ASRError::processingFailed("CAM++ preprocessor produced no `features`");
    quill::ml::MLDictionaryFeatureProvider feats({{"feats", MLFeatureValue::fromMultiArray(features)}});
    auto output = models_.model->prediction(feats);
    auto embedding = output ? output->multiArray("embedding") : nullptr;
    if (!embedding) throw ASRError::processingFailed("CAM++ produced no `embedding`");
    std::vector<float> values = embedding->toFloats();
    float sum = 0;
    for (float v : values) sum += v * v;
    const float divisor = std::max(std::sqrt(sum), 1e-9f);
    for (float& v : values) v /= divisor;
    return values;
}

std::vector<float> CampPlusEmbedder::embed(const fs::path& audioFile) {
    const auto samples = AudioConverter().resampleAudioFile(audioFile);
    return embed(samples);
}

float CampPlusEmbedder::similarity(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) {
        logger().error("CAM++ similarity of embeddings of different lengths: " + std::to_string(a.size()) + " and " +
                       std::to_string(b.size()));
        return 0;
    }
    float dot = 0;
    for (size_t i = 0; i < a.size(); ++i) dot += a[i] * b[i];
    return dot;
}

} // namespace brooksound
