#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuillmereApp/Config/AppConfig.hpp"
#include "QuillmereApp/Config/ConfigValueTypes.hpp"
#include "QuillmereApp/Pages/Settings/SettingsNavigation.hpp"
#include "QuillmereApp/Store/RuntimeState.hpp"

namespace quillmere {

struct SidebarNavigationRow {
    std::string title;
    std::string symbol;
    SettingsSelection selection;
    bool selected = false;
    std::optional<std::string> trailingText; // the History count
    bool showsWarningDot = false;            // the Settings row while a permission is missing
    friend bool operator==(const SidebarNavigationRow&, const SidebarNavigationRow&) = default;
};

struct SidebarProfileRow {
    quill::UUID id;
    std::string name;
    bool isActive = false;   // filled dot and "Active"
    bool selected = false;
    std::string tooltip;     // the profile subtitle
    std::string accessibilityValue;
    friend bool operator==(const SidebarProfileRow&, const SidebarProfileRow&) = default;
};

// What the sidebar shows, derived afresh from the store's values at each render.
struct SettingsSidebarContent {
    std::vector<SidebarNavigationRow> topRows; // Home, History, Transcribe File
    std::vector<SidebarProfileRow> profiles;
    SidebarNavigationRow settingsRow;
    int headerZIndex = 0; // 1 while an update is offered, so its card draws above the rows
    friend bool operator==(const SettingsSidebarContent&, const SettingsSidebarContent&) = default;
};

namespace sidebar {
inline constexpr double width = 272;
inline constexpr const char* productName = "Quillmere";
inline constexpr const char* tagline = "Think at the speed of sound.";

// The display name of a profile's language ("Auto" for automatic detection).
std::string profileLanguageName(const Profile& profile);
// "English • Quick dictation"; an empty language reads "Auto".
std::string profileSubtitle(const Profile& profile);
// The History count grouped in the locale ("12,345" in en_US); none at 0 or below. An empty locale
// name means the process's default locale.
std::optional<std::string> historyCountText(std::int64_t count, const std::string& localeName = {});
bool permissionsNeedAttention(const PermissionsSnapshot& snapshot);

SettingsSidebarContent content(const AppConfig& config, std::int64_t sessionCount,
                               const std::optional<UpdateAvailabilityState>& update, const SettingsSelection& selection,
                               const PermissionsSnapshot& permissions, const std::string& localeName = {});
} // namespace sidebar

} // namespace quillmere
