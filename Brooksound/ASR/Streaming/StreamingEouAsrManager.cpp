#include "Brooksound/ASR/Streaming/StreamingEouAsrManager.hpp"

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/Models/ModelCache.hpp"
#include "Brooksound/Models/ModelLoader.hpp"
#include "Brooksound/Models/ModelNames.hpp"

namespace brooksound {

namespace fs = std::filesystem;
using quill::ml::MLDictionaryFeatureProvider;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;

namespace {
constexpr int64_t kSampleRate = 16000;
constexpr int64_t kMelBands = 128;
}  // namespace

const EncoderCacheManager::CacheConfig& StreamingEouAsrManager::cacheConfig() {
    static const EncoderCacheManager::CacheConfig config{{17, 1, 70, 512}, {17, 1, 512, 8}, {1}};
    return config;
}

const NameSet& StreamingEouAsrManager::requiredFileNames() {
    static const NameSet names{std::string(ModelNames::ParakeetEOU::encoder) + ".mlmodelc",
                               std::string(ModelNames::ParakeetEOU::decoder) + ".mlmodelc",
                               std::string(ModelNames::ParakeetEOU::joint) + ".mlmodelc", ModelNames::ParakeetEOU::vocabularyFile};
    return names;
}

StreamingEouAsrManager::StreamingEouAsrManager(quill::ml::MLModelConfiguration configuration,
                                               StreamingChunkSize chunkSize, int eouDebounceMs, bool debugFeatures)
    : chunkSize_(chunkSize),
      geometry_(geometry(chunkSize)),
      melProcessor_(kSampleRate, kMelBands, 512, 160, 400, 1, AudioMelSpectrogram::LogFloorMode::additive, false, 0.97f,
                    std::ldexp(1.0f, -24)),
      wrapper_([](const std::string&, quill::ml::MLModelPtr model) { return StreamingModel::wrap(std::move(model)); }),
      eouDebounceMs_(eouDebounceMs),
      configuration_(configuration),
      debugFeatures_(debugFeatures) {
    logger_.info("Initialized with chunk size: " + std::to_string(geometry_.windowMs) +
                 "ms, EOU debounce: " + std::to_string(eouDebounceMs_) + "ms");
}

std::string StreamingEouAsrManager::displayName() const {
    return "Parakeet EOU 120M (" + std::to_string(geometry_.windowMs) + "ms)";
}

// ---- loading ----

StreamingEouAsrManager::LoadedModels StreamingEouAsrManager::loadFolder(
    const fs::path& directory, const quill::ml::MLModelConfiguration& configuration,
    const StreamingModelWrapper& wrapper) const {
    logger_.info("Loading models from " + directory.string() + "...");
    auto load = [&](const std::string& name) {
        return wrapper(name, loadCompiledStreamingModel(directory, name, configuration));
    };
    LoadedModels models;
    {
        auto encoder = loadCompiledStreamingModel(directory, ModelNames::ParakeetEOU::encoder, configuration);
        warmUpEncoder(*encoder);
        models.encoder = wrapper(ModelNames::ParakeetEOU::encoder, std::move(encoder));
    }
    models.decoder = load(ModelNames::ParakeetEOU::decoder);
    models.joint = load(ModelNames::ParakeetEOU::joint);
    models.tokenizer = std::make_shared<const Tokenizer>(directory / ModelNames::ParakeetEOU::vocabularyFile);
    const char* fused = std::getenv("BROOK_EOU_FUSED");
    if (fused && std::string_view(fused) == "1") {
        if (fs::exists(directory / (std::string(fusedModelName) + ".mlmodelc"))) {
            models.fused = load(fusedModelName);
            logger_.info("BROOK_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
        } else {
            logger_.warning("BROOK_EOU_FUSED=1 set but decoder_joint_decision_fused.mlmodelc not found in " +
                            directory.string() + "; using reference decoder+joint path");
        }
    }
    return models;
}

// The runtime builds each layer's kernels and packs its weights at a model's first prediction of a shape.
// One silent window at load, on the model itself rather than through the wrapper, keeps that cost out of
// the first partial of a recording. A model that fails here fails the first real window in its own words.
void StreamingEouAsrManager::warmUpEncoder(quill::ml::MLModel& encoder) const {
    try {
        AudioMelSpectrogram mel = melProcessor_;
        const auto features = mel.compute(std::vector<float>(size_t(geometry_.windowSamples), 0.0f));
        auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
        length->data<int32_t>()[0] = int32_t(features.frameCount);
        const auto caches = EncoderCacheManager::makeInitialCaches(cacheConfig());
        MLDictionaryFeatureProvider input{
            {"audio_signal", MLMultiArray::fromFloats(features.features, {1, kMelBands, features.frameCount})},
            {"audio_length", length},
            {"pre_cache", EncoderCacheManager::makeZeroedArray({1, kMelBands, geometry_.preCacheFrames},
                                                               MLMultiArrayDataType::float32)},
            {"cache_last_channel", caches.channel},
            {"cache_last_time", caches.time},
            {"cache_last_channel_len", caches.length}};
        (void)encoder.prediction(input);
    } catch (const std::exception& error) {
        logger_.warning(std::string("Encoder warm-up failed: ") + error.what());
    }
}

void StreamingEouAsrManager::install(LoadedModels models) {
    streamingEncoder_ = std::move(models.encoder);
    decoder_ = std::move(models.decoder);
    joint_ = std::move(models.joint);
    tokenizer_ = std::move(models.tokenizer);
    rnntDecoder_ = std::make_unique<RnntDecoder>(decoder_, joint_, models.fused);
    resetCachesOnActor();
    audioBuffer_.clear();
    logger_.info("Models loaded successfully.");
}

asio::awaitable<void> StreamingEouAsrManager::loadModels(fs::path directory) {
    auto work = [this, directory] { install(loadFolder(directory, configuration_, wrapper_)); };
    co_await isolated(work);
}

asio::awaitable<void> StreamingEouAsrManager::loadModels() {
    co_await loadModels(std::nullopt, std::nullopt, ProgressHandler{});
}

asio::awaitable<void> StreamingEouAsrManager::loadModels(std::optional<fs::path> directory,
                                                         std::optional<quill::ml::MLModelConfiguration> configuration,
                                                         ProgressHandler progress, std::optional<HubSession> session) {
    auto settle = [this, configuration] {
        if (configuration) configuration_ = *configuration;
        return configuration_;
    };
    const quill::ml::MLModelConfiguration config = co_await isolated(settle);
    const fs::path base = directory ? *directory : ModelHub::defaultModelsDirectory() / "parakeet-eou-streaming";
    const Repo repo = geometry_.repo;
    const fs::path modelDirectory = base / repoFolderName(repo);
    auto loaded = std::make_shared<LoadedModels>();
    StreamingModelWrapper wrapper = wrapper_;
    std::function<void(const HubSession&)> work = [this, base, repo, modelDirectory, config, progress, loaded,
                                                   wrapper](const HubSession& s) {
        ModelHub::prepareAndLoadCore(repo, base, requiredFileNames(), std::nullopt, DownloadConfig{}, progress,
                                     [&] { *loaded = loadFolder(modelDirectory, config, wrapper); }, s);
        // The download fills half the progress; the load is the rest.
        if (progress) progress(DownloadProgress{1.0, DownloadPhase::compiling("")});
    };
    co_await offloadBlocking(std::move(work), session ? *session : sharedDownloadSession());
    auto apply = [this, loaded] { install(std::move(*loaded)); };
    co_await isolated(apply);
}

void StreamingEouAsrManager::resetCachesOnActor() {
    preCache_ = EncoderCacheManager::makeZeroedArray({1, kMelBands, geometry_.preCacheFrames},
                                                     MLMultiArrayDataType::float32);
    auto caches = EncoderCacheManager::makeInitialCaches(cacheConfig());
    cacheLastChannel_ = caches.channel;
    cacheLastTime_ = caches.time;
    cacheLastChannelLen_ = caches.length;
}

asio::awaitable<void> StreamingEouAsrManager::resetEncoderCaches() {
    auto work = [this] { resetCachesOnActor(); };
    co_await isolated(work);
}

// ---- audio and windows ----

asio::awaitable<void> StreamingEouAsrManager::appendAudio(const quill::audio::AudioBuffer& buffer) {
    std::vector<float> converted;
    StreamingAsrUtils::appendConvertedAudio(buffer, audioConverter_, converted);
    co_await appendSamples(std::move(converted));
}

asio::awaitable<void> StreamingEouAsrManager::appendSamples(std::vector<float> samples) {
    auto shared = std::make_shared<std::vector<float>>(std::move(samples));
    auto work = [this, shared] { audioBuffer_.insert(audioBuffer_.end(), shared->begin(), shared->end()); };
    co_await isolated(work);
}

asio::awaitable<void> StreamingEouAsrManager::appendSilence(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) co_return;
    const double count = std::trunc(seconds * double(kSampleRate));
    if (count > double(std::numeric_limits<int32_t>::max())) co_return;  // not a realistic silence
    co_await appendSamples(std::vector<float>(size_t(count), 0.0f));
}

asio::awaitable<std::string> StreamingEouAsrManager::process(const quill::audio::AudioBuffer& buffer) {
    co_await appendAudio(buffer);
    co_await processBufferedAudio();
    co_return std::string();
}

asio::awaitable<void> StreamingEouAsrManager::processBufferedAudio() {
    auto work = [this] { windowLoop(); };
    co_await isolated(work);
}

void StreamingEouAsrManager::windowLoop() {
    const size_t window = size_t(geometry_.windowSamples);
    while (audioBuffer_.size() >= window) {
        runEncoderChunk(std::vector<float>(audioBuffer_.begin(), audioBuffer_.begin() + std::ptrdiff_t(window)));
        const size_t drop = std::min(audioBuffer_.size(), size_t(geometry_.shiftSamples));
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + std::ptrdiff_t(drop));
    }
}

