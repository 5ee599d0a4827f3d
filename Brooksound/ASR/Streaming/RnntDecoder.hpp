#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

#include "Brooksound/ASR/Streaming/StreamingTypes.hpp"
#include "Brooksound/ASR/Streaming/StreamingModel.hpp"

namespace brooksound {

class RnntDecoderError : public std::runtime_error {
public:
    static RnntDecoderError missingOutput(const std::string& name) { return RnntDecoderError(name); }
    const std::string& outputName() const { return name_; }

private:
    explicit RnntDecoderError(const std::string& name)
        : std::runtime_error("RNNT decoder missing expected output: " + name), name_(name) {}
    std::string name_;
};

// Greedy transducer decoding with an end-of-utterance token. Keeps the prediction network's LSTM state
// and the last emitted token between calls. Used from one actor at a time.
class RnntDecoder {
public:
    static constexpr int32_t blankId = 1026;
    static constexpr int32_t eouId = 1024;
    static constexpr int maxSymbolsPerStep = 2;
    static constexpr int hiddenSize = 640;
    static constexpr int layers = 1;

    // The prediction state; its arrays are never written after creation, so a copy is a snapshot.
    struct State {
        quill::ml::MLMultiArrayPtr hState, cState;
        int32_t lastToken = blankId;
    };

    RnntDecoder(StreamingModelPtr decoderModel, StreamingModelPtr jointModel, StreamingModelPtr fusedModel = nullptr);

    void reset();
    // Frames start ..< end, end = T with decodeAll, else min(T, frameCount). Float16 encoder output is
    // widened; other element types fail with ASRError::processingFailed. On an error the state keeps
    // the last successful emission.
    DecodeResult decode(const quill::ml::MLMultiArray& encoderOutput, int startFrame, int frameCount, bool decodeAll);

    const State& state() const { return state_; }
    void restore(State state) { state_ = std::move(state); }
    bool usesFusedModel() const { return fusedModel_ != nullptr; }

private:
    struct StepResult {
        int32_t token;
        quill::ml::MLMultiArrayPtr h, c;
    };
    StepResult referenceStep(const quill::ml::MLMultiArrayPtr& encoderStep) const;
    StepResult fusedStep(const quill::ml::MLMultiArrayPtr& encoderStep) const;
    quill::ml::MLMultiArrayPtr targetsArray() const;

    StreamingModelPtr decoderModel_, jointModel_, fusedModel_;
    State state_;
};

// Element i of [0, i, t] of a [1, D, T] array as a new float32 [1, D, 1] array, read through strides.
quill::ml::MLMultiArrayPtr encoderStepAt(const quill::ml::MLMultiArray& encoderOutput, int64_t t);
// Throws ASRError::processingFailed("Unsupported encoder output type") for anything but float32/float16.
void requireFloatEncoderOutput(const quill::ml::MLMultiArray& encoderOutput);

}  // namespace brooksound
