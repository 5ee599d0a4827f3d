#include "Brooksound/Diarization/Nemotron/Nemotron3Models.hpp"

#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Brooksound/Diarization/DiarizerModelFiles.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Brooksound/Models/RepoDownload.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Shared/MLModelConfigurationUtils.hpp"
#include "Brooksound/Shared/ZeroCopyFeatureProvider.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Platform/MLRuntime/Float16.hpp"

namespace brooksound {

namespace fs = std::filesystem;
using quill::ml::MLComputeUnits;
using quill::ml::MLFeatureValue;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

namespace {

const AppLogger& logger() {
    static const AppLogger value("Nemotron3Models");
    return value;
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::optional<std::string> readFile(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream data;
    data << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return data.str();
}

std::vector<float> littleEndianFloats(const std::string& bytes) {
    std::vector<float> out(bytes.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + i * 4);
        const uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        std::memcpy(&out[i], &bits, 4);
    }
    return out;
}

std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Written to a temporary file first, so that a crash never leaves a half-written marker.
bool writeMarker(const fs::path& repo) {
    const fs::path marker = repo / ModelNames::Nemotron3::weightsMarkerFile;
    const fs::path temporary = repo / (std::string(ModelNames::Nemotron3::weightsMarkerFile) + ".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << ModelNames::Nemotron3::weightsRelease << "\n";
        out.flush();
        if (!out) return false;
    }
    std::error_code ec;
    fs::rename(temporary, marker, ec);
    if (ec) fs::remove(temporary, ec);
    return !ec;
}

MLMultiArrayDataType declaredType(const quill::ml::MLModel& model, const std::string& output) {
    const auto* description = model.modelDescription().output(output);
    if (description && description->multiArrayConstraint) return description->multiArrayConstraint->dataType;
    return MLMultiArrayDataType::float16;
}

void copyClamped(MLMultiArray& array, std::span<const float> values) {
    const auto n = std::min<int64_t>(array.count(), int64_t(values.size()));
    auto* data = array.data<float>();
    std::memcpy(data, values.data(), size_t(n) * sizeof(float));
    std::memset(data + n, 0, size_t(array.count() - n) * sizeof(float));
}

void setLength(MLMultiArray& array, int64_t value, const char* what) {
    if (value < INT32_MIN || value > INT32_MAX)
        throw Nemotron3Error::invalidState(std::string(what) + " " + std::to_string(value) + " does not fit in 32 bits");
    const auto v = int32_t(value);
    array.writeInt32(&v);
}

} // namespace

void Nemotron3Models::replaceStaleCache(const fs::path& repo) {
    std::error_code ec;
    if (!fs::is_directory(repo, ec)) return;
    const auto text = readFile(repo / ModelNames::Nemotron3::weightsMarkerFile);
    const std::string marker = text ? trim(*text) : "";
    if (text && marker == ModelNames::Nemotron3::weightsRelease) return;
    logger().info("Cached Nemotron 3 models are from " + (text ? marker : std::string("an earlier release")) +
                  "; replacing with " + ModelNames::Nemotron3::weightsRelease + ".");
    fs::remove_all(repo);
}

Nemotron3Models Nemotron3Models::loadFromHub(const Nemotron3Config& config, const std::optional<fs::path>& cacheDirectory,
                                             MLComputeUnits computeUnits, const ProgressHandler& progress,
                                             const std::optional<HubSession>& session) {
    const fs::path root = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    // The repository folder is always a fixed child of the models root: the stale-cache removal below
    // can never reach outside it.
    const fs::path repo = root / repoFolderName(Repo::nemotron3Diarization);
    const std::string variantPath = config.modelSubdirectory() + "/" + config.modelFileName;
    const fs::path modelURL = repo / variantPath;
    const DownloadConfig download{1800, 1048576, 120, 4};
    replaceStaleCache(repo);

    std::error_code ec;
    if (!fs::exists(modelURL / "coremldata.bin", ec)) {
        logger().info("Downloading " + variantPath + " from " + repoRepositoryId(Repo::nemotron3Diarization) + "...");
        ModelHub::downloadFolder(Repo::nemotron3Diarization, variantPath, repo, download, progress, {}, session);
    }
    std::vector<std::string> missing;
    std::vector<std::string> required{ModelNames::Nemotron3::silenceEmbeddingFile};
    if (config.splitGraph) required.push_back(ModelNames::Nemotron3::preEncodeProjectionFile);
    for (const auto& name : required)
        if (!fs::exists(repo / name, ec)) missing.push_back(name);
    if (!missing.empty()) {
        // Only the missing top-level files; folders are not even listed.
        ModelHub::downloadFolder(Repo::nemotron3Diarization, "", repo, download, progress,
                                 [missing](const std::string& path, bool isDirectory) {
                                     return isDirectory || std::find(missing.begin(), missing.end(), path) == missing.end();
                                 },
                                 session);
    }
    if (!writeMarker(repo))
        logger().warning("Could not write the Nemotron 3 weights release marker in " + repo.string() +
                         "; the next load will download the models again.");
    return loadModel(config, modelURL, repo, computeUnits);
}

Nemotron3Models Nemotron3Models::load(const Nemotron3Config& config, const fs::path& directory, MLComputeUnits computeUnits) {
    return loadModel(config, directory / config.modelFileName, directory, computeUnits);
}

Nemotron3Models Nemotron3Models::loadModel(const Nemotron3Config& config, const fs::path& modelURL,
                                           const fs::path& weightsDirectory, MLComputeUnits computeUnits) {
    const auto start = Clock::now();
    std::error_code ec;
    fs::path package = modelURL;
    package.replace_extension(".mlpackage");
    if (!fs::exists(modelURL, ec) && !fs::exists(package, ec))
        throw Nemotron3Error::modelLoadFailed("Neither " + config.modelFileName + " nor its .mlpackage found at " +
                                              modelURL.parent_path().string());
    // Packages are not compiled here: a package alone fails naming the missing compiled folder.
    const fs::path compiled = compiledModelFolder(modelURL, [](const std::string& m) { return Nemotron3Error::modelLoadFailed(m); });
    auto model = quill::ml::MLModel::load(compiled, MLModelConfigurationUtils::defaultConfiguration(computeUnits));

    const auto silence = readFile(weightsDirectory / ModelNames::Nemotron3::silenceEmbeddingFile);
    if (!silence) throw Nemotron3Error::modelLoadFailed("Missing learnable_sil_emb.bin in " + weightsDirectory.string());
    auto silenceEmbedding = littleEndianFloats(*silence);
    if (int64_t(silenceEmbedding.size()) != config.preEncoderDims)
        throw Nemotron3Error::modelLoadFailed("learnable_sil_emb.bin has " + std::to_string(silenceEmbedding.size()) +
                                              " floats, expected " + std::to_string(config.preEncoderDims));
    std::optional<std::vector<float>> projection;
    if (config.splitGraph) {
        const auto bytes = readFile(weightsDirectory / ModelNames::Nemotron3::preEncodeProjectionFile);
        if (!bytes || int64_t(bytes->size()) != kProjectionBytes)
            throw Nemotron3Error::modelLoadFailed("Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " +
                                                  weightsDirectory.string());
        projection = littleEndianFloats(*bytes);
    }
    const double seconds = since(start);
    logger().info("Loaded Nemotron 3 diarization model in " + fixedDecimals(seconds, 2) + "s");
    return Nemotron3Models(config, std::move(model), std::move(silenceEmbedding), std::move(projection), seconds);
}

Nemotron3Models::Nemotron3Models(const Nemotron3Config& c, quill::ml::MLModelPtr m, std::vector<float> silence,
                                 std::optional<std::vector<float>> projection, double duration)
    : model(std::move(m)), silenceEmbedding(std::move(silence)), preEncodeProjection(std::move(projection)),
      compilationDuration(duration), memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {
    const int64_t d = c.preEncoderDims, s = c.numSpeakers, w = c.chunkFramesWithContext();
    const int64_t t = c.totalSequenceFrames();
    chunkArray = memoryOptimizer->createAlignedArray({1, c.subsamplingFactor * w, c.melFeatures}, MLMultiArrayDataType::float32);
    spkcacheArray = memoryOptimizer->createAlignedArray({1, c.spkcacheLen, d}, MLMultiArrayDataType::float32);
    fifoArray = memoryOptimizer->createAlignedArray({1, c.fifoLen, d}, MLMultiArrayDataType::float32);
    chunkLengthArray = memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::int32);
    spkcacheLengthArray = memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::int32);
    fifoLengthArray = memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::int32);
    if (c.splitGraph) {
        packedArray = memoryOptimizer->createAlignedArray({1, t, d}, MLMultiArrayDataType::float32);
        attnBiasArray = MLMultiArray::make({1, 1, 1, t}, MLMultiArrayDataType::float32);
        outputMaskArray = MLMultiArray::make({1, t, 1}, MLMultiArrayDataType::float32);
    }
    predsBacking = MLMultiArray::make({1, t, s}, declaredType(*model, "speaker_preds"));
    hiresBacking = MLMultiArray::make({1, t * c.upsampleFactor, s}, declaredType(*model, "speaker_preds_10ms"));
    predictionOptions.outputBackings["speaker_preds"] = predsBacking;
    predictionOptions.outputBackings["speaker_preds_10ms"] = hiresBacking;
    if (!c.splitGraph) {
        embsBacking = MLMultiArray::make({1, w, d}, declaredType(*model, "chunk_pre_encode_embs"));
        predictionOptions.outputBackings["chunk_pre_encode_embs"] = embsBacking;
    }
}