void StreamingEouAsrManager::runEncoderChunk(const std::vector<float>& window) {
    if (!streamingEncoder_ || !preCache_ || !cacheLastChannel_ || !cacheLastTime_ || !cacheLastChannelLen_ ||
        !rnntDecoder_)
        throw ASRError::notInitialized();
    // Everything a failed window could have advanced, restored on error.
    const CacheSnapshot before{preCache_, cacheLastChannel_, cacheLastTime_, cacheLastChannelLen_};
    const RnntDecoder::State decoderBefore = rnntDecoder_->state();
    const size_t debugCountBefore = debugFeatureBuffer_.size();
    try {
        auto mel = melProcessor_.compute(window);
        const int64_t frames = mel.frameCount;
        auto signal = MLMultiArray::fromFloats(mel.features, {1, kMelBands, frames});
        auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
        length->data<int32_t>()[0] = int32_t(frames);
        if (debugFeatures_) debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), mel.features.begin(), mel.features.end());
        MLDictionaryFeatureProvider input{{"audio_signal", signal},
                                          {"audio_length", length},
                                          {"pre_cache", preCache_},
                                          {"cache_last_channel", cacheLastChannel_},
                                          {"cache_last_time", cacheLastTime_},
                                          {"cache_last_channel_len", cacheLastChannelLen_}};
        auto output = streamingEncoder_->prediction(input);
        if (auto a = output->multiArray("new_pre_cache")) preCache_ = a;
        auto caches = EncoderCacheManager::extractCaches(*output, "new_cache_last_channel", "new_cache_last_time",
                                                         "new_cache_last_channel_len");
        if (caches.channel) cacheLastChannel_ = caches.channel;
        if (caches.time) cacheLastTime_ = caches.time;
        if (caches.length) cacheLastChannelLen_ = caches.length;
        auto encoded = output->multiArray("encoded_output");
        if (!encoded) throw ASRError::processingFailed("Missing encoder output");
        windowResult(*encoded);
    } catch (...) {
        preCache_ = before.preCache;
        cacheLastChannel_ = before.channel;
        cacheLastTime_ = before.time;
        cacheLastChannelLen_ = before.length;
        rnntDecoder_->restore(decoderBefore);
        debugFeatureBuffer_.resize(debugCountBefore);
        throw;
    }
}

