#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Brooksound/Diarization/SortformerConfig.hpp"
#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Shared/ANEMemoryOptimizer.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

// The streaming Sortformer model with its input arrays, made once and reused for every chunk.
struct SortformerModels {
    struct EmbeddedConfig {
        int64_t chunkLen, chunkLeftContext, chunkRightContext, fifoLen, spkcacheLen;
        friend bool operator==(const EmbeddedConfig&, const EmbeddedConfig&) = default;
    };
    struct MainModelOutput {
        std::vector<float> predictions;
        std::vector<float> chunkEmbeddings;
        int64_t chunkLength = 0;
    };

    quill::ml::MLModelPtr mainModel;
    double compilationDuration = 0;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    quill::ml::MLMultiArrayPtr chunkArray;
    quill::ml::MLMultiArrayPtr chunkLengthArray;
    quill::ml::MLMultiArrayPtr fifoArray;
    quill::ml::MLMultiArrayPtr fifoLengthArray;
    quill::ml::MLMultiArrayPtr spkcacheArray;
    quill::ml::MLMultiArrayPtr spkcacheLengthArray;

    // Allocation failures come from the memory optimizer (DiarizerError::memoryAllocationFailed).
    SortformerModels(const SortformerConfig& config, quill::ml::MLModelPtr mainModel, double compilationDuration);

    // Fetches the configuration's model through the model hub (with the cache recovery) and loads it.
    // Throws SortformerError::modelLoadFailed("Unsupported Sortformer configuration") for a configuration
    // without a variant, before any download.
    static SortformerModels loadFromHub(const SortformerConfig& config,
                                        const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                                        std::optional<quill::ml::MLComputeUnits> computeUnits = std::nullopt,
                                        const ProgressHandler& progressHandler = nullptr,
                                        const std::optional<HubSession>& session = std::nullopt);
    // Loads a compiled model folder. A path whose compiled folder is missing while "<name>.mlpackage" exists
    // fails with SortformerError::modelLoadFailed naming the missing "<name>.mlmodelc".
    static SortformerModels load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                                 std::optional<quill::ml::MLComputeUnits> computeUnits = std::nullopt);
    // CPU only for large fp16 high-context models on machines under 8 GiB, else all units. The memory
    // is the machine's physical memory unless given.
    static quill::ml::MLComputeUnits defaultComputeUnits(const SortformerConfig& config,
                                                         std::optional<uint64_t> physicalMemoryBytes = std::nullopt);
    static uint64_t physicalMemoryBytes();

    std::optional<EmbeddedConfig> embeddedConfig() const;

    // One inference step; inputs longer than their arrays are cut, shorter ones zero-padded.
    MainModelOutput runMainModel(std::span<const float> chunk, int64_t chunkLength, std::span<const float> spkcache,
                                 int64_t spkcacheLength, std::span<const float> fifo, int64_t fifoLength) const;
};

// Parses a decimal integer with an optional sign and nothing else.
std::optional<int64_t> parseDecimalInteger(const std::string& text);

}  // namespace brooksound
