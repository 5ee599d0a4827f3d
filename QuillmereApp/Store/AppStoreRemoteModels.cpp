#include <algorithm>

#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Store/AppStore.hpp"

namespace quillmere {

namespace {

constexpr std::string_view kCredentialIDPrefix = "remote-transcription.";

template <typename Model>
void upsertByID(std::vector<Model>& models, Model model) {
    auto it = std::find_if(models.begin(), models.end(), [&](const Model& m) { return m.id == model.id; });
    if (it == models.end()) models.push_back(std::move(model));
    else *it = std::move(model);
}

TranscriptionModelSelection localSelection(const Profile& profile) {
    return {TranscriptionModelKind::local, profile.selectedModelID};
}

} // namespace

void AppStore::upsertRemoteTranscriptionModel(RemoteTranscriptionModel model) {
    mutateConfig([&](AppConfig& c) { upsertByID(c.remoteTranscriptionModels, std::move(model)); });
    scheduleConfigSave(false);
}

asio::awaitable<void> AppStore::saveRemoteTranscriptionModel(RemoteTranscriptionModel model, std::string apiKey) {
    std::weak_ptr<AppStore> weak = weak_from_this();
    auto credentials = services_.remoteCredentials;
    auto key = quill::trimmingWhitespaceAndNewlines(apiKey);
    // A blank key keeps the stored one, so a model can be edited without retyping its key.
    if (!key.empty()) co_await credentials->setAPIKey(std::move(key), model.credentialID);
    if (auto store = weak.lock()) store->upsertRemoteTranscriptionModel(std::move(model));
}

asio::awaitable<std::optional<RemoteTranscriptionModel>> AppStore::duplicateRemoteTranscriptionModel(quill::UUID id) {
    std::weak_ptr<AppStore> weak = weak_from_this();
    auto credentials = services_.remoteCredentials;
    const auto& models = config_.remoteTranscriptionModels;
    auto it = std::find_if(models.begin(), models.end(), [&](const RemoteTranscriptionModel& m) { return m.id == id; });
    if (it == models.end()) co_return std::nullopt;
    const auto original = *it;
    RemoteTranscriptionModel copy = original;
    copy.id = quill::UUID();
    copy.name = original.name + " (Copy)";
    copy.credentialID = std::string(kCredentialIDPrefix) + copy.id.uuidString();
    auto key = co_await credentials->apiKey(original.credentialID);
    if (key && !key->empty()) co_await credentials->setAPIKey(*key, copy.credentialID);
    if (auto store = weak.lock()) store->upsertRemoteTranscriptionModel(copy);
    co_return copy;
}

void AppStore::removeRemoteTranscriptionModel(const quill::UUID& id) {
    auto& models = config_.remoteTranscriptionModels;
    auto it = std::find_if(models.begin(), models.end(), [&](const RemoteTranscriptionModel& m) { return m.id == id; });
    if (it == models.end()) return;
    const auto credentialID = it->credentialID;
    const auto removedText = id.uuidString();
    mutateConfig([&](AppConfig& c) {
        std::erase_if(c.remoteTranscriptionModels, [&](const RemoteTranscriptionModel& m) { return m.id == id; });
        for (auto& profile : c.profiles) {
            const auto& selection = profile.transcriptionModelSelection;
            if (selection && selection->kind == TranscriptionModelKind::remote && selection->identifier == removedText)
                profile.transcriptionModelSelection = localSelection(profile);
        }
    });
    scheduleConfigSave(false);
    mutateState([](AppRuntimeState& s) {
        s.statusMessage = "Remote model removed. Affected profiles now use their local model.";
    });
    bool keyStillUsed = std::any_of(config_.remoteTranscriptionModels.begin(), config_.remoteTranscriptionModels.end(),
                                    [&](const RemoteTranscriptionModel& m) { return m.credentialID == credentialID; });
    if (keyStillUsed || !services_.remoteCredentials) return;
    auto credentials = services_.remoteCredentials;
    // The key goes later; a failure leaves it behind but the model is gone either way.
    quill::spawn(quill::mainExecutor(), [credentials, credentialID]() -> asio::awaitable<void> {
        try {
            co_await credentials->deleteAPIKey(credentialID);
        } catch (...) {
        }
    });
}

void AppStore::upsertRemoteLLMModel(RemoteLLMModel model) {
    mutateConfig([&](AppConfig& c) { upsertByID(c.remoteLLMModels, std::move(model)); });
    scheduleConfigSave(false);
}

std::optional<RemoteLLMModel> AppStore::duplicateRemoteLLMModel(const quill::UUID& id) {
    const auto& models = config_.remoteLLMModels;
    auto it = std::find_if(models.begin(), models.end(), [&](const RemoteLLMModel& m) { return m.id == id; });
    if (it == models.end()) return std::nullopt;
    RemoteLLMModel copy = *it;
    copy.id = quill::UUID();
    copy.name += " (Copy)";
    upsertRemoteLLMModel(copy);
    return copy;
}

void AppStore::removeRemoteLLMModel(const quill::UUID& id) {
    mutateConfig([&](AppConfig& c) {
        std::erase_if(c.remoteLLMModels, [&](const RemoteLLMModel& m) { return m.id == id; });
        for (auto& profile : c.profiles) {
            auto& selection = profile.pipeline.cleanup.llmModelSelection;
            if (!selection || selection->kind != LLMModelKind::remote) continue;
            if (auto parsed = quill::UUID::fromString(selection->identifier); parsed && *parsed == id) selection.reset();
        }
    });
    scheduleConfigSave(false);
}

void AppStore::setProfileRemoteTranscriptionModel(const quill::UUID& profileID, std::optional<quill::UUID> modelID) {
    if (modelID && std::none_of(config_.remoteTranscriptionModels.begin(), config_.remoteTranscriptionModels.end(),
                                [&](const RemoteTranscriptionModel& m) { return m.id == *modelID; }))
        modelID.reset();
    updateProfile(profileID, [&](Profile& p) {
        if (modelID) {
            p.modelSelectionMode = ModelSelectionMode::manual;
            p.transcriptionModelSelection = TranscriptionModelSelection{TranscriptionModelKind::remote, modelID->uuidString()};
        } else {
            p.transcriptionModelSelection = localSelection(p);
        }
    });
}

void AppStore::repairProfiles() {
    bool repaired = false;
    mutateConfig([&](AppConfig& c) {
        if (c.profiles.empty()) c.profiles = {Profile::defaultProfile()};
        std::set<std::string> configured;
        for (const auto& model : c.remoteTranscriptionModels) configured.insert(model.id.uuidString());
        for (auto& profile : c.profiles) {
            profile.preferredLanguage = normalizedPreferredLanguage(profile.preferredLanguage);
            const auto& selection = profile.transcriptionModelSelection;
            if (selection && selection->kind == TranscriptionModelKind::remote && !configured.contains(selection->identifier)) {
                profile.transcriptionModelSelection = localSelection(profile);
                repaired = true;
            }
        }
    });
    if (repaired) {
        mutateState([](AppRuntimeState& s) {
            s.statusMessage = "A profile's remote transcription model was missing, so its local model was restored.";
        });
        scheduleConfigSave(true);
    }
    mutateConfig([](AppConfig& c) {
        deduplicateAppBundleIDsAcrossProfiles(c.profiles);
        bool activeExists = std::any_of(c.profiles.begin(), c.profiles.end(),
                                        [&](const Profile& p) { return p.id == c.activeProfileID; });
        if (!activeExists) c.activeProfileID = c.profiles.front().id;
    });
}

} // namespace quillmere
