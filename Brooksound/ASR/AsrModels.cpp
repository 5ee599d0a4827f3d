#include "Brooksound/ASR/AsrModels.hpp"
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>
#include "Brooksound/Models/ModelLoader.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/RepoDownload.hpp"
#include "Brooksound/Models/RetryPolicy.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/Concurrency/Cancellation.hpp"

namespace fs = std::filesystem;
using quill::ml::MLComputeUnits;
using quill::ml::MLModelConfiguration;

namespace brooksound {

namespace {
const AppLogger& logger() {
    static const AppLogger log("AsrModels");
    return log;
}
const char* kPreprocessorFile = "Preprocessor.mlmodelc";
} // namespace

std::string versionCaseName(AsrModelVersion v) {
    switch (v) {
    case AsrModelVersion::v2: return "v2";
    case AsrModelVersion::v3: return "v3";
    case AsrModelVersion::redux: return "redux";
    case AsrModelVersion::ultra: return "ultra";
    case AsrModelVersion::quaver2: return "quaver2";
    case AsrModelVersion::tdtCtc110m: return "tdtCtc110m";
    case AsrModelVersion::tdtJa: return "tdtJa";
    }
    return "v3";
}

Repo versionRepo(AsrModelVersion v) {
    switch (v) {
    case AsrModelVersion::v2: return Repo::parakeetV2;
    case AsrModelVersion::v3: return Repo::parakeetV3;
    case AsrModelVersion::redux: return Repo::parakeetRedux;
    case AsrModelVersion::ultra: return Repo::parakeetUltra;
    case AsrModelVersion::quaver2: return Repo::quaver2;
    case AsrModelVersion::tdtCtc110m: return Repo::parakeetTdtCtc110m;
    case AsrModelVersion::tdtJa: return Repo::parakeetJa;
    }
    return Repo::parakeetV3;
}

int versionBlankId(AsrModelVersion v) {
    switch (v) {
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtCtc110m: return 1024;
    case AsrModelVersion::tdtJa: return 3072;
    default: return 8192;
    }
}
int versionDecoderLayers(AsrModelVersion v) { return v == AsrModelVersion::tdtCtc110m ? 1 : 2; }
int versionEncoderHiddenSize(AsrModelVersion v) { return v == AsrModelVersion::tdtCtc110m ? 512 : 1024; }
bool versionHasFusedFrontend(AsrModelVersion v) { return v == AsrModelVersion::tdtCtc110m; }
bool versionIsV3Family(AsrModelVersion v) {
    return v == AsrModelVersion::v3 || v == AsrModelVersion::redux || v == AsrModelVersion::ultra ||
           v == AsrModelVersion::quaver2;
}

AsrModelsError AsrModelsError::modelNotFound(const std::string& name, const fs::path& location) {
    return {Kind::modelNotFound, "ASR model '" + name + "' not found at: " + location.string()};
}
AsrModelsError AsrModelsError::downloadFailed(const std::string& m) {
    return {Kind::downloadFailed, "Failed to download ASR models: " + m};
}
AsrModelsError AsrModelsError::loadingFailed(const std::string& m) {
    return {Kind::loadingFailed, "Failed to load ASR models: " + m};
}
AsrModelsError AsrModelsError::modelCompilationFailed(const std::string& m) {
    return {Kind::modelCompilationFailed,
            "Failed to compile ASR models: " + m + ". Try deleting the models and re-downloading."};
}

std::string computeUnitsName(MLComputeUnits units) {
    switch (units) {
    case MLComputeUnits::cpuOnly: return "cpuOnly";
    case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
    case MLComputeUnits::all: return "all";
    case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

// The compressed encoders of redux and quaver2 need newer ops on the Apple runtime; the CPU
// runtime here implements them, so every version is supported.
void AsrModels::checkPlatformSupport(AsrModelVersion) {}

AsrModelFileNames AsrModels::modelFileNames(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    namespace N = ModelNames::ASR;
    switch (version) {
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtCtc110m: return {N::encoderFile, N::decoderFile, N::jointFile, N::vocabularyFile};
    case AsrModelVersion::v3:
        return {N::encoderFileName(precision), N::decoderFile, N::jointV3File, N::vocabularyFile};
    case AsrModelVersion::tdtJa:
        return {N::encoderFile, std::string(ModelNames::TDTJa::decoder) + ".mlmodelc",
                std::string(ModelNames::TDTJa::joint) + ".mlmodelc", ModelNames::TDTJa::vocabularyFile};
    default: return {N::encoderFile, N::decoderFile, N::jointV3File, N::vocabularyFile};
    }
}

// Spelled out rather than computed: a static computed from other statics would depend on their order.
const std::set<std::string> AsrModels::requiredModels = {"Preprocessor.mlmodelc", "Encoder.mlmodelc",
                                                         "Decoder.mlmodelc", "JointDecision.mlmodelc"};

std::set<std::string> AsrModels::requiredModelNames(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    auto names = modelFileNames(version, precision);
    std::set<std::string> out{kPreprocessorFile, names.decoder, names.joint};
    if (!versionHasFusedFrontend(version)) out.insert(names.encoder);
    return out;
}

fs::path AsrModels::repositoryDirectory(const fs::path& directory, AsrModelVersion version) {
    fs::path d = directory;
    if (!d.has_filename()) d = d.parent_path();  // a trailing slash names the same folder
    return d.parent_path() / repoFolderName(versionRepo(version));
}

bool AsrModels::modelsExist(const fs::path& directory, AsrModelVersion version, ParakeetEncoderPrecision precision) {
    fs::path repo = repositoryDirectory(directory, version);
    for (const auto& name : requiredModelNames(version, precision)) {
        if (!fs::exists(repo / name)) return false;
    }
    return fs::exists(repo / modelFileNames(version, precision).vocabulary);
}

namespace {
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}
std::string withoutCoreml(std::string s) {
    const std::string tag = "-coreml";
    for (size_t p; (p = s.find(tag)) != std::string::npos;) s.erase(p, tag.size());
    return s;
}
} // namespace

bool AsrModels::modelsExist(const fs::path& directory) {
    std::string path = lower(directory.string());
    AsrModelVersion guessed = AsrModelVersion::v3;
    for (auto v : {AsrModelVersion::tdtCtc110m, AsrModelVersion::v2, AsrModelVersion::v3, AsrModelVersion::redux,
                   AsrModelVersion::ultra, AsrModelVersion::quaver2, AsrModelVersion::tdtJa}) {
        std::string probe = v == AsrModelVersion::tdtCtc110m ? "parakeet-tdt-ctc-110m"
                            : v == AsrModelVersion::tdtJa    ? "parakeet-ja"
                                                             : withoutCoreml(repoName(versionRepo(v)));
        if (path.find(lower(probe)) != std::string::npos) {
            guessed = v;
            break;
        }
    }
    return modelsExist(directory, guessed, ParakeetEncoderPrecision::int8);
}

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repoFolderName(versionRepo(version)));
}

