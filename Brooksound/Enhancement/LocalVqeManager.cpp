#include "Brooksound/Enhancement/LocalVqeManager.hpp"

#include <chrono>
#include <cstdio>

#include "Brooksound/Models/ModelLoader.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Brooksound/Shared/MLModelConfigurationUtils.hpp"

namespace brooksound {

std::string rawValue(LocalVqeVariant variant) { return variant == LocalVqeVariant::v13 ? "v1.3" : "v1.2"; }
std::string rawValue(LocalVqeChunk chunk) { return chunk == LocalVqeChunk::realtime16ms ? "16ms" : "256ms"; }

std::optional<LocalVqeVariant> localVqeVariant(std::string_view raw) {
    for (auto v : {LocalVqeVariant::v13, LocalVqeVariant::v12})
        if (rawValue(v) == raw) return v;
    return std::nullopt;
}

std::optional<LocalVqeChunk> localVqeChunk(std::string_view raw) {
    for (auto c : {LocalVqeChunk::realtime16ms, LocalVqeChunk::batch256ms})
        if (rawValue(c) == raw) return c;
    return std::nullopt;
}

int64_t samplesPerCall(LocalVqeChunk chunk) { return chunk == LocalVqeChunk::realtime16ms ? 256 : 4096; }
int64_t framesPerCall(LocalVqeChunk chunk) { return chunk == LocalVqeChunk::realtime16ms ? 1 : 16; }

LocalVqeManager::LocalVqeManager(const LocalVqeConfig& config) : config_(config) {}

asio::awaitable<std::shared_ptr<LocalVqeManager>> LocalVqeManager::load(LocalVqeConfig config, ProgressHandler progress,
                                                                        std::optional<std::filesystem::path> modelsRoot,
                                                                        HubSession session) {
    const auto start = std::chrono::steady_clock::now();
    auto manager = std::shared_ptr<LocalVqeManager>(new LocalVqeManager(config));
    const std::string file = ModelNames::LocalVQE::fileName(config.variant, config.chunk);
    const std::filesystem::path root = modelsRoot.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    std::vector<std::string> names{file};
    auto loaded = co_await ModelHub::loadModelsWithRecoveryAsync(
        Repo::localVqe, std::move(names), root, config.computeUnits,
        ModelNames::LocalVQE::identifier(config.variant, config.chunk), DownloadConfig{1800, 1048576, 120, 4},
        std::move(progress), std::move(session));
    auto found = loaded.find(file);
    if (found == loaded.end() || !found->second)
        throw LocalVqeError::modelLoadingFailed(file + " missing after download");
    manager->model_ = found->second;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    manager->logger_.info("LocalVQE " + rawValue(config.variant) + "/" + rawValue(config.chunk) + " loaded in " +
                          text + "s");
    co_return manager;
}

std::shared_ptr<LocalVqeManager> LocalVqeManager::fromDirectory(const LocalVqeConfig& config,
                                                                const std::filesystem::path& modelDirectory) {
    auto manager = std::shared_ptr<LocalVqeManager>(new LocalVqeManager(config));
    const auto url = modelDirectory / ModelNames::LocalVQE::fileName(config.variant, config.chunk);
    quill::ml::MLModelConfiguration configuration;
    configuration.computeUnits = config.computeUnits;
    try {
        manager->model_ = quill::ml::MLModel::load(url, configuration);
    } catch (const std::exception& e) {
        throw LocalVqeError::modelLoadingFailed(url.string() + ": " + e.what());
    }
    return manager;
}

std::shared_ptr<LocalVqeManager> LocalVqeManager::withModel(const LocalVqeConfig& config, quill::ml::MLModelPtr model) {
    auto manager = std::shared_ptr<LocalVqeManager>(new LocalVqeManager(config));
    manager->model_ = std::move(model);
    return manager;
}

std::shared_ptr<LocalVqeStream> LocalVqeManager::makeStream() const {
    if (!model_) throw LocalVqeError::notInitialized();
    return LocalVqeStream::make(model_, samplesPerCall(config_.chunk));
}

// The model never changes after creation, so whole-buffer calls need not queue on the actor: each runs
// on its own stream and concurrent calls predict on the shared model at once.
asio::awaitable<std::vector<float>> LocalVqeManager::process(std::vector<float> mic, std::vector<float> ref) {
    auto stream = makeStream();
    std::vector<float> head = co_await stream->process(std::move(mic), std::move(ref));
    std::vector<float> tail = co_await stream->flush();
    head.insert(head.end(), tail.begin(), tail.end());
    co_return head;
}

asio::awaitable<std::vector<float>> LocalVqeManager::process(std::vector<float> mic) {
    std::vector<float> ref(mic.size(), 0.0f);
    co_return co_await process(std::move(mic), std::move(ref));
}

asio::awaitable<std::vector<float>> LocalVqeManager::process(std::filesystem::path micFile,
                                                             std::optional<std::filesystem::path> refFile) {
    std::vector<float> mic = audioConverter_.resampleAudioFile(micFile);
    std::vector<float> ref;
    if (refFile) ref = audioConverter_.resampleAudioFile(*refFile);
    ref.resize(mic.size(), 0.0f);
    co_return co_await process(std::move(mic), std::move(ref));
}

} // namespace brooksound
