#include "QuillmereApp/Pages/Profile/ProfileAutomationModel.hpp"

#include <algorithm>

#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Store/AppStore.hpp"

namespace quillmere::profile_page {

namespace {

bool containsIgnoringCase(const std::string& text, const std::string& loweredQuery) {
    return quill::lowercasedInCurrentLocale(text).find(loweredQuery) != std::string::npos;
}

ProfileApplicationRow makeRow(const std::string& bundleID, const std::string& name, const std::string& icon) {
    return {bundleID, name, bundleID, icon};
}

} // namespace

std::vector<InstalledApplicationInfo> availableApplications(const std::vector<InstalledApplicationInfo>& installed,
                                                            const AppConfig& config, const Profile& profile,
                                                            const std::string& searchText) {
    std::set<std::string> claimed;
    for (const auto& p : config.profiles) claimed.insert(p.appBundleIDs.begin(), p.appBundleIDs.end());
    auto query = quill::lowercasedInCurrentLocale(quill::trimmingWhitespaceAndNewlines(searchText));
    std::vector<InstalledApplicationInfo> result;
    for (const auto& app : installed) {
        if (claimed.contains(app.bundleID) && !profile.appBundleIDs.contains(app.bundleID)) continue;
        if (!query.empty() && !containsIgnoringCase(app.name, query) && !containsIgnoringCase(app.bundleID, query))
            continue;
        result.push_back(app);
    }
    return result;
}

std::vector<ProfileApplicationRow> assignedApplications(const std::vector<InstalledApplicationInfo>& installed,
                                                        const Profile& profile) {
    std::vector<std::string> ids(profile.appBundleIDs.begin(), profile.appBundleIDs.end());
    std::stable_sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
        return quill::localizedCaseInsensitiveCompare(a, b) < 0;
    });
    std::vector<ProfileApplicationRow> rows;
    for (const auto& id : ids) {
        auto app = std::find_if(installed.begin(), installed.end(),
                                [&](const InstalledApplicationInfo& a) { return a.bundleID == id; });
        rows.push_back(app == installed.end() ? makeRow(id, kUnknownAppName, "") : makeRow(id, app->name, app->icon));
    }
    return rows;
}

std::vector<ProfileApplicationRow> availableRows(const std::vector<InstalledApplicationInfo>& candidates,
                                                 const Profile& profile) {
    std::vector<ProfileApplicationRow> rows;
    for (const auto& app : candidates)
        if (!profile.appBundleIDs.contains(app.bundleID)) rows.push_back(makeRow(app.bundleID, app.name, app.icon));
    return rows;
}

std::string assignedPaneTitle(const Profile& profile) { return "Uses " + profile.name; }

bool hasDividerAfter(const std::vector<ProfileApplicationRow>& rows, std::size_t index) {
    return index < rows.size() && rows[index].id != rows.back().id;
}

bool canDeleteProfile(const AppConfig& config) { return config.profiles.size() >= 2; }

std::string deleteDialogTitle(const Profile* profile) {
    return "Delete " + (profile ? profile->name : std::string("this profile")) + "?";
}

void deleteProfile(AppStore& store, SettingsSelection& selection, const quill::UUID& profileID) {
    const auto& profiles = store.config().profiles;
    if (profiles.size() < 2) return;
    std::optional<quill::UUID> firstRemaining;
    for (const auto& p : profiles)
        if (p.id != profileID) {
            firstRemaining = p.id;
            break;
        }
    store.deleteProfile(profileID);
    auto shown = selection.profileID();
    if (shown && *shown == profileID && firstRemaining) selection = SettingsSelection::profile(*firstRemaining);
}

} // namespace quillmere::profile_page
