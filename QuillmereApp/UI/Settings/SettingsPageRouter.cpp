#include "QuillmereApp/UI/Settings/SettingsPageRouter.hpp"

#include <utility>

#include "QuillmereApp/UI/FileTranscription/FileTranscriptionSettingsView.hpp"
#include "QuillmereApp/UI/History/HistoryPageView.hpp"
#include "QuillmereApp/UI/Home/HomeSettingsSection.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"
#include "QuillmereApp/UI/ModelLibrary/ModelLibraryViews.hpp"
#include "QuillmereApp/UI/Profile/ProfileSections.hpp"
#include "QuillmereApp/UI/Kit/QMTheme.hpp"
#include "QuillmereApp/UI/Settings/SettingsRootView.hpp"
#include "QuillmereApp/UI/Settings/SystemSettingsView.hpp"

namespace quillmere::ui {
namespace {

QWidget* emptyPage(const SettingsPageContext&) { return new QWidget; }

QWidget* historyPage(const SettingsPageContext& c) { return new HistorySettingsSection(c.store); }
QWidget* transcribeFilePage(const SettingsPageContext& c) { return new FileTranscriptionSettingsView(c.store); }

QWidget* profilePage(const SettingsPageContext& c) { return makeProfilePage(c.store, c.root); }

QWidget* homePage(const SettingsPageContext& c) {
    return new HomeSettingsSection(c.store, c.root, HomePageEnvironment{c.environment.post, {}});
}

QWidget* speechModelsTab(const SettingsPageContext& c) { return new SpeechModelsSection(c.store); }
QWidget* llmModelsTab(const SettingsPageContext& c) { return new LLMModelsSection(c.store); }

QWidget* sharedSettingsPage(const SettingsPageContext& c) {
    return new SystemSettingsSectionView(c.store, c.root, c.root.systemTab(), c.environment);
}

// One entry per page: a page's view replaces its placeholder here.
constexpr std::pair<SettingsPageKind, SettingsPageFactory> pageRoutes[] = {
    {SettingsPageKind::home, homePage},
    {SettingsPageKind::history, historyPage},
    {SettingsPageKind::transcribeFile, transcribeFilePage},
    {SettingsPageKind::profile, profilePage},
    {SettingsPageKind::missingProfile, emptyPage},
    {SettingsPageKind::sharedSettings, sharedSettingsPage},
};

// Shared settings tabs whose content lives outside the settings section.
constexpr std::pair<SystemSettingsTab, SettingsPageFactory> tabRoutes[] = {
    {SystemSettingsTab::speechModels, speechModelsTab},
    {SystemSettingsTab::llmModels, llmModelsTab},
};

template <typename Key, std::size_t N>
SettingsPageFactory lookup(const std::pair<Key, SettingsPageFactory> (&routes)[N], Key key) {
    for (const auto& [k, factory] : routes)
        if (k == key) return factory;
    return nullptr;
}
} // namespace

QWidget* makeSettingsPage(SettingsPageKind kind, const SettingsPageContext& context) {
    auto factory = lookup(pageRoutes, kind);
    return factory ? factory(context) : new QWidget;
}

QWidget* makeSettingsTabPage(SystemSettingsTab tab, const SettingsPageContext& context) {
    auto factory = lookup(tabRoutes, tab);
    return factory ? factory(context) : nullptr;
}

} // namespace quillmere::ui
