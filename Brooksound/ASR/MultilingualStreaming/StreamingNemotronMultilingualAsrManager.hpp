#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/MultilingualStreaming/MultilingualEnvironment.hpp"
#include "Brooksound/ASR/MultilingualStreaming/NemotronMelExtractor.hpp"
#include "Brooksound/ASR/MultilingualStreaming/NemotronMultilingualTokenizer.hpp"
#include "Brooksound/ASR/MultilingualStreaming/NemotronStreamingConfig.hpp"
#include "Brooksound/ASR/MultilingualStreaming/NemotronVocabularyBias.hpp"
#include "Brooksound/ASR/Streaming/StreamingModel.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Vocabulary/CustomVocabulary.hpp"
#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/Concurrency/Actor.hpp"

namespace brooksound {

// Compiles a ".mlpackage" into a compiled model folder at a temporary location and returns it. Nothing
// compiles packages on this platform; the default refuses with ASRError::processingFailed naming the
// missing "<stem>.mlmodelc". Tests inject one.
using MultilingualModelCompiler = std::function<std::filesystem::path(const std::filesystem::path& package)>;
MultilingualModelCompiler unavailableModelCompiler();

// One variant loaded once for several streams (see SharedNemotronMultilingualModels::preload).
struct SharedNemotronMultilingualModels {
    StreamingModelPtr encoder, decoder, joint, decoderJoint, decoderJointArgmax, decoderJointNoEncProj,
        jointNoEncProjBatched;
    bool encoderIsStateful = false;
    NemotronMultilingualStreamingConfig config;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    quill::ml::MLModelConfiguration mlConfiguration;

    // Loads the variant folder's models (compiled folders; packages through `compiler`). Not bound to
    // any actor. `wrapper` decides what the managers call (tests make a chosen call fail).
    static asio::awaitable<SharedNemotronMultilingualModels> preload(
        std::filesystem::path directory, std::optional<quill::ml::MLModelConfiguration> configuration = std::nullopt,
        MultilingualModelCompiler compiler = unavailableModelCompiler(), StreamingModelWrapper wrapper = {});
};

// The multilingual cache-aware streaming transducer recognizer: fixed chunks of `chunkMelFrames` x 160
// samples, encoder caches and mel context carried between chunks, greedy decoding through the decode
// path the loaded models allow (bare decoder and joint, fused B1/B2/B3+B1, or speculative blank
// windows over the batched joint), language prompts and tags, vocabulary bias, blank-span rescue and a
// voice gate. A chunk is atomic: when it fails, its caches, decoder state, tokens and prefetch are
// restored and the next call reruns it.
class StreamingNemotronMultilingualAsrManager : public quill::Actor {
public:
    explicit StreamingNemotronMultilingualAsrManager(
        std::optional<quill::ml::MLModelConfiguration> configuration = std::nullopt);
    ~StreamingNemotronMultilingualAsrManager() override;

    // Test seams; set before loading.
    void setModelWrapper(StreamingModelWrapper wrapper) { wrapper_ = std::move(wrapper); }
    void setModelCompiler(MultilingualModelCompiler compiler) { compiler_ = std::move(compiler); }
    void setProcessSettings(MultilingualEnvironment::ProcessSettings settings) { settings_ = settings; }
    // Standard error unless replaced (the vocabulary bias's flip lines).
    void setBiasLogWriter(std::function<void(const std::string&)> writer) { biasLogWriter_ = std::move(writer); }

    asio::awaitable<NemotronMultilingualStreamingConfig> config();
    asio::awaitable<bool> appendTerminalPunctuation();
    asio::awaitable<void> setAppendTerminalPunctuation(bool on);
    const quill::ml::MLModelConfiguration& mlConfiguration() const { return mlConfiguration_; }

    asio::awaitable<void> setPartialCallback(std::function<void(const std::string&)> callback);
    asio::awaitable<void> setLanguage(std::optional<std::string> code);
    asio::awaitable<void> setUseForcedPrefix(bool enabled);
    asio::awaitable<bool> usesForcedPrefix();
    // Outside 32 bits: warning, the old id stays.
    asio::awaitable<void> setPromptId(int64_t id);
    asio::awaitable<int64_t> promptId();
    asio::awaitable<std::optional<std::string>> detectedLanguage();

