#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Enhancement/LocalVqeStream.hpp"
#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/Shared/AppLogger.hpp"

namespace brooksound {

using ModelNames::LocalVqeChunk;
using ModelNames::LocalVqeVariant;

std::string rawValue(LocalVqeVariant variant);
std::string rawValue(LocalVqeChunk chunk);
std::optional<LocalVqeVariant> localVqeVariant(std::string_view raw);
std::optional<LocalVqeChunk> localVqeChunk(std::string_view raw);
int64_t samplesPerCall(LocalVqeChunk chunk); // block length at 16 kHz
int64_t framesPerCall(LocalVqeChunk chunk);  // 16 ms frames per model call

struct LocalVqeConfig {
    LocalVqeVariant variant = LocalVqeVariant::v13;
    LocalVqeChunk chunk = LocalVqeChunk::batch256ms;
    quill::ml::MLComputeUnits computeUnits = quill::ml::MLComputeUnits::cpuOnly;
    static LocalVqeConfig defaultConfig() { return {}; }
    friend bool operator==(const LocalVqeConfig&, const LocalVqeConfig&) = default;
};

// Speech enhancement of microphone audio against an optional reference signal: whole buffers and files
// (each one utterance, output as long as the microphone input) and streams for live audio. The model is
// loaded once and shared by every stream; each whole-buffer call runs on a private stream.
class LocalVqeManager : public quill::Actor {
public:
    // From the model cache, downloading (and recovering a broken cache) when needed. `modelsRoot` defaults to
    // the package's models folder below the user's data folder.
    static asio::awaitable<std::shared_ptr<LocalVqeManager>> load(
        LocalVqeConfig config, ProgressHandler progress = {},
        std::optional<std::filesystem::path> modelsRoot = std::nullopt,
        HubSession session = sharedDownloadSession());
    // From a folder that holds the configured model file.
    static std::shared_ptr<LocalVqeManager> fromDirectory(const LocalVqeConfig& config,
                                                          const std::filesystem::path& modelDirectory);
    // Around an already loaded model.
    static std::shared_ptr<LocalVqeManager> withModel(const LocalVqeConfig& config, quill::ml::MLModelPtr model);

    const LocalVqeConfig& config() const { return config_; }
    bool isAvailable() const { return static_cast<bool>(model_); }

    asio::awaitable<std::vector<float>> process(std::vector<float> mic, std::vector<float> ref);
    // Against a silent reference.
    asio::awaitable<std::vector<float>> process(std::vector<float> mic);
    // Reads both files as 16 kHz mono; the reference is fitted to the microphone's length (zeros or cut).
    asio::awaitable<std::vector<float>> process(std::filesystem::path micFile,
                                                std::optional<std::filesystem::path> refFile);

    std::shared_ptr<LocalVqeStream> makeStream() const;

private:
    explicit LocalVqeManager(const LocalVqeConfig& config);

    AppLogger logger_{"LocalVqeManager"};
    LocalVqeConfig config_;
    AudioConverter audioConverter_;
    quill::ml::MLModelPtr model_;
};

} // namespace brooksound