void StreamingEouAsrManager::windowResult(const quill::ml::MLMultiArray& encoderOutput) {
    const DecodeResult decoded = rnntDecoder_->decode(encoderOutput, 0, geometry_.encoderFramesPerChunk, false);
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), decoded.tokenIds.begin(), decoded.tokenIds.end());
    if (tokenizer_)
        for (int id : decoded.tokenIds)
            accumulatedRawTokenStrings_.push_back(tokenizer_->piece(id).value_or("<id:" + std::to_string(id) + ">"));
    const int msPerFrame = int(std::lround(float(geometry_.shiftSamples) * 1000.0f /
                                           float(geometry_.encoderFramesPerChunk * kSampleRate)));
    for (int frame : decoded.tokenFrames)
        accumulatedTokenTimestampsMs_.push_back((processedChunks_ * geometry_.encoderFramesPerChunk + frame) * msPerFrame);
    if (partialCallback_ && tokenizer_ && !decoded.tokenIds.empty())
        partialCallback_(tokenizer_->decode(accumulatedTokenIds_));
    totalSamplesProcessed_ += geometry_.shiftSamples;
    endOfUtteranceStep(decoded.tokenIds.size(), decoded.eouDetected);
    ++processedChunks_;
}

void StreamingEouAsrManager::endOfUtteranceStep(size_t emitted, bool windowHitEou) {
    if (emitted > 0) {
        eouFirstDetectedAt_.reset();
        return;
    }
    if (eouDetected_) return;
    if (!eouFirstDetectedAt_ && !windowHitEou) return;
    const int64_t now = totalSamplesProcessed_;
    const int64_t start = eouFirstDetectedAt_.value_or(now);
    eouFirstDetectedAt_ = start;
    const int64_t elapsedMs = (now - start) * 1000 / kSampleRate;
    if (elapsedMs < eouDebounceMs_) return;
    eouDetected_ = true;
    const int64_t t = now * 1000 / kSampleRate;
    logger_.info("EOU confirmed at chunk " + std::to_string(processedChunks_) + " (" + std::to_string(t) + "ms)");
    accumulatedEouTimestampsMs_.push_back(int(t));
    if (eouCallback_ && tokenizer_) eouCallback_(tokenizer_->decode(accumulatedTokenIds_));
}

