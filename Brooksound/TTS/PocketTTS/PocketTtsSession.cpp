#include "Brooksound/TTS/PocketTTS/PocketTtsSession.hpp"

#include <cmath>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsModelStore.hpp"

namespace brooksound {

namespace S = PocketTtsSynthesizer;
using quill::ml::MLMultiArray;

namespace {

const AppLogger& sessionLogger() {
    static const AppLogger instance("PocketTtsSession");
    return instance;
}

std::string trimmed(const std::string& text) {
    const char* space = " \t\n\r\f\v";
    size_t b = text.find_first_not_of(space);
    if (b == std::string::npos) return {};
    return text.substr(b, text.find_last_not_of(space) - b + 1);
}

int64_t positionOf(float value) {
    return S::checkedPosition(double(value));
}

}  // namespace

PocketTtsSession::PocketTtsSession(Setup setup) : s_(std::move(setup)), rng_(s_.seed) {}

std::shared_ptr<PocketTtsSession> PocketTtsSession::start(Setup setup) {
    auto session = std::shared_ptr<PocketTtsSession>(new PocketTtsSession(std::move(setup)));
    std::weak_ptr<PocketTtsSession> weak = session;
    // The task keeps the session alive while the loop runs.
    auto loop = [session]() -> asio::awaitable<void> { co_await session->runGenerationLoop(); };
    session->task_ = quill::spawn(std::move(loop));
    session->frames_.onTermination([weak](quill::ChannelTermination) {
        if (auto s = weak.lock()) {
            s->cancelled_.store(true);
            s->texts_.finish();
        }
    });
    return session;
}

void PocketTtsSession::enqueue(std::string text) { texts_.send(std::move(text)); }

void PocketTtsSession::finish() { texts_.finish(); }

asio::awaitable<void> PocketTtsSession::cancel() {
    cancelled_.store(true);
    texts_.finish();
    task_.cancel();
    co_await task_.completion();
}

asio::awaitable<void> PocketTtsSession::runGenerationLoop() {
    int64_t utterance = 0;
    try {
        while (!cancelled_.load()) {
            auto next = co_await texts_.next();
            if (!next || cancelled_.load()) break;
            const std::string text = trimmed(*next);
            if (text.empty()) continue;
            auto chunks = S::chunkText(text, *s_.constants.tokenizer, s_.maxTokensPerChunk,
                                       std::min<int64_t>(s_.maxTokensPerChunk, PocketTtsConstants::maxTokensPerChunk),
                                       s_.voiceCachePosition, s_.language);
            sessionLogger().info("Session enqueued '" + text + "', " + std::to_string(chunks.size()) + " chunk(s)");
            const int64_t count = int64_t(chunks.size());
            for (int64_t i = 0; i < count && !cancelled_.load(); ++i) {
                if (s_.stateModels) generateChunkWithState(chunks[size_t(i)], i, count, utterance);
                else generateChunk(chunks[size_t(i)], i, count, utterance);
            }
            ++utterance;
        }
    } catch (...) {
        frames_.fail(std::current_exception());
        co_return;
    }
    frames_.finish();
}

void PocketTtsSession::generateChunk(const S::TextChunk& chunk, int64_t index, int64_t count, int64_t utterance) {
    if (!s_.condModel || !s_.stepModel || !s_.flowModel || !s_.condLayerKeys || !s_.flowlmLayerKeys || !s_.voiceKVSnapshot) {
        throw PocketTTSError::processingFailed("PocketTTS session misconfigured: IO models missing");
    }
    auto prepared = S::prepareText(chunk.text, chunk.isMidSentence, s_.language);
    sessionLogger().info("Session chunk " + std::to_string(index) + ": '" + prepared.text + "'");
    auto embeddings = S::embedTokens(S::tokenize(prepared.text, *s_.constants.tokenizer), s_.constants);
    auto cache = S::copyKVCacheState(*s_.voiceKVSnapshot);
    if (s_.useCondPrefill && s_.condPrefillLayerKeys) {
        if (!embeddings.empty()) {
            std::vector<float> all;
            for (const auto& e : embeddings) all.insert(all.end(), e.begin(), e.end());
            const auto& model = s_.condPrefillModel ? *s_.condPrefillModel : *s_.condModel;
            S::batchPrefill(all, int64_t(embeddings.size()), cache, model, *s_.condPrefillLayerKeys);
        }
    } else {
        for (const auto& e : embeddings) S::conditioningStep(e, 0, cache, *s_.condModel, *s_.condLayerKeys);
    }
    S::ChunkModels models{s_.constants, *s_.stepModel, *s_.flowModel, *s_.mimiModel, *s_.flowlmLayerKeys, s_.mimiKeys,
                          s_.bosEmb, s_.temperature};
    auto emit = [&](std::vector<float> samples, int64_t step) {
        frames_.send(S::AudioFrame{std::move(samples), step, index, count, utterance});
    };
    S::generateChunkFrames(models, cache, chunk.text, prepared.eosTailFrames, s_.mimiState, rng_, cancelled_, emit,
                           "Session chunk " + std::to_string(index));
}

PocketTtsStateEngine& PocketTtsSession::stateEngine() {
    if (!s_.stateModels) throw PocketTTSError::processingFailed("PocketTTS state session missing multifunction models");
    if (!engine_) engine_ = std::make_unique<PocketTtsStateEngine>(*s_.stateModels, layerCount(s_.language));
    return *engine_;
}

const PocketTtsStateEngine::Fp16Snapshot& PocketTtsSession::stateVoiceSnapshot(PocketTtsStateEngine& engine) {
    if (voiceSnapshot_) return *voiceSnapshot_;
    if (!s_.stateVoiceData) throw PocketTTSError::processingFailed("PocketTTS state session missing voice data");
    const PocketTtsVoiceData& voice = *s_.stateVoiceData;
    PocketTtsStateEngine::Fp16Snapshot snap;
    if (voice.cacheSnapshot) {
        snap = PocketTtsStateEngine::makeFp16Snapshot(voice.cacheSnapshot->layers, voice.cacheSnapshot->cacheSeqLen,
                                                      layerCount(s_.language));
    } else if (voice.promptLength < 1) {
        engine.reset();
        snap = engine.snapshot();
    } else {
        if (!s_.constants.bosBeforeVoice) {
            throw PocketTTSError::processingFailed(
                "PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the language pack "
                "(Brooksound #592 fix).");
        }
        // The prompt must hold its frames: a shorter one would be read past its end.
        if (int64_t(voice.audioPrompt.size()) < voice.promptLength * PocketTtsConstants::embeddingDim) {
            throw PocketTTSError::processingFailed("voice prompt holds " + std::to_string(voice.audioPrompt.size()) +
                                                   " floats, expected " +
                                                   std::to_string(voice.promptLength * PocketTtsConstants::embeddingDim) +
                                                   " for " + std::to_string(voice.promptLength) + " frames");
        }
        std::vector<float> sequence(*s_.constants.bosBeforeVoice);
        sequence.insert(sequence.end(), voice.audioPrompt.begin(),
                        voice.audioPrompt.begin() + voice.promptLength * PocketTtsConstants::embeddingDim);
        engine.reset();
        engine.prefill(sequence, voice.promptLength + 1);
        snap = engine.snapshot();
    }
    voiceSnapshot_ = std::move(snap);
    sessionLogger().info("Session state voice snapshot ready at position " + std::to_string(positionOf(voiceSnapshot_->position)));
    return *voiceSnapshot_;
}

void PocketTtsSession::generateChunkWithState(const S::TextChunk& chunk, int64_t index, int64_t count, int64_t utterance) {
    PocketTtsStateEngine& engine = stateEngine();
    const auto& snap = stateVoiceSnapshot(engine);
    auto prepared = S::prepareText(chunk.text, chunk.isMidSentence, s_.language);
    sessionLogger().info("Session chunk " + std::to_string(index) + " (state): '" + prepared.text + "'");
    std::vector<float> all;
    auto embeddings = S::embedTokens(S::tokenize(prepared.text, *s_.constants.tokenizer), s_.constants);
    for (const auto& e : embeddings) all.insert(all.end(), e.begin(), e.end());
    engine.restore(snap.kBuffers, snap.vBuffers, snap.position);
    engine.prefill(all, int64_t(embeddings.size()));
    const int64_t p = positionOf(engine.position());
    sessionLogger().info("State KV prefilled to position " + std::to_string(p));
    const int64_t remaining = PocketTtsConstants::kvCacheCapacity - p;
    const int64_t budget = S::frameBudget(chunk.text);
    const int64_t maxFrames = std::min(std::max<int64_t>(remaining, 0), budget);
    const int64_t framesAfterEos = prepared.eosTailFrames + PocketTtsConstants::extraFramesAfterEos;
    std::vector<float> sequence = s_.constants.bosEmbedding;
    std::optional<int64_t> eosStep;
    for (int64_t step = 0; step < maxFrames; ++step) {
        if (cancelled_.load()) break;
        // The noise is drawn before the end-of-speech decision: the completing step still advances it.
        auto noise = S::flowNoise(rng_, s_.temperature);
        auto [latent, eos] = engine.generateStep(sequence, noise);
        if (eos > PocketTtsConstants::eosThreshold && !eosStep) {
            eosStep = step;
            sessionLogger().info("Session chunk " + std::to_string(index) + " (state) EOS at step " + std::to_string(step));
        }
        if (eosStep && step >= *eosStep + framesAfterEos) return;
        auto samples = S::decodeMimiFrame(latent, s_.mimiState, *s_.mimiModel, s_.mimiKeys.audioOutput, s_.mimiKeys.stateMapping);
        frames_.send(S::AudioFrame{std::move(samples), step, index, count, utterance});
        sequence = latent;
    }
    S::checkChunkEnd(cancelled_.load(), p, budget, eosStep, framesAfterEos, maxFrames);
}

namespace PocketTtsSynthesizer {

asio::awaitable<std::shared_ptr<PocketTtsSession>> makeSession(ModelStoreContext context, PocketTtsVoiceData voice,
                                                              std::optional<uint64_t> seed, PocketTtsLanguage language,
                                                              float temperature) {
    if (!context.store) throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
    if (context.store->placement() == PocketTtsModelPlacement::aneState) {
        co_return co_await makeStateSession(context, std::move(voice), seed, language, 512, temperature);
    }
    auto loaded = co_await context.store->snapshot();
    PocketTtsSession::Setup s;
    s.constants = PocketTtsModelStore::constants(loaded);
    s.condModel = PocketTtsModelStore::condStep(loaded);
    s.useCondPrefill = loaded.condPrefill && loaded.condPrefillLayerKeys;
    s.condPrefillModel = s.useCondPrefill ? loaded.condPrefill : s.condModel;
    s.stepModel = PocketTtsModelStore::flowlmStep(loaded);
    s.flowModel = PocketTtsModelStore::flowDecoder(loaded);
    s.mimiModel = PocketTtsModelStore::mimiDecoder(loaded);
    if (!loaded.condLayerKeys) throw PocketTTSError::modelNotFound("PocketTTS cond_step layer keys not discovered");
    if (!loaded.flowlmLayerKeys) throw PocketTTSError::modelNotFound("PocketTTS flowlm_step layer keys not discovered");
    if (!loaded.mimiKeys) throw PocketTTSError::modelNotFound("PocketTTS mimi_decoder keys not discovered");
    s.condLayerKeys = loaded.condLayerKeys;
    s.condPrefillLayerKeys = loaded.condPrefillLayerKeys;
    s.flowlmLayerKeys = loaded.flowlmLayerKeys;
    s.mimiKeys = *loaded.mimiKeys;
    s.mimiState.tensors = loadMimiInitialState(PocketTtsModelStore::repositoryDirectory(loaded), s.mimiKeys.stateShapes);
    s.bosEmb = bosEmbeddingInput(s.constants);
    s.seed = seed ? *seed : freshSeed();
    // The voice part of the prefill, once per session.
    s.voiceKVSnapshot = prefillKVCache(voice.audioPrompt, voice.promptLength, voice.cacheSnapshot, {}, s.constants.bosBeforeVoice,
                                       *s.condModel, *s.condLayerKeys, s.condPrefillModel.get(), s.condPrefillLayerKeys,
                                       s.useCondPrefill);
    const int64_t p = positionOf(float(s.voiceKVSnapshot->positions.empty() ? 0.0 : s.voiceKVSnapshot->positions[0]->value(0)));
    logger().info("Session voice prefill at position " + std::to_string(p));
    s.voiceCachePosition = p;
    s.maxTokensPerChunk = chunkTokenLimit(512, p);
    s.temperature = temperature;
    s.language = language;
    co_return PocketTtsSession::start(std::move(s));
}

asio::awaitable<std::shared_ptr<PocketTtsSession>> makeStateSession(ModelStoreContext context, PocketTtsVoiceData voice,
                                                                   std::optional<uint64_t> seed, PocketTtsLanguage language,
                                                                   int64_t requestedBudget, float temperature) {
    if (!context.store) throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
    auto loaded = co_await context.store->snapshot();
    PocketTtsSession::Setup s;
    s.constants = PocketTtsModelStore::constants(loaded);
    if (!loaded.stateModels) throw PocketTTSError::modelNotFound("PocketTTS state models not loaded");
    s.stateModels = loaded.stateModels;
    s.mimiModel = PocketTtsModelStore::mimiDecoder(loaded);
    if (!loaded.mimiKeys) throw PocketTTSError::modelNotFound("PocketTTS mimi_decoder keys not discovered");
    s.mimiKeys = *loaded.mimiKeys;
    s.mimiState.tensors = loadMimiInitialState(PocketTtsModelStore::repositoryDirectory(loaded), s.mimiKeys.stateShapes);
    s.bosEmb = bosEmbeddingInput(s.constants);
    s.seed = seed ? *seed : freshSeed();
    s.voiceCachePosition = voiceCachePosition(voice);
    s.maxTokensPerChunk = chunkTokenLimit(requestedBudget, s.voiceCachePosition);
    s.stateVoiceData = std::move(voice);
    s.temperature = temperature;
    s.language = language;
    co_return PocketTtsSession::start(std::move(s));
}

}  // namespace PocketTtsSynthesizer

}  // namespace brooksound
