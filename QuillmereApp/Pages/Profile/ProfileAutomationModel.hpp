#pragma once
#include <string>
#include <vector>

#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Config/AppConfig.hpp"
#include "QuillmereApp/Pages/Settings/SettingsNavigation.hpp"
#include "QuillmereApp/Services/Hotkeys/InstalledApplications.hpp"

namespace quillmere {

class AppStore;

namespace profile_page {

// One row of an application pane; `icon` is the entry's Icon (empty: the generic symbol).
struct ProfileApplicationRow {
    std::string id;
    std::string name;
    std::string bundleID;
    std::string icon;
    friend bool operator==(const ProfileApplicationRow&, const ProfileApplicationRow&) = default;
};

inline constexpr const char* kUnknownAppName = "Unknown App";

// The installed applications no other profile claims, narrowed by the trimmed query (name, then id,
// case-insensitive containment in the user's locale).
std::vector<InstalledApplicationInfo> availableApplications(const std::vector<InstalledApplicationInfo>& installed,
                                                            const AppConfig& config, const Profile& profile,
                                                            const std::string& searchText);
// The profile's ids sorted case-insensitively in the user's locale, named from the installed list.
std::vector<ProfileApplicationRow> assignedApplications(const std::vector<InstalledApplicationInfo>& installed,
                                                        const Profile& profile);
// The left pane: candidates not already the profile's own.
std::vector<ProfileApplicationRow> availableRows(const std::vector<InstalledApplicationInfo>& candidates,
                                                 const Profile& profile);
std::string assignedPaneTitle(const Profile& profile);
// Whether a divider follows the row at `index` (every row but the last).
bool hasDividerAfter(const std::vector<ProfileApplicationRow>& rows, std::size_t index);

// Removal.
bool canDeleteProfile(const AppConfig& config);
std::string deleteDialogTitle(const Profile* profile);
// Deletes through the store and moves the sidebar to the first remaining profile when it showed this one.
void deleteProfile(AppStore& store, SettingsSelection& selection, const quill::UUID& profileID);

} // namespace profile_page
} // namespace quillmere
