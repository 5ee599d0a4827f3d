#include <algorithm>
#include <array>
#include <set>

#include "QuillmereApp/App/AppDebugLog.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionPreset.hpp"

namespace quillmere {

namespace {

constexpr std::string_view kUnifiedEnglishModelID = "Brookworks/parakeet-unified-en-0.6b-coreml";
constexpr std::string_view kMultilingualStreamingModelID = "Brookworks/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML";
constexpr std::string_view kMultilingualPreviewModelID = "Brookworks/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML-560ms";
constexpr std::array<std::string_view, 43> kMultilingualPreviewLanguages = {
    "ar", "bg", "bn", "cs", "da", "de", "el", "es", "et", "fa", "fi", "fr", "gu", "he", "hi",
    "hr", "hu", "id", "it", "ja", "kn", "ko", "lt", "lv", "ml", "mr", "ms", "nl", "no", "pl",
    "pt", "ro", "ru", "sk", "sl", "sv", "ta", "te", "th", "tr", "uk", "vi", "zh"};

// The profile's trimmed, lower-cased language code; "auto" when it fixes none.
std::string profileLanguage(const Profile& profile) {
    return AppStore::transcriptionLanguageCode(profile).value_or("auto");
}

bool isHidden(const std::string& id) { return ModelLibraryStore::hiddenModelIDs().contains(id); }

bool listsModel(const std::vector<ModelDescriptor>& models, const std::string& id) {
    return std::any_of(models.begin(), models.end(), [&](const ModelDescriptor& m) { return m.id == id; });
}

Profile asAutomatic(Profile profile) {
    profile.modelSelectionMode = ModelSelectionMode::automatic;
    return profile;
}

bool supportsLanguage(const ModelDescriptor& model, const std::string& language) {
    return model.supportsLanguage(TranscriptionLanguage(language));
}

} // namespace

// MARK: target resolution

ResolvedTranscriptionTarget AppStore::resolvedTranscriptionTarget(const Profile& profile) const {
    const auto& selection = profile.transcriptionModelSelection;
    if (profile.modelSelectionMode == ModelSelectionMode::manual && selection &&
        selection->kind == TranscriptionModelKind::remote) {
        if (auto id = quill::UUID::fromString(selection->identifier)) {
            for (const auto& model : config_.remoteTranscriptionModels)
                if (model.id == *id) return ResolvedTranscriptionTarget::remote(RemoteTranscriptionTarget::from(model));
        }
    }
    return ResolvedTranscriptionTarget::local(resolvedLocalModelID(profile));
}

std::string AppStore::resolvedModelKey(const Profile& profile) const {
    return resolvedTranscriptionTarget(profile).modelKey();
}

std::string AppStore::resolvedLocalModelID(const Profile& profile) const {
    auto automaticCandidate = [&] {
        auto top = modelLibrary_->recommendations(profile).topRecommended;
        return top ? top->model.id : profile.selectedModelID;
    };
    std::string candidate;
    if (profile.modelSelectionMode == ModelSelectionMode::automatic) {
        candidate = automaticCandidate();
    } else {
        const auto& selection = profile.transcriptionModelSelection;
        std::string manual = selection && selection->kind == TranscriptionModelKind::local ? selection->identifier
                                                                                             : profile.selectedModelID;
        // A hidden or unknown manual choice leaves the decision to the automatic rule.
        bool known = listsModel(modelLibrary_->availableModels(), manual) ||
                     listsModel(modelLibrary_->installedModels(), manual);
        candidate = !isHidden(manual) && known ? manual : automaticCandidate();
    }
    return languageCompatibleModelID(profile, candidate);
}

std::string AppStore::languageCompatibleModelID(const Profile& profile, const std::string& candidate) const {
    if (isHidden(candidate)) {
        if (auto replacement = hiddenModelReplacementID(profile)) return *replacement;
    }
    const auto language = profileLanguage(profile);
    if (language == "auto") return candidate;
    if (auto model = modelLibrary_->findModel(candidate); model && supportsLanguage(*model, language)) return candidate;
    auto top = modelLibrary_->recommendations(asAutomatic(profile)).topRecommended;
    if (!top) return candidate;
    auto recommended = modelLibrary_->findModel(top->model.id);
    return recommended && supportsLanguage(*recommended, language) ? recommended->id : candidate;
}

std::optional<std::string> AppStore::hiddenModelReplacementID(const Profile& profile) const {
    const auto language = profileLanguage(profile);
    if (auto top = modelLibrary_->recommendations(asAutomatic(profile)).topRecommended) {
        auto model = modelLibrary_->findModel(top->model.id);
        if (language == "auto" || (model && supportsLanguage(*model, language))) return top->model.id;
    }
    for (const auto* list : {&modelLibrary_->installedModels(), &modelLibrary_->availableModels()}) {
        auto selectable = ModelLibraryStore::selectableSpeechModels(*list);
        if (!selectable.empty()) return selectable.front().id;
    }
    return std::nullopt;
}

std::vector<ModelDescriptor> AppStore::defaultModelCandidates() const {
    auto group = modelLibrary_->recommendations(activeProfile());
    auto models = [](const std::vector<ModelRecommendation>& list) {
        std::vector<ModelDescriptor> out;
        for (const auto& recommendation : list) out.push_back(recommendation.model);
        return out;
    };
    if (!group.recommendedInstalled.empty()) return models(group.recommendedInstalled);
    if (!modelLibrary_->installedModels().empty())
        return ModelLibraryStore::selectableSpeechModels(modelLibrary_->installedModels());
    return models(group.recommendedDownloadable);
}

// MARK: recording plan and live preview

namespace {

// Steps after the target, task-mode and switch checks: the unified model, English, multilingual, chunks.
RealtimePreviewStrategy localPreviewStrategy(const std::string& modelID, const std::string& language,
                                             bool multilingualAvailable) {
    if (modelID == kUnifiedEnglishModelID) return RealtimePreviewStrategy::parakeetUnifiedEnglishPreview;
    if (language == "en") return RealtimePreviewStrategy::brookStreamingEnglishPreview;
    if (multilingualAvailable) return RealtimePreviewStrategy::nemotronMultilingualRealtimePreview;
    return RealtimePreviewStrategy::chunkedModelPreview;
}

} // namespace

bool AppStore::isMultilingualRealtimePreviewAvailable(const std::string& languageCode) const {
    if (std::find(kMultilingualPreviewLanguages.begin(), kMultilingualPreviewLanguages.end(), languageCode) ==
        kMultilingualPreviewLanguages.end())
        return false;
    return modelLibrary_->isModelIDInstalled(std::string(kMultilingualPreviewModelID));
}

std::optional<RealtimePreviewStrategy> AppStore::realtimePreviewStrategy(const Profile& profile) const {
    auto target = resolvedTranscriptionTarget(profile);
    if (!target.isLocal() || profile.taskMode != ProfileTaskMode::pushToTalk || !profile.realtimePreviewEnabled)
        return std::nullopt;
    auto language = profileLanguage(profile);
    return localPreviewStrategy(target.localModelID(), language, isMultilingualRealtimePreviewAvailable(language));
}

std::optional<std::string> AppStore::realtimePreviewAvailabilityMessage(const Profile& profile) const {
    if (!resolvedTranscriptionTarget(profile).isLocal())
        return "Realtime Preview is unavailable for remote models. Fast Transcribe processes completed speech while recording.";
    if (profile.taskMode != ProfileTaskMode::pushToTalk) return "Live preview is available only for push-to-talk profiles.";
    if (!profile.realtimePreviewEnabled) return "Turn on Realtime Preview to see transcript updates while recording.";
    auto language = profileLanguage(profile);
    if (resolvedModelKey(profile) == kUnifiedEnglishModelID || isMultilingualRealtimePreviewAvailable(language) ||
        language == "en")
        return std::nullopt;
    return "Realtime Preview will use chunked preview with the selected model for this language.";
}

RecordingPlan AppStore::makeRecordingPlan(const Profile& profile, const ResolvedTranscriptionTarget& target,
                                          const std::optional<std::string>& languageCode) const {
    RecordingPlan plan;
    if (profile.taskMode != ProfileTaskMode::pushToTalk) return plan;
    plan.finalizationMode = RecordingFinalizationMode::fastChunk;
    const auto& chunking = config_.realtimeChunking;
    if (target.isLocal() && profile.realtimePreviewEnabled) {
        auto language = profileLanguage(profile);
        RealtimePreviewOptions preview;
        preview.modelID = target.localModelID();
        preview.languageCode = languageCode;
        preview.previewStrategy =
            localPreviewStrategy(target.localModelID(), language, isMultilingualRealtimePreviewAvailable(language));
        preview.silenceThreshold = chunking.silenceThreshold;
        preview.requiredSilenceMilliseconds = chunking.requiredSilenceMilliseconds;
        preview.minimumChunkDurationMilliseconds = chunking.minimumChunkDurationMilliseconds;
        preview.speechConfidenceThreshold = chunking.speechConfidenceThreshold;
        plan.previewOptions = preview;
    }
    FastChunkRecordingOptions fast;
    fast.target = target;
    fast.languageCode = languageCode;
    fast.silenceThreshold = chunking.silenceThreshold;
    fast.requiredSilenceMilliseconds = chunking.requiredSilenceMilliseconds;
    fast.speechConfidenceThreshold = chunking.speechConfidenceThreshold;
    fast.hardMaxChunkDurationSeconds = 60.0;
    bool shortChunks = !target.isLocal() || target.localModelID() == kMultilingualStreamingModelID ||
                       target.localModelID() == kMultilingualPreviewModelID;
    fast.targetChunkDurationSeconds = shortChunks ? 8.0 : 12.0;
    plan.fastChunkOptions = fast;
    return plan;
}

// MARK: prewarm

ModelPrewarmPlan AppStore::makeModelPrewarmPlan(const std::vector<Profile>& profiles) const {
    std::set<std::string> installed;
    for (const auto& model : modelLibrary_->installedModels())
        if (!model.isCleanupModel()) installed.insert(model.id);
    ModelPrewarmPlan plan;
    std::set<std::string> seenRequests;
    for (const auto& profile : profiles) {
        auto key = resolvedModelKey(profile);
        if (installed.contains(key) && std::find(plan.modelIDs.begin(), plan.modelIDs.end(), key) == plan.modelIDs.end())
            plan.modelIDs.push_back(key);
        auto strategy = realtimePreviewStrategy(profile);
        if (!strategy || *strategy == RealtimePreviewStrategy::chunkedModelPreview) continue;
        auto language = transcriptionLanguageCode(profile);
        auto identifier = std::string(enumName(*strategy)) + ":" + language.value_or("");
        if (seenRequests.insert(identifier).second) plan.realtimePreviewRequests.push_back({*strategy, language});
    }
    return plan;
}

std::string AppStore::prewarmQueuedLogMessage(ModelPrewarmTrigger trigger, const Profile& profile,
                                              const ModelPrewarmPlan& plan) {
    std::string models;
    for (const auto& id : plan.modelIDs) models += (models.empty() ? "" : ",") + id;
    return "prewarm queued trigger=" + std::string(enumName(trigger)) + " profile=\"" + profile.name + "\" models=" +
           models + " realtimePreview=" + (plan.realtimePreviewRequests.empty() ? "false" : "true");
}

void AppStore::scheduleModelPrewarm(ModelPrewarmPlan plan, ModelPrewarmTrigger trigger) {
    if (plan.isEmpty()) {
        AppDebugLog::realtime().debug([&] {
            return "prewarm skipped trigger=" + std::string(enumName(trigger)) + " reason=no-installed-profile-models";
        });
        return;
    }
    modelLibrary_->schedulePrewarmPlan(std::move(plan), trigger);
}

void AppStore::prewarmSessionProfileModels(ModelPrewarmTrigger trigger) {
    auto profile = selectSessionProfile(std::nullopt).profile;
    auto plan = makeModelPrewarmPlan({profile});
    AppDebugLog::realtime().debug([&] { return prewarmQueuedLogMessage(trigger, profile, plan); });
    scheduleModelPrewarm(std::move(plan), trigger);
}

void AppStore::prewarmModelForRecordingStart(const std::string& modelKey, RecordingStartTrigger trigger,
                                             const std::string& profileName) {
    if (modelLibrary_->prewarmForRecording(modelKey)) {
        AppDebugLog::realtime().debug([&] {
            return "prewarm recording start trigger=" + std::string(toString(trigger)) + " model=" + modelKey +
                   " profile=\"" + profileName + "\"";
        });
        return;
    }
    AppDebugLog::realtime().debug([&] {
        return "prewarm skipped during recording start trigger=" + std::string(toString(trigger)) + " model=" + modelKey +
               " reason=not-installed";
    });
}

// MARK: the model library's host

void AppStore::setStatusMessage(std::string message) {
    mutateState([&](AppRuntimeState& s) { s.statusMessage = std::move(message); });
}

void AppStore::setLastError(std::optional<std::string> message) {
    mutateState([&](AppRuntimeState& s) { s.lastError = std::move(message); });
}

void AppStore::setIsBusy(bool busy) {
    mutateState([&](AppRuntimeState& s) { s.isBusy = busy; });
}

void AppStore::handleSessionFailure(std::exception_ptr error) { handleSessionFailure(error, std::nullopt, false, false); }

void AppStore::pruneUnavailableCleanupModelSelections(const std::vector<ModelDescriptor>& available,
                                                      const std::vector<ModelDescriptor>& installed) {
    std::set<std::string> known;
    for (const auto* list : {&available, &installed})
        for (const auto& model : *list)
            if (model.isCleanupModel()) known.insert(model.id);
    bool cleared = false;
    for (std::size_t i = 0; i < config_.profiles.size(); ++i) {
        const auto& selection = config_.profiles[i].pipeline.cleanup.llmModelSelection;
        if (!selection || selection->kind != LLMModelKind::local || known.contains(selection->identifier)) continue;
        mutateConfig([&](AppConfig& c) { c.profiles[i].pipeline.cleanup.llmModelSelection.reset(); });
        cleared = true;
    }
    if (cleared) scheduleConfigSave(true);
}

// MARK: model queries

RecommendedModelGroup AppStore::modelRecommendations(const quill::UUID& profileID) const {
    for (const auto& profile : config_.profiles)
        if (profile.id == profileID) return modelLibrary_->recommendations(profile);
    return {};
}

std::string AppStore::profileModelDisplayName(const quill::UUID& profileID) const {
    auto profile = std::find_if(config_.profiles.begin(), config_.profiles.end(),
                                [&](const Profile& p) { return p.id == profileID; });
    if (profile == config_.profiles.end()) return "No model";
    auto target = resolvedTranscriptionTarget(*profile);
    if (const auto& remote = target.remoteTarget()) {
        for (const auto& model : config_.remoteTranscriptionModels)
            if (model.id == remote->configurationID) return model.name;
        return remote->modelID;
    }
    auto model = modelLibrary_->findModel(target.localModelID());
    return model ? shortDisplayName(*model) : "No model";
}

std::string AppStore::modelDisplayName(const std::string& modelKey) const {
    if (auto model = modelLibrary_->findModel(modelKey)) return shortDisplayName(*model);
    // The first configured model with an id wins, as a name table built in list order keeps it.
    for (const auto& model : config_.remoteTranscriptionModels)
        if ("remote:" + model.id.uuidString() == modelKey) return model.name;
    if (modelKey.starts_with("remote:")) return "Remote model";
    return modelKey;
}

bool AppStore::supportsCustomVocabulary(const ResolvedTranscriptionTarget& target) const {
    const auto& remote = target.remoteTarget();
    if (!remote) {
        auto model = modelLibrary_->findModel(target.localModelID());
        return model && model->hasCapability(ModelCapability::customVocabulary);
    }
    if (remote->provider == RemoteTranscriptionProvider::openRouter) return false;
    const auto& list = presets(remote->provider);
    return std::any_of(list.begin(), list.end(),
                       [&](const RemoteTranscriptionPreset& preset) { return preset.modelID == remote->modelID; });
}

std::vector<Profile> AppStore::profilesUsingModel(const std::string& modelKey) const {
    std::vector<Profile> out;
    for (const auto& profile : config_.profiles) {
        const auto& cleanup = profile.pipeline.cleanup.llmModelSelection;
        bool usesForCleanup = cleanup && cleanup->kind == LLMModelKind::local && cleanup->identifier == modelKey;
        if (usesForCleanup || resolvedModelKey(profile) == modelKey) out.push_back(profile);
    }
    return out;
}

} // namespace quillmere