// ---- results ----

std::string StreamingEouAsrManager::finishOnActor() {
    // Every sample appended is decoded: windows run until the decoded part of the last one reaches
    // past the real audio; the tail is padded with zeros.
    int64_t undecoded = int64_t(audioBuffer_.size());
    const size_t window = size_t(geometry_.windowSamples);
    while (undecoded > 0) {
        if (audioBuffer_.size() < window) audioBuffer_.resize(window, 0.0f);
        runEncoderChunk(std::vector<float>(audioBuffer_.begin(), audioBuffer_.begin() + std::ptrdiff_t(window)));
        const size_t drop = std::min(audioBuffer_.size(), size_t(geometry_.shiftSamples));
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + std::ptrdiff_t(drop));
        undecoded -= geometry_.shiftSamples;
    }
    audioBuffer_.clear();
    if (!tokenizer_) return "";
    std::string text = tokenizer_->decode(accumulatedTokenIds_);
    accumulatedTokenIds_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    return text;
}

asio::awaitable<std::string> StreamingEouAsrManager::finish() {
    auto work = [this] { return finishOnActor(); };
    co_return co_await isolated(work);
}

void StreamingEouAsrManager::resetOnActor() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    debugFeatureBuffer_.clear();
    processedChunks_ = 0;
    eouDetected_ = false;
    eouFirstDetectedAt_.reset();
    totalSamplesProcessed_ = 0;
    try {
        resetCachesOnActor();
    } catch (...) {
        // A cache that cannot be recreated keeps its previous tensor; reset never fails.
    }
    if (rnntDecoder_) rnntDecoder_->reset();
}

asio::awaitable<void> StreamingEouAsrManager::reset() {
    auto work = [this] { resetOnActor(); };
    co_await isolated(work);
}

asio::awaitable<void> StreamingEouAsrManager::cleanup() {
    auto work = [this] {
        resetOnActor();
        streamingEncoder_.reset();
        decoder_.reset();
        joint_.reset();
        rnntDecoder_.reset();
        tokenizer_.reset();
        preCache_.reset();
        cacheLastChannel_.reset();
        cacheLastTime_.reset();
        cacheLastChannelLen_.reset();
        logger_.info("StreamingEouAsrManager resources cleaned up");
    };
    co_await isolated(work);
}

