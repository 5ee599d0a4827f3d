#include "Brooksound/ASR/MultilingualStreaming/StreamingNemotronMultilingualAsrManager.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <set>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Brooksound/ASR/MultilingualStreaming/FeatureArrays.hpp"
#include "Brooksound/ASR/MultilingualStreaming/MultilingualManagerState.hpp"
#include "Brooksound/ASR/Streaming/EncoderCacheManager.hpp"
#include "Brooksound/Models/ModelLoader.hpp"
#include "Platform/Text/TextFolding.hpp"

namespace brooksound {

namespace fs = std::filesystem;
using quill::ml::MLDictionaryFeatureProvider;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;

namespace {
quill::ml::MLModelConfiguration defaultConfiguration() {
    quill::ml::MLModelConfiguration c;
    c.allowLowPrecisionAccumulationOnGPU = true;
    c.computeUnits = quill::ml::MLComputeUnits::cpuAndNeuralEngine;
    return c;
}

bool fits32(int64_t v) { return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max(); }

std::string describe(const std::exception& e) { return e.what(); }
}  // namespace

MultilingualModelCompiler unavailableModelCompiler() {
    return [](const fs::path& package) -> fs::path {
        const auto compiled = package.parent_path() / (package.stem().string() + ".mlmodelc");
        throw ASRError::processingFailed("Compiled model not found: " + compiled.string() + " (only " +
                                         package.filename().string() +
                                         " is present, and packages are not compiled here)");
    };
}

StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    std::optional<quill::ml::MLModelConfiguration> configuration)
    : audioConverter_(quill::audio::AudioFormat::monoFloat(16000), false),
      mlConfiguration_(configuration.value_or(defaultConfiguration())),
      compiler_(unavailableModelCompiler()),
      settings_(MultilingualEnvironment::ProcessSettings::process()),
      s_(std::make_unique<State>()) {
    s_->lastToken = int32_t(s_->config.blankIdx);
    s_->currentPromptId = int32_t(s_->config.defaultPromptId);
}

StreamingNemotronMultilingualAsrManager::~StreamingNemotronMultilingualAsrManager() = default;

asio::awaitable<NemotronMultilingualStreamingConfig> StreamingNemotronMultilingualAsrManager::config() {
    co_return co_await isolated([this] { return s_->config; });
}
asio::awaitable<bool> StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() {
    co_return co_await isolated([this] { return s_->appendTerminalPunctuation; });
}
asio::awaitable<void> StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool on) {
    co_await isolated([this, on] { s_->appendTerminalPunctuation = on; });
}

asio::awaitable<void> StreamingNemotronMultilingualAsrManager::setPartialCallback(
    std::function<void(const std::string&)> callback) {
    auto set = [this, callback = std::move(callback)] { s_->partialCallback = callback; };
    co_await isolated(set);
}

asio::awaitable<void> StreamingNemotronMultilingualAsrManager::setLanguage(std::optional<std::string> code) {
    auto set = [this, code] {
        const int64_t id = s_->config.promptId(code);
        if (fits32(id)) s_->currentPromptId = int32_t(id);
        s_->currentLanguageCode = code;
        logger_.info("Prompt id set to " + std::to_string(id) + " for language " + code.value_or("auto"));
        if (s_->useForcedPrefix) seedSwallowingErrors();
    };
    co_await isolated(set);
}

asio::awaitable<void> StreamingNemotronMultilingualAsrManager::setUseForcedPrefix(bool enabled) {
    co_await isolated([this, enabled] {
        s_->useForcedPrefix = enabled;
        logger_.info(enabled ? "Forced prefix enabled" : "Forced prefix disabled");
        if (enabled) seedSwallowingErrors();
    });
}

asio::awaitable<bool> StreamingNemotronMultilingualAsrManager::usesForcedPrefix() {
    co_return co_await isolated([this] { return s_->useForcedPrefix; });
}

asio::awaitable<void> StreamingNemotronMultilingualAsrManager::setPromptId(int64_t id) {
    co_await isolated([this, id] {
        if (!fits32(id)) {
            logger_.warning("Prompt id " + std::to_string(id) + " does not fit 32 bits; keeping " +
                            std::to_string(s_->currentPromptId));
            return;
        }
        s_->currentPromptId = int32_t(id);
    });
}