std::shared_ptr<quill::ml::MLDictionaryFeatureProvider> Nemotron3Models::predict(const quill::ml::MLFeatureProvider& features) {
    try {
        return model->prediction(features, predictionOptions);
    } catch (const std::exception& error) {
        if (predictionOptions.outputBackings.empty()) throw;
        logger().warning(std::string("Output backings rejected (") + error.what() + "); retrying without them");
        predictionOptions.outputBackings.clear();
    }
    return model->prediction(features, predictionOptions);
}

namespace {
MLMultiArrayPtr outputOr(const quill::ml::MLDictionaryFeatureProvider& result, const char* name, const MLMultiArrayPtr& backing) {
    auto array = result.multiArray(name);
    return array ? array : backing;
}
} // namespace

Nemotron3Models::Output Nemotron3Models::readOutputs(const quill::ml::MLDictionaryFeatureProvider& result, bool withEmbeddings) {
    Output out;
    auto preds = outputOr(result, "speaker_preds", predsBacking);
    auto hires = outputOr(result, "speaker_preds_10ms", hiresBacking);
    if (withEmbeddings) {
        auto embs = outputOr(result, "chunk_pre_encode_embs", embsBacking);
        if (!embs) throw Nemotron3Error::inferenceFailed("Missing chunk_pre_encode_embs output");
        out.chunkEmbeddings = readFloats(*embs);
    }
    out.predictions = readFloats(*preds);
    out.highResPredictions = readFloats(*hires);
    return out;
}

