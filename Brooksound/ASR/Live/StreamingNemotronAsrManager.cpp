#include "Brooksound/ASR/Live/StreamingNemotronAsrManager.hpp"

#include <cmath>

#include "Brooksound/ASR/MultilingualStreaming/FeatureArrays.hpp"
#include "Brooksound/ASR/Streaming/EncoderCacheManager.hpp"
#include "Brooksound/Models/ModelLoader.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/Shared/MLModelConfigurationUtils.hpp"

namespace brooksound {

using quill::ml::MLDictionaryFeatureProvider;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;
using quill::ml::MLMultiArrayPtr;
namespace fs = std::filesystem;

const std::string StreamingNemotronAsrManager::kProbeFailureMessage =
    "Nemotron int8 encoder returned all-zero output on a load-time probe \u2014 the model program did not "
    "instantiate. Re-download or update the encoder model.";

namespace {
constexpr int kMaxSymbolsPerFrame = 10;
constexpr double kFrameSeconds = 0.08;

MLMultiArrayPtr int32Array(std::vector<int64_t> shape, int32_t value) {
    auto a = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::int32);
    for (int64_t i = 0; i < a->count(); ++i) a->setValue(i, value);
    return a;
}

MLMultiArrayPtr output(const MLDictionaryFeatureProvider& out, const std::string& name) {
    auto value = out.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

// Index of the largest value over all elements; the lowest index wins a tie.
int64_t argmaxAll(const MLMultiArray& logits) {
    const auto values = logits.toFloats();
    int64_t best = 0;
    for (int64_t i = 1; i < int64_t(values.size()); ++i)
        if (values[size_t(i)] > values[size_t(best)]) best = i;
    return best;
}

quill::ml::MLModelConfiguration directDefault() {
    quill::ml::MLModelConfiguration c;
    c.computeUnits = quill::ml::MLComputeUnits::cpuAndNeuralEngine;
    c.allowLowPrecisionAccumulationOnGPU = true;
    return c;
}
}  // namespace

StreamingNemotronAsrManager::StreamingNemotronAsrManager(std::optional<quill::ml::MLModelConfiguration> configuration,
                                                         std::optional<NemotronChunkSize> chunkSize)
    : audioConverter_(quill::audio::AudioFormat::monoFloat(16000)),
      mlConfiguration_(configuration.value_or(directDefault())),
      requestedChunkSize_(chunkSize),
      displayedChunkMs_(NemotronStreamingConfig{}.chunkMs) {
    // The 2240 ms geometry until a model folder's metadata says otherwise.
    config_ = NemotronStreamingConfig{};
    config_.chunkMelFrames = 224;
    config_.chunkMs = 2240;
    config_.totalMelFrames = 233;
    config_.cacheChannelShape = {1, 24, 70, 1024};
    displayedChunkMs_ = config_.chunkMs;
}

std::string StreamingNemotronAsrManager::displayName() const {
    return "Nemotron 0.6B (" + std::to_string(displayedChunkMs_.load()) + "ms)";
}

Repo StreamingNemotronAsrManager::repository() const {
    switch (requestedChunkSize_.value_or(NemotronChunkSize::ms2240)) {
        case NemotronChunkSize::ms1120: return Repo::nemotronStreaming1120;
        case NemotronChunkSize::ms560: return Repo::nemotronStreaming560;
        case NemotronChunkSize::ms2240: break;
    }
    return Repo::nemotronStreaming2240;
}

asio::awaitable<NemotronStreamingConfig> StreamingNemotronAsrManager::config() {
    co_return co_await isolated([this] { return config_; });
}

asio::awaitable<void> StreamingNemotronAsrManager::setConfig(NemotronStreamingConfig config) {
    auto work = [this, config] {
        config_ = config;
        displayedChunkMs_ = config_.chunkMs;
    };
    co_await isolated(work);
}

asio::awaitable<quill::ml::MLModelConfiguration> StreamingNemotronAsrManager::mlConfiguration() {
    co_return co_await isolated([this] { return mlConfiguration_; });
}

asio::awaitable<void> StreamingNemotronAsrManager::setMlConfiguration(quill::ml::MLModelConfiguration configuration) {
    auto work = [this, configuration] { mlConfiguration_ = configuration; };
    co_await isolated(work);
}

// ---- loading ----

StreamingNemotronAsrManager::Models StreamingNemotronAsrManager::loadFolder(const fs::path& folder) const {
    Models m;
    m.config = config_;
    const fs::path metadata = folder / "metadata.json";
    if (fs::exists(metadata)) {
        m.config = NemotronStreamingConfig::load(metadata);
        logger_.info("Loaded config: " + std::to_string(m.config.chunkMs) + "ms chunks, " +
                     std::to_string(m.config.chunkMelFrames) + " mel frames");
    }
    m.melExtractor = std::make_shared<NemotronMelExtractor>(m.config.melFeatures);
    auto load = [&](const fs::path& location, const std::string& name) {
        auto model = ModelHub::modelLoadFunction()(location, mlConfiguration_);
        return wrapper_ ? wrapper_(name, std::move(model)) : StreamingModel::wrap(std::move(model));
    };
    m.encoder = load(folder / "encoder" / "encoder_int8.mlmodelc", "encoder");
    m.decoder = load(folder / "decoder.mlmodelc", "decoder");
    m.joint = load(folder / "joint.mlmodelc", "joint");
    if (fs::exists(folder / "decoder_joint.mlmodelc")) {
        m.decoderJoint = load(folder / "decoder_joint.mlmodelc", "decoder_joint");
        logger_.info("Loaded fused decoder_joint (B1) \u2014 merged inner-loop path enabled");
    }
    m.tokenizer = std::make_shared<const Tokenizer>(folder / "tokenizer.json");
    return m;
}

StreamingNemotronAsrManager::DecoderState StreamingNemotronAsrManager::freshDecoderState(
    const NemotronStreamingConfig& config) {
    DecoderState s;
    auto caches = EncoderCacheManager::makeInitialCaches({config.cacheChannelShape, config.cacheTimeShape, {1}});
    s.cacheChannel = caches.channel;
    s.cacheTime = caches.time;
    s.cacheLen = caches.length;
    s.cacheLen->setValue(0, 1);
    s.h = EncoderCacheManager::makeZeroedArray({config.decoderLayers, 1, config.decoderHidden}, MLMultiArrayDataType::float32);
    s.c = EncoderCacheManager::makeZeroedArray({config.decoderLayers, 1, config.decoderHidden}, MLMultiArrayDataType::float32);
    s.lastToken = int32_t(config.blankIdx);
    return s;
}

bool StreamingNemotronAsrManager::probeEncoder(const StreamingModel& encoder, const NemotronStreamingConfig& config) {
    const auto state = freshDecoderState(config);
    auto mel = MLMultiArray::make({1, config.melFeatures, config.totalMelFrames}, MLMultiArrayDataType::float32);
    float* p = mel->data<float>();
    for (int64_t i = 0; i < mel->count(); ++i) p[i] = float(i % 17) * 0.01f + 0.1f;
    MLDictionaryFeatureProvider input{{"mel", mel},
                                      {"mel_length", int32Array({1}, int32_t(config.totalMelFrames))},
                                      {"cache_channel", state.cacheChannel},
                                      {"cache_time", state.cacheTime},
                                      {"cache_len", state.cacheLen}};
    auto out = encoder.prediction(input);
    auto encoded = out ? output(*out, "encoded") : nullptr;
    if (!encoded) throw ASRError::processingFailed("Encoder probe produced no `encoded` output");
    // Negative zero counts as zero; NaN as a value.
    for (float v : encoded->toFloats())
        if (!(v == 0.0f)) return true;
    return false;
}

asio::awaitable<void> StreamingNemotronAsrManager::loadModelsFrom(fs::path folder) {
    auto work = [this, folder] {
        logger_.info("Loading Nemotron CoreML models from " + folder.string() + "...");
        Models m = loadFolder(folder);
        if (!probeEncoder(*m.encoder, m.config)) throw ASRError::encoderInstantiationFailed(kProbeFailureMessage);
        // Everything loaded and the encoder computes: only now does the old set go.
        config_ = m.config;
        displayedChunkMs_ = config_.chunkMs;
        melExtractor_ = m.melExtractor;
        encoder_ = m.encoder;
        decoder_ = m.decoder;
        joint_ = m.joint;
        if (m.decoderJoint) decoderJoint_ = m.decoderJoint;
        tokenizer_ = m.tokenizer;
        resetDecoderStateOnActor();
        logger_.info("Nemotron models loaded successfully (" + std::to_string(config_.chunkMs) + "ms chunks).");
    };
    co_await isolated(work);
}

asio::awaitable<void> StreamingNemotronAsrManager::loadModels() { co_await loadModels(std::nullopt, std::nullopt); }

asio::awaitable<void> StreamingNemotronAsrManager::loadModels(std::optional<fs::path> modelsRoot,
                                                              std::optional<quill::ml::MLModelConfiguration> configuration,
                                                              ProgressHandler progress,
                                                              std::optional<HubSession> session) {
    if (configuration) co_await setMlConfiguration(*configuration);
    const fs::path root = modelsRoot.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const Repo repo = repository();
    const fs::path folder = root / repoFolderName(repo);
    const NameSet required{"encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "tokenizer.json"};
    // The hub work blocks a thread of its own; each load step hops back onto the actor.
    std::function<bool(const HubSession&)> work = [this, root, repo, folder, required, progress](const HubSession& s) {
        ModelHub::prepareAndLoadCore(
            repo, root, required, std::nullopt, DownloadConfig{1800, 1048576, 120, 4}, progress,
            [this, folder] { quill::spawn([this, folder]() -> asio::awaitable<void> { co_await loadModelsFrom(folder); }).get(); },
            s);
        return true;
    };
    HubSession hub = session ? std::move(*session) : sharedDownloadSession();
    co_await offloadBlockingResult<bool>(std::move(work), std::move(hub));
}

// ---- streaming ----

void StreamingNemotronAsrManager::requireReady(bool needTokenizer) const {
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_ || (needTokenizer && !tokenizer_))
        throw ASRError::notInitialized();
}

asio::awaitable<void> StreamingNemotronAsrManager::setPartialCallback(TranscriptCallback callback) {
    auto work = [this, callback] { partialCallback_ = callback; };
    co_await isolated(work);
}

asio::awaitable<void> StreamingNemotronAsrManager::appendAudio(const quill::audio::AudioBuffer& buffer) {
    co_await appendSamples(audioConverter_.resampleBuffer(buffer));
}

asio::awaitable<void> StreamingNemotronAsrManager::appendSamples(std::vector<float> samples) {
    auto work = [this, samples = std::move(samples)] {
        audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    };
    co_await isolated(work);
}

void StreamingNemotronAsrManager::runChunks() {
    const size_t L = size_t(chunkSamples());
    while (L > 0 && audioBuffer_.size() >= L) {
        std::vector<float> chunk(audioBuffer_.begin(), audioBuffer_.begin() + long(L));
        processChunk(chunk);
        // Removed only after the chunk succeeded: a failed one stays at the head for the retry.
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + long(L));
    }
}