asio::awaitable<int64_t> StreamingNemotronMultilingualAsrManager::promptId() {
    co_return co_await isolated([this] { return int64_t(s_->currentPromptId); });
}

asio::awaitable<std::optional<std::string>> StreamingNemotronMultilingualAsrManager::detectedLanguage() {
    co_return co_await isolated([this] { return s_->firstDetectedLanguage; });
}

// MARK: loading

StreamingModelPtr StreamingNemotronMultilingualAsrManager::loadModelAt(
    const std::string& name, const fs::path& location, const quill::ml::MLModelConfiguration& configuration) const {
    auto model = ModelHub::modelLoadFunction()(location, configuration);
    return wrapper_ ? wrapper_(name, std::move(model)) : StreamingModel::wrap(std::move(model));
}

fs::path StreamingNemotronMultilingualAsrManager::resolveCompiledOnActor(const fs::path& directory,
                                                                         const std::string& compiledName,
                                                                         const std::string& packageName) {
    if (fs::exists(directory / compiledName)) return directory / compiledName;
    if (!fs::exists(directory / packageName))
        throw ASRError::processingFailed("Could not find " + compiledName + " or " + packageName + " in " +
                                         directory.string());
    const fs::path cache = directory / (fs::path(compiledName).stem().string() + ".mlmodelc");
    if (fs::exists(cache)) return cache;
    logger_.info("Compiling " + packageName + " to .mlmodelc (first run only)...");
    const fs::path temporary = compiler_(directory / packageName);
    // A temporary sibling renamed into place, so a reader never sees a half-written bundle.
    const fs::path sibling = directory / ("." + cache.filename().string() + ".partial");
    try {
        fs::remove_all(sibling);
        fs::copy(temporary, sibling, fs::copy_options::recursive);
        fs::remove_all(cache);
        fs::rename(sibling, cache);
    } catch (const std::exception& e) {
        std::error_code ignored;
        fs::remove_all(sibling, ignored);
        logger_.warning("Could not cache compiled model next to .mlpackage (" + describe(e) + "); using temp path.");
        return temporary;
    }
    std::error_code ignored;
    fs::remove_all(temporary, ignored);
    return cache;
}

asio::awaitable<fs::path> StreamingNemotronMultilingualAsrManager::resolveCompiledModel(fs::path directory,
                                                                                       std::string compiledName,
                                                                                       std::string packageName) {
    auto resolve = [this, directory, compiledName, packageName] {
        return resolveCompiledOnActor(directory, compiledName, packageName);
    };
    co_return co_await isolated(resolve);
}

asio::awaitable<void> StreamingNemotronMultilingualAsrManager::loadModels(fs::path folder) {
    auto load = [this, folder]() -> asio::awaitable<void> { co_await loadOnActor(folder); };
    co_await isolated(load);
}

