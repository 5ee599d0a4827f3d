#include "Brooksound/TTS/PocketTTS/PocketTtsModelStore.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "Brooksound/TTS/PocketTTS/PocketTtsResourceDownloader.hpp"

namespace brooksound {

namespace fs = std::filesystem;
using quill::ml::MLComputeUnits;
using quill::ml::MLModel;
using quill::ml::MLModelConfiguration;

namespace {

std::string seconds(std::chrono::steady_clock::time_point start) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return std::string(text) + "s";
}

MLModelConfiguration configuration(MLComputeUnits units, std::optional<std::string> function = std::nullopt) {
    MLModelConfiguration c;
    c.computeUnits = units;
    c.functionName = std::move(function);
    return c;
}

}  // namespace

PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<fs::path> directory,
                                         PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                         PocketTtsComputeUnits computeUnits)
    : logger_("com.brooksound.tts", "PocketTtsModelStore"),
      language_(language),
      directory_(std::move(directory)),
      precision_(precision),
      placement_(placement),
      computeUnits_(computeUnits) {}

std::array<std::string, 4> PocketTtsModelStore::modelFileNames(PocketTtsModelPlacement placement, PocketTtsPrecision precision) {
    if (placement == PocketTtsModelPlacement::ane) {
        return {"cond_prefill_ane.mlmodelc", "flowlm_step_ane.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc"};
    }
    return {"cond_prefill.mlmodelc", precision == PocketTtsPrecision::fp16 ? "flowlm_step.mlmodelc" : "flowlm_stepv2.mlmodelc",
            "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc"};
}

PocketTtsModelStore::Loaded PocketTtsModelStore::loadModels(const fs::path& root) const {
    auto units = computeUnits_.resolve(placement_);
    const MLComputeUnits perModel[4] = {units.conditioner, units.flowLM, units.flowDecoder, units.mimiDecoder};
    auto names = modelFileNames(placement_, precision_);
    const auto start = std::chrono::steady_clock::now();
    quill::ml::MLModelPtr models[4];
    for (int i = 0; i < 4; ++i) {
        models[i] = MLModel::load(root / names[size_t(i)], configuration(perModel[i]));
        logger_.info("Loaded " + names[size_t(i)] + " (computeUnits=" + computeUnitsLabel(models[i]->configuration().computeUnits) + ")");
    }
    Loaded l;
    l.condStep = l.condPrefill = models[0];
    l.flowlmStep = models[1];
    l.flowDecoder = models[2];
    l.mimiDecoder = models[3];
    const int64_t layers = layerCount(language_);
    if (placement_ == PocketTtsModelPlacement::ane) {
        l.condLayerKeys = PocketTtsLayerKeys::fixedNames(layers, false);
        l.flowlmLayerKeys = PocketTtsLayerKeys::fixedNames(layers, true);
    } else {
        l.condLayerKeys = PocketTtsLayerKeys::discover(*models[0], "cond_prefill", layers, false);
        l.flowlmLayerKeys = PocketTtsLayerKeys::discover(*models[1], "flowlm_step", layers, true);
    }
    l.condPrefillLayerKeys = l.condLayerKeys;
    l.mimiKeys = PocketTtsMimiKeys::discover(*models[3]);
    logger_.info("All PocketTTS models loaded in " + seconds(start));
    return l;
}

PocketTtsModelStore::Loaded PocketTtsModelStore::loadStatePipeline(const fs::path& root) const {
    const auto start = std::chrono::steady_clock::now();
    const MLComputeUnits units = computeUnits_.flowLM.value_or(MLComputeUnits::cpuAndNeuralEngine);
    const fs::path folder = root / "pocket_state.mlmodelc";
    PocketTtsStateModels state;
    try {
        state.prefill = MLModel::load(folder, configuration(units, "prefill"));
        state.generate = MLModel::load(folder, configuration(units, "generate"));
    } catch (const quill::ml::MLModelError& e) {
        // A model without the two functions is refused as the platform without them would be.
        if (e.code() == quill::ml::MLErrorCode::invalidArgument) throw PocketTTSError::processingFailed(stateRefusal);
        throw;
    }
    if (!state.prefill->isStateful() || !state.generate->isStateful()) throw PocketTTSError::processingFailed(stateRefusal);
    logger_.info("Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=" + computeUnitsLabel(units) + ")");
    Loaded l;
    l.stateModels = state;
    l.mimiDecoder = MLModel::load(root / "mimi_decoder.mlmodelc",
                                  configuration(computeUnits_.mimiDecoder.value_or(MLComputeUnits::cpuOnly)));
    l.mimiKeys = PocketTtsMimiKeys::discover(*l.mimiDecoder);
    logger_.info("Loaded mimi_decoder.mlmodelc (computeUnits=" + computeUnitsLabel(l.mimiDecoder->configuration().computeUnits) + ")");
    logger_.info("PocketTTS state-pipeline models loaded in " + seconds(start));
    return l;
}

