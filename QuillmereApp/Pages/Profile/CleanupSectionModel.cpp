#include "QuillmereApp/Pages/Profile/CleanupSectionModel.hpp"

#include <algorithm>
#include <cstdio>

#include "Platform/Concurrency.hpp"
#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Models/ModelLibraryStore.hpp"
#include "QuillmereApp/Store/AppStore.hpp"

namespace quillmere::profile_page {

namespace {

constexpr const char* kBullet = " \u2022 ";
constexpr const char* kMissingRemote =
    "The selected remote service is missing. Re-select it from the list or update Settings > LLM Models.";

bool isBlank(const std::string& text) { return quill::trimmingWhitespaceAndNewlines(text).empty(); }

const RemoteLLMModel* findService(const AppConfig& config, const quill::UUID& id) {
    auto it = std::find_if(config.remoteLLMModels.begin(), config.remoteLLMModels.end(),
                           [&](const RemoteLLMModel& m) { return m.id == id; });
    return it == config.remoteLLMModels.end() ? nullptr : &*it;
}

const ModelDescriptor* findOffered(const CleanupContext& context, const std::string& id) {
    auto& offered = context.offeredLocalModels;
    auto it = std::find_if(offered.begin(), offered.end(), [&](const ModelDescriptor& m) { return m.id == id; });
    return it == offered.end() ? nullptr : &*it;
}

} // namespace

CleanupContext cleanupContext(const AppStore& store) {
    auto& library = store.modelLibrary();
    return CleanupContext{
        store.config(),
        ModelLibraryStore::cleanupModels(library.availableModels()),
        [&library](const std::string& id) { return library.findModel(id); },
        [&library](const ModelDescriptor& model) { return library.isDescriptorInstalled(model); },
        [&store](const quill::UUID& id) { return store.hasRemoteLLMAPIKey(id); },
    };
}

LLMModelPickerSelection currentModelPickerSelection(const Profile* profile) {
    if (!profile || !profile->pipeline.cleanup.llmModelSelection) return LLMModelPickerSelection::none();
    const auto& selection = *profile->pipeline.cleanup.llmModelSelection;
    if (selection.kind == LLMModelKind::local) return LLMModelPickerSelection::local(selection.identifier);
    auto id = quill::UUID::fromString(selection.identifier);
    return id ? LLMModelPickerSelection::remote(*id) : LLMModelPickerSelection::none();
}

std::vector<PickerSection> modelPickerSections(const CleanupContext& context) {
    std::vector<PickerSection> sections{{"", {{"None", LLMModelPickerSelection::none()}}}};
    if (!context.offeredLocalModels.empty()) {
        PickerSection local{"On This Computer", {}};
        for (const auto& model : context.offeredLocalModels)
            local.options.push_back({shortDisplayName(model), LLMModelPickerSelection::local(model.id)});
        sections.push_back(std::move(local));
    }
    if (!context.config.remoteLLMModels.empty()) {
        PickerSection remote{"Remote Services", {}};
        for (const auto& service : context.config.remoteLLMModels)
            remote.options.push_back({service.name, LLMModelPickerSelection::remote(service.id)});
        sections.push_back(std::move(remote));
    }
    return sections;
}

std::string modelPickerTitle(const CleanupContext& context, const LLMModelPickerSelection& selection) {
    if (auto id = selection.localID())
        if (auto model = findOffered(context, *id)) return shortDisplayName(*model);
    if (auto id = selection.remoteID())
        if (auto service = findService(context.config, *id)) return service->name;
    return "None";
}

std::string modelHelpText(const CleanupContext& context, const Profile* profile) {
    auto selection = currentModelPickerSelection(profile);
    if (selection.isNone())
        return "Choose a cleanup model for this profile. Add local models or remote services in Settings > LLM Models.";
    if (auto id = selection.remoteID()) {
        auto service = findService(context.config, *id);
        return service ? service->baseURL + kBullet + service->modelID : kMissingRemote;
    }
    if (context.offeredLocalModels.empty()) return "Refresh models in System to load local cleanup options.";
    auto descriptor = selectedLocalModelDescriptor(context, profile);
    if (descriptor && !context.isInstalled(*descriptor)) return "Install this local cleanup model in System before using it.";
    return "Use Settings > LLM Models to install more local models or add remote services.";
}

void chooseCleanupModel(AppStore& store, const quill::UUID& profileID, const LLMModelPickerSelection& selection) {
    if (auto id = selection.localID()) return store.setProfileCleanupLocalModel(profileID, *id);
    if (auto id = selection.remoteID()) return store.setProfileCleanupRemoteModel(profileID, *id);
    store.setProfileCleanupModelSelection(profileID, std::nullopt);
}

std::string temperatureLabel(double temperature) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", temperature);
    return buffer;
}

