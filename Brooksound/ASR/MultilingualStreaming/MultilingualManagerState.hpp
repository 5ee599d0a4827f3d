#pragma once
// The recognizer's stored state, shared by its source files (never included elsewhere).
#include <optional>
#include <string>
#include <vector>

#include "Brooksound/ASR/MultilingualStreaming/StreamingNemotronMultilingualAsrManager.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

using quill::ml::MLMultiArrayPtr;
using Options = std::optional<quill::ml::MLPredictionOptions>;

struct StreamingNemotronMultilingualAsrManager::State {
    std::shared_ptr<NemotronMelExtractor> melExtractor, prefetchMelExtractor;
    StreamingModelPtr encoder, decoder, joint, decoderJoint, decoderJointArgmax, decoderJointNoEncProj,
        jointNoEncProjBatched;
    int64_t jointNoEncProjBatchedK = 8;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    NemotronMultilingualStreamingConfig config;
    bool appendTerminalPunctuation = false;
    std::vector<float> audioBuffer;
    size_t audioBufferOffset = 0;
    std::vector<int> accumulatedTokenIds;
    std::vector<CustomVocabularyTerm> vocabularyTerms;
    std::unique_ptr<NemotronVocabularyBias> vocabularyBias;
    std::optional<std::filesystem::path> modelDirectory;
    std::vector<TokenTiming> accumulatedTokenTimings;
    int64_t absoluteFrameBase = 0;
    std::vector<TokenTiming> lastFinishTokenTimings;
    std::optional<std::string> firstDetectedLanguage;
    MLMultiArrayPtr cacheChannel, cacheTime, cacheLen;
    quill::ml::MLStatePtr encoderState;
    MLMultiArrayPtr melCache;
    Options encoderOptions, decoderOptions, jointOptions, decoderJointOptions, decoderJointArgmaxOptions,
        decoderJointNoEncProjOptions, jointNoEncProjBatchedOptions;
    MLMultiArrayPtr encoderStepBuf, encoderProjStepBuf, encProjBatchReusable, tokenInputBuf, tokenLenBuf;
    MLMultiArrayPtr prefetchedEncoded, prefetchedEncoderProj;
    uint64_t prepNanos = 0, encNanos = 0, decNanos = 0;
    int64_t chunkCount = 0, vadSkipCount = 0, specWindowsTotal = 0, specWindowsAllBlank = 0, specWindowsHitNonBlank = 0;
    int64_t vadConsecutiveLowChunks = 0;
    // Blank-span rescue.
    int64_t rescueFrameCursor = 0;
    bool rescueSpanOpen = false;
    int64_t rescueSpanStartFrame = 0, rescueSpanLastSpeechFrame = 0, rescueSpanSpeechWindows = 0,
            rescueSpanPreRollFrames = 0, rescueSilentWindowRun = 0;
    std::vector<float> rescueSpanAudio;
    bool rescueSpanOverflowed = false;
    std::vector<float> rescuePreRollTail;
    bool inBlankRescue = false;
    int64_t detectedBlankSpanCount = 0, blankRescueCount = 0;
    MLMultiArrayPtr hState, cState;
    int32_t lastToken = 13087;
    int32_t currentPromptId = 101;
    std::optional<std::string> currentLanguageCode;
    bool useForcedPrefix = false;
    std::function<void(const std::string&)> partialCallback;
    int64_t processedChunks = 0;
    int64_t lastFinishTokenCount = 0;
    std::optional<std::string> lastFinishDetectedLanguage;
    int64_t lastFinishProcessedChunks = 0;
    // Diagnostics for tests and benches.
    int64_t encoderCalls = 0, prefetchCalls = 0;
};

// The working decoder state of one chunk.
struct StreamingNemotronMultilingualAsrManager::ChunkDecode {
    std::vector<int> tokens;
    int32_t lastToken = 0;
    MLMultiArrayPtr h, c;
};

// One model call with its stored options (fresh ones when none).
inline std::shared_ptr<quill::ml::MLDictionaryFeatureProvider> callModel(const StreamingModelPtr& model,
                                                                        const quill::ml::MLFeatureProvider& input,
                                                                        const Options& options,
                                                                        quill::ml::MLState* state = nullptr) {
    static const quill::ml::MLPredictionOptions fresh;
    return model->predict(input, options ? *options : fresh, state);
}

inline MLMultiArrayPtr int32Array(std::vector<int64_t> shape, int32_t value) {
    auto a = quill::ml::MLMultiArray::make(std::move(shape), quill::ml::MLMultiArrayDataType::int32);
    a->data<int32_t>()[0] = value;
    return a;
}

constexpr int64_t kProjectionWidth = 640;

}  // namespace brooksound
