#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/Channel.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "QuillmereApp/App/KeyedTaskRegistry.hpp"
#include "QuillmereApp/Models/ModelDescriptor.hpp"
#include "QuillmereApp/Models/ModelRecommendationService.hpp"
#include "QuillmereApp/Models/UnifiedModelCatalogService.hpp"
#include "QuillmereApp/Session/SessionCoordinating.hpp"

namespace quillmere {

// Refresh, install and uninstall; each returns the refreshed catalog pair and throws on failure.
class ModelLibraryManaging {
public:
    using ProgressHandler = std::function<void(double)>;
    virtual ~ModelLibraryManaging() = default;
    virtual asio::awaitable<ModelCatalogSnapshot> refreshCatalog() = 0;
    // The progress handler may be called from any thread with fractions of completion.
    virtual asio::awaitable<ModelCatalogSnapshot> install(ModelDescriptor model, ProgressHandler progress) = 0;
    virtual asio::awaitable<ModelCatalogSnapshot> uninstall(ModelDescriptor model) = 0;
};

// The application store as the library sees it; called on the main thread only.
class ModelLibraryHost {
public:
    virtual ~ModelLibraryHost() = default;
    virtual void setStatusMessage(std::string message) = 0;
    virtual void reportCatalogError(std::string message) = 0;
    virtual void setIsBusy(bool busy) = 0;
    virtual void pruneUnavailableCleanupModelSelections(const std::vector<ModelDescriptor>& available,
                                                        const std::vector<ModelDescriptor>& installed) = 0;
    // Records a failure outside any session: its text becomes the last error and the status line.
    virtual void handleSessionFailure(std::exception_ptr error) = 0;
};

enum class ModelPrewarmTrigger { appLaunch, profileSwitch, activeProfileConfigChange };
// Log lines name the trigger by its case name.
template <> struct EnumNames<ModelPrewarmTrigger> {
    static constexpr std::array<std::pair<ModelPrewarmTrigger, std::string_view>, 3> cases{{
        {ModelPrewarmTrigger::appLaunch, "appLaunch"},
        {ModelPrewarmTrigger::profileSwitch, "profileSwitch"},
        {ModelPrewarmTrigger::activeProfileConfigChange, "activeProfileConfigChange"}}};
};

struct ModelPrewarmPlan {
    struct RealtimePreviewRequest {
        RealtimePreviewStrategy strategy = RealtimePreviewStrategy::chunkedModelPreview;
        // None: the recognizer detects the language.
        std::optional<std::string> languageCode;
        friend bool operator==(const RealtimePreviewRequest&, const RealtimePreviewRequest&) = default;
    };
    std::vector<std::string> modelIDs;
    std::vector<RealtimePreviewRequest> realtimePreviewRequests;

    bool isEmpty() const { return modelIDs.empty() && realtimePreviewRequests.empty(); }
    friend bool operator==(const ModelPrewarmPlan&, const ModelPrewarmPlan&) = default;
};

// The short name used in status lines, rows and menus.
std::string shortDisplayName(const ModelDescriptor& model);

// The observable model library. Main thread only; observers hear of a property only when it changes.
class ModelLibraryStore final : public std::enable_shared_from_this<ModelLibraryStore> {
public:
    enum class Property {
        availableModels,
        installedModels,
        modelCatalogRevision,
        installProgressByID,
        installingModelIDs,
        uninstallingModelIDs,
        uninstallErrorByID,
    };
    enum class PrewarmSlot { profile, recording };
    using Observer = std::function<void(Property)>;
    using ObserverID = std::uint64_t;

    static constexpr double kInitialInstallProgress = 0.03;
    static constexpr double kReportedProgressCeiling = 0.9;
    static constexpr double kTickerCeiling = 0.8;
    static constexpr double kFinishingTickerCeiling = 0.99;

    ModelLibraryStore(std::shared_ptr<ModelLibraryManaging> operations, std::shared_ptr<SessionCoordinating> prewarmer,
                      std::shared_ptr<quill::Clock> clock = quill::Clock::system());
    ModelLibraryStore(const ModelLibraryStore&) = delete;
    ModelLibraryStore& operator=(const ModelLibraryStore&) = delete;

    void setHost(std::weak_ptr<ModelLibraryHost> host) { host_ = std::move(host); }
    ObserverID addObserver(Observer observer);
    void removeObserver(ObserverID id);

    const std::vector<ModelDescriptor>& availableModels() const { return availableModels_; }
    const std::vector<ModelDescriptor>& installedModels() const { return installedModels_; }
    std::int64_t modelCatalogRevision() const { return modelCatalogRevision_; }
    const std::map<std::string, double>& installProgressByID() const { return installProgressByID_; }
    const std::set<std::string>& installingModelIDs() const { return installingModelIDs_; }
    const std::set<std::string>& uninstallingModelIDs() const { return uninstallingModelIDs_; }
    const std::map<std::string, std::string>& uninstallErrorByID() const { return uninstallErrorByID_; }
    const std::map<std::string, double>& installRealProgressByID() const { return installRealProgressByID_; }
    const ModelRecommendationService& recommendationService() const { return recommendationService_; }

