#include "Brooksound/ASR/Streaming/UnifiedModelLoading.hpp"

#include "Brooksound/Models/ModelCache.hpp"
#include "Brooksound/Models/ModelLoader.hpp"

namespace brooksound {

namespace fs = std::filesystem;
using quill::ml::MLComputeUnits;
using quill::ml::MLModelConfiguration;

UnifiedLoadedModels loadUnifiedFolder(const fs::path& directory, const std::string& encoderFile,
                                      UnifiedEncoderPrecision precision, const MLModelConfiguration& configuration,
                                      const StreamingModelWrapper& wrapper, const AppLogger& logger) {
    MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = MLComputeUnits::cpuOnly;
    MLModelConfiguration encoderConfiguration = configuration;
    if (precision == UnifiedEncoderPrecision::int8 && configuration.computeUnits == MLComputeUnits::all) {
        encoderConfiguration = MLModelConfiguration{};
        encoderConfiguration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    }
    const std::string encoderName = encoderFile.substr(0, encoderFile.size() - std::string(".mlmodelc").size());
    UnifiedLoadedModels models;
    try {
        models.encoder = wrapper(encoderName, loadCompiledStreamingModel(directory, encoderName, encoderConfiguration));
    } catch (const std::exception& e) {
        if (precision == UnifiedEncoderPrecision::int8)
            logger.error(std::string("int8 unified encoder failed to load; retry with the fp16 encoder precision. "
                                     "Underlying error: ") + e.what());
        throw;
    }
    models.decoder = wrapper(kUnifiedDecoderFile, loadCompiledStreamingModel(directory, kUnifiedDecoderFile, cpuOnly));
    models.jointDecision = wrapper(kUnifiedJointFile, loadCompiledStreamingModel(directory, kUnifiedJointFile, cpuOnly));
    models.tokenizer = std::make_shared<const Tokenizer>(directory / "vocab.json");
    return models;
}

fs::path unifiedModelDirectory(const fs::path& modelsRoot) { return modelsRoot / repoFolderName(Repo::parakeetUnified); }

asio::awaitable<UnifiedLoadedModels> downloadAndLoadUnified(
    std::optional<fs::path> modelsRoot, NameSet requiredFiles, std::optional<std::string> variant,
    ProgressHandler progress, std::optional<HubSession> session,
    std::function<UnifiedLoadedModels(const fs::path&)> load) {
    const fs::path root = modelsRoot ? *modelsRoot : ModelHub::defaultModelsDirectory();
    const fs::path directory = unifiedModelDirectory(root);
    auto loaded = std::make_shared<UnifiedLoadedModels>();
    std::function<void(const HubSession&)> work = [=](const HubSession& s) {
        ModelHub::prepareAndLoadCore(Repo::parakeetUnified, root, requiredFiles, variant, DownloadConfig{}, progress,
                                     [&] { *loaded = load(directory); }, s);
        // The download fills half the progress; the load is the rest.
        if (progress) progress(DownloadProgress{1.0, DownloadPhase::compiling("")});
    };
    co_await offloadBlocking(std::move(work), session ? *session : sharedDownloadSession());
    co_return std::move(*loaded);
}

void appendClampedTiming(std::vector<TokenTiming>& timings, TokenTiming timing) {
    if (!timings.empty() && timings.back().endTime > timing.startTime)
        timings.back().endTime = std::max(timing.startTime, timings.back().startTime);
    timings.push_back(std::move(timing));
}

std::vector<TokenTiming> makeUnifiedTokenTimings(const std::vector<UnifiedTokenRecord>& records,
                                                 const Tokenizer& tokenizer, std::optional<double> duration,
                                                 double frameSeconds) {
    std::vector<TokenTiming> timings;
    for (const auto& r : records) {
        auto piece = tokenizer.piece(r.token);
        if (!piece) continue;
        const double start = double(r.frame) * frameSeconds;
        appendClampedTiming(timings, TokenTiming{Tokenizer::replacingWordStarts(*piece), r.token, start, start + frameSeconds, r.confidence});
    }
    if (duration && !timings.empty() && timings.back().endTime > *duration)
        timings.back().endTime = std::max(*duration, timings.back().startTime);
    return timings;
}

}  // namespace brooksound
