#include <algorithm>
#include <array>

#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Services/Hotkeys/InstalledApplications.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/Support/Text.hpp"
#include "QuillmereApp/Transcription/TranscriptionLanguage.hpp"

namespace quillmere {

namespace {

constexpr std::string_view kUnifiedEnglishModelID = "Brookworks/parakeet-unified-en-0.6b-coreml";
constexpr std::string_view kMultilingualStreamingModelID = "Brookworks/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML";
constexpr std::string_view kMultilingualPreviewModelID = "Brookworks/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML-560ms";
constexpr std::array<std::string_view, 43> kMultilingualPreviewLanguages = {
    "ar", "bg", "bn", "cs", "da", "de", "el", "es", "et", "fa", "fi", "fr", "gu", "he", "hi",
    "hr", "hu", "id", "it", "ja", "kn", "ko", "lt", "lv", "ml", "mr", "ms", "nl", "no", "pl",
    "pt", "ro", "ru", "sk", "sl", "sv", "ta", "te", "th", "tr", "uk", "vi", "zh"};

std::string profileLanguage(const Profile& profile) {
    return AppStore::normalizedPreferredLanguage(profile.preferredLanguage);
}

} // namespace

std::string sourceDescription(const SessionProfileSelection::Source& source) {
    if (auto* app = std::get_if<SessionProfileSelection::FrontmostApp>(&source)) return "frontmostApp:" + app->bundleID;
    if (std::holds_alternative<SessionProfileSelection::ProfileHotkey>(source)) return "profileHotkey";
    return "active";
}

Profile AppStore::activeProfile() const {
    for (const auto& profile : config_.profiles)
        if (profile.id == config_.activeProfileID) return profile;
    return config_.profiles.empty() ? Profile::defaultProfile() : config_.profiles.front();
}

SessionProfileSelection AppStore::selectSessionProfile(std::optional<std::string> frontmostBundleID) const {
    if (const auto& hotkeyProfileID = state_.activeProfileHotkeyProfileID) {
        for (const auto& profile : config_.profiles)
            if (profile.id == *hotkeyProfileID) return {profile, SessionProfileSelection::ProfileHotkey{}};
    }
    if (auto bundleID = trimmedNonEmptyOptionalString(frontmostBundleID)) {
        for (const auto& profile : config_.profiles)
            if (profile.appBundleIDs.count(*bundleID)) return {profile, SessionProfileSelection::FrontmostApp{*bundleID}};
    }
    return {activeProfile(), SessionProfileSelection::ActiveProfile{}};
}

Profile AppStore::displayedProfile() const {
    if (const auto* displayed = state_.displayedSession(); displayed && displayed->profileID) {
        for (const auto& profile : config_.profiles)
            if (profile.id == *displayed->profileID) return profile;
    }
    return activeProfile();
}

void AppStore::setActiveProfile(const quill::UUID& id) {
    auto it = std::find_if(config_.profiles.begin(), config_.profiles.end(), [&](const Profile& p) { return p.id == id; });
    if (it == config_.profiles.end()) return;
    mutateConfig([&](AppConfig& c) { c.activeProfileID = id; });
    mutateState([](AppRuntimeState& s) { s.activeProfileHotkeyProfileID.reset(); });
    scheduleConfigSave(false);
    auto name = activeProfile().name;
    mutateState([&](AppRuntimeState& s) { s.statusMessage = "Active profile: " + name; });
}

std::string AppStore::profileAssignmentsDescription() const {
    std::string text;
    for (const auto& profile : config_.profiles) {
        if (!text.empty()) text += "; ";
        text += "\"" + profile.name + "\" id=" + profile.id.uuidString() + " apps=";
        if (profile.appBundleIDs.empty()) {
            text += "none";
            continue;
        }
        std::string apps;
        for (const auto& app : profile.appBundleIDs) apps += (apps.empty() ? "" : "|") + app;
        text += apps;
    }
    return text;
}

ResolvedTranscriptionTarget AppStore::resolvedTranscriptionTarget(const Profile& profile) const {
    const auto& selection = profile.transcriptionModelSelection;
    if (profile.modelSelectionMode == ModelSelectionMode::manual && selection &&
        selection->kind == TranscriptionModelKind::remote) {
        if (auto id = quill::UUID::fromString(selection->identifier)) {
            for (const auto& model : config_.remoteTranscriptionModels)
                if (model.id == *id) return ResolvedTranscriptionTarget::remote(RemoteTranscriptionTarget::from(model));
        }
    }
    // A manual local choice counts only when the library lists it; otherwise the profile's own model.
    std::string candidate = profile.selectedModelID;
    if (profile.modelSelectionMode == ModelSelectionMode::manual && selection &&
        selection->kind == TranscriptionModelKind::local &&
        std::find(installedModelIDs.begin(), installedModelIDs.end(), selection->identifier) != installedModelIDs.end()) {
        candidate = selection->identifier;
    }
    return ResolvedTranscriptionTarget::local(candidate);
}

std::string AppStore::resolvedModelKey(const Profile& profile) const {
    return resolvedTranscriptionTarget(profile).modelKey();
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
        bool multilingual =
            std::find(kMultilingualPreviewLanguages.begin(), kMultilingualPreviewLanguages.end(), language) !=
                kMultilingualPreviewLanguages.end() &&
            std::find(installedModelIDs.begin(), installedModelIDs.end(), kMultilingualPreviewModelID) !=
                installedModelIDs.end();
        if (target.localModelID() == kUnifiedEnglishModelID)
            preview.previewStrategy = RealtimePreviewStrategy::parakeetUnifiedEnglishPreview;
        else if (language == "en")
            preview.previewStrategy = RealtimePreviewStrategy::brookStreamingEnglishPreview;
        else if (multilingual)
            preview.previewStrategy = RealtimePreviewStrategy::nemotronMultilingualRealtimePreview;
        else
            preview.previewStrategy = RealtimePreviewStrategy::chunkedModelPreview;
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

std::vector<LanguagePickerSection> AppStore::languagePickerSections(const std::vector<TranscriptionLanguage>& languages) {
    std::vector<TranscriptionLanguage> recommended;
    for (const auto& language : languages) {
        if (language.rawValue().empty() || language == TranscriptionLanguage::autoDetect()) continue;
        if (std::find(recommended.begin(), recommended.end(), language) == recommended.end()) recommended.push_back(language);
    }
    std::stable_sort(recommended.begin(), recommended.end());
    return makeLanguagePickerSections(recommended);
}

std::optional<std::string> AppStore::transcriptionLanguageCode(const Profile& profile) {
    auto code = profileLanguage(profile);
    if (code == "auto") return std::nullopt;
    return code;
}

} // namespace quillmere
