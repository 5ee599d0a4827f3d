// Streaming synthesis (a background generator writing 80 ms frames into a queue) and batch synthesis
// (the queue read to its end, post-filtered and encoded as WAV).
#include <sys/random.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include "Brooksound/Audio/AudioWAV.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsModelStore.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsSession.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsSynthesizer.hpp"
#include "Brooksound/TTS/TextFrontEnd/AudioPostProcessor.hpp"

namespace brooksound::PocketTtsSynthesizer {

using quill::ml::MLMultiArray;

namespace {

std::mutex seedMutex;
std::function<uint64_t()>& seedSource() {
    static std::function<uint64_t()> source;
    return source;
}

PocketTtsModelStore& storeOf(const ModelStoreContext& context) {
    if (!context.store) throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
    return *context.store;
}

std::string formatSeconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", s);
    return text;
}

struct StreamingGenerator {
    PocketTtsConstantsBundle constants;
    PocketTtsVoiceData voice;
    std::vector<TextChunk> chunks;
    quill::ml::MLModelPtr condModel, condPrefillModel, stepModel, flowModel, mimiModel;
    bool useCondPrefill = false;
    PocketTtsLayerKeys condLayerKeys;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
    PocketTtsLayerKeys flowlmLayerKeys;
    PocketTtsMimiKeys mimiKeys;
    MimiState mimiState;
    MLMultiArrayPtr bosEmb;
    SeededRNG rng{0};
    float temperature = PocketTtsConstants::defaultTemperature;
    PocketTtsLanguage language = PocketTtsLanguage::english;

    // Writes every frame; returns normally on completion or cancellation, throws the error that ends it.
    void run(const quill::Channel<AudioFrame>& out, const std::atomic<bool>& cancelled) {
        const int64_t count = int64_t(chunks.size());
        for (int64_t i = 0; i < count; ++i) {
            const TextChunk& chunk = chunks[size_t(i)];
            auto prepared = prepareText(chunk.text, chunk.isMidSentence, language);
            logger().info("Stream chunk " + std::to_string(i + 1) + "/" + std::to_string(count) + ": '" + prepared.text + "'");
            auto embeddings = embedTokens(tokenize(prepared.text, *constants.tokenizer), constants);
            auto cache = prefillKVCache(voice.audioPrompt, voice.promptLength, voice.cacheSnapshot, embeddings,
                                        constants.bosBeforeVoice, *condModel, condLayerKeys, condPrefillModel.get(),
                                        condPrefillLayerKeys, useCondPrefill);
            ChunkModels models{constants, *stepModel, *flowModel, *mimiModel, flowlmLayerKeys, mimiKeys, bosEmb, temperature};
            auto emit = [&](std::vector<float> samples, int64_t step) {
                out.send(AudioFrame{std::move(samples), step, i, count, std::nullopt});
            };
            generateChunkFrames(models, cache, chunk.text, prepared.eosTailFrames, mimiState, rng, cancelled, emit,
                                "Stream chunk " + std::to_string(i + 1));
            if (cancelled.load()) return;
        }
    }
};

}  // namespace

void checkChunkEnd(bool cancelled, int64_t position, int64_t budget, std::optional<int64_t> eosStep, int64_t framesAfterEos,
                   int64_t maxFrames) {
    const int64_t remaining = PocketTtsConstants::kvCacheCapacity - position;
    if (cancelled || (remaining >= 0 && budget < remaining) || (eosStep && *eosStep + framesAfterEos <= maxFrames)) return;
    throw PocketTTSError::processingFailed(
        "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position " +
        std::to_string(position) + ", capacity 512");
}

