#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Brooksound/TTS/PocketTTS/PocketTtsConfig.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsConstantsLoader.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsKeys.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsRandom.hpp"
#include "Platform/Concurrency/Channel.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {
class AppLogger;
class PocketTtsModelStore;

// The synthesis steps: the flow-LM key/value cache and its prefill, one generation step, flow decoding
// and Mimi decoding. Failures are PocketTTSError::processingFailed; model errors pass through.
namespace PocketTtsSynthesizer {

using quill::ml::MLModel;
using quill::ml::MLMultiArrayPtr;

const AppLogger& logger();

struct KVCacheState {
    std::vector<MLMultiArrayPtr> caches;                 // combined [2,1,512,16,64] or split keys [1,512,16,64]
    std::optional<std::vector<MLMultiArrayPtr>> vCaches;  // split layout only
    std::vector<MLMultiArrayPtr> positions;              // [1]: the next position to write
};

KVCacheState emptyKVCacheState(int64_t layerCount, bool split);
KVCacheState kvCacheStateFromSnapshot(const std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>& layers,
                                      int64_t cacheSeqLen, int64_t layerCount, bool split);
KVCacheState copyKVCacheState(const KVCacheState& state);
int64_t currentPosition(const KVCacheState& state);
void ensureKVCapacity(int64_t position, int64_t additional);
// A position counter as the integer it holds; not finite or outside 0...512 fails with the capacity text.
int64_t checkedPosition(double value);
void addCacheInputs(quill::ml::MLDictionaryFeatureProvider& inputs, const KVCacheState& state, int64_t layerCount);
void updateKVCache(const quill::ml::MLFeatureProvider& outputs, KVCacheState& state, const PocketTtsLayerKeys& keys,
                   const std::string& modelName);
void conditioningStep(const std::vector<float>& embedding, size_t offset, KVCacheState& state, const MLModel& model,
                      const PocketTtsLayerKeys& keys);
void batchPrefill(const std::vector<float>& embeddings, int64_t count, KVCacheState& state, const MLModel& model,
                  const PocketTtsLayerKeys& keys);
KVCacheState prefillKVCache(const std::vector<float>& audioPrompt, int64_t promptLength,
                            const std::optional<PocketTtsVoiceCacheSnapshot>& cacheSnapshot,
                            const std::vector<std::vector<float>>& textEmbeddings,
                            const std::optional<std::vector<float>>& bosBeforeVoice, const MLModel& condModel,
                            const PocketTtsLayerKeys& condLayerKeys, const MLModel* condPrefillModel,
                            const std::optional<PocketTtsLayerKeys>& condPrefillLayerKeys, bool useCondPrefill);

MLMultiArrayPtr floatRowArray(const std::vector<float>& values, size_t offset, int64_t n);
MLMultiArrayPtr zeroedFloatArray(std::vector<int64_t> shape);
// The first n logical values as floats (half precision converted, strides followed).
std::vector<float> multiArrayFloats(const quill::ml::MLMultiArray& array, int64_t n);
MLMultiArrayPtr leadingFloatsArray(const quill::ml::MLMultiArray& array, int64_t n);

struct FlowLMStepResult {
    MLMultiArrayPtr transformerOut;
    float eosLogit = 0;
};
FlowLMStepResult flowLMStep(const MLMultiArrayPtr& sequence, const MLMultiArrayPtr& bosEmb, KVCacheState& state,
                            const MLModel& model, const PocketTtsLayerKeys& keys);
// The 32 noise values for one frame (64 draws); all zeros at temperature 0.
std::vector<float> flowNoise(SeededRNG& rng, float temperature);
std::vector<float> flowDecode(const quill::ml::MLMultiArray& transformerOut, const MLModel& model, SeededRNG& rng,
                              float temperature);

struct MimiState {
    std::map<std::string, MLMultiArrayPtr> tensors;
};
std::vector<float> decodeMimiFrame(const std::vector<float>& latent, MimiState& state, const MLModel& model,
                                   const std::string& audioOutput,
                                   const std::vector<std::pair<std::string, std::string>>& stateMapping);
std::map<std::string, MLMultiArrayPtr> loadMimiInitialState(const std::filesystem::path& languageRoot,
                                                            const std::map<std::string, std::vector<int64_t>>& stateShapes);

// ---- text: chunking, preparation, tokens ----

struct TextChunk {
    std::string text;  // normalized, not yet prepared
    bool isMidSentence = false;
    friend bool operator==(const TextChunk&, const TextChunk&) = default;
};

struct AudioFrame {
    std::vector<float> samples;
    int64_t frameIndex = 0;
    int64_t chunkIndex = 0;
    int64_t chunkCount = 0;
    std::optional<int64_t> utteranceIndex;
};

struct PreparedText {
    std::string text;
    int64_t eosTailFrames = 1;
    friend bool operator==(const PreparedText&, const PreparedText&) = default;
};

int64_t voiceCachePosition(const PocketTtsVoiceData& voice);
int64_t chunkTokenLimit(int64_t maxTokensPerChunk, int64_t voiceCachePosition);
std::string normalizeText(const std::string& text, PocketTtsLanguage language);
PreparedText prepareText(const std::string& text, bool isMidSentence, PocketTtsLanguage language);
std::vector<int> tokenize(const std::string& text, const SentencePieceTokenizer& tokenizer);
int64_t estimatedFrames(const std::string& text);
int64_t frameBudget(const std::string& text);
bool chunkFits(const std::string& candidate, bool isMidSentence, const SentencePieceTokenizer& tokenizer, int64_t maxTokens,
               int64_t voicePosition, PocketTtsLanguage language);
std::vector<std::string> splitSentences(const std::string& text, PocketTtsLanguage language);
std::vector<std::string> splitClauses(const std::string& text);
std::vector<std::string> splitWords(const std::string& text, const SentencePieceTokenizer& tokenizer, int64_t maxTokens,
                                    int64_t voicePosition, PocketTtsLanguage language);
std::vector<std::string> splitSentence(const std::string& sentence, const SentencePieceTokenizer& tokenizer,
                                       int64_t maxTokens, int64_t voicePosition, PocketTtsLanguage language);
std::vector<TextChunk> chunkText(const std::string& text, const SentencePieceTokenizer& tokenizer, int64_t maxTokens,
                                 int64_t mergeTokenLimit, int64_t voicePosition, PocketTtsLanguage language);
std::vector<std::vector<float>> embedTokens(const std::vector<int>& ids, const PocketTtsConstantsBundle& constants);
MLMultiArrayPtr bosEmbeddingInput(const PocketTtsConstantsBundle& constants);
MLMultiArrayPtr bosLatent(const PocketTtsConstantsBundle& constants);
MLMultiArrayPtr nanLatent();

struct SynthesisResult {
    std::vector<uint8_t> audio;
    std::vector<float> samples;
    int64_t frameCount = 0;
    std::optional<int64_t> eosStep;
};

// ---- streaming and batch synthesis ----

// The store an operation works with, passed down explicitly; empty fails with
// "PocketTtsSynthesizer requires a model store context.".
struct ModelStoreContext {
    PocketTtsModelStore* store = nullptr;
};

// Frames in order as they are decoded; a reader that stops reading (its task cancelled) cancels the
// producer, which checks before every step. `producer` ends when generation ends.
struct FrameStream {
    quill::Channel<AudioFrame> frames;
    quill::Task<void> producer;
};

// What one chunk's generation loop reads.
struct ChunkModels {
    const PocketTtsConstantsBundle& constants;
    const MLModel& stepModel;
    const MLModel& flowModel;
    const MLModel& mimiModel;
    const PocketTtsLayerKeys& flowlmLayerKeys;
    const PocketTtsMimiKeys& mimiKeys;
    const MLMultiArrayPtr& bosEmb;
    float temperature;
};
// Runs the steps of one prefilled chunk, handing each decoded frame to `emit` (samples, step), until
// the end-of-speech tail, the frame budget, the cache or cancellation ends it; throws the exhaustion
// error when the cache ran out first. `label` names the chunk in log lines ("Stream chunk 2").
void generateChunkFrames(const ChunkModels& models, KVCacheState& cache, const std::string& chunkText, int64_t eosTailFrames,
                         MimiState& mimiState, SeededRNG& rng, const std::atomic<bool>& cancelled,
                         const std::function<void(std::vector<float>, int64_t)>& emit, const std::string& label);
// The end-of-chunk rule shared by both generation paths.
void checkChunkEnd(bool cancelled, int64_t position, int64_t budget, std::optional<int64_t> eosStep, int64_t framesAfterEos,
                   int64_t maxFrames);

// Fresh seeds: 64 bits from getrandom, or what a test installs (empty restores getrandom).
uint64_t freshSeed();
void setSeedSourceForTesting(std::function<uint64_t()> source);

asio::awaitable<FrameStream> synthesizeStreaming(ModelStoreContext context, std::string text, PocketTtsVoiceData voice,
                                                 float temperature, std::optional<uint64_t> seed, int64_t maxTokensPerChunk,
                                                 PocketTtsLanguage language);
asio::awaitable<FrameStream> synthesizeStreaming(ModelStoreContext context, std::string text, std::string voiceName,
                                                 float temperature, std::optional<uint64_t> seed, int64_t maxTokensPerChunk,
                                                 PocketTtsLanguage language);
asio::awaitable<SynthesisResult> synthesize(ModelStoreContext context, std::string text, PocketTtsVoiceData voice,
                                            float temperature, std::optional<uint64_t> seed, bool postProcess,
                                            int64_t maxTokensPerChunk, PocketTtsLanguage language);
asio::awaitable<SynthesisResult> synthesize(ModelStoreContext context, std::string text, std::string voiceName,
                                            float temperature, std::optional<uint64_t> seed, bool postProcess,
                                            int64_t maxTokensPerChunk, PocketTtsLanguage language);
// The fixed high-shelf biquad of the post-filter (transposed direct form II); lists under 3 samples stay.
void shelfFilter(std::vector<float>& samples);

}  // namespace PocketTtsSynthesizer
}  // namespace brooksound
