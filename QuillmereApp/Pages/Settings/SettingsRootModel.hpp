#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/Task.hpp"
#include "QuillmereApp/Config/AppConfig.hpp"
#include "QuillmereApp/Config/ConfigValueTypes.hpp"
#include "QuillmereApp/Pages/Settings/SettingsNavigation.hpp"
#include "QuillmereApp/Storage/SQLiteDatabase.hpp"
#include "QuillmereApp/Store/Observable.hpp"

namespace quillmere {

class AppStore;

inline constexpr std::string_view checkForUpdatesNotification = "QuillmereCheckForUpdates";
inline constexpr std::string_view checkForUpdatesInBackgroundNotification = "QuillmereCheckForUpdatesInBackground";
inline constexpr std::string_view settingsDidCloseNotification = "QuillmereSettingsDidClose";

// Posts an application notification by name (no object, no user information).
using SettingsNotificationPoster = std::function<void(std::string_view name)>;
// Reads the permissions as they are now, without prompting.
using PermissionSnapshotReader = std::function<PermissionsSnapshot()>;

// The page the router builds for the effective selection.
enum class SettingsPageKind { home, history, sharedSettings, transcribeFile, profile, missingProfile };

struct SettingsPageToolbar {
    enum class Trailing { none, transcribeFileButton, tabSwitcher, makeActiveButton, historyToolbar };
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<std::string> badge; // shown beside the title
    Trailing trailing = Trailing::none;
};

struct SettingsTabSegment {
    SystemSettingsTab tab;
    std::string_view title;
    std::string_view symbol;
    bool showsDot;
};

enum class SettingsRootProperty { selection, systemTab, permissionStatus };

// The settings window's navigation state: the selected page, the shared page's tab and the
// permission snapshot. A new model starts on Home with the General tab; nothing is persisted.
class SettingsRootModel final : public Observable<SettingsRootProperty> {
public:
    explicit SettingsRootModel(const BundleInfo& bundle = BundleInfo::main()) : bundle_(bundle) {}
    ~SettingsRootModel();

    const SettingsSelection& selection() const { return selection_; }
    SystemSettingsTab systemTab() const { return systemTab_; }
    const PermissionsSnapshot& permissionStatus() const { return permissionStatus_; }

    // The diagnostics page is never shown here: selecting it puts Home back.
    void setSelection(SettingsSelection selection);
    void setSystemTab(SystemSettingsTab tab);
    void setPermissionStatus(PermissionsSnapshot snapshot);

    SettingsSelection effectiveSelection() const;
    SettingsPageKind pageKind(const AppConfig& config) const;
    SettingsPageToolbar toolbar(const AppConfig& config) const;
    std::vector<SettingsTabSegment> tabSegments() const;
    // Every page but History sits in the page scroll of this width.
    static constexpr double pageMaxWidth = 820;
    static bool pageScrolls(SettingsPageKind kind) { return kind != SettingsPageKind::history; }

    void applyNavigationTarget(const SettingsNavigationTarget& target);
    void openModelLibrary();
    // The header's trailing button: "Transcribe File" or "Make Active".
    void pressToolbarButton(AppStore& store);

    // "v" and the short version, else the build, else "vUnknown".
    static std::string appVersionText(const BundleInfo& bundle);

    void refreshPermissionStatus(const PermissionSnapshotReader& read);
    // The window came on screen: the optional background update check, then the catalog refresh
    // and the permission refresh, in order, on the main executor.
    void appear(const std::shared_ptr<AppStore>& store, const SettingsNotificationPoster& post,
                PermissionSnapshotReader read);
    // The window left the screen: the open task stops and the close is announced.
    void disappear(const SettingsNotificationPoster& post);
    // The application became active: the permissions are read again.
    void applicationDidBecomeActive(PermissionSnapshotReader read);
    const std::optional<quill::Task<void>>& openTask() const { return openTask_; }

private:
    const BundleInfo& bundle_;
    SettingsSelection selection_ = SettingsSelection::general(GeneralSettingsSelection::dashboard);
    SystemSettingsTab systemTab_ = SystemSettingsTab::general;
    PermissionsSnapshot permissionStatus_{false, true, false};
    std::optional<quill::Task<void>> openTask_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quillmere
