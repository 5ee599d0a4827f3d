#include "Brooksound/ASR/TdtTypes.hpp"
#include <algorithm>
#include "Brooksound/ASR/ASRTypes.hpp"

namespace brooksound {

using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;

TdtConfig TdtConfig::defaultConfig() {
    static const TdtConfig value{};  // function-local static: built once, thread-safe
    return value;
}

TdtDecoderState::TdtDecoderState(int decoderLayers) {
    std::vector<int64_t> shape{decoderLayers, 1, kDecoderHiddenSize};
    hiddenState = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
    cellState = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
    zero();
}

TdtDecoderState TdtDecoderState::copying(const TdtDecoderState& other) {
    TdtDecoderState s;
    s.hiddenState = other.hiddenState->copy(MLMultiArrayDataType::float32);
    s.cellState = other.cellState->copy(MLMultiArrayDataType::float32);
    s.lastToken = other.lastToken;
    s.timeJump = other.timeJump;
    return s;
}

TdtDecoderState TdtDecoderState::makeOrFail(int decoderLayers) {
    try {
        return TdtDecoderState(decoderLayers);
    } catch (const std::exception& e) {
        throw ASRError::processingFailed(std::string("Failed to allocate decoder state: ") + e.what());
    }
}

void TdtDecoderState::update(const quill::ml::MLFeatureProvider& output) {
    if (auto h = output.multiArray("h_out")) hiddenState = h;
    if (auto c = output.multiArray("c_out")) cellState = c;
}

void TdtDecoderState::zero() {
    for (auto* a : {&hiddenState, &cellState}) {
        auto& arr = **a;
        if (arr.isContiguous()) {
            std::fill_n(arr.data<float>(), arr.count(), 0.0f);
        } else {
            for (int64_t i = 0; i < arr.count(); ++i) arr.setValue(i, 0.0);
        }
    }
}

const std::vector<LengthPolicy>& recoveryPolicies() {
    static const std::vector<LengthPolicy> list{{1}, {2}, {4}, {5}, {6}};
    return list;
}

} // namespace brooksound