asio::awaitable<void> PocketTtsModelStore::loadIfNeeded() {
    auto body = [this]() -> asio::awaitable<void> {
        if (isLoaded_) co_return;
        fs::path root = co_await PocketTtsResourceDownloader::ensureLanguagePack(language_, directory_, precision_, placement_, {});
        loaded_.languageRoot = root;
        logger_.info("Loading PocketTTS CoreML models (language=" + rawValue(language_) + ", precision=" +
                     caseName(precision_) + ")...");
        Loaded l = placement_ == PocketTtsModelPlacement::aneState ? loadStatePipeline(root) : loadModels(root);
        l.constants = PocketTtsConstantsLoader::loadConstants(root);
        logger_.info("PocketTTS constants loaded");
        l.languageRoot = root;
        // Published together: a failure above leaves nothing half-loaded behind.
        loaded_ = std::move(l);
        isLoaded_ = true;
    };
    co_await isolated(body);
}

asio::awaitable<PocketTtsModelStore::Loaded> PocketTtsModelStore::snapshot() {
    co_return co_await isolated([this] { return loaded_; });
}

asio::awaitable<PocketTtsVoiceData> PocketTtsModelStore::voiceData(std::string name) {
    auto body = [this, name]() -> asio::awaitable<PocketTtsVoiceData> {
        if (auto it = voiceCache_.find(name); it != voiceCache_.end()) co_return it->second;
        if (!loaded_.languageRoot) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
        PocketTtsVoiceData voice = co_await PocketTtsResourceDownloader::downloadVoice(name, language_, *loaded_.languageRoot);
        voiceCache_[name] = voice;
        co_return voice;
    };
    co_return co_await isolated(body);
}

asio::awaitable<void> PocketTtsModelStore::loadMimiEncoderIfNeeded() {
    auto body = [this]() -> asio::awaitable<void> {
        if (mimiEncoderModel_) co_return;
        auto config = configuration(computeUnits_.mimiEncoder.value_or(MLComputeUnits::cpuAndGPU));
        if (language_ != PocketTtsLanguage::english) {
            auto local = co_await PocketTtsResourceDownloader::ensurePerLanguageMimiEncoder(language_, directory_);
            if (local) {
                logger_.info("Loading pack-local Mimi encoder (" + rawValue(language_) + ")...");
                const auto start = std::chrono::steady_clock::now();
                mimiEncoderModel_ = MLModel::load(*local, config);
                mimiEncoderIsPackLocal_ = true;
                logger_.info("Mimi encoder loaded in " + seconds(start));
                co_return;
            }
        }
        fs::path shared = co_await PocketTtsResourceDownloader::ensureSharedMimiEncoder(directory_);
        logger_.info("Loading Mimi encoder for voice cloning...");
        const auto start = std::chrono::steady_clock::now();
        mimiEncoderModel_ = MLModel::load(shared, config);
        mimiEncoderIsPackLocal_ = false;
        logger_.info("Mimi encoder loaded in " + seconds(start));
    };
    co_await isolated(body);
}

