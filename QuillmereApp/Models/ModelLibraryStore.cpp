#include "QuillmereApp/Models/ModelLibraryStore.hpp"

#include <algorithm>
#include <cmath>

#include "Brooksound/Models/DownloadTypes.hpp"
#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Concurrency/Executors.hpp"

namespace quillmere {

namespace {

// Displayed values move in hundredths; the slack keeps summed steps on their thresholds.
constexpr double kSlack = 1e-9;
constexpr double kTickerStep = 0.01;

const std::vector<std::string>& localCleanupModelOrder() {
    static const std::vector<std::string> ids{"mlx-community/Qwen3.5-0.8B-MLX-4bit", "mlx-community/Qwen3.5-2B-MLX-4bit",
                                              "mlx-community/Jan-v3-4B-base-instruct-4bit"};
    return ids;
}

void removeAll(std::string& text, std::string_view part) {
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
}

std::string cleanedName(std::string name) {
    removeAll(name, "Brooksound");
    removeAll(name, "Brook");
    for (auto at = name.find("  "); at != std::string::npos; at = name.find("  ", at + 1)) name.replace(at, 2, " ");
    auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    auto first = std::find_if_not(name.begin(), name.end(), isSpace);
    auto last = std::find_if_not(name.rbegin(), name.rend(), isSpace).base();
    std::string trimmed = first < last ? std::string(first, last) : std::string();
    return trimmed.empty() ? "Model" : trimmed;
}

double tickerCeiling(double real) {
    return real >= ModelLibraryStore::kReportedProgressCeiling - kSlack ? ModelLibraryStore::kFinishingTickerCeiling
                                                                        : ModelLibraryStore::kTickerCeiling;
}

} // namespace

std::string shortDisplayName(const ModelDescriptor& model) {
    static const std::map<std::string, std::string> byID{
        {"Brookworks/parakeet-tdt-0.6b-v3-coreml", "Parakeet v3"},
        {"Brookworks/parakeet-ultra-coreml", "Parakeet Ultra"},
        {"Brookworks/quaver-2-coreml", "Parakeet Quaver-2 English"},
        {"Brookworks/parakeet-tdt-0.6b-v2-coreml", "Parakeet v2"},
        {"Brookworks/parakeet-tdt-ctc-110m-coreml", "Parakeet Realtime English"},
        {"Brookworks/parakeet-unified-en-0.6b-coreml", "Parakeet Unified English"},
        {"Brookworks/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "Nemotron Multilingual"},
        {"Brookworks/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML-560ms", "Nemotron Multilingual Realtime"}};
    if (auto it = byID.find(model.id); it != byID.end()) return it->second;
    switch (model.useCase) {
    case ModelUseCase::coreMultilingual: return "Parakeet";
    case ModelUseCase::englishAccuracy: return "Parakeet English";
    case ModelUseCase::fastDownload: return "Parakeet Realtime English";
    case ModelUseCase::japanese: return "Japanese";
    case ModelUseCase::mandarin: return "Chinese";
    case ModelUseCase::extendedLanguages: return "Nemotron Multilingual";
    case ModelUseCase::general:
    case ModelUseCase::cleanupPostProcessing: break;
    }
    return cleanedName(model.name);
}

ModelLibraryStore::ModelLibraryStore(std::shared_ptr<ModelLibraryManaging> operations, std::shared_ptr<SessionCoordinating> prewarmer,
                                     std::shared_ptr<quill::Clock> clock)
    : operations_(std::move(operations)), prewarmer_(std::move(prewarmer)), clock_(std::move(clock)) {}

ModelLibraryStore::ObserverID ModelLibraryStore::addObserver(Observer observer) {
    const ObserverID id = nextObserverID_++;
    observers_.emplace_back(id, std::move(observer));
    return id;
}

void ModelLibraryStore::removeObserver(ObserverID id) {
    std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

void ModelLibraryStore::notify(Property property) {
    // An observer may remove itself while being told.
    auto observers = observers_;
    for (const auto& [id, observer] : observers) observer(property);
}

void ModelLibraryStore::withHost(const std::function<void(ModelLibraryHost&)>& call) const {
    if (auto host = host_.lock()) call(*host);
}

// MARK: catalog

asio::awaitable<void> ModelLibraryStore::refreshCatalog() {
    auto self = shared_from_this();
    ModelCatalogSnapshot snapshot;
    try {
        snapshot = co_await operations_->refreshCatalog();
    } catch (...) {
        auto error = std::current_exception();
        if (quill::isCancellation(error)) throw;
        withHost([&](ModelLibraryHost& host) { host.reportCatalogError(brooksound::errorDescription(error)); });
        co_return;
    }
    withHost([&](ModelLibraryHost& host) { host.pruneUnavailableCleanupModelSelections(snapshot.availableModels, snapshot.installedModels); });
    applyCatalogSnapshot(std::move(snapshot.availableModels), std::move(snapshot.installedModels));
}

bool ModelLibraryStore::applyCatalogSnapshot(std::vector<ModelDescriptor> available, std::vector<ModelDescriptor> installed) {
    if (available == availableModels_ && installed == installedModels_) return false;
    assign(availableModels_, std::move(available), Property::availableModels);
    assign(installedModels_, std::move(installed), Property::installedModels);
    assign(modelCatalogRevision_, modelCatalogRevision_ + 1, Property::modelCatalogRevision);
    return true;
}

// MARK: lookup

std::optional<ModelDescriptor> ModelLibraryStore::findModel(const std::string& id) const {
    for (const auto* list : {&availableModels_, &installedModels_}) {
        auto it = std::find_if(list->begin(), list->end(), [&](const ModelDescriptor& m) { return m.id == id; });
        if (it != list->end()) return *it;
    }
    return std::nullopt;
}

bool ModelLibraryStore::isModelIDInstalled(const std::string& id) const {
    return std::any_of(installedModels_.begin(), installedModels_.end(), [&](const ModelDescriptor& m) { return m.id == id; });
}

std::int64_t ModelLibraryStore::installedModelBytes() const {
    std::int64_t total = 0;
    for (const auto& m : installedModels_) total += m.sizeBytes.value_or(0);
    return total;
}

RecommendedModelGroup ModelLibraryStore::recommendations(const Profile& profile) const {
    return recommendationService_.recommendations(profile, selectableSpeechModels(availableModels_), selectableSpeechModels(installedModels_));
}

const std::set<std::string>& ModelLibraryStore::hiddenModelIDs() {
    static const std::set<std::string> ids{"Brookworks/parakeet-tdt-ctc-110m-coreml"};
    return ids;
}

std::vector<ModelDescriptor> ModelLibraryStore::selectableSpeechModels(const std::vector<ModelDescriptor>& models) {
    std::vector<ModelDescriptor> out;
    for (const auto& m : models)
        if (!m.isCleanupModel() && !hiddenModelIDs().contains(m.id)) out.push_back(m);
    return out;
}

std::vector<ModelDescriptor> ModelLibraryStore::speechModelsSupportingLanguage(const std::vector<ModelDescriptor>& models,
                                                                               const TranscriptionLanguage& language) {
    auto out = selectableSpeechModels(models);
    std::erase_if(out, [&](const ModelDescriptor& m) { return !m.supportsLanguage(language); });
    return out;
}

std::vector<ModelDescriptor> ModelLibraryStore::cleanupModels(const std::vector<ModelDescriptor>& models) {
    std::vector<ModelDescriptor> kept;
    for (const auto& m : models)
        if (m.isCleanupModel()) kept.push_back(m);
    std::vector<ModelDescriptor> out;
    std::set<std::string> taken;
    auto take = [&](const ModelDescriptor& m) {
        if (taken.insert(m.id).second) out.push_back(m);
    };
    for (const auto& id : localCleanupModelOrder()) {
        auto it = std::find_if(kept.begin(), kept.end(), [&](const ModelDescriptor& m) { return m.id == id; });
        if (it != kept.end()) take(*it);
    }
    for (const auto& m : kept) take(m);
    return out;
}

// MARK: install state

void ModelLibraryStore::setInstallProgress(const std::string& id, std::optional<double> value) {
    auto next = installProgressByID_;
    if (value) next[id] = *value;
    else next.erase(id);
    assign(installProgressByID_, std::move(next), Property::installProgressByID);
}

void ModelLibraryStore::setInstallingModel(const std::string& id, bool installing) {
    auto next = installingModelIDs_;
    if (installing) next.insert(id);
    else next.erase(id);
    assign(installingModelIDs_, std::move(next), Property::installingModelIDs);
}

void ModelLibraryStore::setUninstallingModel(const std::string& id, bool uninstalling) {
    auto next = uninstallingModelIDs_;
    if (uninstalling) next.insert(id);
    else next.erase(id);
    assign(uninstallingModelIDs_, std::move(next), Property::uninstallingModelIDs);
}

void ModelLibraryStore::setUninstallError(const std::string& id, std::optional<std::string> message) {
    auto next = uninstallErrorByID_;
    if (message) next[id] = std::move(*message);
    else next.erase(id);
    assign(uninstallErrorByID_, std::move(next), Property::uninstallErrorByID);
}

void ModelLibraryStore::clearInstallState(const std::string& id) {
    setInstallingModel(id, false);
    setInstallProgress(id, std::nullopt);
    installRealProgressByID_.erase(id);
}

void ModelLibraryStore::finishInstall(const std::string& id) {
    installProgressTickers_.cancel(id);
    clearInstallState(id);
    withHost([&](ModelLibraryHost& host) { host.setIsBusy(anyOperationRunning()); });
}

std::string ModelLibraryStore::installingStatus(const std::string& name, double displayed) {
    return "Installing " + name + "... " + std::to_string(std::lround(displayed * 100)) + "%";
}

double ModelLibraryStore::applyRealInstallProgress(const std::string& id, double fraction) {
    double real = kInitialInstallProgress;
    if (fraction > 1) real = kReportedProgressCeiling;
    else if (fraction > 0) real = std::max(kInitialInstallProgress, kReportedProgressCeiling * fraction);
    installRealProgressByID_[id] = real;
    auto shown = installProgressByID_.find(id);
    const double displayed = std::max(real, shown != installProgressByID_.end() ? shown->second : kInitialInstallProgress);
    setInstallProgress(id, displayed);
    return displayed;
}

std::optional<int> ModelLibraryStore::installTickerDelay(const std::string& id) const {
    if (!installingModelIDs_.contains(id)) return std::nullopt;
    auto realEntry = installRealProgressByID_.find(id);
    const double real = realEntry != installRealProgressByID_.end() ? realEntry->second : kInitialInstallProgress;
    auto shownEntry = installProgressByID_.find(id);
    const double shown = shownEntry != installProgressByID_.end() ? shownEntry->second : real;
    const double ceiling = tickerCeiling(real);
    if (shown >= ceiling - kSlack || shown <= 0) return 1;
    if (shown < 0.2 - kSlack) return 1;
    if (shown < 0.5 - kSlack) return 2;
    return 3;
}

std::optional<double> ModelLibraryStore::advanceInstallTicker(const std::string& id) {
    if (!installingModelIDs_.contains(id)) return std::nullopt;
    auto realEntry = installRealProgressByID_.find(id);
    const double real = realEntry != installRealProgressByID_.end() ? realEntry->second : kInitialInstallProgress;
    const double ceiling = tickerCeiling(real);
    auto shownEntry = installProgressByID_.find(id);
    const double shown = shownEntry != installProgressByID_.end() ? shownEntry->second : real;
    if (shown >= ceiling - kSlack) return std::nullopt;
    const double next = std::min(ceiling, shown + kTickerStep);
    setInstallProgress(id, next);
    return next;
}

// MARK: install and uninstall

std::optional<quill::Task<void>> ModelLibraryStore::install(const ModelDescriptor& model) {
    if (installingModelIDs_.contains(model.id)) return std::nullopt;
    setInstallingModel(model.id, true);
    installRealProgressByID_[model.id] = kInitialInstallProgress;
    setInstallProgress(model.id, kInitialInstallProgress);
    auto self = shared_from_this();
    return quill::spawn(quill::mainExecutor(), [self, model] { return runInstall(self, model); });
}

asio::awaitable<void> ModelLibraryStore::runInstall(std::shared_ptr<ModelLibraryStore> store, ModelDescriptor model) {
    const std::string id = model.id;
    const std::string name = shortDisplayName(model);
    std::weak_ptr<ModelLibraryStore> weak = store;
    quill::Channel<double> progress(quill::BufferingPolicy::bufferingNewest(1));
    auto consumer = quill::spawn(quill::mainExecutor(), [weak, id, name, progress] { return consumeInstallProgress(weak, id, name, progress); });
    store->withHost([&](ModelLibraryHost& host) {
        host.setIsBusy(true);
        host.setStatusMessage("Installing " + name + "...");
    });
    auto clock = store->clock_;
    store->installProgressTickers_.replaceTask(id, [weak, id, name, clock] { return runInstallProgressTicker(weak, id, name, clock); });

    // Once the channel is finished, a late report from the operations is dropped.
    ModelLibraryManaging::ProgressHandler report = [progress](double fraction) { progress.send(fraction); };
    std::optional<ModelCatalogSnapshot> snapshot;
    std::exception_ptr failure;
    try {
        snapshot = co_await store->operations_->install(model, report);
    } catch (...) {
        failure = std::current_exception();
    }
    progress.finish();
    co_await consumer.completion();

    if (snapshot) {
        store->withHost([&](ModelLibraryHost& host) {
            host.pruneUnavailableCleanupModelSelections(snapshot->availableModels, snapshot->installedModels);
        });
        store->applyCatalogSnapshot(std::move(snapshot->availableModels), std::move(snapshot->installedModels));
        store->withHost([](ModelLibraryHost& host) { host.setStatusMessage("Model installed"); });
        store->finishInstall(id);
        co_return;
    }
    store->finishInstall(id);
    store->withHost([&](ModelLibraryHost& host) {
        host.handleSessionFailure(failure);
        // The failure report clears the flag; another running operation still holds it.
        host.setIsBusy(store->anyOperationRunning());
    });
}

asio::awaitable<void> ModelLibraryStore::consumeInstallProgress(std::weak_ptr<ModelLibraryStore> store, std::string id, std::string name,
                                                                quill::Channel<double> progress) {
    for (;;) {
        auto fraction = co_await progress.next();
        if (!fraction) co_return;
        auto self = store.lock();
        if (!self) co_return;
        if (!self->installingModelIDs_.contains(id)) continue;
        const double displayed = self->applyRealInstallProgress(id, *fraction);
        self->withHost([&](ModelLibraryHost& host) { host.setStatusMessage(installingStatus(name, displayed)); });
    }
}

asio::awaitable<void> ModelLibraryStore::runInstallProgressTicker(std::weak_ptr<ModelLibraryStore> store, std::string id, std::string name,
                                                                  std::shared_ptr<quill::Clock> clock) {
    for (;;) {
        if (co_await quill::isCancelled()) co_return;
        std::optional<int> delay;
        if (auto self = store.lock()) delay = self->installTickerDelay(id);
        if (!delay) co_return;
        co_await clock->sleep(std::chrono::seconds(*delay));
        if (co_await quill::isCancelled()) co_return;
        auto self = store.lock();
        if (!self) co_return;
        if (auto displayed = self->advanceInstallTicker(id))
            self->withHost([&](ModelLibraryHost& host) { host.setStatusMessage(installingStatus(name, *displayed)); });
    }
}

std::optional<quill::Task<void>> ModelLibraryStore::uninstall(const ModelDescriptor& model) {
    if (!isDescriptorInstalled(model) || installingModelIDs_.contains(model.id) || uninstallingModelIDs_.contains(model.id)) return std::nullopt;
    setUninstallingModel(model.id, true);
    setUninstallError(model.id, std::nullopt);
    auto self = shared_from_this();
    return quill::spawn(quill::mainExecutor(), [self, model] { return runUninstall(self, model); });
}

asio::awaitable<void> ModelLibraryStore::runUninstall(std::shared_ptr<ModelLibraryStore> store, ModelDescriptor model) {
    const std::string id = model.id;
    const std::string name = shortDisplayName(model);
    store->withHost([&](ModelLibraryHost& host) {
        host.setIsBusy(true);
        host.setStatusMessage("Uninstalling " + name + "...");
    });
    std::optional<ModelCatalogSnapshot> snapshot;
    std::exception_ptr failure;
    try {
        snapshot = co_await store->operations_->uninstall(model);
    } catch (...) {
        failure = std::current_exception();
    }
    if (snapshot) {
        store->withHost([&](ModelLibraryHost& host) {
            host.pruneUnavailableCleanupModelSelections(snapshot->availableModels, snapshot->installedModels);
        });
        store->applyCatalogSnapshot(std::move(snapshot->availableModels), std::move(snapshot->installedModels));
        store->setUninstallingModel(id, false);
        store->withHost([&](ModelLibraryHost& host) {
            host.setStatusMessage("Model uninstalled");
            host.setIsBusy(store->anyOperationRunning());
        });
        co_return;
    }
    store->setUninstallError(id, brooksound::errorDescription(failure));
    store->setUninstallingModel(id, false);
    store->withHost([&](ModelLibraryHost& host) {
        host.handleSessionFailure(failure);
        host.setIsBusy(store->anyOperationRunning());
    });
}

// MARK: prewarm

void ModelLibraryStore::schedulePrewarmPlan(ModelPrewarmPlan plan, ModelPrewarmTrigger) {
    if (plan.isEmpty()) return;
    auto prewarmer = prewarmer_;
    prewarmTasks_.replaceTask(PrewarmSlot::profile, [plan, prewarmer] { return runPrewarmPlan(plan, prewarmer); });
}

bool ModelLibraryStore::prewarmForRecording(const std::string& modelID) {
    if (!isModelIDInstalled(modelID)) return false;
    prewarmTasks_.cancel(PrewarmSlot::profile);
    auto prewarmer = prewarmer_;
    prewarmTasks_.replaceTask(PrewarmSlot::recording, [modelID, prewarmer] { return runRecordingPrewarm(modelID, prewarmer); });
    return true;
}

namespace {

// A step runs as a task of its own, so cancelling the plan never interrupts a load under way.
asio::awaitable<void> runStep(std::function<asio::awaitable<void>()> step) {
    auto task = quill::spawn(quill::mainExecutor(), std::move(step));
    co_await task.completion();
}

std::function<asio::awaitable<void>()> modelStep(std::shared_ptr<SessionCoordinating> prewarmer, std::string modelID) {
    return [prewarmer, modelID] { return prewarmer->handleCommand(SessionCommand{SessionCommand::Prewarm{modelID}}); };
}

std::function<asio::awaitable<void>()> previewStep(std::shared_ptr<SessionCoordinating> prewarmer,
                                                   ModelPrewarmPlan::RealtimePreviewRequest request) {
    return [prewarmer, request] { return prewarmer->prewarmRealtimePreview(request.strategy, request.languageCode); };
}

} // namespace

asio::awaitable<void> ModelLibraryStore::runPrewarmPlan(ModelPrewarmPlan plan, std::shared_ptr<SessionCoordinating> prewarmer) {
    std::vector<std::function<asio::awaitable<void>()>> steps;
    if (!plan.modelIDs.empty()) steps.push_back(modelStep(prewarmer, plan.modelIDs.front()));
    for (const auto& request : plan.realtimePreviewRequests) steps.push_back(previewStep(prewarmer, request));
    for (std::size_t i = 1; i < plan.modelIDs.size(); ++i) steps.push_back(modelStep(prewarmer, plan.modelIDs[i]));
    for (auto& step : steps) {
        if (co_await quill::isCancelled()) co_return;
        co_await runStep(std::move(step));
    }
}

asio::awaitable<void> ModelLibraryStore::runRecordingPrewarm(std::string modelID, std::shared_ptr<SessionCoordinating> prewarmer) {
    co_await runStep(modelStep(std::move(prewarmer), std::move(modelID)));
}

} // namespace quillmere