void generateChunkFrames(const ChunkModels& m, KVCacheState& cache, const std::string& chunkText, int64_t eosTailFrames,
                         MimiState& mimiState, SeededRNG& rng, const std::atomic<bool>& cancelled,
                         const std::function<void(std::vector<float>, int64_t)>& emit, const std::string& label) {
    const int64_t pos = currentPosition(cache);
    const int64_t remaining = PocketTtsConstants::kvCacheCapacity - pos;
    const int64_t budget = frameBudget(chunkText);
    const int64_t maxFrames = std::min(std::max<int64_t>(remaining, 0), budget);
    const int64_t framesAfterEos = eosTailFrames + PocketTtsConstants::extraFramesAfterEos;
    MLMultiArrayPtr sequence = m.flowlmLayerKeys.vCacheKeys ? bosLatent(m.constants) : nanLatent();
    std::optional<int64_t> eosStep;
    for (int64_t step = 0; step < maxFrames; ++step) {
        if (cancelled.load()) break;
        auto [transformer, eos] = flowLMStep(sequence, m.bosEmb, cache, m.stepModel, m.flowlmLayerKeys);
        if (eos > PocketTtsConstants::eosThreshold && !eosStep) {
            eosStep = step;
            logger().info(label + " EOS at step " + std::to_string(step));
        }
        if (eosStep && step >= *eosStep + framesAfterEos) return;  // complete; this step yields no frame
        auto latent = flowDecode(*transformer, m.flowModel, rng, m.temperature);
        emit(decodeMimiFrame(latent, mimiState, m.mimiModel, m.mimiKeys.audioOutput, m.mimiKeys.stateMapping), step);
        sequence = MLMultiArray::fromFloats(latent, {1, 1, PocketTtsConstants::latentDim});
    }
    checkChunkEnd(cancelled.load(), pos, budget, eosStep, framesAfterEos, maxFrames);
}

namespace {

FrameStream makeFrameStream(std::shared_ptr<StreamingGenerator> generator) {
    quill::Channel<AudioFrame> frames;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    frames.onTermination([cancelled](quill::ChannelTermination reason) {
        if (reason == quill::ChannelTermination::cancelled) cancelled->store(true);
    });
    auto work = [generator, frames, cancelled]() -> asio::awaitable<void> {
        try {
            generator->run(frames, *cancelled);
            frames.finish();
        } catch (...) {
            frames.fail(std::current_exception());
        }
        co_return;
    };
    auto producer = quill::spawn(std::move(work));
    return {frames, producer};
}

}  // namespace

uint64_t freshSeed() {
    {
        std::lock_guard<std::mutex> lock(seedMutex);
        if (seedSource()) return seedSource()();
    }
    uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, 0) != ssize_t(sizeof seed)) {
        seed = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull;
    }
    return seed;
}

void setSeedSourceForTesting(std::function<uint64_t()> source) {
    std::lock_guard<std::mutex> lock(seedMutex);
    seedSource() = std::move(source);
}

asio::awaitable<FrameStream> synthesizeStreaming(ModelStoreContext context, std::string text, PocketTtsVoiceData voice,
                                                 float temperature, std::optional<uint64_t> seed, int64_t maxTokensPerChunk,
                                                 PocketTtsLanguage language) {
    PocketTtsModelStore& store = storeOf(context);
    logger().info("PocketTTS streaming synthesis with custom voice: '" + text + "'");
    const int64_t position = voiceCachePosition(voice);
    const int64_t limit = chunkTokenLimit(maxTokensPerChunk, position);
    if (store.placement() == PocketTtsModelPlacement::aneState) {
        auto session = co_await makeStateSession(context, std::move(voice), seed, language, limit, temperature);
        session->enqueue(text);
        session->finish();
        co_return FrameStream{session->frames(), session->generationTask()};
    }
    auto loaded = co_await store.snapshot();
    auto g = std::make_shared<StreamingGenerator>();
    g->constants = PocketTtsModelStore::constants(loaded);
    g->chunks = chunkText(text, *g->constants.tokenizer, limit, std::min<int64_t>(limit, 50), position, language);
    g->condModel = PocketTtsModelStore::condStep(loaded);
    auto need = [](const auto& v, const char* text) -> const auto& {
        if (!v) throw PocketTTSError::modelNotFound(text);
        return *v;
    };
    g->stepModel = PocketTtsModelStore::flowlmStep(loaded);
    g->flowModel = PocketTtsModelStore::flowDecoder(loaded);
    g->mimiModel = PocketTtsModelStore::mimiDecoder(loaded);
    g->condLayerKeys = need(loaded.condLayerKeys, "PocketTTS cond_step layer keys not discovered");
    g->condPrefillLayerKeys = loaded.condPrefillLayerKeys;
    g->useCondPrefill = loaded.condPrefill && loaded.condPrefillLayerKeys;
    g->condPrefillModel = g->useCondPrefill ? loaded.condPrefill : g->condModel;
    g->flowlmLayerKeys = need(loaded.flowlmLayerKeys, "PocketTTS flowlm_step layer keys not discovered");
    g->mimiKeys = need(loaded.mimiKeys, "PocketTTS mimi_decoder keys not discovered");
    const auto root = PocketTtsModelStore::repositoryDirectory(loaded);
    g->mimiState.tensors = loadMimiInitialState(root, g->mimiKeys.stateShapes);
    g->bosEmb = bosEmbeddingInput(g->constants);
    g->rng = SeededRNG(seed ? *seed : freshSeed());
    g->voice = std::move(voice);
    g->temperature = temperature;
    g->language = language;
    co_return makeFrameStream(g);
}

