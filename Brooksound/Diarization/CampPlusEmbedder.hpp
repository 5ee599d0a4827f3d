#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

// The CAM++ pair: a preprocessor (waveform x 32768 -> "features", CPU only) and the 192-value network
// ("feats" -> "embedding", CPU with GPU recorded).
struct CampPlusModels {
    quill::ml::MLModelPtr preprocessor;
    quill::ml::MLModelPtr model;

    // <models root>/campplus with both compiled models; downloads the repository when one is missing.
    static std::filesystem::path download(bool force = false, const ProgressHandler& progress = {},
                                          const std::optional<std::filesystem::path>& modelsRoot = std::nullopt,
                                          const std::optional<HubSession>& session = std::nullopt);
    // Throws ASRError(processingFailed) "CAM++ model not found: <name>" when neither form is present, and
    // names the missing ".mlmodelc" when only a package is (packages are not compiled here).
    static CampPlusModels load(const std::filesystem::path& folder);
    static CampPlusModels downloadAndLoad(const ProgressHandler& progress = {},
                                          const std::optional<std::filesystem::path>& modelsRoot = std::nullopt,
                                          const std::optional<HubSession>& session = std::nullopt);
    static bool modelsExist(const std::filesystem::path& folder);
};

// One unit-length 192-value embedding per utterance. Calls are serialised.
class CampPlusEmbedder {
public:
    static constexpr int embeddingDimension = 192;

    explicit CampPlusEmbedder(CampPlusModels models) : models_(std::move(models)) {}
    static CampPlusEmbedder create(const std::optional<std::filesystem::path>& modelsRoot = std::nullopt,
                                   const std::optional<HubSession>& session = std::nullopt);

    std::vector<float> embed(std::span<const float> samples);
    std::vector<float> embed(const std::filesystem::path& audioFile);
    // Dot product; embeddings of different lengths give 0 with an error line.
    static float similarity(const std::vector<float>& a, const std::vector<float>& b);

private:
    CampPlusModels models_;
    std::mutex mutex_;
};

} // namespace brooksound
