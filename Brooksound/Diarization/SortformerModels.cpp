#include "Brooksound/Diarization/SortformerModels.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "Brooksound/Diarization/DiarizerModelFiles.hpp"
#include "Brooksound/Models/ModelLoader.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Shared/MLModelConfigurationUtils.hpp"
#include "Brooksound/Shared/ZeroCopyFeatureProvider.hpp"
#include "Platform/Files/ApplicationSupport.hpp"

namespace brooksound {

namespace fs = std::filesystem;
using quill::ml::MLComputeUnits;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;
using quill::ml::MLMultiArrayPtr;

namespace {

const AppLogger& logger() {
    static const AppLogger value("SortformerModels");
    return value;
}

const char* variantCaseName(ModelNames::Sortformer::Variant v) {
    using V = ModelNames::Sortformer::Variant;
    switch (v) {
    case V::fastV2: return "fastV2";
    case V::fastV2_1: return "fastV2_1";
    case V::balancedV2: return "balancedV2";
    case V::balancedV2_1: return "balancedV2_1";
    case V::highContextV2: return "highContextV2";
    case V::highContextV2_1: return "highContextV2_1";
    case V::efficientV2_1: return "efficientV2_1";
    }
    return "unknown";
}

} // namespace

std::optional<int64_t> parseDecimalInteger(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        const int digit = text[i] - '0';
        if (value > (INT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

SortformerModels::SortformerModels(const SortformerConfig& c, quill::ml::MLModelPtr model, double duration)
    : mainModel(std::move(model)), compilationDuration(duration), memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {
    const int64_t chunkFrames = (c.chunkLen() + c.chunkLeftContext() + c.chunkRightContext()) * c.subsamplingFactor();
    chunkArray = memoryOptimizer->createAlignedArray({1, chunkFrames, c.melFeatures()}, MLMultiArrayDataType::float32);
    chunkLengthArray = memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::int32);
    fifoArray = memoryOptimizer->createAlignedArray({1, c.fifoLen(), c.preEncoderDims()}, MLMultiArrayDataType::float32);
    fifoLengthArray = memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::int32);
    spkcacheArray = memoryOptimizer->createAlignedArray({1, c.spkcacheLen(), c.preEncoderDims()}, MLMultiArrayDataType::float32);
    spkcacheLengthArray = memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::int32);
}

uint64_t SortformerModels::physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
}

MLComputeUnits SortformerModels::defaultComputeUnits(const SortformerConfig& config, std::optional<uint64_t> memory) {
    using V = ModelNames::Sortformer::Variant;
    const auto variant = config.modelVariant();
    if (variant && (*variant == V::highContextV2 || *variant == V::highContextV2_1) &&
        config.precision == ModelNames::Sortformer::ModelPrecision::fp16) {
        const double gib = double(memory.value_or(physicalMemoryBytes())) / 1073741824.0;
        if (gib < 8) {
            char text[32];
            std::snprintf(text, sizeof text, "%.1f", gib);
            logger().warning(std::string("Loading large fp16 ") + variantCaseName(*variant) + " head on a " + text +
                             "GB device with .cpuOnly to avoid the multi-minute ANE compile hang (issue #726). Use "
                             "SortformerConfig.precision = .palettized for an ANE-friendly ~330MB build, or pass "
                             "computeUnits explicitly to override.");
            return MLComputeUnits::cpuOnly;
        }
    }
    return MLComputeUnits::all;
}

SortformerModels SortformerModels::loadFromHub(const SortformerConfig& config, const std::optional<fs::path>& cacheDirectory,
                                               std::optional<MLComputeUnits> computeUnits, const ProgressHandler& progress,
                                               const std::optional<HubSession>& session) {
    logger().info("Loading Sortformer models from HuggingFace...");
    const auto start = std::chrono::steady_clock::now();
    const fs::path root = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    if (!config.modelVariant()) throw SortformerError::modelLoadFailed("Unsupported Sortformer configuration");
    const std::string file = ModelNames::Sortformer::fileName(*config.modelVariant(), config.precision);
    logger().info("Downloading Sortformer models from HuggingFace from bundle: " + file + "...");
    const MLComputeUnits units = computeUnits.value_or(defaultComputeUnits(config));
    // The loader keeps the cache on offline, cancelled and transient failures, deletes the "sortformer"
    // folder and tries once more on any other, and diagnoses a second failure unless it was a cancellation.
    auto loaded = ModelHub::loadModelsWithRecovery(Repo::sortformer, {file}, root, units, file, DownloadConfig{1800, 1048576, 120, 4},
                                                   progress, session);
    auto found = loaded.find(file);
    if (found == loaded.end() || !found->second)
        throw SortformerError::modelLoadFailed("Failed to load Sortformer models from HuggingFace");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger().info("Sortformer models loaded from HuggingFace in " + fixedDecimals(seconds, 2) + "s");
    return SortformerModels(config, found->second, seconds);
}

