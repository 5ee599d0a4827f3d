#pragma once
#include <cstdint>
#include <vector>

#include "Brooksound/ASR/Streaming/StreamingModel.hpp"
#include "Brooksound/ASR/Streaming/UnifiedConfig.hpp"

namespace brooksound {

// Greedy transducer decoding for the unified model. hState/cState are the LSTM state before lastToken
// was fed, so every call starts by running the prediction network once. A call that throws leaves the
// state as it was.
class UnifiedRnntDecoder {
public:
    struct Emission {
        int token = 0;
        int frame = 0;  // global encoder frame
        float prob = 0;
        bool operator==(const Emission&) const = default;
    };
    struct State {
        quill::ml::MLMultiArrayPtr hState, cState;
        int32_t lastToken = 0;
    };

    UnifiedRnntDecoder(StreamingModelPtr decoderModel, StreamingModelPtr jointDecisionModel, UnifiedConfig config);

    void reset();
    // Local frames start ..< end of a [1, D, T] output; frames are reported as frameOffset + t.
    std::vector<Emission> decode(const quill::ml::MLMultiArray& encoderOutput, int64_t start, int64_t end,
                                 int64_t frameOffset);

    const State& state() const { return state_; }
    const UnifiedConfig& config() const { return config_; }

private:
    struct Prediction {
        quill::ml::MLMultiArrayPtr decoder, h, c;
    };
    Prediction runDecoder(int32_t token, const quill::ml::MLMultiArrayPtr& h, const quill::ml::MLMultiArrayPtr& c) const;

    StreamingModelPtr decoderModel_, jointDecisionModel_;
    UnifiedConfig config_;
    State state_;
};

}  // namespace brooksound