std::optional<std::string> AsrModels::variant(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    if (version == AsrModelVersion::v3) return rawValue(precision);
    return std::nullopt;
}

MLModelConfiguration AsrModels::defaultConfiguration(bool allowLowPrecision) {
    MLModelConfiguration c;
    c.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    c.allowLowPrecisionAccumulationOnGPU = allowLowPrecision;
    return c;
}

AsrModels AsrModels::loadBlocking(const fs::path& directory, const std::optional<MLModelConfiguration>& configuration,
                                  AsrModelVersion version, ParakeetEncoderPrecision precision,
                                  std::optional<MLComputeUnits> encoderComputeUnits, const ProgressHandler& progress,
                                  const std::optional<HubSession>& session) {
    checkPlatformSupport(version);
    logger().info("Loading ASR models from: " + directory.string());
    MLModelConfiguration config = configuration.value_or(defaultConfiguration());
    fs::path working = repositoryDirectory(directory, version).parent_path();
    auto repo = versionRepo(version);
    auto var = variant(version, precision);
    auto names = modelFileNames(version, precision);

    auto loadOne = [&](const std::string& file, MLComputeUnits units) -> quill::ml::MLModelPtr {
        auto loaded = ModelHub::loadModelsWithRecovery(repo, {file}, working, units, var,
                                                       DownloadConfig::defaultConfig(), progress, session);
        auto it = loaded.find(file);
        return it == loaded.end() ? nullptr : it->second;
    };

    AsrModels models;
    models.configuration = config;
    models.version = version;
    std::vector<std::pair<std::string, MLComputeUnits>> plan;
    if (versionHasFusedFrontend(version)) {
        plan.push_back({kPreprocessorFile, config.computeUnits});
    } else {
        plan.push_back({kPreprocessorFile, MLComputeUnits::cpuOnly});
        plan.push_back({names.encoder, encoderComputeUnits.value_or(config.computeUnits)});
    }
    for (const auto& [file, units] : plan) {
        auto model = loadOne(file, units);
        if (!model) continue;
        (file == kPreprocessorFile ? models.preprocessor : models.encoder) = model;
        logger().info("Loaded " + file + " with compute units: " + computeUnitsName(units));
    }
    if (!models.preprocessor) throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
    if (models.usesSplitFrontend() && !models.encoder)
        throw AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)");
    models.decoder = loadOne(names.decoder, config.computeUnits);
    if (!models.decoder) throw AsrModelsError::loadingFailed("Failed to load decoder model");
    models.joint = loadOne(names.joint, config.computeUnits);
    if (!models.joint) {
        std::string message = "Failed to load joint model " + names.joint;
        if (versionIsV3Family(version))
            message += " (required for v3; delete the models directory to force a fresh download)";
        throw AsrModelsError::loadingFailed(message);
    }
    logger().info("Loaded " + names.joint);

    if (version == AsrModelVersion::tdtCtc110m) {
        fs::path local = repositoryDirectory(directory, version) / ModelNames::ASR::ctcHeadFile;
        if (fs::exists(local)) {
            try {
                MLModelConfiguration c;
                c.computeUnits = config.computeUnits;
                models.ctcHead = quill::ml::MLModel::load(local, c);
            } catch (...) {
                models.ctcHead = nullptr;
            }
            if (models.ctcHead) {
                logger().info("[Beta] Loaded CTC head model from local directory");
            } else {
                logger().warning("CTC head model found but failed to load: " + local.string());
            }
        }
        if (!models.ctcHead) {
            try {
                auto loaded = ModelHub::loadModelsWithRecovery(Repo::parakeetCtc110m, {ModelNames::ASR::ctcHeadFile},
                                                               working, config.computeUnits, std::nullopt,
                                                               DownloadConfig::defaultConfig(), progress, session);
                auto it = loaded.find(ModelNames::ASR::ctcHeadFile);
                if (it != loaded.end()) {
                    models.ctcHead = it->second;
                    logger().info("[Beta] Loaded CTC head model from HF repo");
                }
            } catch (const std::exception& e) {
                logger().warning(std::string("CTC head model not available: ") + e.what());
            }
        }
    }

    models.vocabulary = loadVocabulary(repositoryDirectory(directory, version) / names.vocabulary);
    logger().info("Successfully loaded all ASR models with optimized compute units");
    return models;
}

