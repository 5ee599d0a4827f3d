#include <algorithm>
#include <array>

#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Services/Hotkeys/InstalledApplications.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/Support/Text.hpp"
#include "QuillmereApp/Transcription/TranscriptionLanguage.hpp"

namespace quillmere {

namespace {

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
    prewarmSessionProfileModels(ModelPrewarmTrigger::profileSwitch);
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
