#include "Brooksound/ASR/Streaming/RnntDecoder.hpp"

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Platform/Concurrency/Cancellation.hpp"

namespace brooksound {

using quill::ml::MLDictionaryFeatureProvider;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;
using quill::ml::MLMultiArrayPtr;

namespace {
MLMultiArrayPtr zeroState() {
    return MLMultiArray::make({RnntDecoder::layers, 1, RnntDecoder::hiddenSize}, MLMultiArrayDataType::float32);
}

MLMultiArrayPtr requireOutput(const quill::ml::MLFeatureProvider& output, const std::string& name) {
    auto array = output.multiArray(name);
    if (!array) throw RnntDecoderError::missingOutput(name);
    return array;
}

int32_t firstInt(const MLMultiArray& array) { return int32_t(array.value(int64_t(0))); }

// The last time step of a [1, D, T>=2] output; anything else as it is.
MLMultiArrayPtr lastTimeStep(const MLMultiArrayPtr& array) {
    if (array->rank() != 3 || array->shape()[2] < 2) return array;
    const int64_t d = array->shape()[1], last = array->shape()[2] - 1;
    auto step = MLMultiArray::make({1, d, 1}, MLMultiArrayDataType::float32);
    float* out = step->data<float>();
    for (int64_t i = 0; i < d; ++i) out[i] = float(array->value(std::vector<int64_t>{0, i, last}));
    return step;
}
}  // namespace

void requireFloatEncoderOutput(const MLMultiArray& encoderOutput) {
    const auto type = encoderOutput.dataType();
    if (type != MLMultiArrayDataType::float32 && type != MLMultiArrayDataType::float16)
        throw ASRError::processingFailed("Unsupported encoder output type");
}

MLMultiArrayPtr encoderStepAt(const MLMultiArray& encoderOutput, int64_t t) {
    const int64_t d = encoderOutput.shape()[1];
    auto step = MLMultiArray::make({1, d, 1}, MLMultiArrayDataType::float32);
    float* out = step->data<float>();
    const auto& strides = encoderOutput.strides();
    if (encoderOutput.dataType() == MLMultiArrayDataType::float32) {
        const float* base = encoderOutput.data<const float>() + t * strides[2];
        for (int64_t i = 0; i < d; ++i) out[i] = base[i * strides[1]];
    } else {
        for (int64_t i = 0; i < d; ++i) out[i] = float(encoderOutput.value(std::vector<int64_t>{0, i, t}));
    }
    return step;
}

RnntDecoder::RnntDecoder(StreamingModelPtr decoderModel, StreamingModelPtr jointModel, StreamingModelPtr fusedModel)
    : decoderModel_(std::move(decoderModel)), jointModel_(std::move(jointModel)), fusedModel_(std::move(fusedModel)) {
    reset();
}

void RnntDecoder::reset() { state_ = State{zeroState(), zeroState(), blankId}; }

MLMultiArrayPtr RnntDecoder::targetsArray() const {
    auto targets = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
    targets->data<int32_t>()[0] = state_.lastToken;
    return targets;
}

RnntDecoder::StepResult RnntDecoder::referenceStep(const MLMultiArrayPtr& encoderStep) const {
    auto targetLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    targetLength->data<int32_t>()[0] = 1;
    MLDictionaryFeatureProvider decoderInput{
        {"targets", targetsArray()}, {"target_length", targetLength}, {"h_in", state_.hState}, {"c_in", state_.cState}};
    auto decoderOutput = decoderModel_->prediction(decoderInput);
    auto decoderStep = lastTimeStep(requireOutput(*decoderOutput, "decoder"));
    MLDictionaryFeatureProvider jointInput{{"encoder_step", encoderStep}, {"decoder_step", decoderStep}};
    auto jointOutput = jointModel_->prediction(jointInput);
    const int32_t token = firstInt(*requireOutput(*jointOutput, "token_id"));
    return {token, requireOutput(*decoderOutput, "h_out"), requireOutput(*decoderOutput, "c_out")};
}

RnntDecoder::StepResult RnntDecoder::fusedStep(const MLMultiArrayPtr& encoderStep) const {
    MLDictionaryFeatureProvider input{
        {"targets", targetsArray()}, {"h_in", state_.hState}, {"c_in", state_.cState}, {"encoder_step", encoderStep}};
    auto output = fusedModel_->prediction(input);
    const int32_t token = firstInt(*requireOutput(*output, "token_id"));
    return {token, requireOutput(*output, "h_out"), requireOutput(*output, "c_out")};
}

DecodeResult RnntDecoder::decode(const MLMultiArray& encoderOutput, int startFrame, int frameCount, bool decodeAll) {
    requireFloatEncoderOutput(encoderOutput);
    if (encoderOutput.rank() != 3) throw ASRError::processingFailed("Encoder output must have three dimensions");
    const int64_t T = encoderOutput.shape()[2];
    const int64_t end = decodeAll ? T : std::min<int64_t>(T, frameCount);
    DecodeResult result;
    for (int64_t t = startFrame; t < end; ++t) {
        quill::throwIfCancellationRequested();
        auto encoderStep = encoderStepAt(encoderOutput, t);
        for (int emitted = 0; emitted < maxSymbolsPerStep;) {
            StepResult step = fusedModel_ ? fusedStep(encoderStep) : referenceStep(encoderStep);
            if (step.token == eouId) {
                result.eouDetected = true;
                return result;
            }
            if (step.token == blankId) break;
            result.tokenIds.push_back(step.token);
            result.tokenFrames.push_back(int(t));
            state_ = State{step.h, step.c, step.token};
            ++emitted;
        }
    }
    return result;
}

}  // namespace brooksound
