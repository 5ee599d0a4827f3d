#include "Brooksound/ASR/Streaming/UnifiedRnntDecoder.hpp"

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/Streaming/RnntDecoder.hpp"
#include "Platform/Concurrency/Cancellation.hpp"

namespace brooksound {

using quill::ml::MLDictionaryFeatureProvider;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;
using quill::ml::MLMultiArrayPtr;

UnifiedRnntDecoder::UnifiedRnntDecoder(StreamingModelPtr decoderModel, StreamingModelPtr jointDecisionModel,
                                       UnifiedConfig config)
    : decoderModel_(std::move(decoderModel)), jointDecisionModel_(std::move(jointDecisionModel)), config_(config) {
    reset();
}

void UnifiedRnntDecoder::reset() {
    const std::vector<int64_t> shape{config_.decoderLayers, 1, config_.decoderHidden};
    state_ = State{MLMultiArray::make(shape, MLMultiArrayDataType::float32),
                   MLMultiArray::make(shape, MLMultiArrayDataType::float32), int32_t(config_.blankIdx)};
}

UnifiedRnntDecoder::Prediction UnifiedRnntDecoder::runDecoder(int32_t token, const MLMultiArrayPtr& h,
                                                              const MLMultiArrayPtr& c) const {
    auto targets = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
    targets->data<int32_t>()[0] = token;
    auto targetLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    targetLength->data<int32_t>()[0] = 1;
    MLDictionaryFeatureProvider input{{"targets", targets}, {"target_length", targetLength}, {"h_in", h}, {"c_in", c}};
    auto output = decoderModel_->prediction(input);
    Prediction p{output->multiArray("decoder"), output->multiArray("h_out"), output->multiArray("c_out")};
    if (!p.decoder || !p.h || !p.c) throw ASRError::processingFailed("Unified decoder failed");
    return p;
}

std::vector<UnifiedRnntDecoder::Emission> UnifiedRnntDecoder::decode(const MLMultiArray& encoderOutput, int64_t start,
                                                                     int64_t end, int64_t frameOffset) {
    requireFloatEncoderOutput(encoderOutput);
    MLMultiArrayPtr hIn = state_.hState, cIn = state_.cState;
    int32_t token = state_.lastToken;
    Prediction p = runDecoder(token, hIn, cIn);
    std::vector<Emission> emissions;
    for (int64_t t = start; t < end; ++t) {
        quill::throwIfCancellationRequested();
        auto encoderStep = encoderStepAt(encoderOutput, t);
        for (int64_t budget = config_.maxSymbolsPerFrame; budget > 0; --budget) {
            MLDictionaryFeatureProvider jointInput{{"encoder_step", encoderStep}, {"decoder_step", p.decoder}};
            auto output = jointDecisionModel_->prediction(jointInput);
            auto tokenArray = output->multiArray("token_id");
            if (!tokenArray) throw ASRError::processingFailed("Unified joint decision missing token_id");
            const int32_t id = int32_t(tokenArray->value(int64_t(0)));
            if (id == config_.blankIdx) break;
            auto probArray = output->multiArray("token_prob");
            emissions.push_back({id, int(frameOffset + t), probArray ? float(probArray->value(int64_t(0))) : 0.0f});
            hIn = p.h;
            cIn = p.c;
            p = runDecoder(id, hIn, cIn);
            token = id;
        }
    }
    state_ = State{hIn, cIn, token};
    return emissions;
}

}  // namespace brooksound