asio::awaitable<std::string> StreamingNemotronAsrManager::processAudioBuffer(const quill::audio::AudioBuffer& buffer) {
    auto samples = audioConverter_.resampleBuffer(buffer);
    auto work = [this, samples = std::move(samples)] {
        requireReady(false);
        audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
        runChunks();
    };
    co_await isolated(work);
    co_return std::string();
}

asio::awaitable<void> StreamingNemotronAsrManager::processBufferedAudio() {
    co_await isolated([this] {
        requireReady(false);
        runChunks();
    });
}

void StreamingNemotronAsrManager::processChunk(const std::vector<float>& chunk) {
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_ || !state_) throw ASRError::notInitialized();
    const auto& cfg = config_;
    DecoderState work = *state_;  // array handles; outputs are new arrays, so nothing shared is written
    auto mel = melExtractor_->extract(chunk);
    auto melInput = MultilingualArrays::makeEncoderMelInput(melCache_.get(), *mel, cfg.totalMelFrames, cfg.melFeatures,
                                                            cfg.preEncodeCache);
    MLDictionaryFeatureProvider encoderInput{{"mel", melInput},
                                             {"mel_length", int32Array({1}, int32_t(cfg.totalMelFrames))},
                                             {"cache_channel", work.cacheChannel},
                                             {"cache_time", work.cacheTime},
                                             {"cache_len", work.cacheLen}};
    ++encoderCalls_;
    auto encoderOut = encoder_->prediction(encoderInput);
    if (auto a = output(*encoderOut, "cache_channel_out")) work.cacheChannel = a;
    if (auto a = output(*encoderOut, "cache_time_out")) work.cacheTime = a;
    if (auto a = output(*encoderOut, "cache_len_out")) work.cacheLen = a;
    auto encoded = output(*encoderOut, "encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
    auto newMelCache = MultilingualArrays::makeMelCache(*mel, cfg.melFeatures, cfg.preEncodeCache);
    const int64_t D = encoded->shape().size() > 1 ? encoded->shape()[1] : 0;
    const int64_t T = encoded->shape().empty() ? 0 : encoded->shape().back();

    std::vector<int> newTokens;
    std::vector<TokenTiming> newTimings;
    for (int64_t t = 0; t < T; ++t) {
        auto frame = MLMultiArray::make({1, D, 1}, MLMultiArrayDataType::float32);
        for (int64_t i = 0; i < D; ++i) frame->data<float>()[i] = MultilingualArrays::element3(*encoded, i, t);
        for (int symbols = 0; symbols < kMaxSymbolsPerFrame;) {
            MLDictionaryFeatureProvider step{{"token", int32Array({1, 1}, work.lastToken)},
                                             {"token_length", int32Array({1}, 1)},
                                             {"h_in", work.h},
                                             {"c_in", work.c}};
            MLMultiArrayPtr logits, hOut, cOut;
            if (decoderJoint_) {
                step.set("encoder", frame);
                auto out = decoderJoint_->prediction(step);
                logits = output(*out, "logits");
                hOut = output(*out, "h_out");
                cOut = output(*out, "c_out");
                if (!logits || !hOut || !cOut) throw ASRError::processingFailed("Fused decoder_joint failed");
            } else {
                auto out = decoder_->prediction(step);
                auto decoderOut = output(*out, "decoder_out");
                hOut = output(*out, "h_out");
                cOut = output(*out, "c_out");
                if (!decoderOut || !hOut || !cOut) throw ASRError::processingFailed("Decoder failed");
                const int64_t H = decoderOut->shape().size() > 1 ? decoderOut->shape()[1] : 0;
                auto decoderStep = MLMultiArray::make({1, H, 1}, MLMultiArrayDataType::float32);
                for (int64_t i = 0; i < H; ++i)
                    decoderStep->data<float>()[i] = MultilingualArrays::element3(*decoderOut, i, 0);
                MLDictionaryFeatureProvider jointInput{{"encoder", frame}, {"decoder", decoderStep}};
                auto jointOut = joint_->prediction(jointInput);
                logits = output(*jointOut, "logits");
                if (!logits) throw ASRError::processingFailed("Joint failed");
            }
            const int64_t k = argmaxAll(*logits);
            if (k == cfg.blankIdx) break;
            newTokens.push_back(int(k));
            const double start = double(t + absoluteFrameBase_) * kFrameSeconds;
            std::string piece;
            if (tokenizer_) piece = tokenizer_->piece(int(k)).value_or("");
            newTimings.push_back({piece, k, start, start + kFrameSeconds, 1.0f});
            work.lastToken = int32_t(k);
            work.h = hOut;
            work.c = cOut;
            ++symbols;
        }
    }

    // Commit the whole chunk.
    state_ = work;
    melCache_ = newMelCache;
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), newTokens.begin(), newTokens.end());
    accumulatedTokenTimings_.insert(accumulatedTokenTimings_.end(), newTimings.begin(), newTimings.end());
    absoluteFrameBase_ += T;
    ++processedChunks_;
    if (!newTokens.empty() && partialCallback_ && tokenizer_) partialCallback_(tokenizer_->decode(accumulatedTokenIds_));
}

