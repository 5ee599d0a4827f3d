#include <algorithm>
#include <cmath>

#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/Support/Text.hpp"
#include "QuillmereApp/Transcription/TranscriptionLanguage.hpp"

namespace quillmere {

namespace {

constexpr double kMaximumCleanupTemperature = 1.3;
constexpr double kMinimumCleanupTemperature = 0.1;

std::string_view outputModeTitle(OutputMode mode) {
    switch (mode) {
    case OutputMode::insertAtCursorPreferred: return "Insert at cursor";
    case OutputMode::clipboardOnly: return "Clipboard only";
    case OutputMode::doNothing: return "Do nothing";
    }
    return {};
}

} // namespace

std::string AppStore::normalizedPreferredLanguage(std::string_view language) {
    return lowercased(quill::trimmingWhitespaceAndNewlines(TranscriptionLanguage::normalizedCode(language)));
}

void AppStore::updateProfile(const quill::UUID& id, const std::function<void(Profile&)>& mutation) {
    auto it = std::find_if(config_.profiles.begin(), config_.profiles.end(), [&](const Profile& p) { return p.id == id; });
    if (it == config_.profiles.end()) return;
    const auto index = static_cast<std::size_t>(it - config_.profiles.begin());
    const Profile before = *it;
    const auto keyBefore = resolvedModelKey(before);
    const auto strategyBefore = realtimePreviewStrategy(before);
    Profile edited = before;
    mutation(edited);
    edited.applyProfileRules();
    mutateConfig([&](AppConfig& c) { c.profiles[index] = edited; });
    scheduleConfigSave(false);
    if (id != config_.activeProfileID) return;
    if (resolvedModelKey(edited) != keyBefore || realtimePreviewStrategy(edited) != strategyBefore)
        prewarmSessionProfileModels(ModelPrewarmTrigger::activeProfileConfigChange);
}

void AppStore::setProfileOutputMode(const quill::UUID& id, OutputMode mode) {
    updateProfile(id, [mode](Profile& p) { p.outputMode = mode; });
    mutateState([&](AppRuntimeState& s) { s.statusMessage = "Delivery mode: " + std::string(outputModeTitle(mode)); });
}

void AppStore::setProfileInsertTargetPreference(const quill::UUID& id, InsertTargetPreference preference) {
    updateProfile(id, [preference](Profile& p) { p.insertTargetPreference = preference; });
    const char* status = preference == InsertTargetPreference::originalField ? "Typing target: Original field"
                                                                            : "Typing target: Current field";
    mutateState([&](AppRuntimeState& s) { s.statusMessage = status; });
}

void AppStore::setProfileCleanupEnabled(const quill::UUID& id, bool enabled) {
    updateProfile(id, [enabled](Profile& p) { p.pipeline.cleanup.enabled = enabled; });
}

void AppStore::setProfileCleanupSoftFail(const quill::UUID& id, bool softFail) {
    updateProfile(id, [softFail](Profile& p) { p.pipeline.cleanup.softFail = softFail; });
}

void AppStore::setProfileCleanupTemperature(const quill::UUID& id, double temperature) {
    double limited = std::isnan(temperature)
                         ? kMaximumCleanupTemperature
                         : std::max(std::min(temperature, kMaximumCleanupTemperature), kMinimumCleanupTemperature);
    updateProfile(id, [limited](Profile& p) { p.pipeline.cleanup.temperature = limited; });
}

void AppStore::setProfileCleanupRemoteModel(const quill::UUID& id, std::optional<quill::UUID> remoteModelID) {
    std::optional<LLMModelSelection> selection;
    if (remoteModelID) selection = LLMModelSelection{LLMModelKind::remote, remoteModelID->uuidString()};
    updateProfile(id, [&](Profile& p) { p.pipeline.cleanup.llmModelSelection = selection; });
}

void AppStore::setProfileCleanupLocalModel(const quill::UUID& id, std::optional<std::string> modelID) {
    std::optional<LLMModelSelection> selection;
    if (modelID && !quill::trimmingWhitespaceAndNewlines(*modelID).empty())
        selection = LLMModelSelection{LLMModelKind::local, *modelID};
    updateProfile(id, [&](Profile& p) { p.pipeline.cleanup.llmModelSelection = selection; });
}

void AppStore::setProfileRealtimePreviewEnabled(const quill::UUID& id, bool enabled) {
    updateProfile(id, [enabled](Profile& p) { p.realtimePreviewEnabled = enabled; });
}

void AppStore::setProfileStoreHistoryEnabled(const quill::UUID& id, bool enabled) {
    updateProfile(id, [enabled](Profile& p) { p.storeHistoryEnabled = enabled; });
}

void AppStore::setProfileRecordedHotkey(const quill::UUID& id, HotkeyShortcut shortcut) {
    updateProfile(id, [&](Profile& p) { p.hotkey = shortcut; });
}

void AppStore::setProfileLocalTranscriptionModel(const quill::UUID& id, std::optional<std::string> modelID) {
    updateProfile(id, [&](Profile& p) {
        if (modelID && !quill::trimmingWhitespaceAndNewlines(*modelID).empty()) {
            p.modelSelectionMode = ModelSelectionMode::manual;
            p.selectedModelID = *modelID;
        }
        p.transcriptionModelSelection = TranscriptionModelSelection{TranscriptionModelKind::local, p.selectedModelID};
    });
}

void AppStore::applyPreferredLanguage(Profile& profile, const std::string& languageCode) const {
    profile.preferredLanguage = normalizedPreferredLanguage(languageCode);
    if (profile.modelSelectionMode == ModelSelectionMode::manual) return;
    auto top = modelLibrary().recommendations(profile).topRecommended;
    if (!top) return;
    profile.selectedModelID = top->model.id;
    profile.transcriptionModelSelection = TranscriptionModelSelection{TranscriptionModelKind::local, top->model.id};
}

void AppStore::setCustomVocabulary(const quill::UUID& id, std::vector<CustomVocabularyEntry> entries) {
    bool cleared = entries.empty();
    updateProfileCustomVocabulary(id, std::move(entries));
    mutateState([&](AppRuntimeState& s) {
        s.statusMessage = cleared ? "Custom vocabulary cleared" : "Custom vocabulary updated";
    });
}

void AppStore::updateProfileCustomVocabulary(const quill::UUID& id, std::vector<CustomVocabularyEntry> entries) {
    updateProfile(id, [&](Profile& p) { p.customVocabulary = entries; });
}

void AppStore::setProfilePreferredLanguage(const quill::UUID& id, const std::string& language) {
    updateProfile(id, [&](Profile& p) { applyPreferredLanguage(p, language); });
}

void AppStore::setProfileCleanupModelSelection(const quill::UUID& id, std::optional<LLMModelSelection> selection) {
    updateProfile(id, [&](Profile& p) { p.pipeline.cleanup.llmModelSelection = selection; });
}

void AppStore::setProfileCleanupSystemPrompt(const quill::UUID& id, std::string prompt) {
    updateProfile(id, [&](Profile& p) { p.pipeline.cleanup.systemPrompt = prompt; });
}

void AppStore::renameProfile(const quill::UUID& id, std::string name) {
    if (name.empty()) name = "Untitled Profile";
    updateProfile(id, [&](Profile& p) { p.name = name; });
}

void AppStore::setProfileHotkey(const quill::UUID& id, std::optional<HotkeyShortcut> shortcut) {
    updateProfile(id, [&](Profile& p) { p.hotkey = shortcut; });
}

std::set<std::string> AppStore::normalizedAppBundleIDs(const std::set<std::string>& ids) {
    return trimmedNonEmptyStringSet(ids);
}

void AppStore::assignAppBundleIDs(const quill::UUID& id, const std::set<std::string>& bundleIDs) {
    if (std::none_of(config_.profiles.begin(), config_.profiles.end(), [&](const Profile& p) { return p.id == id; })) return;
    auto cleaned = normalizedAppBundleIDs(bundleIDs);
    mutateConfig([&](AppConfig& c) {
        for (auto& profile : c.profiles) {
            if (profile.id == id) {
                profile.appBundleIDs = cleaned;
            } else {
                for (const auto& bundleID : cleaned) profile.appBundleIDs.erase(bundleID);
            }
            profile.applyProfileRules();
        }
    });
    scheduleConfigSave(false);
}

namespace {
std::set<std::string> currentAppBundleIDs(const AppConfig& config, const quill::UUID& id) {
    for (const auto& profile : config.profiles)
        if (profile.id == id) return profile.appBundleIDs;
    return {};
}
} // namespace

void AppStore::addAppBundleID(const std::string& bundleID, const quill::UUID& id) {
    auto ids = currentAppBundleIDs(config_, id);
    ids.insert(bundleID);
    assignAppBundleIDs(id, ids);
}

void AppStore::removeAppBundleID(const std::string& bundleID, const quill::UUID& id) {
    auto ids = currentAppBundleIDs(config_, id);
    ids.erase(bundleID);
    assignAppBundleIDs(id, ids);
}

std::string AppStore::uniqueProfileName(const std::string& base) const {
    std::set<std::string> taken;
    for (const auto& profile : config_.profiles) taken.insert(profile.name);
    if (!taken.contains(base)) return base;
    for (int n = 2; n <= 99; ++n) {
        auto candidate = base + " " + std::to_string(n);
        if (!taken.contains(candidate)) return candidate;
    }
    return base + " " + quill::UUID().uuidString().substr(0, 4);
}

void AppStore::createProfile() {
    const Profile active = activeProfile();
    Profile profile;
    profile.id = quill::UUID();
    profile.name = uniqueProfileName("Profile");
    profile.taskMode = active.taskMode;
    profile.modelSelectionMode = active.modelSelectionMode;
    auto candidates = defaultModelCandidates();
    profile.selectedModelID = candidates.empty() ? resolvedModelKey(active) : candidates.front().id;
    profile.transcriptionModelSelection = TranscriptionModelSelection{TranscriptionModelKind::local, profile.selectedModelID};
    profile.preferredLanguage = normalizedPreferredLanguage(active.preferredLanguage);
    profile.realtimePreviewEnabled = active.realtimePreviewEnabled;
    profile.storeHistoryEnabled = active.storeHistoryEnabled;
    profile.outputMode = active.outputMode;
    profile.insertTargetPreference = active.insertTargetPreference;
    profile.customVocabulary = active.customVocabulary;
    profile.pipeline = active.pipeline;
    profile.pipeline.cleanup.systemPrompt = CleanupSettings::defaultSystemPrompt();
    profile.hotkey.reset();
    profile.appBundleIDs.clear();
    profile.applyProfileRules();

    mutateConfig([&](AppConfig& c) {
        c.profiles.push_back(profile);
        deduplicateAppBundleIDsAcrossProfiles(c.profiles);
        c.activeProfileID = profile.id;
    });
    registerHotkeys();
    scheduleConfigSave(false);
    mutateState([&](AppRuntimeState& s) { s.statusMessage = "Created profile " + profile.name; });
    prewarmSessionProfileModels(ModelPrewarmTrigger::profileSwitch);
}

void AppStore::deleteProfile(const quill::UUID& id) {
    if (config_.profiles.size() < 2) return;
    bool wasActive = id == config_.activeProfileID;
    mutateConfig([&](AppConfig& c) {
        std::erase_if(c.profiles, [&](const Profile& p) { return p.id == id; });
        if (wasActive && !c.profiles.empty()) c.activeProfileID = c.profiles.front().id;
    });
    registerHotkeys();
    scheduleConfigSave(false);
    mutateState([](AppRuntimeState& s) { s.statusMessage = "Profile removed"; });
    if (wasActive) prewarmSessionProfileModels(ModelPrewarmTrigger::profileSwitch);
}

} // namespace quillmere