AsrModels AsrModels::loadLocal(const fs::path& directory, AsrModelVersion version,
                               const std::optional<MLModelConfiguration>& configuration,
                               ParakeetEncoderPrecision precision, std::optional<MLComputeUnits> encoderComputeUnits) {
    checkPlatformSupport(version);
    MLModelConfiguration config = configuration.value_or(defaultConfiguration());
    auto names = modelFileNames(version, precision);
    AsrModels models;
    models.vocabulary = loadVocabulary(directory / names.vocabulary);
    for (int id = 0; id < versionBlankId(version); ++id) {
        if (!models.vocabulary.count(id))
            throw AsrModelsError::loadingFailed("Local vocabulary must contain every token before the blank ID");
    }
    if (!versionHasFusedFrontend(version))
        models.encoder = loadModel(names.encoder, encoderComputeUnits.value_or(config.computeUnits), directory, config);
    if (fs::exists(directory / ModelNames::ASR::ctcHeadFile))
        models.ctcHead = loadModel(ModelNames::ASR::ctcHeadFile, config.computeUnits, directory, config);
    models.preprocessor = loadModel(kPreprocessorFile,
                                    versionHasFusedFrontend(version) ? config.computeUnits : MLComputeUnits::cpuOnly,
                                    directory, config);
    models.decoder = loadModel(names.decoder, config.computeUnits, directory, config);
    models.joint = loadModel(names.joint, config.computeUnits, directory, config);
    models.configuration = config;
    models.version = version;
    return models;
}