    asio::awaitable<void> loadModels(std::filesystem::path folder);
    asio::awaitable<void> warmUpModels();
    asio::awaitable<std::filesystem::path> resolveCompiledModel(std::filesystem::path directory, std::string compiledName,
                                                                std::string packageName);
    asio::awaitable<void> reset();
    asio::awaitable<void> seedForcedPrefix();
    asio::awaitable<void> cleanup();
    asio::awaitable<void> resetStreamingState();
    asio::awaitable<void> initializeFromShared(SharedNemotronMultilingualModels shared);
    asio::awaitable<void> configureVocabularyBias(std::vector<CustomVocabularyTerm> terms);

    asio::awaitable<void> appendAudio(const quill::audio::AudioBuffer& buffer);
    asio::awaitable<std::string> processBuffer(const quill::audio::AudioBuffer& buffer);
    // Appends and processes every complete chunk; always "" (text arrives through the callback).
    asio::awaitable<std::string> processSamples(std::vector<float> samples);
    asio::awaitable<std::string> finish();
    struct FinishSummary {
        int64_t tokenCount = 0;
        std::optional<std::string> detectedLanguage;
        int64_t processedChunks = 0;
        bool operator==(const FinishSummary&) const = default;
    };
    asio::awaitable<FinishSummary> lastFinishSummary();
    asio::awaitable<std::string> currentTranscript();
    asio::awaitable<std::pair<std::string, std::vector<TokenTiming>>> finishWithTokenTimings();
    asio::awaitable<std::vector<TokenTiming>> tokenTimings();

    // What tests and benches look at, copied on the actor.
    struct Snapshot {
        bool encoder = false, decoder = false, joint = false, decoderJoint = false, decoderJointArgmax = false,
             decoderJointNoEncProj = false, jointNoEncProjBatched = false, tokenizer = false, melExtractors = false,
             vocabularyBias = false, encoderState = false, stepBuffers = false;
        int64_t jointNoEncProjBatchedK = 0;
        std::vector<int> accumulatedTokenIds;
        std::vector<TokenTiming> accumulatedTokenTimings;
        std::optional<std::string> firstDetectedLanguage;
        int32_t lastToken = 0;
        std::vector<float> hState, cState;
        std::optional<int32_t> cacheLen;
        int64_t absoluteFrameBase = 0, processedChunks = 0, chunkCount = 0, vadSkipCount = 0,
                vadConsecutiveLowChunks = 0, specWindowsTotal = 0, specWindowsAllBlank = 0, specWindowsHitNonBlank = 0,
                detectedBlankSpanCount = 0, blankRescueCount = 0, rescueFrameCursor = 0, rescueSpanPreRollFrames = 0;
        bool rescueSpanOpen = false;
        size_t bufferedSamples = 0, audioBufferOffset = 0;
        bool prefetchPending = false, melCache = false;
        int64_t encoderCalls = 0, prefetchCalls = 0;
        std::optional<std::filesystem::path> modelDirectory;
        std::u32string biasTail;
        std::vector<NemotronVocabularyBias::Candidate> biasCandidates;
        uint64_t prepNanos = 0, encNanos = 0, decNanos = 0;
    };
    asio::awaitable<Snapshot> snapshot();

    // Variant download into <models>/nemotron-multilingual/<family>/<ms>ms ("metadata.json" marks a cached
    // variant; a tokenizer.json with a second "<blank>" id is fetched again). Calls for one variant wait
    // for each other.
    static asio::awaitable<std::filesystem::path> downloadVariant(std::string languageCode, int64_t chunkMs,
                                                                  std::optional<std::filesystem::path> modelsRoot,
                                                                  ProgressHandler progress,
                                                                  std::optional<HubSession> session = std::nullopt);
    static asio::awaitable<SharedNemotronMultilingualModels> downloadAndPreloadShared(
        std::string languageCode, int64_t chunkMs, std::optional<std::filesystem::path> modelsRoot,
        std::optional<quill::ml::MLModelConfiguration> configuration, ProgressHandler progress,
        std::optional<HubSession> session = std::nullopt);
    static std::string variantFamily(const std::string& languageCode);
    static bool tokenizerHasCorruptBlankEntry(const std::filesystem::path& tokenizer,
                                              const std::filesystem::path& metadata);
    static bool excludesMLPackagePath(const std::string& path);