asio::awaitable<void> StreamingNemotronMultilingualAsrManager::loadOnActor(fs::path folder) {
    using MultilingualEnvironment::computeUnitsFromEnvironment;
    logger_.info("Loading Nemotron multilingual CoreML models from " + folder.string() + "...");
    // A load replaces everything an earlier load held: models absent from this folder must not linger.
    s_->melExtractor.reset();
    s_->prefetchMelExtractor.reset();
    s_->encoder = s_->decoder = s_->joint = s_->decoderJoint = s_->decoderJointArgmax = s_->decoderJointNoEncProj =
        s_->jointNoEncProjBatched = nullptr;
    s_->encoderOptions = s_->decoderOptions = s_->jointOptions = s_->decoderJointOptions =
        s_->decoderJointArgmaxOptions = s_->decoderJointNoEncProjOptions = s_->jointNoEncProjBatchedOptions =
            std::nullopt;
    s_->encoderStepBuf = s_->encoderProjStepBuf = s_->encProjBatchReusable = nullptr;
    s_->tokenizer.reset();
    s_->encoderState.reset();
    s_->jointNoEncProjBatchedK = 8;
    s_->modelDirectory = folder;
    const fs::path metadata = folder / "metadata.json";
    if (!fs::exists(metadata))
        throw ASRError::processingFailed("metadata.json not found at " + metadata.string() +
                                         ". The multilingual variant requires it for prompt_dictionary and "
                                         "lang_tag_token_ids.");
    auto config = NemotronMultilingualStreamingConfig::load(metadata);
    config.validate();
    s_->config = config;
    s_->lastToken = int32_t(config.blankIdx);
    s_->currentPromptId = int32_t(config.defaultPromptId);
    logger_.info("Loaded multilingual config: " + std::to_string(config.chunkMs) + "ms chunks, vocab=" +
                 std::to_string(config.vocabSize) + ", " + std::to_string(config.numPrompts) + " prompts, default=" +
                 std::to_string(config.defaultPromptId));
    s_->melExtractor = std::make_shared<NemotronMelExtractor>(config.melFeatures);
    s_->prefetchMelExtractor = std::make_shared<NemotronMelExtractor>(config.melFeatures);

    auto present = [&](const std::string& stem) {
        return fs::exists(folder / (stem + ".mlmodelc")) || fs::exists(folder / (stem + ".mlpackage"));
    };
    auto load = [&](const std::string& stem, const quill::ml::MLModelConfiguration& configuration) {
        const fs::path location = resolveCompiledOnActor(folder, stem + ".mlmodelc", stem + ".mlpackage");
        return loadModelAt(stem, location, configuration);
    };
    s_->encoder = load("encoder", computeUnitsFromEnvironment("BROOKSOUND_ENCODER_CU", mlConfiguration_, logger_));
    if (auto model = s_->encoder->model(); model && model->isStateful()) {
        s_->encoderState = model->makeState();
        logger_.info("Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path");
    }
    if (present("decoder"))
        s_->decoder = load("decoder", computeUnitsFromEnvironment("BROOKSOUND_DECODER_CU", mlConfiguration_, logger_));
    if (present("joint"))
        s_->joint = load("joint", computeUnitsFromEnvironment("BROOKSOUND_JOINT_CU", mlConfiguration_, logger_));
    if (present("decoder_joint_argmax")) {
        s_->decoderJointArgmax = load("decoder_joint_argmax",
                                      computeUnitsFromEnvironment("BROOKSOUND_DECODERJOINT_CU", mlConfiguration_, logger_));
        logger_.info("Loaded decoder_joint_argmax \u2014 using B2 triple-fused inner-loop path");
    }
    if (!s_->decoderJointArgmax && present("decoder_joint_noencproj")) {
        s_->decoderJointNoEncProj = load("decoder_joint_noencproj", mlConfiguration_);
        logger_.info("Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path");
    }
    if (!s_->decoderJointArgmax && !s_->decoderJointNoEncProj && present("decoder_joint")) {
        s_->decoderJoint = load("decoder_joint", mlConfiguration_);
        logger_.info("Loaded decoder_joint \u2014 using merged inner-loop path");
    }
    if (present("joint_noencproj_batched")) {
        s_->jointNoEncProjBatched = load(
            "joint_noencproj_batched", computeUnitsFromEnvironment("BROOKSOUND_JOINT_BATCHED_CU", mlConfiguration_, logger_));
        logger_.info("Loaded joint_noencproj_batched \u2014 smart speculative-blank path available");
    }
    // The encoder projection must fit the 640-wide step and batch buffers.
    if (auto model = s_->encoder->model())
        if (auto* out = model->modelDescription().output("encoder_proj"); out && out->multiArrayConstraint) {
            const auto& shape = out->multiArrayConstraint->shape;
            if (shape.size() == 3 && shape[2] > 0 && shape[2] != kProjectionWidth)
                throw ASRError::processingFailed("encoder_proj width " + std::to_string(shape[2]) + " is not 640");
        }
    if (s_->jointNoEncProjBatched)
        if (auto model = s_->jointNoEncProjBatched->model())
            if (auto* in = model->modelDescription().input("encoder_proj"); in && in->multiArrayConstraint) {
                const auto& shape = in->multiArrayConstraint->shape;
                if (shape.size() >= 2 && shape[1] >= 1) {
                    s_->jointNoEncProjBatchedK = shape[1];
                    logger_.info("Smart-spec K = " + std::to_string(shape[1]) +
                                 " (from joint_noencproj_batched encoder_proj input shape)");
                }
            }
    {
        const char* raw = std::getenv("BROOKSOUND_ENABLE_SMART_SPECULATIVE");
        const std::optional<std::string> value = raw ? std::optional<std::string>(raw) : std::nullopt;
        if (MultilingualEnvironment::isExplicitlyDisabledValue(value))
            logger_.info("Smart-spec: explicitly disabled via BROOKSOUND_ENABLE_SMART_SPECULATIVE=" + *value);
        else if (!s_->jointNoEncProjBatched)
            logger_.log(value ? AppLogger::Level::warning : AppLogger::Level::info,
                        "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop");
        else
            logger_.info("Smart-spec: enabled (default-on; assets present; K=" + std::to_string(s_->jointNoEncProjBatchedK) +
                         ")");
    }
    s_->tokenizer = std::make_shared<NemotronMultilingualTokenizer>(folder / "tokenizer.json", config.langTagTokenIds);
    rebuildVocabularyBias();
    resetStreamingStateOnActor(true);
    prepareOptionsAndBuffers();
    co_await warmUpOnActor();
    logger_.info("Nemotron multilingual models loaded successfully (" + std::to_string(config.chunkMs) + "ms chunks).");
}