SortformerModels SortformerModels::load(const SortformerConfig& config, const fs::path& mainModelPath,
                                        std::optional<MLComputeUnits> computeUnits) {
    logger().info("Loading Sortformer models from local paths (combined pipeline mode)");
    const auto start = std::chrono::steady_clock::now();
    logger().info("Compiling main model...");
    const fs::path compiled = compiledModelFolder(mainModelPath, [](const std::string& m) { return SortformerError::modelLoadFailed(m); });
    const MLComputeUnits units = computeUnits.value_or(defaultComputeUnits(config));
    auto model = quill::ml::MLModel::load(compiled, MLModelConfigurationUtils::defaultConfiguration(units));
    logger().info("Loaded main Sortformer model (computeUnits=" + std::to_string(int(units)) + ")");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger().info("Models loaded in " + fixedDecimals(seconds, 2) + "s");
    return SortformerModels(config, std::move(model), seconds);
}

std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const {
    if (!mainModel) return std::nullopt;
    const auto& metadata = mainModel->modelDescription().userDefinedMetadata;
    int64_t values[5];
    const char* keys[5] = {"chunk_len", "chunk_left_context", "chunk_right_context", "fifo_len", "spkcache_len"};
    for (int i = 0; i < 5; ++i) {
        auto found = metadata.find(keys[i]);
        if (found == metadata.end()) return std::nullopt;
        auto parsed = parseDecimalInteger(found->second);
        if (!parsed) return std::nullopt;
        values[i] = *parsed;
    }
    return EmbeddedConfig{values[0], values[1], values[2], values[3], values[4]};
}

namespace {

void fill(MLMultiArray& array, std::span<const float> values) {
    const auto n = std::min<int64_t>(array.count(), int64_t(values.size()));
    if (array.isContiguous()) {
        auto* data = array.data<float>();
        std::memcpy(data, values.data(), size_t(n) * sizeof(float));
        std::memset(data + n, 0, size_t(array.count() - n) * sizeof(float));
        return;
    }
    for (int64_t i = 0; i < array.count(); ++i) array.setValue(i, i < n ? double(values[size_t(i)]) : 0.0);
}

void setLength(MLMultiArray& array, int64_t value) {
    const auto v = int32_t(value);
    array.writeInt32(&v);
}

// The first name present as an array of one of the element types, widened to floats through its strides.
std::optional<std::vector<float>> readFloats(const quill::ml::MLFeatureProvider& out,
                                             std::initializer_list<std::pair<const char*, MLMultiArrayDataType>> choices) {
    for (const auto& [name, type] : choices) {
        auto array = out.multiArray(name);
        if (array && array->dataType() == type) return array->toFloats();
    }
    return std::nullopt;
}

} // namespace

SortformerModels::MainModelOutput SortformerModels::runMainModel(std::span<const float> chunk, int64_t chunkLength,
                                                                 std::span<const float> spkcache, int64_t spkcacheLength,
                                                                 std::span<const float> fifo, int64_t fifoLength) const {
    fill(*chunkArray, chunk);
    fill(*fifoArray, fifo);
    fill(*spkcacheArray, spkcache);
    setLength(*chunkLengthArray, chunkLength);
    setLength(*fifoLengthArray, fifoLength);
    setLength(*spkcacheLengthArray, spkcacheLength);
    using quill::ml::MLFeatureValue;
    ZeroCopyDiarizerFeatureProvider input({{"chunk", MLFeatureValue::fromMultiArray(chunkArray)},
                                           {"chunk_lengths", MLFeatureValue::fromMultiArray(chunkLengthArray)},
                                           {"spkcache", MLFeatureValue::fromMultiArray(spkcacheArray)},
                                           {"spkcache_lengths", MLFeatureValue::fromMultiArray(spkcacheLengthArray)},
                                           {"fifo", MLFeatureValue::fromMultiArray(fifoArray)},
                                           {"fifo_lengths", MLFeatureValue::fromMultiArray(fifoLengthArray)}});
    auto output = mainModel->prediction(input);

    MainModelOutput result;
    auto predictions = readFloats(*output, {{"speaker_preds_out", MLMultiArrayDataType::float32},
                                            {"speaker_preds", MLMultiArrayDataType::float32},
                                            {"speaker_preds_out", MLMultiArrayDataType::float16},
                                            {"speaker_preds", MLMultiArrayDataType::float16}});
    if (!predictions) throw SortformerError::inferenceFailed("Missing speaker_preds or speaker_preds_out");
    result.predictions = std::move(*predictions);

    std::optional<int64_t> length;
    for (const char* name : {"chunk_pre_encoder_lengths_out", "chunk_pre_encoder_lengths"}) {
        auto array = output->multiArray(name);
        if (array && array->dataType() == MLMultiArrayDataType::int32 && array->count() > 0) {
            length = int64_t(array->value(0));
            break;
        }
    }
    if (!length) throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");
    result.chunkLength = *length;

    auto embeddings = readFloats(*output, {{"chunk_pre_encoder_embs_out", MLMultiArrayDataType::float32},
                                           {"chunk_pre_encoder_embs", MLMultiArrayDataType::float32},
                                           {"chunk_pre_encoder_embs_out", MLMultiArrayDataType::float16}});
    if (!embeddings) throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_embs_out");
    result.chunkEmbeddings = std::move(*embeddings);
    return result;
}

} // namespace brooksound
