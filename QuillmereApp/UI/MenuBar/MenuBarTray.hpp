#pragma once
#include <memory>

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include "QuillmereApp/UI/MenuBar/MenuBarWindow.hpp"

namespace quillmere::ui {

// "MenuBarIcon" from the resources, else the kit's waveform symbol (the desktop recolours a mask).
QIcon menuBarIcon();

// The tray icon: activating it opens the menu window at the icon (or at the pointer when the tray does
// not say where the icon is); its context menu, for hosts that only show menus, opens the same window
// or quits.
class MenuBarTray final : public QObject {
    Q_OBJECT
public:
    MenuBarTray(std::shared_ptr<AppStore> store, MenuBarEnvironment environment, QObject* parent = nullptr);
    ~MenuBarTray() override;

    // False when the desktop has no tray (the program then runs without an icon).
    bool show();
    void openMenuWindow();
    QSystemTrayIcon* icon() const { return icon_.get(); }
    MenuBarWindow* window() const { return window_; }
    QMenu* contextMenu() const { return menu_.get(); }

private:
    std::shared_ptr<AppStore> store_;
    MenuBarEnvironment environment_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    QPointer<MenuBarWindow> window_;
};

} // namespace quillmere::ui
