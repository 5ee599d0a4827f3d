#pragma once
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Brooksound/TTS/PocketTTS/PocketTtsConstantsLoader.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

// The two functions of the stateful flow-LM model; both predict on one state.
struct PocketTtsStateModels {
    quill::ml::MLModelPtr prefill;
    quill::ml::MLModelPtr generate;
};

// The flow-LM key/value cache kept inside a model state ("k_cache<i>"/"v_cache<i>", half precision,
// 512 positions x 1024 values): prefill, one generation step at a time, and half-precision snapshots
// moved in and out in place. Operations run one at a time.
class PocketTtsStateEngine {
public:
    static constexpr int64_t kBufferElements = 512 * 1024;

    struct Fp16Snapshot {
        std::vector<std::vector<uint16_t>> kBuffers;
        std::vector<std::vector<uint16_t>> vBuffers;
        float position = 0;
    };

    class StateError : public std::exception {
    public:
        enum class Kind { stateBufferMismatch, unsupportedStateLayout, missingOutput };
        static StateError stateBufferMismatch(const std::string& name, int64_t expected, int64_t actual);
        static StateError unsupportedStateLayout(const std::string& name);
        static StateError missingOutput(const std::string& name);
        Kind kind() const { return kind_; }
        const std::string& name() const { return name_; }
        int64_t expected() const { return expected_; }
        int64_t actual() const { return actual_; }
        const char* what() const noexcept override { return text_.c_str(); }

    private:
        StateError(Kind kind, std::string name, int64_t expected, int64_t actual, std::string text)
            : kind_(kind), name_(std::move(name)), expected_(expected), actual_(actual), text_(std::move(text)) {}
        Kind kind_;
        std::string name_;
        int64_t expected_;
        int64_t actual_;
        std::string text_;
    };

    PocketTtsStateEngine(PocketTtsStateModels models, int64_t layers);

    void reset();
    void restore(const std::vector<std::vector<uint16_t>>& kBuffers, const std::vector<std::vector<uint16_t>>& vBuffers,
                 float position);
    Fp16Snapshot snapshot();
    void prefill(const std::vector<float>& conditioning, int64_t count);
    // (latent_final, is_eos)
    std::pair<std::vector<float>, float> generateStep(const std::vector<float>& sequence, const std::vector<float>& latentInit);

    float position() const;
    int64_t layers() const { return layers_; }

    static Fp16Snapshot makeFp16Snapshot(const std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>& layers,
                                         int64_t seqLen, int64_t layerCount);

    // Copies into / out of one state buffer: one block for dense row-major strides, else a walk over
    // a 4-dimensional strided layout. The buffer must hold half precision.
    static void writeStateBuffer(quill::ml::MLMultiArray& buffer, const std::string& name, const std::vector<uint16_t>& source);
    static std::vector<uint16_t> readStateBuffer(const quill::ml::MLMultiArray& buffer, const std::string& name);

private:
    void writeNamed(const std::string& name, const std::vector<uint16_t>& source);

    PocketTtsStateModels models_;
    quill::ml::MLStatePtr state_;
    int64_t layers_;
    float position_ = 0;
    mutable std::mutex mutex_;
};

}  // namespace brooksound