asio::awaitable<void> StreamingEouAsrManager::setPartialCallback(TranscriptCallback callback) {
    auto work = [this, callback]() mutable { partialCallback_ = std::move(callback); };
    co_await isolated(work);
}

asio::awaitable<void> StreamingEouAsrManager::setEouCallback(TranscriptCallback callback) {
    auto work = [this, callback]() mutable { eouCallback_ = std::move(callback); };
    co_await isolated(work);
}

std::string StreamingEouAsrManager::transcriptOnActor() const {
    return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : std::string();
}

asio::awaitable<std::string> StreamingEouAsrManager::currentTranscript() {
    auto work = [this] { return transcriptOnActor(); };
    co_return co_await isolated(work);
}

asio::awaitable<std::vector<int>> StreamingEouAsrManager::tokenTimestampsMs() {
    auto work = [this] { return accumulatedTokenTimestampsMs_; };
    co_return co_await isolated(work);
}

asio::awaitable<std::vector<std::string>> StreamingEouAsrManager::rawTokenStrings() {
    auto work = [this] { return accumulatedRawTokenStrings_; };
    co_return co_await isolated(work);
}

asio::awaitable<std::vector<int>> StreamingEouAsrManager::eouTimestampsMs() {
    auto work = [this] { return accumulatedEouTimestampsMs_; };
    co_return co_await isolated(work);
}

asio::awaitable<bool> StreamingEouAsrManager::eouDetected() {
    auto work = [this] { return eouDetected_; };
    co_return co_await isolated(work);
}

asio::awaitable<void> StreamingEouAsrManager::setEouDetected(bool detected) {
    auto work = [this, detected] { eouDetected_ = detected; };
    co_await isolated(work);
}

asio::awaitable<int> StreamingEouAsrManager::eouDebounceMs() {
    auto work = [this] { return eouDebounceMs_; };
    co_return co_await isolated(work);
}

asio::awaitable<void> StreamingEouAsrManager::setEouDebounceMs(int milliseconds) {
    auto work = [this, milliseconds] { eouDebounceMs_ = milliseconds; };
    co_await isolated(work);
}

asio::awaitable<quill::ml::MLModelConfiguration> StreamingEouAsrManager::configuration() {
    auto work = [this] { return configuration_; };
    co_return co_await isolated(work);
}

asio::awaitable<void> StreamingEouAsrManager::setConfiguration(quill::ml::MLModelConfiguration configuration) {
    auto work = [this, configuration] { configuration_ = configuration; };
    co_await isolated(work);
}

asio::awaitable<size_t> StreamingEouAsrManager::bufferedSampleCount() {
    auto work = [this] { return audioBuffer_.size(); };
    co_return co_await isolated(work);
}

asio::awaitable<StreamingEouAsrManager::CacheSnapshot> StreamingEouAsrManager::encoderCaches() {
    auto work = [this] {
        auto copy = [](const quill::ml::MLMultiArrayPtr& a) { return a ? a->copy() : nullptr; };
        return CacheSnapshot{copy(preCache_), copy(cacheLastChannel_), copy(cacheLastTime_), copy(cacheLastChannelLen_)};
    };
    co_return co_await isolated(work);
}

asio::awaitable<void> StreamingEouAsrManager::dumpDebugFeatures(fs::path url) {
    auto work = [this, url] {
        nlohmann::json dump{{"mel_features", debugFeatureBuffer_}, {"count", debugFeatureBuffer_.size()}};
        std::ofstream out(url, std::ios::binary | std::ios::trunc);
        if (!out) throw ASRError::fileAccessFailed(url, "cannot open the dump file for writing");
        out << dump.dump(2);
        out.close();
        if (!out) throw ASRError::fileAccessFailed(url, "cannot write the dump file");
        logger_.info("Dumped " + std::to_string(debugFeatureBuffer_.size()) + " features to " + url.string());
    };
    co_await isolated(work);
}

}  // namespace brooksound
