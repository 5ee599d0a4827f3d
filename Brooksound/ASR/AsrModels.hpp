#pragma once
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <asio/awaitable.hpp>
#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

enum class AsrModelVersion { v2, v3, redux, ultra, quaver2, tdtCtc110m, tdtJa };

std::string versionCaseName(AsrModelVersion version);
Repo versionRepo(AsrModelVersion version);
int versionBlankId(AsrModelVersion version);
int versionDecoderLayers(AsrModelVersion version);
int versionEncoderHiddenSize(AsrModelVersion version);
bool versionHasFusedFrontend(AsrModelVersion version);
bool versionIsV3Family(AsrModelVersion version);

class AsrModelsError : public std::runtime_error {
public:
    enum class Kind { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };
    static AsrModelsError modelNotFound(const std::string& name, const std::filesystem::path& location);
    static AsrModelsError downloadFailed(const std::string& message);
    static AsrModelsError loadingFailed(const std::string& message);
    static AsrModelsError modelCompilationFailed(const std::string& message);
    Kind kind() const { return kind_; }

private:
    AsrModelsError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
    Kind kind_;
};

struct AsrModelFileNames {
    std::string encoder, decoder, joint, vocabulary;
};

using Vocabulary = std::unordered_map<int, std::string>;

// One loaded model set; copies share the loaded models.
struct AsrModels {
    quill::ml::MLModelPtr encoder;
    quill::ml::MLModelPtr preprocessor;
    quill::ml::MLModelPtr decoder;
    quill::ml::MLModelPtr joint;
    quill::ml::MLModelPtr ctcHead;
    quill::ml::MLModelConfiguration configuration;
    Vocabulary vocabulary;
    AsrModelVersion version = AsrModelVersion::v3;

    bool usesSplitFrontend() const { return version != AsrModelVersion::tdtCtc110m; }

    static void checkPlatformSupport(AsrModelVersion version);
    static AsrModelFileNames modelFileNames(AsrModelVersion version, ParakeetEncoderPrecision precision);
    static std::set<std::string> requiredModelNames(AsrModelVersion version, ParakeetEncoderPrecision precision);
    static std::filesystem::path repositoryDirectory(const std::filesystem::path& directory, AsrModelVersion version);
    static bool modelsExist(const std::filesystem::path& directory, AsrModelVersion version,
                            ParakeetEncoderPrecision precision);
    static bool modelsExist(const std::filesystem::path& directory);
    static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);
    static std::optional<std::string> variant(AsrModelVersion version, ParakeetEncoderPrecision precision);

    static quill::ml::MLModelConfiguration defaultConfiguration(bool allowLowPrecisionAccumulationOnGPU = true);

    // The required files of the v2 set.
    static const std::set<std::string> requiredModels;

    // Loads every model through the hub loader with its load-failure recovery, on a thread of its own:
    // the awaiting caller's executor is never blocked. Cancelling the awaiting task cancels downloads
    // and ends the call with quill::CancellationError.
    static asio::awaitable<AsrModels> load(std::filesystem::path directory,
                                           std::optional<quill::ml::MLModelConfiguration> configuration,
                                           AsrModelVersion version,
                                           ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8,
                                           std::optional<quill::ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                           ProgressHandler progress = {}, std::optional<HubSession> session = std::nullopt);
    // From the version's default cache folder, encoder precision int8.
    static asio::awaitable<AsrModels> loadFromCache(std::optional<quill::ml::MLModelConfiguration> configuration,
                                                    AsrModelVersion version,
                                                    std::optional<quill::ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                                    ProgressHandler progress = {});
    // Version v3 at precision int8, from the given folder or else the v3 repository's models folder.
    static asio::awaitable<AsrModels> loadDefaultVersion(
        std::optional<std::filesystem::path> directory = std::nullopt,
        std::optional<quill::ml::MLModelConfiguration> configuration = std::nullopt,
        std::optional<quill::ml::MLComputeUnits> encoderComputeUnits = std::nullopt, ProgressHandler progress = {});
    // The same load as `load`, blocking the calling thread (download threads).
    static AsrModels loadBlocking(const std::filesystem::path& directory,
                                  const std::optional<quill::ml::MLModelConfiguration>& configuration,
                                  AsrModelVersion version, ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8,
                                  std::optional<quill::ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                  const ProgressHandler& progress = {},
                                  const std::optional<HubSession>& session = std::nullopt);
    // Strictly local: reads the given folder, downloads nothing.
    static AsrModels loadLocal(const std::filesystem::path& directory, AsrModelVersion version,
                               const std::optional<quill::ml::MLModelConfiguration>& configuration = std::nullopt,
                               ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8,
                               std::optional<quill::ml::MLComputeUnits> encoderComputeUnits = std::nullopt);
    static quill::ml::MLModelPtr loadModel(const std::string& fileName, quill::ml::MLComputeUnits computeUnits,
                                           const std::filesystem::path& directory,
                                           const quill::ml::MLModelConfiguration& configuration);
    static Vocabulary loadVocabulary(const std::filesystem::path& file);

    // Blocking; a session carries the caller's cancellation and clock to every hub request.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& directory, bool force,
                                          AsrModelVersion version, ParakeetEncoderPrecision precision,
                                          const ProgressHandler& progress = {},
                                          const std::optional<HubSession>& session = std::nullopt);
    static AsrModels downloadAndLoad(const std::optional<std::filesystem::path>& directory,
                                     const std::optional<quill::ml::MLModelConfiguration>& configuration,
                                     AsrModelVersion version, ParakeetEncoderPrecision precision,
                                     std::optional<quill::ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                     const ProgressHandler& progress = {},
                                     const std::optional<HubSession>& session = std::nullopt);
    static void ensureVocabulary(AsrModelVersion version, ParakeetEncoderPrecision precision,
                                 const std::filesystem::path& directory,
                                 const std::optional<HubSession>& session = std::nullopt);
    // Whether the default cache holds a set whose every model loads (CPU only).
    static bool isModelValid(AsrModelVersion version, ParakeetEncoderPrecision precision);

    // For coroutines: the same work on a thread of its own. Cancelling the awaiting task cancels the
    // downloads and ends the call with quill::CancellationError.
    static asio::awaitable<std::filesystem::path> downloadAsync(std::optional<std::filesystem::path> directory,
                                                                bool force, AsrModelVersion version,
                                                                ParakeetEncoderPrecision precision,
                                                                ProgressHandler progress = {},
                                                                std::optional<HubSession> session = std::nullopt);
    static asio::awaitable<AsrModels> downloadAndLoadAsync(
        std::optional<std::filesystem::path> directory, std::optional<quill::ml::MLModelConfiguration> configuration,
        AsrModelVersion version, ParakeetEncoderPrecision precision,
        std::optional<quill::ml::MLComputeUnits> encoderComputeUnits = std::nullopt, ProgressHandler progress = {},
        std::optional<HubSession> session = std::nullopt);
    static asio::awaitable<bool> isModelValidAsync(AsrModelVersion version, ParakeetEncoderPrecision precision);
};

std::string computeUnitsName(quill::ml::MLComputeUnits units);

} // namespace brooksound