quill::ml::MLModelPtr AsrModels::loadModel(const std::string& fileName, MLComputeUnits units, const fs::path& directory,
                                           const MLModelConfiguration& configuration) {
    fs::path url = directory / fileName;
    if (!fs::exists(url)) throw AsrModelsError::modelNotFound(fileName, url);
    MLModelConfiguration c;
    c.computeUnits = units;
    c.allowLowPrecisionAccumulationOnGPU = configuration.allowLowPrecisionAccumulationOnGPU;
    return quill::ml::MLModel::load(url, c);
}

namespace {
std::optional<int> parseKey(const std::string& key) {
    size_t i = 0;
    bool negative = false;
    if (!key.empty() && (key[0] == '+' || key[0] == '-')) {
        negative = key[0] == '-';
        i = 1;
    }
    if (i >= key.size()) return std::nullopt;
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(key.data() + i, key.data() + key.size(), value);
    if (ec != std::errc() || ptr != key.data() + key.size()) return std::nullopt;
    value = negative ? -value : value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;  // ids are ints here
    return static_cast<int>(value);
}
} // namespace

Vocabulary AsrModels::loadVocabulary(const fs::path& file) {
    if (!fs::exists(file)) {
        logger().warning("Vocabulary file not found at " + file.string() +
                         ". Please ensure the vocab file is downloaded with the models.");
        throw AsrModelsError::modelNotFound(file.filename().string(), file);
    }
    nlohmann::json json;
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) throw std::runtime_error("cannot open file");
        json = nlohmann::json::parse(in);
    } catch (const std::exception& e) {
        logger().error("Failed to load or parse vocabulary file at " + file.string() + ": " + e.what());
        throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
    }
    Vocabulary vocab;
    if (json.is_array()) {
        int id = 0;
        for (const auto& v : json) {
            if (!v.is_string()) throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
            vocab[id++] = v.get<std::string>();
        }
    } else if (json.is_object()) {
        for (const auto& [key, v] : json.items()) {
            if (!v.is_string()) throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
            if (auto id = parseKey(key)) vocab[*id] = v.get<std::string>();
        }
    } else {
        throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
    }
    logger().info("Loaded vocabulary with " + std::to_string(vocab.size()) + " tokens from " + file.string());
    return vocab;
}

namespace {

// Writes through a uniquely named file beside the target and renames it into place, so that a reader
// never sees a partial file and a failed write leaves nothing behind.
void writeFileAtomically(const fs::path& target, const std::string& bytes) {
    std::string name = target.filename().string();
    name.insert(0, 1, '.');
    name.append(".XXXXXX");
    std::string pattern = (target.parent_path() / name).string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Could not create a file beside " + target.string());
    const fs::path temporary = pattern;
    auto fail = [&](int error, const std::string& what) {
        if (fd >= 0) ::close(fd);
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw std::system_error(error, std::generic_category(), what + " " + target.string());
    };
    ::fchmod(fd, 0644);  // mkstemp makes it private; the cache's other files are not
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(n < 0 ? errno : EIO, "Could not write");
        written += std::size_t(n);
    }
    if (::fsync(fd) != 0) fail(errno, "Could not write");
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) fail(errno, "Could not write");
    std::error_code ec;
    fs::rename(temporary, target, ec);
    if (ec) fail(ec.value(), "Could not move the download into place at");
}

} // namespace