void StreamingNemotronAsrManager::finishOnActor() {
    requireReady(true);
    const size_t L = size_t(chunkSamples());
    // Every complete chunk first (audio appended and never processed), then the padded rest.
    runChunks();
    if (!audioBuffer_.empty()) {
        std::vector<float> chunk = audioBuffer_;
        chunk.resize(std::max(L, chunk.size()), 0.0f);
        processChunk(chunk);
        audioBuffer_.clear();
    }
}

asio::awaitable<std::string> StreamingNemotronAsrManager::finish() {
    co_return (co_await finishWithTokenTimings()).first;
}

asio::awaitable<std::pair<std::string, std::vector<TokenTiming>>> StreamingNemotronAsrManager::finishWithTokenTimings() {
    co_return co_await isolated([this] {
        finishOnActor();
        std::string text = tokenizer_->decode(accumulatedTokenIds_);
        lastFinishTokenTimings_ = accumulatedTokenTimings_;
        accumulatedTokenIds_.clear();
        accumulatedTokenTimings_.clear();
        return std::make_pair(text, lastFinishTokenTimings_);
    });
}

asio::awaitable<std::string> StreamingNemotronAsrManager::currentTranscript() {
    co_return co_await isolated([this] { return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : std::string(); });
}

asio::awaitable<std::vector<TokenTiming>> StreamingNemotronAsrManager::currentTokenTimings() {
    co_return co_await isolated([this] { return accumulatedTokenTimings_; });
}

