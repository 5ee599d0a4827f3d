#include "QuillmereApp/Pipeline/LocalLLM/LocalLLMModelCatalogService.hpp"

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "Brooksound/Models/FileDownload.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Platform/LLM/BufferPool.hpp"
#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Pipeline/LocalLLM/LocalModelAdapters.hpp"
#include "QuillmereApp/Transcription/DeadlineTimer.hpp"

namespace quillmere {
namespace fs = std::filesystem;

namespace {

class DefaultFileManager final : public CleanupFileManager {
public:
    bool fileExists(const fs::path& path) override {
        std::error_code ec;
        return fs::exists(fs::symlink_status(path, ec));
    }
    void removeItem(const fs::path& path) override { fs::remove_all(path); }
    void createDirectory(const fs::path& path) override { fs::create_directories(path); }
    std::optional<std::string> contents(const fs::path& path) override {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void writeAtomically(const fs::path& path, const std::string& data) override { brooksound::writeFileAtomically(path, data); }
};

ModelDescriptor entry(std::string id, std::string name, std::int64_t size, int speed, int accuracy) {
    ModelDescriptor d;
    d.source = std::string(brooksound::ModelRegistry::kDefaultBaseURL) + "/" + id;
    d.id = std::move(id);
    d.engineID = kLocalLLMEngineID;
    d.name = std::move(name);
    d.version = "MLX 4-bit";
    d.languages = {TranscriptionLanguage::autoDetect()};
    d.textLanguages = {TranscriptionLanguage::autoDetect()};
    d.sizeBytes = size;
    d.quantization = "4-bit";
    d.speedRating = speed;
    d.accuracyRating = accuracy;
    d.useCase = ModelUseCase::cleanupPostProcessing;
    return d;
}

const char* kUnsupported = "Unsupported local cleanup model: ";

} // namespace

std::shared_ptr<CleanupFileManager> CleanupFileManager::defaultManager() { return std::make_shared<DefaultFileManager>(); }

// ---- the CPU runtime ----

std::shared_ptr<quill::llm::ModelContainer> CPULocalLLMRuntime::loadContainer(quill::llm::Downloader& downloader,
                                                                              quill::llm::TokenizerLoader& tokenizerLoader,
                                                                              const quill::llm::ModelConfiguration& configuration,
                                                                              bool useLatest, const quill::llm::ProgressCallback& progress) {
    return quill::llm::loadModelContainer(downloader, tokenizerLoader, configuration, useLatest, progress);
}

std::string CPULocalLLMRuntime::respond(const std::shared_ptr<quill::llm::ModelContainer>& container, const std::string& prompt,
                                        const quill::llm::GenerateParameters& parameters, const std::function<bool()>& cancelled) {
    quill::llm::ChatSession session(container, std::nullopt, parameters);
    return session.respond(prompt, cancelled);
}

std::size_t CPULocalLLMRuntime::cacheLimit() { return quill::llm::bufferPool().cacheLimit(); }
void CPULocalLLMRuntime::setCacheLimit(std::size_t bytes) { quill::llm::bufferPool().setCacheLimit(bytes); }
void CPULocalLLMRuntime::clearCache() { quill::llm::bufferPool().clearCache(); }

// ---- the service ----

LocalLLMModelCatalogService::LocalLLMModelCatalogService(std::shared_ptr<CleanupFileManager> fileManager,
                                                         std::optional<fs::path> installStateURL, Dependencies dependencies)
    : fileManager_(fileManager ? std::move(fileManager) : CleanupFileManager::defaultManager()),
      installStateURL_(installStateURL ? *installStateURL : defaultInstallStateURL(quill::applicationSupportDirectory() / "Quillmere")),
      runtime_(dependencies.runtime ? std::move(dependencies.runtime) : std::make_shared<CPULocalLLMRuntime>()),
      clock_(dependencies.clock ? std::move(dependencies.clock) : quill::Clock::system()),
      hubCacheRoot_(std::move(dependencies.hubCacheRoot)) {}

LocalLLMModelCatalogService::~LocalLLMModelCatalogService() {
    if (idleReleaseTask_) idleReleaseTask_->cancel();
}

const std::vector<ModelDescriptor>& LocalLLMModelCatalogService::catalog() {
    static const std::vector<ModelDescriptor> list{
        entry("mlx-community/Qwen3.5-0.8B-MLX-4bit", "Qwen3.5 0.8B", 655'360'000, 4, 3),
        entry("mlx-community/Qwen3.5-2B-MLX-4bit", "Qwen 3.5 2B", 1'677'721'600, 3, 4),
        entry("mlx-community/Jan-v3-4B-base-instruct-4bit", "Jan v3 4B", 2'516'582'400, 2, 4)};
    return list;
}

fs::path LocalLLMModelCatalogService::defaultInstallStateURL(const fs::path& applicationSupport) {
    return applicationSupport / "CleanupModelInstallState.json";
}

double LocalLLMModelCatalogService::secondsSince(quill::Clock::Instant instant) const {
    return std::chrono::duration<double>(clock_->now() - instant).count();
}

void LocalLLMModelCatalogService::validateSupportedModel(const std::string& id) const {
    for (const auto& d : catalog())
        if (d.id == id) return;
    throw AppError::transcriptionFailed(kUnsupported + id);
}

void LocalLLMModelCatalogService::loadInstallState() {
    if (installStateLoaded_) return;
    installStateLoaded_ = true;
    std::optional<std::string> data;
    try {
        data = fileManager_->contents(installStateURL_);
    } catch (...) {
    }
    installedModelIDs_.clear();
    if (!data) return;
    auto json = nlohmann::json::parse(*data, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("installedModelIDs") || !json["installedModelIDs"].is_array())
        return;
    std::vector<std::string> decoded;
    for (const auto& v : json["installedModelIDs"]) {
        if (!v.is_string()) return;
        decoded.push_back(v.get<std::string>());
    }
    bool stale = false;
    for (const auto& id : decoded) {
        bool known = std::any_of(catalog().begin(), catalog().end(), [&](const ModelDescriptor& d) { return d.id == id; });
        if (known) {
            installedModelIDs_.insert(id);
            continue;
        }
        stale = true;
        try {
            removeModelFiles(id);
        } catch (...) {
        }
    }
    if (stale) try {
            saveInstallState();
        } catch (...) {
        }
}

void LocalLLMModelCatalogService::saveInstallState() {
    const fs::path folder = installStateURL_.parent_path();
    if (!folder.empty() && !fileManager_->fileExists(folder)) fileManager_->createDirectory(folder);
    nlohmann::json json{{"installedModelIDs", nlohmann::json::array()}};
    for (const auto& id : installedModelIDs_) json["installedModelIDs"].push_back(id);
    fileManager_->writeAtomically(installStateURL_, json.dump());
}

void LocalLLMModelCatalogService::removeModelFiles(const std::string& id) {
    auto repo = HubRepoID::parse(id);
    if (!repo) throw AppError::transcriptionFailed(kUnsupported + id);
    HubClient hub(hubCacheRoot_);
    for (const fs::path& folder : {hub.repositoryFolder(*repo), hub.metadataFolder(*repo)})
        if (fileManager_->fileExists(folder)) fileManager_->removeItem(folder);
}

void LocalLLMModelCatalogService::releaseCachedModel() {
    if (idleReleaseTask_) {
        idleReleaseTask_->cancel();
        idleReleaseTask_.reset();
    }
    cachedModelID_.reset();
    cachedModelContainer_.reset();
    lastAccessedAt_.reset();
    const std::size_t limit = runtime_->cacheLimit();
    runtime_->setCacheLimit(0);
    runtime_->clearCache();
    runtime_->setCacheLimit(limit);
}

void LocalLLMModelCatalogService::scheduleIdleRelease() {
    if (idleReleaseTask_) {
        idleReleaseTask_->cancel();
        idleReleaseTask_.reset();
    }
    if (idleReleaseIntervalSeconds_ <= 0 || !cachedModelContainer_ || !lastAccessedAt_) return;
    const double remaining = idleReleaseIntervalSeconds_ - secondsSince(*lastAccessedAt_);
    const std::uint64_t timer = ++idleTimerID_;
    if (remaining > 0) {
        const auto deadline = clock_->now() + std::chrono::nanoseconds(std::int64_t(remaining * 1e9));
        auto fire = [this, timer]() { return releaseIfIdle(timer); };
        idleReleaseTask_ = spawnAtDeadline(clock_, deadline, fire);
    } else {
        auto check = [this]() { return releaseIfIdle(0); };
        quill::spawn(check);
    }
}

asio::awaitable<void> LocalLLMModelCatalogService::releaseIfIdle(std::uint64_t timer) {
    auto body = [this, timer]() {
        // A stored timer that was replaced or cancelled meanwhile does nothing.
        if (timer != 0) {
            if (!idleReleaseTask_ || timer != idleTimerID_) return;
            idleReleaseTask_.reset();
        }
        if (idleReleaseIntervalSeconds_ <= 0 || !cachedModelContainer_ || !lastAccessedAt_) return;
        if (secondsSince(*lastAccessedAt_) >= idleReleaseIntervalSeconds_) releaseCachedModel();
        else scheduleIdleRelease();
    };
    co_await isolated(body);
}

asio::awaitable<LocalLLMModelCatalogService::Container> LocalLLMModelCatalogService::loadContainer(std::string id,
                                                                                                ModelLibraryManaging::ProgressHandler progress) {
    // Runs on the actor.
    if (cachedModelID_ == id && cachedModelContainer_) {
        if (progress) progress(1.0);
        lastAccessedAt_ = clock_->now();
        scheduleIdleRelease();
        co_return cachedModelContainer_;
    }
    quill::llm::ModelConfiguration configuration;
    configuration.id = id;
    configuration.revision = "main";
    auto runtime = runtime_;
    auto cacheRoot = hubCacheRoot_;
    std::function<Container(const brooksound::HubSession&)> work = [runtime, cacheRoot, configuration, progress](const brooksound::HubSession& session) {
        HubBridge downloader(std::make_shared<HubClient>(cacheRoot, session));
        TokenizerFolderLoader tokenizerLoader;
        quill::llm::ProgressCallback onProgress;
        if (progress) onProgress = [progress](const quill::llm::ProgressRecord& r) { progress(std::clamp(r.fractionCompleted, 0.0, 1.0)); };
        return runtime->loadContainer(downloader, tokenizerLoader, configuration, false, onProgress);
    };
    Container container = co_await brooksound::offloadBlockingResult<Container>(std::move(work), brooksound::sharedDownloadSession());
    cachedModelID_ = id;
    cachedModelContainer_ = container;
    lastAccessedAt_ = clock_->now();
    scheduleIdleRelease();
    co_return container;
}

asio::awaitable<std::vector<ModelDescriptor>> LocalLLMModelCatalogService::installedModels() {
    auto body = [this]() {
        loadInstallState();
        std::vector<ModelDescriptor> out;
        for (const auto& d : catalog())
            if (installedModelIDs_.count(d.id)) out.push_back(d);
        return out;
    };
    co_return co_await isolated(body);
}

asio::awaitable<void> LocalLLMModelCatalogService::install(ModelDescriptor model, ModelLibraryManaging::ProgressHandler progress) {
    auto body = [this, id = model.id, progress]() -> asio::awaitable<void> {
        validateSupportedModel(id);
        loadInstallState();
        if (progress) progress(0.02);
        co_await loadContainer(id, progress);
        installedModelIDs_.insert(id);
        try {
            saveInstallState();
        } catch (...) {
        }
        if (progress) progress(1.0);
    };
    co_await isolated(body);
}

asio::awaitable<void> LocalLLMModelCatalogService::uninstall(ModelDescriptor model) {
    auto body = [this, id = model.id]() {
        validateSupportedModel(id);
        loadInstallState();
        if (cachedModelID_ == id) releaseCachedModel();
        removeModelFiles(id);
        installedModelIDs_.erase(id);
        saveInstallState();
    };
    co_await isolated(body);
}

std::string LocalLLMModelCatalogService::cleanupPrompt(const std::string& systemPrompt, const std::string& text) {
    return "<system_prompt>\n" + systemPrompt + "\n</system_prompt>\n\n<transcript_text>\n" + text + "\n</transcript_text>";
}

quill::llm::GenerateParameters LocalLLMModelCatalogService::generateParameters(std::int64_t maxTokens, double temperature) {
    quill::llm::GenerateParameters p;
    p.maxTokens = int(std::clamp<std::int64_t>(maxTokens, 16, std::numeric_limits<int>::max()));
    p.temperature = float(std::isnan(temperature) ? 0.0 : std::clamp(temperature, 0.0, 2.0));
    p.topP = 1.0f;
    p.topK = 0;
    p.minP = 0.0f;
    p.penaltyContextSize = 20;
    p.maxKVSize.reset();
    p.kvBits.reset();
    p.kvGroupSize = 64;
    p.quantizedKVStart = 0;
    p.prefillStepSize = 512;
    return p;
}

std::string LocalLLMModelCatalogService::replyAfterReasoning(const std::string& reply) {
    const std::string trimmed = quill::trimmingWhitespaceAndNewlines(reply);
    if (trimmed.rfind("<think>", 0) != 0) return reply;
    auto end = trimmed.find("</think>");
    if (end == std::string::npos) return std::string(); // reasoning that never ended: nothing to hand back
    return trimmed.substr(end + std::string("</think>").size());
}

asio::awaitable<std::string> LocalLLMModelCatalogService::cleanup(std::string text, std::string modelID, std::string systemPrompt,
                                                                  std::int64_t maxTokens, double temperature) {
    auto body = [this, text, modelID, systemPrompt, maxTokens, temperature]() -> asio::awaitable<std::string> {
        validateSupportedModel(modelID);
        loadInstallState();
        if (!installedModelIDs_.count(modelID))
            throw AppError::transcriptionFailed("Install the local cleanup model from System before using it.");
        const std::string trimmedText = quill::trimmingWhitespaceAndNewlines(text);
        if (trimmedText.empty()) co_return text;
        Container container = co_await loadContainer(modelID, {});
        const std::string prompt = cleanupPrompt(quill::trimmingWhitespaceAndNewlines(systemPrompt), trimmedText);
        const auto parameters = generateParameters(maxTokens, temperature);
        auto runtime = runtime_;
        std::function<std::string(const brooksound::HubSession&)> work = [runtime, container, prompt, parameters](const brooksound::HubSession& session) {
            auto cancellation = session.cancellation;
            std::function<bool()> cancelled = [cancellation] { return cancellation && cancellation->isCancelled(); };
            return runtime->respond(container, prompt, parameters, cancelled);
        };
        std::string reply = co_await brooksound::offloadBlockingResult<std::string>(std::move(work), brooksound::sharedDownloadSession());
        const std::string answer = quill::trimmingWhitespaceAndNewlines(replyAfterReasoning(reply));
        if (answer.empty()) throw AppError::transcriptionFailed("Local cleanup model produced empty output");
        co_return answer;
    };
    co_return co_await isolated(body);
}

asio::awaitable<void> LocalLLMModelCatalogService::setIdleReleaseInterval(int minutes) {
    auto body = [this, minutes]() {
        idleReleaseIntervalSeconds_ = double(std::clamp(minutes, 0, 60)) * 60;
        if (minutes <= 0) {
            if (idleReleaseTask_) idleReleaseTask_->cancel();
            idleReleaseTask_.reset();
            return;
        }
        if (cachedModelContainer_ && !lastAccessedAt_) lastAccessedAt_ = clock_->now();
        scheduleIdleRelease();
    };
    co_await isolated(body);
}

asio::awaitable<std::optional<std::string>> LocalLLMModelCatalogService::cachedModelID() {
    auto body = [this]() { return cachedModelID_; };
    co_return co_await isolated(body);
}

} // namespace quillmere
