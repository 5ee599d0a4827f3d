#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/ASR/Streaming/Tokenizer.hpp"
#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

using CanaryPrecision = ModelNames::CanaryPrecision;

// Raw values, file names and compute units of the Canary precisions.
namespace CanaryPrecisions {
const std::array<CanaryPrecision, 3>& allCases();
std::string rawValue(CanaryPrecision precision);
std::optional<CanaryPrecision> fromRawValue(const std::string& raw);
std::string encoderName(CanaryPrecision precision);
std::string decoderName(CanaryPrecision precision);
// Of the encoder and the decoder; the preprocessor is CPU only, the projection CPU and Neural Engine.
quill::ml::MLComputeUnits computeUnits(CanaryPrecision precision);
} // namespace CanaryPrecisions

namespace CanaryConfig {
inline constexpr int sampleRate = 16000;
inline constexpr int maxAudioSamples = 240000;
inline constexpr double chunkOverlapSeconds = 3.0;
inline constexpr int chunkOverlapSamples = 48000;
inline constexpr int melBins = 128;
inline constexpr int maxMelFrames = 1501;
inline constexpr int encoderHiddenSize = 1024;
inline constexpr int maxEncoderFrames = 188;
inline constexpr int maxDecoderLength = 128;
inline constexpr int vocabularySize = 16384;
inline constexpr int eosTokenId = 3;
inline const std::vector<int32_t> defaultPrompt = {16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};
} // namespace CanaryConfig

// The four Canary models and their vocabulary; complete or absent.
struct CanaryModels {
    quill::ml::MLModelPtr preprocessor;
    quill::ml::MLModelPtr encoder;
    quill::ml::MLModelPtr decoder;
    quill::ml::MLModelPtr projection;
    std::shared_ptr<const Tokenizer> tokenizer;

    // The bundle folder ("canary-1b-v2" below the models root, default: the package's model cache),
    // after fetching what is missing; `force` removes the folder first.
    static asio::awaitable<std::filesystem::path> download(CanaryPrecision precision, bool force = false,
                                                           ProgressHandler progress = {},
                                                           std::optional<std::filesystem::path> modelsDirectory = std::nullopt,
                                                           std::optional<HubSession> session = std::nullopt);
    // Every required file present; a compiled model still holding a partial download counts as missing.
    static bool modelsExist(const std::filesystem::path& directory, CanaryPrecision precision);
    static quill::ml::MLModelPtr loadModel(const std::string& name, const std::filesystem::path& directory,
                                           const quill::ml::MLModelConfiguration& configuration);
    static CanaryModels load(const std::filesystem::path& directory, CanaryPrecision precision);
    static asio::awaitable<CanaryModels> downloadAndLoad(CanaryPrecision precision, ProgressHandler progress = {},
                                                         std::optional<std::filesystem::path> modelsDirectory = std::nullopt,
                                                         std::optional<HubSession> session = std::nullopt);
};

} // namespace brooksound