void StreamingNemotronAsrManager::resetDecoderStateOnActor() {
    state_ = freshDecoderState(config_);
    melCache_ = nullptr;
}

asio::awaitable<void> StreamingNemotronAsrManager::resetDecoderState() {
    co_await isolated([this] { resetDecoderStateOnActor(); });
}

void StreamingNemotronAsrManager::resetOnActor() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    lastFinishTokenTimings_.clear();
    processedChunks_ = 0;
    absoluteFrameBase_ = 0;
    try {
        resetDecoderStateOnActor();
    } catch (const std::exception& e) {
        logger_.error(std::string("Failed to reset states: ") + e.what());
    }
}

asio::awaitable<void> StreamingNemotronAsrManager::reset() {
    co_await isolated([this] { resetOnActor(); });
}

asio::awaitable<void> StreamingNemotronAsrManager::cleanup() {
    co_await isolated([this] {
        resetOnActor();
        melExtractor_.reset();
        encoder_ = decoder_ = joint_ = decoderJoint_ = nullptr;
        tokenizer_.reset();
        state_.reset();
        melCache_ = nullptr;
        logger_.info("StreamingNemotronAsrManager resources cleaned up");
    });
}

asio::awaitable<StreamingNemotronAsrManager::Snapshot> StreamingNemotronAsrManager::snapshot() {
    co_return co_await isolated([this] {
        Snapshot s;
        s.encoder = encoder_ != nullptr;
        s.decoder = decoder_ != nullptr;
        s.joint = joint_ != nullptr;
        s.decoderJoint = decoderJoint_ != nullptr;
        s.tokenizer = tokenizer_ != nullptr;
        s.melCache = melCache_ != nullptr;
        if (state_) {
            s.cacheLen = int32_t(state_->cacheLen->value(0));
            s.lastToken = state_->lastToken;
            s.hState = state_->h->toFloats();
        }
        s.absoluteFrameBase = absoluteFrameBase_;
        s.processedChunks = processedChunks_;
        s.encoderCalls = encoderCalls_;
        s.bufferedSamples = audioBuffer_.size();
        s.accumulatedTokenIds = accumulatedTokenIds_;
        return s;
    });
}

}  // namespace brooksound