void StreamingNemotronMultilingualAsrManager::prepareOptionsAndBuffers() {
    s_->encoderOptions = makeOutputBackingOptions(s_->encoder);
    s_->decoderOptions = makeOutputBackingOptions(s_->decoder);
    s_->jointOptions = makeOutputBackingOptions(s_->joint);
    s_->decoderJointOptions = makeOutputBackingOptions(s_->decoderJoint);
    s_->decoderJointArgmaxOptions = makeOutputBackingOptions(s_->decoderJointArgmax);
    s_->decoderJointNoEncProjOptions = makeOutputBackingOptions(s_->decoderJointNoEncProj);
    s_->jointNoEncProjBatchedOptions = makeOutputBackingOptions(s_->jointNoEncProjBatched);
    s_->encoderStepBuf = MLMultiArray::make({1, s_->config.encoderDim, 1}, MLMultiArrayDataType::float32);
    s_->encoderProjStepBuf = MLMultiArray::make({1, 1, kProjectionWidth}, MLMultiArrayDataType::float32);
    s_->tokenInputBuf = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
    s_->tokenLenBuf = int32Array({1}, 1);
}

std::optional<quill::ml::MLPredictionOptions> StreamingNemotronMultilingualAsrManager::makeOutputBackingOptions(
    const StreamingModelPtr& model) {
    if (!model || !model->model()) return std::nullopt;
    static const std::set<std::string> fedBack{"h_out", "c_out", "cache_channel_out", "cache_time_out", "cache_len_out",
                                               "mel_cache_out"};
    quill::ml::MLPredictionOptions options;
    for (const auto& output : model->model()->modelDescription().outputs) {
        if (fedBack.count(output.name) || !output.multiArrayConstraint) continue;
        const auto& shape = output.multiArrayConstraint->shape;
        if (shape.empty() || std::any_of(shape.begin(), shape.end(), [](int64_t d) { return d <= 0; })) continue;
        try {
            options.outputBackings[output.name] = MLMultiArray::make(shape, output.multiArrayConstraint->dataType);
        } catch (const std::exception&) {
        }
    }
    if (options.outputBackings.empty()) return std::nullopt;
    return options;
}

// MARK: warm-up

asio::awaitable<void> StreamingNemotronMultilingualAsrManager::warmUpModels() {
    auto warm = [this]() -> asio::awaitable<void> { co_await warmUpOnActor(); };
    co_await isolated(warm);
}