asio::awaitable<FrameStream> synthesizeStreaming(ModelStoreContext context, std::string text, std::string voiceName,
                                                 float temperature, std::optional<uint64_t> seed, int64_t maxTokensPerChunk,
                                                 PocketTtsLanguage language) {
    PocketTtsModelStore& store = storeOf(context);
    PocketTtsVoiceData voice = co_await store.voiceData(voiceName);
    co_return co_await synthesizeStreaming(context, std::move(text), std::move(voice), temperature, seed, maxTokensPerChunk,
                                           language);
}

void shelfFilter(std::vector<float>& samples) {
    if (samples.size() < 3) return;
    const float b0 = 0.84139514f, b1 = 0.085031606f, b2 = 0.14581876f, a1 = -0.10106043f, a2 = 0.17330593f;
    float s1 = 0, s2 = 0;
    for (float& x : samples) {
        float in = x;
        float y = s1 + b0 * in;
        s1 = s2 + (b1 * in - a1 * y);
        s2 = b2 * in - a2 * y;
        x = y;
    }
}

asio::awaitable<SynthesisResult> synthesize(ModelStoreContext context, std::string text, PocketTtsVoiceData voice,
                                            float temperature, std::optional<uint64_t> seed, bool postProcess,
                                            int64_t maxTokensPerChunk, PocketTtsLanguage language) {
    logger().info("PocketTTS synthesizing with custom voice: '" + text + "'");
    const auto start = std::chrono::steady_clock::now();
    FrameStream stream = co_await synthesizeStreaming(context, text, std::move(voice), temperature, seed, maxTokensPerChunk, language);
    SynthesisResult result;
    while (auto frame = co_await stream.frames.next()) {
        result.samples.insert(result.samples.end(), frame->samples.begin(), frame->samples.end());
        ++result.frameCount;
    }
    logger().info("Generated " + std::to_string(result.frameCount) + " frames in " +
                  formatSeconds(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()) + "s");
    if (postProcess) {
        AudioPostProcessor::applyHighPass(result.samples, float(PocketTtsConstants::sampleRate), 80.0f);
        shelfFilter(result.samples);
    }
    result.audio = AudioWAV::makeData(result.samples, true, PocketTtsConstants::sampleRate);
    logger().info("Audio duration: " + formatSeconds(double(result.samples.size()) / PocketTtsConstants::sampleRate) + "s");
    co_return result;
}

asio::awaitable<SynthesisResult> synthesize(ModelStoreContext context, std::string text, std::string voiceName,
                                            float temperature, std::optional<uint64_t> seed, bool postProcess,
                                            int64_t maxTokensPerChunk, PocketTtsLanguage language) {
    PocketTtsModelStore& store = storeOf(context);
    PocketTtsVoiceData voice = co_await store.voiceData(voiceName);
    co_return co_await synthesize(context, std::move(text), std::move(voice), temperature, seed, postProcess,
                                  maxTokensPerChunk, language);
}

}  // namespace brooksound::PocketTtsSynthesizer