std::optional<RemoteLLMModel> selectedRemoteModel(const CleanupContext& context, const Profile* profile) {
    if (!profile) return std::nullopt;
    auto id = profile->pipeline.cleanup.selectedRemoteModelID();
    if (!id) return std::nullopt;
    auto service = findService(context.config, *id);
    return service ? std::optional(*service) : std::nullopt;
}

std::optional<ModelDescriptor> selectedLocalModelDescriptor(const CleanupContext& context, const Profile* profile) {
    if (!profile) return std::nullopt;
    auto id = profile->pipeline.cleanup.selectedLocalModelID();
    return id ? context.findModel(*id) : std::nullopt;
}

std::string cleanupTestStatusText(const CleanupContext& context, const Profile* profile) {
    auto selection = currentModelPickerSelection(profile);
    if (selection.isNone()) return "Choose a cleanup model above before running a test.";
    if (selection.remoteID()) {
        auto service = selectedRemoteModel(context, profile);
        if (!service) return kMissingRemote;
        if (!context.hasAPIKey(service->id))
            return "This remote service is missing an API key. Update it in Settings > LLM Models.";
        return service->name + kBullet + service->baseURL + kBullet + service->modelID;
    }
    auto descriptor = selectedLocalModelDescriptor(context, profile);
    if (!descriptor)
        return "The selected local cleanup model is missing. Refresh models in System and choose it again.";
    if (context.isInstalled(*descriptor)) return shortDisplayName(*descriptor);
    return "Install this local cleanup model in System before running a test.";
}

bool CleanupTestPanel::canRun(const CleanupContext& context, const Profile* profile) const {
    if (isRunning || isBlank(sample)) return false;
    auto selection = currentModelPickerSelection(profile);
    if (selection.localID()) {
        auto descriptor = selectedLocalModelDescriptor(context, profile);
        return descriptor && context.isInstalled(*descriptor);
    }
    if (selection.remoteID()) {
        auto service = selectedRemoteModel(context, profile);
        return service && context.hasAPIKey(service->id);
    }
    return false;
}

asio::awaitable<void> CleanupTestPanel::runCleanupTest(std::shared_ptr<CleanupTestPanel> self,
                                                      std::shared_ptr<AppStore> store, quill::UUID profileID,
                                                      std::string input) {
    std::optional<std::string> text;
    std::optional<std::string> failure;
    try {
        auto selection = currentModelPickerSelection(findProfile(store->config(), profileID));
        if (selection.remoteID())
            text = co_await store->testRemoteLLM(profileID, input, std::nullopt, std::nullopt);
        else if (selection.localID())
            text = co_await store->testLocalCleanupModel(profileID, input, std::nullopt);
        else
            throw AppError::transcriptionFailed("Choose a cleanup model before testing");
    } catch (...) {
        failure = AppStore::userDescription(std::current_exception());
    }
    self->result = text;
    self->error = failure;
    self->isRunning = false;
    if (self->changed) self->changed();
}

quill::Task<void> CleanupTestPanel::run(std::shared_ptr<AppStore> store, quill::UUID profileID) {
    std::string input = sample;
    error.reset();
    result.reset();
    isRunning = true;
    if (changed) changed();
    auto self = shared_from_this();
    return quill::spawn(quill::mainExecutor(), [self, store, profileID, input] {
        return runCleanupTest(self, store, profileID, input);
    });
}

} // namespace quillmere::profile_page
