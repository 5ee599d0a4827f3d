#include "QuillmereApp/Pages/Settings/SettingsSidebarModel.hpp"

#include <memory>

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include "QuillmereApp/Transcription/TranscriptionLanguage.hpp"

namespace quillmere::sidebar {

std::string profileLanguageName(const Profile& profile) {
    return TranscriptionLanguage(TranscriptionLanguage::normalizedCode(profile.preferredLanguage)).displayName();
}

std::string profileSubtitle(const Profile& profile) {
    auto language = profileLanguageName(profile);
    auto mode = profile.taskMode == ProfileTaskMode::pushToTalk ? "Quick dictation" : "Audio file transcription";
    return language + " \u2022 " + mode;
}

std::optional<std::string> historyCountText(std::int64_t count, const std::string& localeName) {
    if (count <= 0) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    auto locale = localeName.empty() ? icu::Locale::getDefault() : icu::Locale(localeName.c_str());
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(locale, status));
    if (U_FAILURE(status) || !format) return std::to_string(count);
    icu::UnicodeString text;
    format->format(static_cast<int64_t>(count), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool permissionsNeedAttention(const PermissionsSnapshot& snapshot) {
    return !(snapshot.microphoneGranted && snapshot.accessibilityGranted);
}

SettingsSidebarContent content(const AppConfig& config, std::int64_t sessionCount,
                               const std::optional<UpdateAvailabilityState>& update, const SettingsSelection& selection,
                               const PermissionsSnapshot& permissions, const std::string& localeName) {
    using G = GeneralSettingsSelection;
    auto row = [&](std::string title, std::string symbol, G page) {
        auto value = SettingsSelection::general(page);
        return SidebarNavigationRow{std::move(title), std::move(symbol), value, selection == value, std::nullopt, false};
    };
    SettingsSidebarContent out;
    out.topRows.push_back(row("Home", "house", G::dashboard));
    out.topRows.push_back(row("History", "clock", G::history));
    out.topRows.back().trailingText = historyCountText(sessionCount, localeName);
    out.topRows.push_back(row("Transcribe File", "waveform.badge.magnifyingglass", G::transcribeFile));
    for (const auto& profile : config.profiles) {
        SidebarProfileRow entry{profile.id, profile.name, profile.id == config.activeProfileID,
                                selection == SettingsSelection::profile(profile.id), profileSubtitle(profile), {}};
        entry.accessibilityValue = entry.isActive ? "Active profile" : entry.tooltip;
        out.profiles.push_back(std::move(entry));
    }
    out.settingsRow = row("Settings", "gearshape", G::sharedSettings);
    out.settingsRow.showsWarningDot = permissionsNeedAttention(permissions);
    out.headerZIndex = update ? 1 : 0;
    return out;
}

} // namespace quillmere::sidebar