asio::awaitable<void> StreamingNemotronMultilingualAsrManager::warmUpOnActor() {
    auto& s = *s_;
    if (!s.encoder || !s.cacheChannel || !s.cacheTime || !s.cacheLen || !s.hState || !s.cState) co_return;
    const auto encoder = s.encoder;
    const auto cacheChannel = s.cacheChannel, cacheTime = s.cacheTime, cacheLen = s.cacheLen, h = s.hState, c = s.cState;
    const Options none;
    try {
        MLDictionaryFeatureProvider in;
        in.set("mel", MLMultiArray::make({1, s.config.melFeatures, s.config.totalMelFrames}, MLMultiArrayDataType::float32));
        in.set("mel_length", int32Array({1}, int32_t(s.config.totalMelFrames)));
        in.set("cache_channel", cacheChannel);
        in.set("cache_time", cacheTime);
        in.set("cache_len", cacheLen);
        in.set("prompt_id", int32Array({1}, s.currentPromptId));
        callModel(encoder, in, none);
    } catch (const std::exception&) {
    }
    const auto token = int32Array({1, 1}, int32_t(s.config.blankIdx));
    const auto length = int32Array({1}, 1);
    const auto frame = MLMultiArray::make({1, s.config.encoderDim, 1}, MLMultiArrayDataType::float32);
    auto decoderInputs = [&] {
        MLDictionaryFeatureProvider in;
        in.set("token", token);
        in.set("token_length", length);
        in.set("h_in", h);
        in.set("c_in", c);
        return in;
    };
    const auto fused = s.decoderJointArgmax ? s.decoderJointArgmax : s.decoderJoint;
    if (fused) {
        try {
            auto in = decoderInputs();
            in.set("encoder", frame);
            callModel(fused, in, none);
        } catch (const std::exception&) {
        }
    } else if (s.decoder && s.joint) {
        try {
            callModel(s.decoder, decoderInputs(), none);
        } catch (const std::exception&) {
        }
        try {
            MLDictionaryFeatureProvider in;
            in.set("encoder", frame);
            in.set("decoder", MLMultiArray::make({1, kProjectionWidth, 1}, MLMultiArrayDataType::float32));
            callModel(s.joint, in, none);
        } catch (const std::exception&) {
        }
    }
    if (s.jointNoEncProjBatched) {
        try {
            MLDictionaryFeatureProvider in;
            in.set("encoder_proj",
                   MLMultiArray::make({1, s.jointNoEncProjBatchedK, kProjectionWidth}, MLMultiArrayDataType::float32));
            in.set("decoder", MLMultiArray::make({1, kProjectionWidth, 1}, MLMultiArrayDataType::float32));
            callModel(s.jointNoEncProjBatched, in, s.jointNoEncProjBatchedOptions);
        } catch (const std::exception&) {
        }
    }
    logger_.info("Model warm-up complete");
    co_return;
}

// MARK: streaming state, reset, forced prefix

void StreamingNemotronMultilingualAsrManager::resetStreamingStateOnActor(bool clearRescue) {
    auto& s = *s_;
    auto caches = EncoderCacheManager::makeInitialCaches({s.config.cacheChannelShape, s.config.cacheTimeShape, {1}});
    s.cacheChannel = caches.channel;
    s.cacheTime = caches.time;
    s.cacheLen = caches.length;
    if (s.encoder)
        if (auto model = s.encoder->model(); model && model->isStateful()) s.encoderState = model->makeState();
    s.cacheLen->data<int32_t>()[0] = 1;
    s.melCache.reset();
    s.prefetchedEncoded.reset();
    s.prefetchedEncoderProj.reset();
    const std::vector<int64_t> stateShape{s.config.decoderLayers, 1, s.config.decoderHidden};
    s.hState = EncoderCacheManager::makeZeroedArray(stateShape, MLMultiArrayDataType::float32);
    s.cState = EncoderCacheManager::makeZeroedArray(stateShape, MLMultiArrayDataType::float32);
    s.lastToken = int32_t(s.config.blankIdx);
    if (clearRescue) resetBlankRescueState();
}

asio::awaitable<void> StreamingNemotronMultilingualAsrManager::resetStreamingState() {
    co_await isolated([this] { resetStreamingStateOnActor(true); });
}

void StreamingNemotronMultilingualAsrManager::resetOnActor() {
    auto& s = *s_;
    s.audioBuffer.clear();
    s.accumulatedTokenIds.clear();
    s.processedChunks = 0;
    s.accumulatedTokenTimings.clear();
    s.absoluteFrameBase = 0;
    s.lastFinishTokenTimings.clear();
    s.audioBufferOffset = 0;
    s.firstDetectedLanguage.reset();
    if (s.vocabularyBias) s.vocabularyBias->reset();
    try {
        resetStreamingStateOnActor(true);
    } catch (const std::exception& e) {
        logger_.error(std::string("Failed to reset states: ") + e.what());
    }
    if (s.useForcedPrefix) {
        try {
            seedOnActor();
        } catch (const std::exception& e) {
            logger_.error(std::string("Forced prefix seeding failed: ") + e.what());
        }
    }
}