Nemotron3Models::Output Nemotron3Models::runFused(std::span<const float> chunk, int64_t chunkLength,
                                                  const Nemotron3StreamingState& state, const Nemotron3Config& config) {
    const auto start = Clock::now();
    copyClamped(*chunkArray, chunk);
    copyClamped(*spkcacheArray, state.spkcache);
    copyClamped(*fifoArray, state.fifo);
    setLength(*chunkLengthArray, chunkLength, "chunk length");
    setLength(*spkcacheLengthArray, state.spkcacheLength, "speaker cache length");
    setLength(*fifoLengthArray, state.fifoLength, "FIFO length");
    ZeroCopyDiarizerFeatureProvider input({{"chunk", MLFeatureValue::fromMultiArray(chunkArray)},
                                           {"chunk_lengths", MLFeatureValue::fromMultiArray(chunkLengthArray)},
                                           {"spkcache", MLFeatureValue::fromMultiArray(spkcacheArray)},
                                           {"spkcache_lengths", MLFeatureValue::fromMultiArray(spkcacheLengthArray)},
                                           {"fifo", MLFeatureValue::fromMultiArray(fifoArray)},
                                           {"fifo_lengths", MLFeatureValue::fromMultiArray(fifoLengthArray)}});
    const double prep = since(start);
    const auto predictStart = Clock::now();
    auto result = predict(input);
    const double predictSeconds = since(predictStart);
    const auto readStart = Clock::now();
    Output out = readOutputs(*result, true);
    const int64_t sub = config.subsamplingFactor;
    out.chunkLength = (chunkLength + sub - 1) / sub;
    out.inputPrepSeconds = prep;
    out.predictSeconds = predictSeconds;
    out.readbackSeconds = since(readStart);
    return out;
}