    // Catalog.
    asio::awaitable<void> refreshCatalog();
    // False, with nothing changed, when both lists equal the stored ones.
    bool applyCatalogSnapshot(std::vector<ModelDescriptor> available, std::vector<ModelDescriptor> installed);

    // Lookup.
    std::optional<ModelDescriptor> findModel(const std::string& id) const;
    bool isModelIDInstalled(const std::string& id) const;
    bool isDescriptorInstalled(const ModelDescriptor& model) const { return isModelIDInstalled(model.id); }
    std::int64_t installedModelBytes() const;
    RecommendedModelGroup recommendations(const Profile& profile) const;

    static const std::set<std::string>& hiddenModelIDs();
    static std::vector<ModelDescriptor> selectableSpeechModels(const std::vector<ModelDescriptor>& models);
    static std::vector<ModelDescriptor> speechModelsSupportingLanguage(const std::vector<ModelDescriptor>& models,
                                                                       const TranscriptionLanguage& language);
    // The cleanup models in the order of the local cleanup-model catalog, then the others; ids unique.
    static std::vector<ModelDescriptor> cleanupModels(const std::vector<ModelDescriptor>& models);

    // Install and uninstall; nothing when refused.
    std::optional<quill::Task<void>> install(const ModelDescriptor& model);
    std::optional<quill::Task<void>> uninstall(const ModelDescriptor& model);

    // The ticker's pieces: the next wait in whole seconds (none: stop) and one step (none: no change).
    std::optional<int> installTickerDelay(const std::string& id) const;
    std::optional<double> advanceInstallTicker(const std::string& id);
    // Maps a reported fraction into the displayed range and raises the displayed value; returns the displayed value.
    double applyRealInstallProgress(const std::string& id, double fraction);

    // Prewarm.
    void schedulePrewarmPlan(ModelPrewarmPlan plan, ModelPrewarmTrigger trigger);
    bool prewarmForRecording(const std::string& modelID);

private:
    template <typename T>
    void assign(T& stored, T value, Property property) {
        if (stored == value) return;
        stored = std::move(value);
        notify(property);
    }
    void notify(Property property);
    void withHost(const std::function<void(ModelLibraryHost&)>& call) const;
    bool anyOperationRunning() const { return !installingModelIDs_.empty() || !uninstallingModelIDs_.empty(); }
    void setInstallProgress(const std::string& id, std::optional<double> value);
    void setInstallingModel(const std::string& id, bool installing);
    void setUninstallingModel(const std::string& id, bool uninstalling);
    void setUninstallError(const std::string& id, std::optional<std::string> message);
    void clearInstallState(const std::string& id);
    void finishInstall(const std::string& id);
    static std::string installingStatus(const std::string& name, double displayed);

    static asio::awaitable<void> runInstall(std::shared_ptr<ModelLibraryStore> store, ModelDescriptor model);
    static asio::awaitable<void> runUninstall(std::shared_ptr<ModelLibraryStore> store, ModelDescriptor model);
    static asio::awaitable<void> consumeInstallProgress(std::weak_ptr<ModelLibraryStore> store, std::string id, std::string name,
                                                        quill::Channel<double> progress);
    static asio::awaitable<void> runInstallProgressTicker(std::weak_ptr<ModelLibraryStore> store, std::string id, std::string name,
                                                          std::shared_ptr<quill::Clock> clock);
    static asio::awaitable<void> runPrewarmPlan(ModelPrewarmPlan plan, std::shared_ptr<SessionCoordinating> prewarmer);
    static asio::awaitable<void> runRecordingPrewarm(std::string modelID, std::shared_ptr<SessionCoordinating> prewarmer);

    std::vector<ModelDescriptor> availableModels_;
    std::vector<ModelDescriptor> installedModels_;
    std::int64_t modelCatalogRevision_ = 0;
    std::map<std::string, double> installProgressByID_;
    std::set<std::string> installingModelIDs_;
    std::set<std::string> uninstallingModelIDs_;
    std::map<std::string, std::string> uninstallErrorByID_;
    std::map<std::string, double> installRealProgressByID_;

    std::weak_ptr<ModelLibraryHost> host_;
    std::shared_ptr<ModelLibraryManaging> operations_;
    ModelRecommendationService recommendationService_;
    std::shared_ptr<SessionCoordinating> prewarmer_;
    std::shared_ptr<quill::Clock> clock_;
    KeyedTaskRegistry<std::string> installProgressTickers_;
    KeyedTaskRegistry<PrewarmSlot> prewarmTasks_;

    std::vector<std::pair<ObserverID, Observer>> observers_;
    ObserverID nextObserverID_ = 1;
};

} // namespace quillmere