asio::awaitable<void> StreamingNemotronMultilingualAsrManager::reset() {
    co_await isolated([this] { resetOnActor(); });
}

void StreamingNemotronMultilingualAsrManager::seedOnActor() {
    auto& s = *s_;
    if (!s.useForcedPrefix || !s.currentLanguageCode || !s.tokenizer || !s.decoder || !s.hState || !s.cState) return;
    const std::string code = *s.currentLanguageCode;
    const auto tag = s.tokenizer->languageTagTokenId(code);
    if (!tag) {
        logger_.info("Forced prefix: no lang-tag token for " + code + "; skipping seed");
        return;
    }
    MLDictionaryFeatureProvider in;
    in.set("token", int32Array({1, 1}, int32_t(*tag)));
    in.set("token_length", int32Array({1}, 1));
    in.set("h_in", s.hState);
    in.set("c_in", s.cState);
    auto out = callModel(s.decoder, in, std::nullopt);
    auto h = out->multiArray("h_out"), c = out->multiArray("c_out");
    if (!h || !c) {
        logger_.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
        return;
    }
    s.hState = h;
    s.cState = c;
    s.lastToken = int32_t(*tag);
    if (!s.firstDetectedLanguage) s.firstDetectedLanguage = code;
    logger_.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(*tag) + " for " + code);
}

void StreamingNemotronMultilingualAsrManager::seedSwallowingErrors() {
    try {
        seedOnActor();
    } catch (const std::exception& e) {
        logger_.error(std::string("Forced prefix seeding failed: ") + e.what());
    }
}

asio::awaitable<void> StreamingNemotronMultilingualAsrManager::seedForcedPrefix() {
    co_await isolated([this] { seedOnActor(); });
}

asio::awaitable<void> StreamingNemotronMultilingualAsrManager::cleanup() {
    co_await isolated([this] {
        resetOnActor();
        auto& s = *s_;
        s.melExtractor.reset();
        s.prefetchMelExtractor.reset();
        s.encoder = s.decoder = s.joint = s.decoderJoint = s.decoderJointArgmax = s.decoderJointNoEncProj =
            s.jointNoEncProjBatched = nullptr;
        s.tokenizer.reset();
        s.cacheChannel = s.cacheTime = s.cacheLen = s.melCache = s.hState = s.cState = nullptr;
        s.encoderState.reset();
        s.encoderOptions = s.decoderOptions = s.jointOptions = s.decoderJointOptions = s.decoderJointArgmaxOptions =
            s.decoderJointNoEncProjOptions = s.jointNoEncProjBatchedOptions = std::nullopt;
        s.encoderStepBuf = s.encoderProjStepBuf = s.encProjBatchReusable = nullptr;
        logger_.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
    });
}

// MARK: vocabulary bias

asio::awaitable<void> StreamingNemotronMultilingualAsrManager::configureVocabularyBias(
    std::vector<CustomVocabularyTerm> terms) {
    auto configure = [this, terms = std::move(terms)] {
        s_->vocabularyTerms = terms;
        rebuildVocabularyBias();
    };
    co_await isolated(configure);
}

void StreamingNemotronMultilingualAsrManager::loadDecoderJointForCustomVocabulary() {
    auto& s = *s_;
    if (s.decoderJoint || !s.modelDirectory) return;
    const fs::path dir = *s.modelDirectory;
    if (!fs::exists(dir / "decoder_joint.mlmodelc") && !fs::exists(dir / "decoder_joint.mlpackage")) return;
    try {
        const auto location = resolveCompiledOnActor(dir, "decoder_joint.mlmodelc", "decoder_joint.mlpackage");
        s.decoderJoint = loadModelAt("decoder_joint", location, mlConfiguration_);
        s.decoderJointOptions = makeOutputBackingOptions(s.decoderJoint);
        logger_.info("Loaded decoder_joint for custom vocabulary \u2014 the fused-argmax (B2) path exposes no logits, "
                     "so biased decoding uses B1");
    } catch (const std::exception& e) {
        logger_.warning("Custom vocabulary: failed to load decoder_joint from " + dir.string() + ": " + e.what());
    }
}