fs::path AsrModels::download(const std::optional<fs::path>& directory, bool force, AsrModelVersion version,
                             ParakeetEncoderPrecision precision, const ProgressHandler& progress,
                             const std::optional<HubSession>& session) {
    checkPlatformSupport(version);
    fs::path folder = directory.value_or(defaultCacheDirectory(version));
    logger().info("Downloading ASR models to: " + folder.string());
    fs::path working = folder.parent_path();
    if (force) {
        // Anything at the path goes, a dangling link included.
        if (fs::exists(fs::symlink_status(folder))) fs::remove_all(folder);
    } else if (modelsExist(folder, version, precision)) {
        logger().info("ASR models already present at: " + folder.string());
        return folder;
    }
    auto names = modelFileNames(version, precision);
    // The split preprocessor runs on the CPU only; the fused front end is the whole encoder.
    std::vector<std::pair<std::string, MLComputeUnits>> plan;
    if (versionHasFusedFrontend(version)) {
        plan.push_back({kPreprocessorFile, MLComputeUnits::cpuAndNeuralEngine});
    } else {
        plan.push_back({kPreprocessorFile, MLComputeUnits::cpuOnly});
        plan.push_back({names.encoder, MLComputeUnits::cpuAndNeuralEngine});
    }
    plan.push_back({names.decoder, MLComputeUnits::cpuAndNeuralEngine});
    plan.push_back({names.joint, MLComputeUnits::cpuAndNeuralEngine});
    for (const auto& [file, units] : plan) {
        // Only the download matters here; the loaded model is dropped at once.
        ModelHub::loadModelsWithRecovery(versionRepo(version), {file}, working, units, variant(version, precision),
                                         DownloadConfig::defaultConfig(), progress, session);
    }
    ensureVocabulary(version, precision, folder, session);
    logger().info("Successfully downloaded ASR models");
    return folder;
}

void AsrModels::ensureVocabulary(AsrModelVersion version, ParakeetEncoderPrecision precision, const fs::path& directory,
                                 const std::optional<HubSession>& session) {
    std::string name = modelFileNames(version, precision).vocabulary;
    fs::path target = repositoryDirectory(directory, version) / name;
    if (fs::exists(target)) return;
    logger().info("Vocabulary " + name + " missing after model download; fetching directly");
    // The direct fetch takes the main revision, whatever revision the models are pinned to.
    std::string url = ModelRegistry::resolveURL(repoRepositoryId(versionRepo(version)), name, "main");
    std::string bytes = ModelHub::fetchFile(url, name, 4, 1.0, session);
    fs::create_directories(target.parent_path());
    writeFileAtomically(target, bytes);
    logger().info("Downloaded vocabulary " + name + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path>& directory,
                                     const std::optional<MLModelConfiguration>& configuration, AsrModelVersion version,
                                     ParakeetEncoderPrecision precision, std::optional<MLComputeUnits> encoderComputeUnits,
                                     const ProgressHandler& progress, const std::optional<HubSession>& session) {
    fs::path folder = download(directory, false, version, precision, progress, session);
    return loadBlocking(folder, configuration, version, precision, encoderComputeUnits, progress, session);
}

bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    const fs::path folder = defaultCacheDirectory(version);
    if (!modelsExist(folder, version, precision)) {
        logger().info("Model validation failed: model files not found");
        return false;
    }
    const fs::path repo = repositoryDirectory(folder, version);
    const auto names = modelFileNames(version, precision);
    std::vector<std::pair<std::string, std::string>> checks{{"Preprocessor", kPreprocessorFile}};
    if (!versionHasFusedFrontend(version)) checks.push_back({"Encoder", names.encoder});
    checks.push_back({"Decoder", names.decoder});
    checks.push_back({"Joint", names.joint});
    MLModelConfiguration cpu;
    cpu.computeUnits = MLComputeUnits::cpuOnly;
    const auto loadModelAt = ModelHub::modelLoadFunction();
    for (const auto& [label, file] : checks) {
        try {
            loadModelAt(repo / file, cpu);
        } catch (...) {
            logger().error("Model validation failed: " + label + " - " + errorDescription(std::current_exception()));
            return false;
        }
    }
    return true;
}