Nemotron3Models::Output Nemotron3Models::runSplit(std::span<const float> chunk, int64_t chunkLength,
                                                  const Nemotron3StreamingState& state, const Nemotron3Config& config) {
    if (!packedArray || !attnBiasArray || !outputMaskArray || !preEncodeProjection)
        throw Nemotron3Error::invalidState("runSplit called on a non-split configuration");
    const auto start = Clock::now();
    const int64_t d = config.preEncoderDims, w = config.chunkFramesWithContext(), t = config.totalSequenceFrames();
    const int64_t sub = config.subsamplingFactor;
    if (sub * config.melFeatures != kProjectionRows || d * kProjectionRows * 4 != kProjectionBytes)
        throw Nemotron3Error::invalidState("the split graph needs 8 x 128 mel values per model frame and 512 dimensions");

    std::vector<float> embeddings(size_t(w * d));
    preEncode(chunk, *preEncodeProjection, w, d, embeddings.data());

    const int64_t rows = std::min((chunkLength + sub - 1) / sub, w);
    const int64_t cacheRows = std::clamp<int64_t>(state.spkcacheLength, 0, config.spkcacheLen);
    const int64_t fifoRows = std::clamp<int64_t>(state.fifoLength, 0, config.fifoLen);
    const int64_t n = std::min(cacheRows + fifoRows + std::max<int64_t>(rows, 0), t);
    float* packed = packedArray->data<float>();
    std::memset(packed, 0, size_t(t * d) * sizeof(float));
    std::memcpy(packed, state.spkcache.data(), size_t(cacheRows * d) * sizeof(float));
    std::memcpy(packed + cacheRows * d, state.fifo.data(), size_t(fifoRows * d) * sizeof(float));
    std::memcpy(packed + (cacheRows + fifoRows) * d, embeddings.data(), size_t((n - cacheRows - fifoRows) * d) * sizeof(float));
    for (int64_t i = 0; i < t; ++i) {
        attnBiasArray->setValue(i, i < n ? 0.0 : -30000.0);
        outputMaskArray->setValue(i, i < n ? 1.0 : 0.0);
    }
    ZeroCopyDiarizerFeatureProvider input({{"packed", MLFeatureValue::fromMultiArray(packedArray)},
                                           {"attn_bias", MLFeatureValue::fromMultiArray(attnBiasArray)},
                                           {"output_mask", MLFeatureValue::fromMultiArray(outputMaskArray)}});
    const double prep = since(start);
    const auto predictStart = Clock::now();
    auto result = predict(input);
    const double predictSeconds = since(predictStart);
    const auto readStart = Clock::now();
    Output out = readOutputs(*result, false);
    out.chunkEmbeddings = std::move(embeddings);
    out.chunkLength = (chunkLength + sub - 1) / sub;
    out.inputPrepSeconds = prep;
    out.predictSeconds = predictSeconds;
    out.readbackSeconds = since(readStart);
    return out;
}

void Nemotron3Models::preEncode(std::span<const float> chunk, std::span<const float> projection, int64_t rows, int64_t dims,
                                float* out) {
    if (int64_t(projection.size()) < kProjectionRows * dims)
        throw Nemotron3Error::invalidState("the pre-encode projection holds " + std::to_string(projection.size()) + " values");
    const float* input = chunk.data();
    std::vector<float> padded;
    // A short chunk is zero-padded; a whole one is multiplied where it lies.
    if (int64_t(chunk.size()) < rows * kProjectionRows) {
        padded.assign(size_t(rows * kProjectionRows), 0.0f);
        std::copy(chunk.begin(), chunk.end(), padded.begin());
        input = padded.data();
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(rows), int(dims), int(kProjectionRows), 1.0f, input,
                int(kProjectionRows), projection.data(), int(dims), 0.0f, out, int(dims));
}

std::vector<float> Nemotron3Models::readFloats(const MLMultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    int64_t count = 1;
    for (auto v : shape) count *= v;
    std::vector<float> out(size_t(std::max<int64_t>(count, 0)));
    if (out.empty()) return out;
    const auto type = array.dataType();
    auto elementwise = [&] {
        for (int64_t i = 0; i < count; ++i) out[size_t(i)] = float(array.value(i));
        return out;
    };
    if (strides.empty() || strides.back() != 1) return elementwise();
    if (type != MLMultiArrayDataType::float32 && type != MLMultiArrayDataType::float16) return elementwise();
    const size_t rank = shape.size();
    int64_t rows = 1, cols = count, rowStride = cols;
    bool leadingOnes = rank >= 2;
    for (size_t i = 0; leadingOnes && i + 2 < rank; ++i) leadingOnes = shape[i] == 1;
    if (leadingOnes) {
        rows = shape[rank - 2];
        cols = shape[rank - 1];
        rowStride = strides[rank - 2];
    } else if (strides != quill::ml::contiguousStrides(shape)) {
        return elementwise();
    }
    auto copyRows = [&](const float* src) {
        for (int64_t r = 0; r < rows; ++r)
            std::memcpy(out.data() + r * cols, src + r * rowStride, size_t(cols) * sizeof(float));
    };
    if (type == MLMultiArrayDataType::float32) {
        copyRows(array.data<float>());
    } else {
        const int64_t span = cols + rowStride * (rows - 1);
        std::vector<float> widened(static_cast<size_t>(span));
        const auto* half = array.data<uint16_t>();
        for (int64_t i = 0; i < span; ++i) widened[size_t(i)] = quill::ml::halfToFloat(half[i]);
        copyRows(widened.data());
    }
    return out;
}

}  // namespace brooksound