    static std::string appendingTerminalPunctuation(const std::string& text, const std::optional<std::string>& language);
    static std::optional<quill::ml::MLPredictionOptions> makeOutputBackingOptions(const StreamingModelPtr& model);
    static bool hasLexicalContent(const std::string& text);

private:
    struct State;
    struct ChunkDecode;
    struct Prefetch;
    struct PrefetchInput;
    static std::optional<Prefetch> runPrefetch(const PrefetchInput& in);
    enum class StepPath { b3b1, b2, b1, bare };
    struct Step {
        int64_t token = 0;
        quill::ml::MLMultiArrayPtr h, c;
    };

    // All on the actor.
    asio::awaitable<void> loadOnActor(std::filesystem::path folder);
    asio::awaitable<void> warmUpOnActor();
    std::filesystem::path resolveCompiledOnActor(const std::filesystem::path& directory, const std::string& compiledName,
                                                 const std::string& packageName);
    StreamingModelPtr loadModelAt(const std::string& name, const std::filesystem::path& location,
                                  const quill::ml::MLModelConfiguration& configuration) const;
    void resetStreamingStateOnActor(bool clearRescue);
    void resetOnActor();
    void seedOnActor();
    void seedSwallowingErrors();
    void rebuildVocabularyBias();
    void loadDecoderJointForCustomVocabulary();
    void prepareOptionsAndBuffers();
    bool hasDecodePath() const;
    void requireReady(bool needTokenizer) const;
    asio::awaitable<void> processBufferedChunks();
    asio::awaitable<void> processChunk(std::vector<float> chunk, std::optional<std::vector<float>> nextChunk);
    asio::awaitable<void> processChunkUnguarded(std::vector<float>& chunk, std::optional<std::vector<float>>& next);
    asio::awaitable<void> runChunkWithRescue(std::vector<float> chunk, std::optional<std::vector<float>> next,
                                             std::function<void()> consumed);
    std::string finishResult();
    std::string transcriptOnActor();

    std::optional<StepPath> chooseStepPath(bool haveProjectionFrame) const;
    Step runStep(StepPath path, bool drain, int32_t lastToken, const quill::ml::MLMultiArrayPtr& h,
                 const quill::ml::MLMultiArrayPtr& c, const quill::ml::MLMultiArrayPtr& encoderStep,
                 const quill::ml::MLMultiArrayPtr& projectionStep, bool freshTokenArrays);
    void decodePass(const quill::ml::MLMultiArrayPtr& encoded, const quill::ml::MLMultiArrayPtr& projection, int64_t T,
                    ChunkDecode& st);
    void decodeSpeculative(const quill::ml::MLMultiArrayPtr& encoded, const quill::ml::MLMultiArrayPtr& projection,
                           int64_t T, ChunkDecode& st);
    void emit(int64_t token, int64_t frame, quill::ml::MLMultiArrayPtr hOut, quill::ml::MLMultiArrayPtr cOut,
              ChunkDecode& st);
    void recordEmittedToken(int64_t token, int64_t frame);
    std::optional<std::string> languageTagText(int64_t token) const;
    int64_t argmaxWithVocabularyBias(const quill::ml::MLMultiArray& logits);
    int64_t biasedPick(const quill::ml::MLMultiArray& logits, int64_t offset, int64_t V, int64_t stride, int64_t k);
    void writeBiasFlip(int64_t from, float fromLogit, int64_t to, float toLogit);
    bool gateSkips(const std::vector<float>& chunk);

    // Blank-span rescue (own source file).
    asio::awaitable<void> trackBlankSpans(std::vector<float> chunk, int64_t firstFrame);
    asio::awaitable<void> closeBlankSpan();
    asio::awaitable<void> rescueBlankSpan(std::vector<float> audio, int64_t startFrame, int64_t endFrame);
    void resetBlankRescueState();
    bool rescueActive() const;

    AppLogger logger_{"NemotronMultilingualStreaming"};
    AudioConverter audioConverter_;
    quill::ml::MLModelConfiguration mlConfiguration_;
    StreamingModelWrapper wrapper_;
    MultilingualModelCompiler compiler_;
    MultilingualEnvironment::ProcessSettings settings_;
    std::function<void(const std::string&)> biasLogWriter_;
    std::unique_ptr<State> s_;
};

}  // namespace brooksound
