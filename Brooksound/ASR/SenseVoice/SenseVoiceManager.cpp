#include "Brooksound/ASR/SenseVoice/SenseVoiceManager.hpp"

#include <algorithm>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Models/ModelCache.hpp"
#include "Brooksound/Models/ModelLoader.hpp"
#include "Brooksound/Models/RepoDownload.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Shared/MLModelConfigurationUtils.hpp"

namespace brooksound {

namespace fs = std::filesystem;
using quill::ml::MLComputeUnits;
using quill::ml::MLDictionaryFeatureProvider;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;
using quill::ml::MLMultiArrayPtr;

namespace {

const AppLogger& managerLog() {
    static const AppLogger instance("SenseVoiceManager");
    return instance;
}
const AppLogger& modelsLog() {
    static const AppLogger instance("SenseVoiceModels");
    return instance;
}

namespace names = ModelNames::SenseVoice;

const char* encoderName(SenseVoiceEncoderPrecision p) {
    switch (p) {
    case SenseVoiceEncoderPrecision::int8: return names::modelInt8;
    case SenseVoiceEncoderPrecision::fp32: return names::modelFp32;
    case SenseVoiceEncoderPrecision::fp16: break;
    }
    return names::model;
}

bool isLanguageCode(const std::string& tag) {
    for (const char* code : {"zh", "en", "yue", "ja", "ko", "nospeech"})
        if (tag == code) return true;
    return false;
}

} // namespace

int64_t SenseVoiceConfig::bucketFrames(int64_t frames) {
    for (int64_t bucket : frameBuckets)
        if (bucket >= frames) return bucket;
    return maxFrames;
}

const char* rawValue(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
    case SenseVoiceEncoderPrecision::int8: return "int8";
    case SenseVoiceEncoderPrecision::fp32: return "fp32";
    case SenseVoiceEncoderPrecision::fp16: break;
    }
    return "fp16";
}

std::optional<SenseVoiceEncoderPrecision> senseVoicePrecisionFromRaw(std::string_view raw) {
    for (auto p : {SenseVoiceEncoderPrecision::fp16, SenseVoiceEncoderPrecision::int8, SenseVoiceEncoderPrecision::fp32})
        if (raw == rawValue(p)) return p;
    return std::nullopt;
}

// ---- Bundle

quill::ml::MLModelPtr SenseVoiceModels::loadModel(const std::string& name, const fs::path& directory,
                                                  const quill::ml::MLModelConfiguration& configuration) {
    return RecognizerUtilities::loadCompiledModel("SenseVoice", name, directory, configuration);
}

SenseVoiceModels SenseVoiceModels::load(const fs::path& directory, SenseVoiceEncoderPrecision precision) {
    const auto cpu = MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuOnly);
    const auto encoderUnits =
        precision == SenseVoiceEncoderPrecision::fp32 ? MLComputeUnits::all : MLComputeUnits::cpuAndNeuralEngine;
    SenseVoiceModels models;
    models.preprocessor = loadModel(names::preprocessor, directory, cpu);
    models.encoder = loadModel(encoderName(precision), directory, MLModelConfigurationUtils::defaultConfiguration(encoderUnits));
    models.vocabulary = RecognizerUtilities::loadVocabularyFile(directory);
    modelsLog().info(std::string("Loaded SenseVoice (encoder: ") + rawValue(precision) +
                     ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

NameSet SenseVoiceModels::requiredModelNames(SenseVoiceEncoderPrecision precision) {
    NameSet required{names::vocabularyFile};
    for (const char* base : {names::preprocessor, encoderName(precision)}) required.insert(std::string(base).append(".mlmodelc"));
    return required;
}

bool SenseVoiceModels::modelsExist(const fs::path& directory, SenseVoiceEncoderPrecision precision) {
    for (const auto& name : requiredModelNames(precision))
        if (ModelHub::isModelMissingOrIncomplete(name, directory)) return false;
    return true;
}

asio::awaitable<fs::path> SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force,
                                                     ProgressHandler progress, std::optional<fs::path> modelsDirectory,
                                                     std::optional<HubSession> session) {
    const fs::path root = modelsDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const fs::path folder = root / folderName;
    const bool complete = !force && modelsExist(folder, precision);
    RecognizerUtilities::BundleDownload bundle{"SenseVoice", Repo::senseVoiceSmall, root, folder,
                                               std::string(rawValue(precision))};
    co_await RecognizerUtilities::downloadBundle(modelsLog(), std::move(bundle), force, complete, std::move(progress),
                                                 std::move(session));
    co_return folder;
}

asio::awaitable<SenseVoiceModels> SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                                    ProgressHandler progress,
                                                                    std::optional<fs::path> modelsDirectory,
                                                                    std::optional<HubSession> session) {
    const fs::path root = modelsDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const fs::path folder = root / folderName;
    std::function<SenseVoiceModels()> loadStep = [folder, precision] { return load(folder, precision); };
    co_return co_await RecognizerUtilities::prepareAndLoadBundle<SenseVoiceModels>(Repo::senseVoiceSmall, root,
                                                                     requiredModelNames(precision),
                                                                     std::string(rawValue(precision)),
                                                                     std::move(loadStep), std::move(progress),
                                                                     std::move(session));
}

// ---- Tags