void StreamingNemotronMultilingualAsrManager::rebuildVocabularyBias() {
    auto& s = *s_;
    if (s.vocabularyTerms.empty() || !s.tokenizer) {
        s.vocabularyBias.reset();
        return;
    }
    if (!s.decoderJointNoEncProj && s.decoderJointArgmax && !s.decoderJoint && (!s.decoder || !s.joint)) {
        loadDecoderJointForCustomVocabulary();
        if (!s.decoderJoint) {
            s.vocabularyBias.reset();
            logger_.error("Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
                          "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
                          "decoder_joint_noencproj or decoder_joint asset to enable it.");
            return;
        }
    }
    int64_t heavy = 0;
    for (const auto& term : s.vocabularyTerms)
        if (term.weight && *term.weight > NemotronVocabularyBias::kWeightCeiling) ++heavy;
    if (heavy > 0)
        logger_.warning("Custom vocabulary: " + std::to_string(heavy) +
                        " term(s) with weight > 6.0 use the 4.5 default instead (a weight that large is a CTC "
                        "rescoring value, not a per-token logit bonus)");
    std::map<int64_t, std::string> pieces;
    for (const auto& [id, piece] : s.tokenizer->base().idToToken())
        if (id >= 0 && id < s.config.vocabSize) pieces[id] = piece;
    s.vocabularyBias = NemotronVocabularyBias::make(s.vocabularyTerms, pieces, NemotronVocabularyBias::kDefaultBoost);
    if (!s.vocabularyBias)
        logger_.warning("Custom vocabulary: no usable terms after length/weight guards");
    else if (!s.decoderJointNoEncProj && s.decoderJointArgmax)
        logger_.info("Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
                     "(decoder_joint_argmax) asset so emissions can be biased");
}

// MARK: results

std::string StreamingNemotronMultilingualAsrManager::appendingTerminalPunctuation(
    const std::string& text, const std::optional<std::string>& language) {
    const std::string trimmed = quill::trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty()) return text;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(trimmed);
    const UChar32 first = u.char32At(0);
    icu::UnicodeString head(first);
    head.toUpper(icu::Locale::getRoot());
    icu::UnicodeString capitalized = head + u.tempSubString(U16_LENGTH(first));
    std::string out;
    capitalized.toUTF8String(out);
    const UChar32 last = capitalized.char32At(capitalized.moveIndex32(capitalized.length(), -1));
    static const std::u32string marks = U".!?\u3002\uFF01\uFF1F\u2026";
    if (marks.find(char32_t(last)) != std::u32string::npos) return out;
    const bool cjk = language && (language->rfind("zh", 0) == 0 || language->rfind("ja", 0) == 0);
    return out + (cjk ? "\u3002" : ".");
}

bool StreamingNemotronMultilingualAsrManager::hasLexicalContent(const std::string& text) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        const int32_t mask = U_GET_GC_MASK(c);
        if (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) return true;
        i += U16_LENGTH(c);
    }
    return false;
}

std::string StreamingNemotronMultilingualAsrManager::transcriptOnActor() {
    if (!s_->tokenizer) return "";
    auto decoded = s_->tokenizer->decode(s_->accumulatedTokenIds);
    if (!s_->firstDetectedLanguage) s_->firstDetectedLanguage = decoded.detectedLanguage;
    return decoded.text;
}

asio::awaitable<std::string> StreamingNemotronMultilingualAsrManager::currentTranscript() {
    co_return co_await isolated([this] { return transcriptOnActor(); });
}

std::string StreamingNemotronMultilingualAsrManager::finishResult() {
    auto& s = *s_;
    auto decoded = s.tokenizer->decode(s.accumulatedTokenIds);
    std::optional<std::string> language = s.firstDetectedLanguage;
    if (!language) {
        language = decoded.detectedLanguage;
        s.firstDetectedLanguage = language;
    }
    s.lastFinishTokenCount = int64_t(s.accumulatedTokenIds.size());
    s.lastFinishDetectedLanguage = language;
    s.lastFinishProcessedChunks = s.processedChunks;
    s.lastFinishTokenTimings = s.accumulatedTokenTimings;
    s.accumulatedTokenIds.clear();
    s.accumulatedTokenTimings.clear();
    if (s.vocabularyBias) s.vocabularyBias->reset();
    if (s.appendTerminalPunctuation) return appendingTerminalPunctuation(decoded.text, language);
    return decoded.text;
}

