#pragma once
#include <memory>

#include <QWidget>

#include "QuillmereApp/Pages/Settings/SettingsRootModel.hpp"

namespace quillmere {
class AppStore;
}

namespace quillmere::ui {

struct SettingsWindowEnvironment;

// What a page factory gets: the store, the window's navigation state and the shell's services.
struct SettingsPageContext {
    std::shared_ptr<AppStore> store;
    SettingsRootModel& root;
    const SettingsWindowEnvironment& environment;
};

using SettingsPageFactory = QWidget* (*)(const SettingsPageContext&);

// The page shown for a page kind; the shared settings page is built from its tab.
QWidget* makeSettingsPage(SettingsPageKind kind, const SettingsPageContext& context);
// The content of a shared settings tab that is not one of the section's own (general, audio,
// recording panel, wake word); null for those.
QWidget* makeSettingsTabPage(SystemSettingsTab tab, const SettingsPageContext& context);

} // namespace quillmere::ui
