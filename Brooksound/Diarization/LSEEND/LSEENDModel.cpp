#include "Brooksound/Diarization/LSEEND/LSEENDModel.hpp"

#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "Brooksound/Models/RepoDownload.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Shared/MLModelConfigurationUtils.hpp"

namespace brooksound {

namespace fs = std::filesystem;
using quill::ml::MLFeatureValue;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;

namespace {

const AppLogger& modelLogger() {
    static const AppLogger value("LS-EEND Model");
    return value;
}

// camelCase of a snake_case key; camelCase keys stay as they are.
std::string camelCase(const std::string& key) {
    std::string out;
    bool upper = false;
    for (char c : key) {
        if (c == '_') {
            upper = !out.empty();
            continue;
        }
        out += upper ? char(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out;
}

std::string shapeList(const std::vector<int64_t>& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
    return out + "]";
}

std::string sizeMismatch(int64_t given, int64_t expected) {
    return "Input size mismatch: new=" + std::to_string(given) + " expected=" + std::to_string(expected);
}

} // namespace

int64_t LSEENDMetadata::nFFT() const {
    if (winLength <= 0) return 0;
    int64_t n = 1;
    while (n < winLength) n <<= 1;
    return n;
}

LSEENDMetadata LSEENDMetadata::fromJSON(const std::string& text) {
    const auto parsed = nlohmann::json::parse(text);
    if (!parsed.is_object()) throw nlohmann::json::type_error::create(302, "config is not a JSON object", &parsed);
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : parsed.items()) object[camelCase(key)] = value;
    auto integer = [&](const char* key) -> int64_t {
        const auto& v = object.at(key);
        if (!v.is_number_integer()) throw nlohmann::json::type_error::create(302, std::string(key) + " is not an integer", &v);
        return v.get<int64_t>();
    };
    LSEENDMetadata m;
    m.chunkSize = integer("chunkSize");
    const auto& duration = object.at("frameDurationSeconds");
    if (!duration.is_number()) throw nlohmann::json::type_error::create(302, "frameDurationSeconds is not a number", &duration);
    m.frameDurationSeconds = duration.get<float>();
    m.maxSpeakers = integer("maxSpeakers");
    m.sampleRate = integer("sampleRate");
    m.maxNspks = integer("maxNspks");
    m.hopLength = integer("hopLength");
    m.winLength = integer("winLength");
    m.nMels = integer("nMels");
    m.contextSize = integer("contextSize");
    m.subsampling = integer("subsampling");
    m.convDelay = integer("convDelay");
    m.nUnits = integer("nUnits");
    m.nHeads = integer("nHeads");
    m.encNLayers = integer("encNLayers");
    m.decNLayers = integer("decNLayers");
    m.convKernelSize = integer("convKernelSize");
    return m;
}

std::string LSEENDMetadata::toJSON() const {
    return nlohmann::json{{"chunkSize", chunkSize},     {"frameDurationSeconds", frameDurationSeconds},
                          {"maxSpeakers", maxSpeakers}, {"sampleRate", sampleRate},
                          {"maxNspks", maxNspks},       {"hopLength", hopLength},
                          {"winLength", winLength},     {"nMels", nMels},
                          {"contextSize", contextSize}, {"subsampling", subsampling},
                          {"convDelay", convDelay},     {"nUnits", nUnits},
                          {"nHeads", nHeads},           {"encNLayers", encNLayers},
                          {"decNLayers", decNLayers},   {"convKernelSize", convKernelSize}}
        .dump();
}

MLMultiArrayPtr makeAlignedFloatTensor(const std::vector<int64_t>& shape) {
    int64_t count = 1;
    for (auto v : shape) {
        if (v < 0) throw LSEENDError::initializationFailed("negative tensor dimension in " + shapeList(shape));
        count *= v;
    }
    const size_t bytes = std::max<size_t>(64, (size_t(count) * sizeof(float) + 63) / 64 * 64);
    void* memory = std::aligned_alloc(64, bytes);
    if (!memory) throw std::bad_alloc();
    std::memset(memory, 0, bytes);
    return std::make_shared<MLMultiArray>(memory, shape, MLMultiArrayDataType::float32, quill::ml::contiguousStrides(shape),
                                          [](void* p) { std::free(p); });
}

namespace {
void zero(MLMultiArray& array) { std::memset(array.dataPointer(), 0, size_t(array.count()) * sizeof(float)); }
void copyContiguous(const MLMultiArray& from, MLMultiArray& to) {
    if (from.shape() != to.shape() || from.dataType() != to.dataType()) return;
    std::memcpy(to.dataPointer(), from.dataPointer(), size_t(from.count()) * elementSize(from.dataType()));
}
} // namespace

LSEENDState::LSEENDState(const LSEENDMetadata& m) {
    const int64_t hd = m.headDim();
    encRetKv = makeAlignedFloatTensor({m.encNLayers, 1, m.nHeads, hd, hd});
    encRetScale = makeAlignedFloatTensor({m.encNLayers, 1});
    encConvCache = makeAlignedFloatTensor({m.encNLayers, 1, m.convKernelSize, m.nUnits});
    cnnWindow = makeAlignedFloatTensor({1, m.nUnits, 2 * m.convDelay});
    decRetKv = makeAlignedFloatTensor({m.decNLayers, m.maxNspks, m.nHeads, hd, hd});
    decRetScale = makeAlignedFloatTensor({m.decNLayers, 1});
}

void LSEENDState::reset() {
    for (const auto& t : tensors()) zero(*t);
}

LSEENDState LSEENDState::copy() const {
    LSEENDState out;
    MLMultiArrayPtr* targets[] = {&out.encRetKv, &out.encRetScale, &out.encConvCache, &out.cnnWindow, &out.decRetKv, &out.decRetScale};
    const auto sources = tensors();
    for (size_t i = 0; i < sources.size(); ++i) {
        *targets[i] = makeAlignedFloatTensor(sources[i]->shape());
        copyContiguous(*sources[i], **targets[i]);
    }
    return out;
}

void LSEENDState::copyContents(const LSEENDState& other) {
    const auto mine = tensors(), theirs = other.tensors();
    for (size_t i = 0; i < mine.size(); ++i) copyContiguous(*theirs[i], *mine[i]);
}

LSEENDInput::LSEENDInput(const LSEENDMetadata& m, std::optional<LSEENDState> state)
    : state_(state ? std::move(*state) : LSEENDState(m)) {
    melFeatures = MLMultiArray::make({1, m.melFramesPerChunk(), m.nMels}, MLMultiArrayDataType::float32);
    decoderMask = MLMultiArray::make({m.chunkSize}, MLMultiArrayDataType::float32);
    outputProbs = makeAlignedFloatTensor({1, m.chunkSize, m.maxSpeakers});
    bindOutputBackings();
}

void LSEENDInput::setState(LSEENDState state) {
    state_ = std::move(state);
    bindOutputBackings();
}

void LSEENDInput::bindOutputBackings() {
    predictionOptions.outputBackings = {{"probs", outputProbs},
                                        {"enc_kv_new", state_.encRetKv},
                                        {"enc_scale_new", state_.encRetScale},
                                        {"enc_conv_cache_new", state_.encConvCache},
                                        {"cnn_window_new", state_.cnnWindow},
                                        {"dec_kv_new", state_.decRetKv},
                                        {"dec_scale_new", state_.decRetScale}};
}

std::vector<std::string> LSEENDInput::featureNames() const {
    return {"features", "enc_kv", "enc_scale", "enc_conv_cache", "cnn_window", "dec_kv", "dec_scale", "valid_mask"};
}

std::optional<MLFeatureValue> LSEENDInput::featureValue(const std::string& name) const {
    MLMultiArrayPtr array;
    if (name == "features") array = melFeatures;
    else if (name == "valid_mask") array = decoderMask;
    else if (name == "enc_kv") array = state_.encRetKv;
    else if (name == "enc_scale") array = state_.encRetScale;
    else if (name == "enc_conv_cache") array = state_.encConvCache;
    else if (name == "cnn_window") array = state_.cnnWindow;
    else if (name == "dec_kv") array = state_.decRetKv;
    else if (name == "dec_scale") array = state_.decRetScale;
    if (!array) return std::nullopt;
    return MLFeatureValue::fromMultiArray(array);
}

void LSEENDInput::setInputs(std::span<const float> features, std::span<const float> mask, int64_t warmup, bool warmupFromMask) {
    if (int64_t(mask.size()) != decoderMask->count())
        throw LSEENDError::invalidInputSize(sizeMismatch(int64_t(mask.size()), decoderMask->count()));
    decoderMask->writeFloats(mask.data());
    if (int64_t(features.size()) != melFeatures->count())
        throw LSEENDError::invalidInputSize(sizeMismatch(int64_t(features.size()), melFeatures->count()));
    melFeatures->writeFloats(features.data());
    if (warmupFromMask) {
        int64_t zeros = 0;
        for (float v : mask) zeros += v == 0.0f ? 1 : 0;
        warmupFrames = zeros;
    } else {
        warmupFrames = warmup;
    }
}

fs::path LSEENDModel::modelPath(const fs::path& root, ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize step) {
    const Repo repo = ModelNames::LSEEND::repo(variant);
    return root / repoFolderName(repo) / (repoSubPath(repo).value_or("") + "/" + ModelNames::LSEEND::fileName(step, variant));
}

std::shared_ptr<LSEENDModel> LSEENDModel::load(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize step,
                                               const std::optional<fs::path>& cacheDirectory,
                                               quill::ml::MLComputeUnits computeUnits, const std::optional<HubSession>& session) {
    const fs::path root = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    fs::create_directories(root);
    const Repo repo = ModelNames::LSEEND::repo(variant);
    const fs::path repoFolder = root / repoFolderName(repo);
    const std::string relative = repoSubPath(repo).value_or("") + "/" + ModelNames::LSEEND::fileName(step, variant);
    const fs::path modelURL = repoFolder / relative;
    std::error_code ec;
    if (!fs::exists(modelURL, ec)) {
        modelLogger().info("Models not found in cache at " + modelURL.string() + "; downloading " + relative + "\u2026");
        ModelHub::downloadFolder(repo, relative, repoFolder, DownloadConfig{1800, 1048576, 120, 4}, nullptr, {}, session);
    }
    if (!fs::exists(modelURL, ec))
        throw LSEENDError::initializationFailed("HF download completed but mlmodelc missing at " + modelURL.string() + ". " +
                                                "Expected HF path: " + relative);
    return std::make_shared<LSEENDModel>(modelURL, computeUnits);
}

LSEENDModel::LSEENDModel(const fs::path& contentsOf, quill::ml::MLComputeUnits computeUnits)
    : model_(quill::ml::MLModel::load(contentsOf, MLModelConfigurationUtils::defaultConfiguration(computeUnits))) {
    const auto& metadata = model_->modelDescription().userDefinedMetadata;
    const auto found = metadata.find("config");
    // The runtime hands a non-string entry over as its JSON text: anything but an object is no configuration.
    const bool isObject = found != metadata.end() && nlohmann::json::accept(found->second) &&
                          nlohmann::json::parse(found->second).is_object();
    if (!isObject) throw LSEENDError::initializationFailed("No `config` found in model metadata");
    metadata_ = LSEENDMetadata::fromJSON(found->second);
}

std::vector<float> LSEENDModel::predict(LSEENDInput& input) const {
    std::lock_guard lock(lock_);
    model_->prediction(input, input.predictionOptions);
    const int64_t kept = metadata_.chunkSize - input.warmupFrames;
    if (kept < 1 || metadata_.maxSpeakers < 1) return {};
    const auto& strides = input.outputProbs->strides();
    if (strides.empty() || strides.back() != 1)
        throw LSEENDError::inferenceFailed("Probs innermost stride must be 1. CoreML model produced strides: " +
                                           shapeList(strides) + ".");
    const int64_t rowStride = strides.size() >= 2 ? strides[strides.size() - 2] : metadata_.maxSpeakers;
    std::vector<float> out(size_t(kept * metadata_.maxSpeakers));
    const float* source = input.outputProbs->data<float>() + input.warmupFrames * rowStride;
    for (int64_t r = 0; r < kept; ++r)
        std::memcpy(out.data() + r * metadata_.maxSpeakers, source + r * rowStride, size_t(metadata_.maxSpeakers) * sizeof(float));
    return out;
}

}  // namespace brooksound