asio::awaitable<StreamingNemotronMultilingualAsrManager::FinishSummary>
StreamingNemotronMultilingualAsrManager::lastFinishSummary() {
    co_return co_await isolated([this] {
        return FinishSummary{s_->lastFinishTokenCount, s_->lastFinishDetectedLanguage, s_->lastFinishProcessedChunks};
    });
}

asio::awaitable<std::pair<std::string, std::vector<TokenTiming>>>
StreamingNemotronMultilingualAsrManager::finishWithTokenTimings() {
    std::string text = co_await finish();
    auto timings = co_await isolated([this] { return s_->lastFinishTokenTimings; });
    co_return std::make_pair(std::move(text), std::move(timings));
}

asio::awaitable<std::vector<TokenTiming>> StreamingNemotronMultilingualAsrManager::tokenTimings() {
    co_return co_await isolated([this] { return s_->accumulatedTokenTimings; });
}

asio::awaitable<StreamingNemotronMultilingualAsrManager::Snapshot> StreamingNemotronMultilingualAsrManager::snapshot() {
    co_return co_await isolated([this] {
        const auto& s = *s_;
        Snapshot out;
        out.encoder = bool(s.encoder);
        out.decoder = bool(s.decoder);
        out.joint = bool(s.joint);
        out.decoderJoint = bool(s.decoderJoint);
        out.decoderJointArgmax = bool(s.decoderJointArgmax);
        out.decoderJointNoEncProj = bool(s.decoderJointNoEncProj);
        out.jointNoEncProjBatched = bool(s.jointNoEncProjBatched);
        out.tokenizer = bool(s.tokenizer);
        out.melExtractors = s.melExtractor && s.prefetchMelExtractor && s.melExtractor != s.prefetchMelExtractor;
        out.vocabularyBias = bool(s.vocabularyBias);
        out.encoderState = bool(s.encoderState);
        out.stepBuffers = s.encoderStepBuf && s.encoderProjStepBuf && s.tokenInputBuf && s.tokenLenBuf;
        out.jointNoEncProjBatchedK = s.jointNoEncProjBatchedK;
        out.accumulatedTokenIds = s.accumulatedTokenIds;
        out.accumulatedTokenTimings = s.accumulatedTokenTimings;
        out.firstDetectedLanguage = s.firstDetectedLanguage;
        out.lastToken = s.lastToken;
        if (s.hState) out.hState = s.hState->toFloats();
        if (s.cState) out.cState = s.cState->toFloats();
        if (s.cacheLen) out.cacheLen = int32_t(s.cacheLen->value(0));
        out.absoluteFrameBase = s.absoluteFrameBase;
        out.processedChunks = s.processedChunks;
        out.chunkCount = s.chunkCount;
        out.vadSkipCount = s.vadSkipCount;
        out.vadConsecutiveLowChunks = s.vadConsecutiveLowChunks;
        out.specWindowsTotal = s.specWindowsTotal;
        out.specWindowsAllBlank = s.specWindowsAllBlank;
        out.specWindowsHitNonBlank = s.specWindowsHitNonBlank;
        out.detectedBlankSpanCount = s.detectedBlankSpanCount;
        out.blankRescueCount = s.blankRescueCount;
        out.rescueFrameCursor = s.rescueFrameCursor;
        out.rescueSpanPreRollFrames = s.rescueSpanPreRollFrames;
        out.rescueSpanOpen = s.rescueSpanOpen;
        out.bufferedSamples = s.audioBuffer.size();
        out.audioBufferOffset = s.audioBufferOffset;
        out.prefetchPending = bool(s.prefetchedEncoded);
        out.melCache = bool(s.melCache);
        out.encoderCalls = s.encoderCalls;
        out.prefetchCalls = s.prefetchCalls;
        out.modelDirectory = s.modelDirectory;
        if (s.vocabularyBias) {
            out.biasTail = s.vocabularyBias->tail();
            out.biasCandidates = s.vocabularyBias->currentCandidates();
        }
        out.prepNanos = s.prepNanos;
        out.encNanos = s.encNanos;
        out.decNanos = s.decNanos;
        return out;
    });
}

}  // namespace brooksound
