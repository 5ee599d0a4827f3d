#include "QuillmereApp/Pages/Settings/SettingsRootModel.hpp"

#include <algorithm>

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Store/AppStore.hpp"

namespace quillmere {
namespace {
const Profile* findProfile(const AppConfig& config, const quill::UUID& id) {
    auto it = std::find_if(config.profiles.begin(), config.profiles.end(), [&](const Profile& p) { return p.id == id; });
    return it == config.profiles.end() ? nullptr : &*it;
}

bool sameSnapshot(const PermissionsSnapshot& a, const PermissionsSnapshot& b) {
    return a.microphoneGranted == b.microphoneGranted && a.speechGranted == b.speechGranted &&
           a.accessibilityGranted == b.accessibilityGranted;
}
} // namespace

SettingsRootModel::~SettingsRootModel() {
    if (openTask_) openTask_->cancel();
}

void SettingsRootModel::setSelection(SettingsSelection selection) {
    if (selection.is(GeneralSettingsSelection::advancedDiagnostics))
        selection = SettingsSelection::general(GeneralSettingsSelection::dashboard);
    assign(selection_, std::move(selection), Property::selection);
}

void SettingsRootModel::setSystemTab(SystemSettingsTab tab) { assign(systemTab_, tab, Property::systemTab); }

void SettingsRootModel::setPermissionStatus(PermissionsSnapshot snapshot) {
    if (sameSnapshot(snapshot, permissionStatus_)) return;
    permissionStatus_ = snapshot;
    notify(Property::permissionStatus);
}

SettingsSelection SettingsRootModel::effectiveSelection() const {
    if (selection_.is(GeneralSettingsSelection::advancedDiagnostics))
        return SettingsSelection::general(GeneralSettingsSelection::dashboard);
    return selection_;
}

SettingsPageKind SettingsRootModel::pageKind(const AppConfig& config) const {
    auto selection = effectiveSelection();
    if (auto id = selection.profileID())
        return findProfile(config, *id) ? SettingsPageKind::profile : SettingsPageKind::missingProfile;
    switch (*selection.generalPage()) {
    case GeneralSettingsSelection::history: return SettingsPageKind::history;
    case GeneralSettingsSelection::sharedSettings: return SettingsPageKind::sharedSettings;
    case GeneralSettingsSelection::transcribeFile: return SettingsPageKind::transcribeFile;
    default: return SettingsPageKind::home;
    }
}

SettingsPageToolbar SettingsRootModel::toolbar(const AppConfig& config) const {
    using Trailing = SettingsPageToolbar::Trailing;
    auto selection = effectiveSelection();
    if (auto id = selection.profileID()) {
        auto profile = findProfile(config, *id);
        SettingsPageToolbar bar{profile ? profile->name : "Profile", std::nullopt, std::nullopt, Trailing::none};
        if (*id == config.activeProfileID) bar.badge = "Active profile";
        else bar.trailing = Trailing::makeActiveButton;
        return bar;
    }
    switch (*selection.generalPage()) {
    case GeneralSettingsSelection::history: return {"History", std::nullopt, std::nullopt, Trailing::historyToolbar};
    case GeneralSettingsSelection::sharedSettings:
        return {"Settings", appVersionText(bundle_) + " · shared by all profiles", std::nullopt, Trailing::tabSwitcher};
    case GeneralSettingsSelection::transcribeFile:
        return {"Transcribe File", "Run an audio file through a local model.", std::nullopt, Trailing::none};
    default: return {"Home", std::nullopt, std::nullopt, Trailing::transcribeFileButton};
    }
}

std::vector<SettingsTabSegment> SettingsRootModel::tabSegments() const {
    bool missing = !permissionStatus_.microphoneGranted || !permissionStatus_.accessibilityGranted;
    std::vector<SettingsTabSegment> segments;
    for (auto tab : allSystemSettingsTabs())
        segments.push_back({tab, tabTitle(tab), tabSymbol(tab), tab == SystemSettingsTab::general && missing});
    return segments;
}

void SettingsRootModel::applyNavigationTarget(const SettingsNavigationTarget& target) {
    if (auto page = std::get_if<SettingsSelection>(&target.value)) {
        setSelection(*page);
        return;
    }
    setSystemTab(std::get<SystemSettingsTab>(target.value));
    setSelection(SettingsSelection::general(GeneralSettingsSelection::sharedSettings));
}

void SettingsRootModel::openModelLibrary() {
    applyNavigationTarget(SettingsNavigationTarget::system(SystemSettingsTab::speechModels));
}

void SettingsRootModel::pressToolbarButton(AppStore& store) {
    auto selection = effectiveSelection();
    if (auto id = selection.profileID()) {
        if (*id != store.config().activeProfileID) store.setActiveProfile(*id);
    } else if (selection.is(GeneralSettingsSelection::dashboard)) {
        setSelection(SettingsSelection::general(GeneralSettingsSelection::transcribeFile));
    }
}

std::string SettingsRootModel::appVersionText(const BundleInfo& bundle) {
    if (auto version = bundle.infoDictionaryString("CFBundleShortVersionString")) return "v" + *version;
    if (auto build = bundle.infoDictionaryString("CFBundleVersion")) return "v" + *build;
    return "vUnknown";
}

void SettingsRootModel::refreshPermissionStatus(const PermissionSnapshotReader& read) {
    auto snapshot = read ? read() : PermissionsSnapshot{};
    snapshot.speechGranted = true;
    setPermissionStatus(snapshot);
}

void SettingsRootModel::appear(const std::shared_ptr<AppStore>& store, const SettingsNotificationPoster& post,
                               PermissionSnapshotReader read) {
    setSelection(selection_);
    if (store->config().autoCheckUpdatesOnSettingsOpen && post) post(checkForUpdatesInBackgroundNotification);
    if (openTask_) openTask_->cancel();
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<AppStore> weakStore = store;
    openTask_ = quill::spawn(quill::mainExecutor(), [this, alive, weakStore, read]() -> asio::awaitable<void> {
        if (auto strong = weakStore.lock()) co_await strong->modelLibrary().refreshCatalog();
        co_await quill::checkCancellation();
        if (alive.expired()) co_return;
        refreshPermissionStatus(read);
    });
}

void SettingsRootModel::disappear(const SettingsNotificationPoster& post) {
    if (openTask_) openTask_->cancel();
    if (post) post(settingsDidCloseNotification);
}

void SettingsRootModel::applicationDidBecomeActive(PermissionSnapshotReader read) {
    std::weak_ptr<bool> alive = alive_;
    quill::spawn(quill::mainExecutor(), [this, alive, read]() -> asio::awaitable<void> {
        if (!alive.expired()) refreshPermissionStatus(read);
        co_return;
    });
}

} // namespace quillmere
