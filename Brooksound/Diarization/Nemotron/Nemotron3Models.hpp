#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Brooksound/Diarization/Nemotron3Config.hpp"
#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Shared/ANEMemoryOptimizer.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

// The Nemotron-3 model (fused, or the split graph with its CPU pre-encode projection), its two weight
// files and the input and output arrays made once and reused for every chunk. Steps on one value run one
// at a time (the owning diarizer serialises them).
class Nemotron3Models {
public:
    struct Output {
        std::vector<float> predictions;        // "speaker_preds": T rows x S
        std::vector<float> highResPredictions; // "speaker_preds_10ms": T*U rows x S
        std::vector<float> chunkEmbeddings;    // W rows x D
        int64_t chunkLength = 0;               // model frames of real content
        double inputPrepSeconds = 0, predictSeconds = 0, readbackSeconds = 0;
    };

    static constexpr int64_t kProjectionRows = 1024;
    static constexpr int64_t kProjectionBytes = 1024 * 512 * 4;

    // Makes sure the configuration's model and weight files are in the cache (replacing a cache of an
    // earlier weights release, fetching only what is missing) and loads them.
    static Nemotron3Models loadFromHub(const Nemotron3Config& config,
                                       const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                                       quill::ml::MLComputeUnits computeUnits = quill::ml::MLComputeUnits::all,
                                       const ProgressHandler& progress = nullptr,
                                       const std::optional<HubSession>& session = std::nullopt);
    // Loads from a folder the caller prepared: the model and both weight files side by side.
    static Nemotron3Models load(const Nemotron3Config& config, const std::filesystem::path& directory,
                                quill::ml::MLComputeUnits computeUnits = quill::ml::MLComputeUnits::all);
    static Nemotron3Models loadModel(const Nemotron3Config& config, const std::filesystem::path& modelURL,
                                     const std::filesystem::path& weightsDirectory, quill::ml::MLComputeUnits computeUnits);
    // Deletes a repository folder whose release marker is missing or names another release.
    static void replaceStaleCache(const std::filesystem::path& repoDirectory);

    Nemotron3Models(const Nemotron3Config& config, quill::ml::MLModelPtr model, std::vector<float> silenceEmbedding,
                    std::optional<std::vector<float>> preEncodeProjection, double compilationDuration);

    Output runFused(std::span<const float> chunk, int64_t chunkLength, const Nemotron3StreamingState& state,
                    const Nemotron3Config& config);
    Output runSplit(std::span<const float> chunk, int64_t chunkLength, const Nemotron3StreamingState& state,
                    const Nemotron3Config& config);
    // One prediction with the stored options; a failure with output backings drops them for good and retries once.
    std::shared_ptr<quill::ml::MLDictionaryFeatureProvider> predict(const quill::ml::MLFeatureProvider& features);
    // The split graph's pre-encode step: `rows` rows of 1024 chunk values times the [1024, dims] projection.
    static void preEncode(std::span<const float> chunk, std::span<const float> projection, int64_t rows, int64_t dims,
                          float* out);
    // The array's elements in row-major order as floats (padded rows and 16-bit values handled).
    static std::vector<float> readFloats(const quill::ml::MLMultiArray& array);

    quill::ml::MLModelPtr model;
    std::vector<float> silenceEmbedding;
    std::optional<std::vector<float>> preEncodeProjection;
    double compilationDuration = 0;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    MLMultiArrayPtr chunkArray, chunkLengthArray, spkcacheArray, spkcacheLengthArray, fifoArray, fifoLengthArray;
    MLMultiArrayPtr packedArray, attnBiasArray, outputMaskArray; // split graph only
    MLMultiArrayPtr predsBacking, hiresBacking, embsBacking;    // embsBacking: fused only
    quill::ml::MLPredictionOptions predictionOptions;

private:
    Output readOutputs(const quill::ml::MLDictionaryFeatureProvider& result, bool withEmbeddings);
};

}  // namespace brooksound