asio::awaitable<quill::ml::MLModelPtr> PocketTtsModelStore::mimiEncoder() {
    co_return co_await isolated([this] {
        if (!mimiEncoderModel_) throw PocketTTSError::modelNotFound("Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
        return mimiEncoderModel_;
    });
}

asio::awaitable<bool> PocketTtsModelStore::isMimiEncoderDownloaded() {
    co_return co_await isolated([this] {
        if (!loaded_.languageRoot) return false;
        std::error_code ec;
        if (fs::exists(*loaded_.languageRoot / "mimi_encoderv3.mlmodelc", ec)) return true;
        return fs::exists(loaded_.languageRoot->parent_path().parent_path() / "mimi_encoderv2.mlmodelc", ec);
    });
}

std::optional<std::vector<float>> PocketTtsModelStore::readProjectionFloats(const fs::path& file, size_t count) const {
    std::vector<uint8_t> bytes;
    try {
        bytes = PocketTtsConstantsLoader::readBytes(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (bytes.size() != count * 4) {
        logger_.warning("PocketTTS projection file " + file.filename().string() + " has " + std::to_string(bytes.size()) +
                        " bytes, expected " + std::to_string(count * 4) + "; ignoring.");
        return std::nullopt;
    }
    std::vector<float> values(count);
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

std::optional<PocketTtsVoiceCloner::SpeakerProjection> PocketTtsModelStore::projectionOnActor() {
    if (speakerProjectionCache_) return speakerProjectionCache_;
    if (!loaded_.languageRoot) return std::nullopt;
    const fs::path root = *loaded_.languageRoot;
    if (auto pinv = readProjectionFloats(root.parent_path().parent_path() / "encoder_recover_pinv.bin", 32768)) {
        if (auto target = readProjectionFloats(root / "constants_bin" / "speaker_proj_weight.bin", 32768)) {
            speakerProjectionCache_ = PocketTtsVoiceCloner::SpeakerProjection{std::move(*pinv), std::move(*target)};
            return speakerProjectionCache_;
        }
    }
    const std::string raw = rawValue(language_);
    if (layerCount(language_) == 24) {
        logger_.warning("PocketTTS speaker projection assets missing for " + raw +
                        " (need encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in constants_bin). Live "
                        "voice cloning will not place the voice correctly until they are available (#793).");
    } else if (language_ != PocketTtsLanguage::english) {
        logger_.warning("PocketTTS live voice cloning for the " + raw +
                        " (6-layer) pack requires the pack-local mimi_encoderv3.mlmodelc, which is unavailable \u2014 the "
                        "shared-encoder fallback produces garbled/truncated output for this pack. Retry once the encoder "
                        "can be downloaded, or use the 24-layer variant (" + raw + "_24l) (#793).");
    }
    return std::nullopt;
}

asio::awaitable<std::optional<PocketTtsVoiceCloner::SpeakerProjection>> PocketTtsModelStore::speakerProjection() {
    co_return co_await isolated([this] { return projectionOnActor(); });
}

PocketTtsVoiceData PocketTtsModelStore::cloneOnActor(const std::vector<float>& samples) {
    if (!mimiEncoderModel_) throw PocketTTSError::modelNotFound("Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
    auto projection = mimiEncoderIsPackLocal_ ? std::nullopt : projectionOnActor();
    return PocketTtsVoiceCloner::cloneVoice(samples, *mimiEncoderModel_, projection);
}

asio::awaitable<PocketTtsVoiceData> PocketTtsModelStore::cloneVoiceFromFile(fs::path file) {
    auto body = [this, file] {
        if (!mimiEncoderModel_) throw PocketTTSError::modelNotFound("Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
        return cloneOnActor(PocketTtsVoiceCloner::loadAudio(file));
    };
    co_return co_await isolated(body);
}

asio::awaitable<PocketTtsVoiceData> PocketTtsModelStore::cloneVoiceFromSamples(std::vector<float> samples) {
    auto body = [this, samples] { return cloneOnActor(samples); };
    co_return co_await isolated(body);
}

namespace {
template <typename T>
const T& need(const T& value, const char* what) {
    if (!value) throw PocketTTSError::modelNotFound(std::string("PocketTTS ") + what + " not loaded");
    return value;
}
}  // namespace

quill::ml::MLModelPtr PocketTtsModelStore::condStep(const Loaded& s) { return need(s.condStep, "cond_step model"); }
quill::ml::MLModelPtr PocketTtsModelStore::condPrefill(const Loaded& s) { return need(s.condPrefill, "cond_prefill model"); }
quill::ml::MLModelPtr PocketTtsModelStore::flowlmStep(const Loaded& s) { return need(s.flowlmStep, "flowlm_step model"); }
quill::ml::MLModelPtr PocketTtsModelStore::flowDecoder(const Loaded& s) { return need(s.flowDecoder, "flow_decoder model"); }
quill::ml::MLModelPtr PocketTtsModelStore::mimiDecoder(const Loaded& s) { return need(s.mimiDecoder, "mimi_decoder model"); }
PocketTtsConstantsBundle PocketTtsModelStore::constants(const Loaded& s) { return *need(s.constants, "constants"); }
fs::path PocketTtsModelStore::repositoryDirectory(const Loaded& s) { return *need(s.languageRoot, "repository"); }

}  // namespace brooksound