SenseVoiceTranscription SenseVoiceTranscription::fromDecoded(const std::string& raw) {
    SenseVoiceTranscription result;
    std::string text;
    size_t i = 0;
    while (i < raw.size()) {
        // "<|" then anything but "|" then "|>"
        if (raw.compare(i, 2, "<|") == 0) {
            const size_t bar = raw.find('|', i + 2);
            if (bar != std::string::npos && bar + 1 < raw.size() && raw[bar + 1] == '>') {
                result.tags.push_back(raw.substr(i + 2, bar - i - 2));
                i = bar + 2;
                continue;
            }
        }
        text += raw[i++];
    }
    const size_t first = text.find_first_not_of(" \t");
    result.text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(" \t") - first + 1);
    for (const auto& tag : result.tags)
        if (isLanguageCode(tag)) {
            result.language = tag;
            break;
        }
    if (!result.language && !result.tags.empty()) result.language = result.tags.front();
    return result;
}

// ---- Recognizer

asio::awaitable<std::shared_ptr<SenseVoiceManager>> SenseVoiceManager::load(SenseVoiceEncoderPrecision precision,
                                                                            ProgressHandler progress,
                                                                            std::optional<fs::path> modelsDirectory,
                                                                            std::optional<HubSession> session) {
    auto models = co_await SenseVoiceModels::downloadAndLoad(precision, std::move(progress), std::move(modelsDirectory),
                                                             std::move(session));
    co_return std::make_shared<SenseVoiceManager>(std::move(models), SenseVoiceConfig::defaultLanguage,
                                                  SenseVoiceConfig::defaultTextNorm);
}

asio::awaitable<SenseVoiceTranscription> SenseVoiceManager::transcribeDetailed(std::vector<float> samples) {
    co_return co_await isolated([this, &samples] { return transcribeSamples(samples); });
}

asio::awaitable<std::string> SenseVoiceManager::transcribe(std::vector<float> samples) {
    auto detailed = co_await transcribeDetailed(std::move(samples));
    co_return std::move(detailed.text);
}

asio::awaitable<std::string> SenseVoiceManager::transcribeFile(fs::path url) {
    std::vector<float> samples = AudioConverter().resampleAudioFile(url);
    co_return co_await transcribe(std::move(samples));
}

SenseVoiceTranscription SenseVoiceManager::transcribeSamples(const std::vector<float>& samples) const {
    const MLMultiArrayPtr features = runPreprocessor(samples);
    const EncoderOutput encoded = runEncoder(*features);
    return SenseVoiceTranscription::fromDecoded(greedyDecode(*encoded.logits, encoded.validFrames));
}

MLMultiArrayPtr SenseVoiceManager::runPreprocessor(const std::vector<float>& samples) const {
    MLDictionaryFeatureProvider inputs{{"waveform", RecognizerUtilities::scaledWaveform(samples, SenseVoiceConfig::waveformScale)}};
    if (observer_) observer_("preprocessor", inputs);
    const auto outputs = models_.preprocessor->prediction(inputs);
    auto features = RecognizerUtilities::requiredOutput(*outputs, "features", "SenseVoice", "preprocessor");
    if (features->rank() != 3 || features->shape()[0] < 1 || features->shape()[2] != SenseVoiceConfig::featureDim)
        throw ASRError::processingFailed("SenseVoice preprocessor produced `features` of shape " +
                                         quill::ml::shapeToString(features->shape()) + ", not [1, T, 560]");
    return features;
}

SenseVoiceManager::EncoderOutput SenseVoiceManager::runEncoder(const MLMultiArray& features) const {
    int64_t frames = features.shape()[1];
    if (frames > SenseVoiceConfig::maxFrames) {
        managerLog().warning("Audio exceeds max length; truncating " + std::to_string(frames) + " \xE2\x86\x92 " +
                             std::to_string(SenseVoiceConfig::maxFrames) + " frames.");
        frames = SenseVoiceConfig::maxFrames;
    }
    const int64_t bucket = SenseVoiceConfig::bucketFrames(frames);
    MLDictionaryFeatureProvider inputs{
        {"speech", RecognizerUtilities::paddedFeatures(features, frames, bucket, SenseVoiceConfig::featureDim)},
        {"speech_lengths", RecognizerUtilities::int32Scalar(frames)},
        {"language", RecognizerUtilities::int32Scalar(language_)},
        {"textnorm", RecognizerUtilities::int32Scalar(textNorm_)}};
    if (observer_) observer_("encoder", inputs);
    const auto outputs = models_.encoder->prediction(inputs);
    auto logits = RecognizerUtilities::requiredOutput(*outputs, "ctc_logits", "SenseVoice", "encoder");
    if (logits->rank() != 3 || logits->shape()[0] < 1)
        throw ASRError::processingFailed("SenseVoice encoder produced `ctc_logits` of shape " +
                                         quill::ml::shapeToString(logits->shape()) + ", not [1, F, V]");
    return {logits, frames + SenseVoiceConfig::extraOutputFrames};
}

std::string SenseVoiceManager::greedyDecode(const MLMultiArray& logits, int64_t validFrames) const {
    const int64_t n = std::min(logits.shape()[1], validFrames);
    std::vector<int64_t> ids;
    int64_t previous = -1;
    for (int64_t id : RecognizerUtilities::argmaxPerFrame(logits, n)) {
        if (id != SenseVoiceConfig::blankId && id != previous) ids.push_back(id);
        previous = id;
    }
    return RecognizerUtilities::ctcTokensToText(ids, models_.vocabulary);
}

} // namespace brooksound
