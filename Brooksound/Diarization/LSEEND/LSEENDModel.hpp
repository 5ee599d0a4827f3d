#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

class LSEENDError : public std::runtime_error {
public:
    enum class Code { initializationFailed, inferenceFailed, invalidInputSize, notInitialized };
    static LSEENDError initializationFailed(const std::string& m) { return {Code::initializationFailed, m}; }
    static LSEENDError inferenceFailed(const std::string& m) { return {Code::inferenceFailed, m}; }
    static LSEENDError invalidInputSize(const std::string& m) { return {Code::invalidInputSize, m}; }
    static LSEENDError notInitialized() { return {Code::notInitialized, "LS-EEND diarizer is not initialized"}; }
    Code code() const { return code_; }

private:
    LSEENDError(Code code, const std::string& text) : std::runtime_error(text), code_(code) {}
    Code code_;
};

// The model's own configuration, read from its "config" metadata entry (snake_case or camelCase keys).
struct LSEENDMetadata {
    int64_t chunkSize = 0;
    float frameDurationSeconds = 0;
    int64_t maxSpeakers = 0, sampleRate = 0, maxNspks = 0, hopLength = 0, winLength = 0, nMels = 0, contextSize = 0,
            subsampling = 0, convDelay = 0, nUnits = 0, nHeads = 0, encNLayers = 0, decNLayers = 0, convKernelSize = 0;

    int64_t melFramesPerChunk() const { return (chunkSize - 1) * subsampling + 2 * contextSize + 1; }
    int64_t headDim() const { return nHeads == 0 ? 0 : nUnits / nHeads; }
    int64_t nFFT() const;

    // Throws std::runtime_error (nlohmann's) for a missing key or a value of the wrong type.
    static LSEENDMetadata fromJSON(const std::string& text);
    std::string toJSON() const;
    friend bool operator==(const LSEENDMetadata&, const LSEENDMetadata&) = default;
};

using quill::ml::MLMultiArrayPtr;

// A zero-filled, 64-byte aligned, C-contiguous float32 tensor.
MLMultiArrayPtr makeAlignedFloatTensor(const std::vector<int64_t>& shape);

// The six recurrent state tensors carried from chunk to chunk.
struct LSEENDState {
    MLMultiArrayPtr encRetKv, encRetScale, encConvCache, cnnWindow, decRetKv, decRetScale;

    explicit LSEENDState(const LSEENDMetadata& metadata);
    void reset();
    LSEENDState copy() const;
    void copyContents(const LSEENDState& other);
    std::vector<MLMultiArrayPtr> tensors() const { return {encRetKv, encRetScale, encConvCache, cnnWindow, decRetKv, decRetScale}; }

private:
    LSEENDState() = default;
};

// The reusable input of one step. The six "_new" outputs are written into the state tensors that fed
// the step (output backings), so the state advances in place.
class LSEENDInput : public quill::ml::MLFeatureProvider {
public:
    LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state = std::nullopt);

    const LSEENDState& state() const { return state_; }
    // Replacing the state re-installs the output backings.
    void setState(LSEENDState state);
    void resetState() { state_.reset(); }
    void bindOutputBackings();

    std::vector<std::string> featureNames() const override;
    std::optional<quill::ml::MLFeatureValue> featureValue(const std::string& name) const override;

    void setInputs(std::span<const float> features, std::span<const float> mask, int64_t warmupFrames, bool warmupFromMask);

    MLMultiArrayPtr melFeatures, decoderMask, outputProbs;
    quill::ml::MLPredictionOptions predictionOptions;
    int64_t warmupFrames = 0;

private:
    LSEENDState state_;
};

// One loaded LS-EEND model file; predictions run one at a time.
class LSEENDModel {
public:
    // Finds (downloading when missing) the model of a variant and step size below the models root.
    static std::shared_ptr<LSEENDModel> load(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                             const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                                             quill::ml::MLComputeUnits computeUnits = quill::ml::MLComputeUnits::cpuOnly,
                                             const std::optional<HubSession>& session = std::nullopt);
    // The model folder of a variant and step below a models root.
    static std::filesystem::path modelPath(const std::filesystem::path& root, ModelNames::LSEEND::Variant variant,
                                           ModelNames::LSEEND::StepSize stepSize);

    LSEENDModel(const std::filesystem::path& contentsOf, quill::ml::MLComputeUnits computeUnits);

    // The kept rows ((chunkSize - warmupFrames) x maxSpeakers) of one step.
    std::vector<float> predict(LSEENDInput& input) const;

    const LSEENDMetadata& metadata() const { return metadata_; }
    const quill::ml::MLModel& model() const { return *model_; }

private:
    quill::ml::MLModelPtr model_;
    LSEENDMetadata metadata_;
    mutable std::mutex lock_;
};

using LSEENDModelPtr = std::shared_ptr<LSEENDModel>;

}  // namespace brooksound
