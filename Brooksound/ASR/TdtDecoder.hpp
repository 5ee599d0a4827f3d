#pragma once
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>
#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/TdtTypes.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Shared/Language.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

// A view of the encoder output, [1, H, T] or [1, T, H], that copies one frame at a time.
class EncoderFrameView {
public:
    EncoderFrameView(quill::ml::MLMultiArrayPtr encoderOutput, int64_t validLength, int64_t expectedHiddenSize);
    void copyFrame(int64_t t, float* destination, int64_t destinationStride) const;

    int64_t hiddenSize = 0;
    int64_t count = 0;
    int timeAxis = 2;
    int hiddenAxis = 1;
    int64_t timeStride = 0;
    int64_t hiddenStride = 0;
    int64_t timeBaseOffset = 0;

private:
    quill::ml::MLMultiArrayPtr array_;
    const float* base_ = nullptr;
};

// The joint model's input over two arrays that are reused for every step.
class ReusableJointInputProvider : public quill::ml::MLFeatureProvider {
public:
    ReusableJointInputProvider(quill::ml::MLMultiArrayPtr encoderStep, quill::ml::MLMultiArrayPtr decoderStep)
        : encoderStep(std::move(encoderStep)), decoderStep(std::move(decoderStep)) {}
    std::vector<std::string> featureNames() const override { return {"decoder_step", "encoder_step"}; }
    std::optional<quill::ml::MLFeatureValue> featureValue(const std::string& name) const override;
    quill::ml::MLMultiArrayPtr encoderStep;
    quill::ml::MLMultiArrayPtr decoderStep;
};

struct JointDecision {
    int tokenId = 0;
    float probability = 0;
    int durationBin = 0;
    std::optional<std::vector<int>> topKIds;
    std::optional<std::vector<float>> topKLogits;
};

struct TdtModelInference {
    quill::ml::MLPredictionOptions predictionOptions;

    // Arrays a decoding call reuses for every step.
    struct StepArrays {
        quill::ml::MLMultiArrayPtr targets, targetLength, encoderStep, decoderStep, tokenId, tokenProb, duration;
        std::shared_ptr<ReusableJointInputProvider> jointInput;
    };
    static StepArrays makeStepArrays(int64_t encoderHiddenSize);

    quill::ml::MLMultiArrayPtr runDecoder(int label, TdtDecoderState& state, const quill::ml::MLModel& decoder,
                                          StepArrays& arrays);
    static quill::ml::MLMultiArrayPtr prepareDecoderStep(const quill::ml::MLMultiArray& projection,
                                                         quill::ml::MLMultiArrayPtr destination);
    JointDecision runJointDecision(const EncoderFrameView& view, int64_t frame, const quill::ml::MLModel& joint,
                                   StepArrays& arrays, bool wantTopK);
    static std::optional<std::vector<int>> readInt32Array(const quill::ml::MLFeatureProvider& p, const std::string& name);
    static std::optional<std::vector<float>> readFloat32Array(const quill::ml::MLFeatureProvider& p,
                                                              const std::string& name);
    static quill::ml::MLMultiArrayPtr requiredMultiArray(const quill::ml::MLFeatureProvider& p, const std::string& name,
                                                         const std::string& message);
};

// Replaces tokens written in the wrong script for the hinted language.
struct TokenLanguageFilter {
    static bool isLatin(const std::string& piece);
    static bool isCyrillic(const std::string& piece);
    static bool isGreek(const std::string& piece);
    static const std::set<int>& frenchOverrideTokenIds();
    static void applyScriptFilter(int& token, float& probability, const std::optional<std::vector<int>>& topKIds,
                                  const std::optional<std::vector<float>>& topKLogits, std::optional<Language> language,
                                  const std::unordered_map<int, std::string>* vocabulary, int blankId);
    static void applyFrenchOverride(int& token, float& probability, const std::optional<std::vector<int>>& topKIds,
                                    const std::optional<std::vector<float>>& topKLogits,
                                    const std::unordered_map<int, std::string>* vocabulary, int blankId);
};

struct TdtDecodeRequest {
    quill::ml::MLMultiArrayPtr encoderOutput;
    int encoderSequenceLength = 0;
    int actualAudioFrames = 0;
    const quill::ml::MLModel* decoderModel = nullptr;
    const quill::ml::MLModel* jointModel = nullptr;
    int contextFrameAdjustment = 0;
    bool isLastChunk = false;
    int globalFrameOffset = 0;
    std::optional<Language> language;
    const std::unordered_map<int, std::string>* vocabulary = nullptr;
    const std::set<int>* punctuationTokenIds = nullptr;
    std::optional<int> firstKeptFrame;
    std::optional<int> startFrame;
};

// Greedy token-and-duration search over one window of encoder output.
class TdtDecoderV3 {
public:
    TdtDecoderV3(ASRConfig config) : config(std::move(config)), logger_("TDT") {}
    TdtHypothesis decode(const TdtDecodeRequest& request, TdtDecoderState& state);
    int durationForBin(int bin) const;

    ASRConfig config;
    TdtModelInference modelInference;

private:
    AppLogger logger_;
};

// The same search for the 1024-token models.
struct TdtDecoderV2 {
    explicit TdtDecoderV2(ASRConfig config);
    TdtHypothesis decode(TdtDecodeRequest request, TdtDecoderState& state);
    ASRConfig config;
};

// Probability as reported: non-finite values become 0, the rest is kept in [0, 1].
float clampProbability(float p);

} // namespace brooksound