namespace {

// A cancelled task ends with the concurrency kit's cancellation, whatever layer noticed it first.
template <class T>
asio::awaitable<T> offloadCancellable(std::function<T(const HubSession&)> work, HubSession session) {
    std::optional<T> result;
    std::exception_ptr failure;
    try {
        auto awaited = offloadBlockingResult<T>(std::move(work), std::move(session));
        result.emplace(co_await std::move(awaited));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (RetryPolicy::isCancellation(failure)) throw quill::CancellationError();
        std::rethrow_exception(failure);
    }
    co_return std::move(*result);
}

} // namespace

asio::awaitable<fs::path> AsrModels::downloadAsync(std::optional<fs::path> directory, bool force,
                                                   AsrModelVersion version, ParakeetEncoderPrecision precision,
                                                   ProgressHandler progress, std::optional<HubSession> session) {
    std::function<fs::path(const HubSession&)> work = [=](const HubSession& s) {
        return download(directory, force, version, precision, progress, s);
    };
    HubSession hub = session ? std::move(*session) : sharedDownloadSession();
    fs::path folder = co_await offloadCancellable<fs::path>(std::move(work), std::move(hub));
    co_return folder;
}

asio::awaitable<AsrModels> AsrModels::downloadAndLoadAsync(std::optional<fs::path> directory,
                                                           std::optional<MLModelConfiguration> configuration,
                                                           AsrModelVersion version, ParakeetEncoderPrecision precision,
                                                           std::optional<MLComputeUnits> encoderComputeUnits,
                                                           ProgressHandler progress, std::optional<HubSession> session) {
    std::function<AsrModels(const HubSession&)> work = [=](const HubSession& s) {
        return downloadAndLoad(directory, configuration, version, precision, encoderComputeUnits, progress, s);
    };
    HubSession hub = session ? std::move(*session) : sharedDownloadSession();
    AsrModels models = co_await offloadCancellable<AsrModels>(std::move(work), std::move(hub));
    co_return models;
}

asio::awaitable<AsrModels> AsrModels::load(fs::path directory, std::optional<MLModelConfiguration> configuration,
                                           AsrModelVersion version, ParakeetEncoderPrecision precision,
                                           std::optional<MLComputeUnits> encoderComputeUnits, ProgressHandler progress,
                                           std::optional<HubSession> session) {
    std::function<AsrModels(const HubSession&)> work = [=](const HubSession& s) {
        return loadBlocking(directory, configuration, version, precision, encoderComputeUnits, progress, s);
    };
    HubSession hub = session ? std::move(*session) : sharedDownloadSession();
    AsrModels models = co_await offloadCancellable<AsrModels>(std::move(work), std::move(hub));
    co_return models;
}

asio::awaitable<AsrModels> AsrModels::loadFromCache(std::optional<MLModelConfiguration> configuration,
                                                    AsrModelVersion version,
                                                    std::optional<MLComputeUnits> encoderComputeUnits,
                                                    ProgressHandler progress) {
    auto loading = load(defaultCacheDirectory(version), std::move(configuration), version,
                        ParakeetEncoderPrecision::int8, encoderComputeUnits, std::move(progress));
    AsrModels models = co_await std::move(loading);
    co_return models;
}

asio::awaitable<AsrModels> AsrModels::loadDefaultVersion(std::optional<fs::path> directory,
                                                         std::optional<MLModelConfiguration> configuration,
                                                         std::optional<MLComputeUnits> encoderComputeUnits,
                                                         ProgressHandler progress) {
    fs::path folder = directory ? *directory : defaultCacheDirectory(AsrModelVersion::v3);
    auto loading = load(std::move(folder), std::move(configuration), AsrModelVersion::v3,
                        ParakeetEncoderPrecision::int8, encoderComputeUnits, std::move(progress));
    AsrModels models = co_await std::move(loading);
    co_return models;
}

asio::awaitable<bool> AsrModels::isModelValidAsync(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    std::function<bool(const HubSession&)> work = [=](const HubSession&) { return isModelValid(version, precision); };
    bool valid = co_await offloadCancellable<bool>(std::move(work), sharedDownloadSession());
    co_return valid;
}

} // namespace brooksound
