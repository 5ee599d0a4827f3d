#include "QuillmereApp/UI/MenuBar/MenuBarTray.hpp"

#include <QCoreApplication>
#include <QCursor>

#include "QuillmereApp/Services/Audio/WarmupAudioSample.hpp"
#include "QuillmereApp/UI/Kit/QMTheme.hpp"

namespace quillmere::ui {

QIcon menuBarIcon() {
    if (auto file = applicationResourceURL("MenuBarIcon", "svg")) {
        QIcon icon(QString::fromStdString(file->string()));
        if (!icon.pixmap(18, 18).isNull()) {
            icon.setIsMask(true);
            return icon;
        }
    }
    return qmSymbol(QStringLiteral("waveform"));
}

MenuBarTray::MenuBarTray(std::shared_ptr<AppStore> store, MenuBarEnvironment environment, QObject* parent)
    : QObject(parent), store_(std::move(store)), environment_(std::move(environment)) {
    // The tray item's title is the application's name.
    QCoreApplication::setApplicationName(QStringLiteral("Quillmere"));
    menu_ = std::make_unique<QMenu>();
    QAction* open = menu_->addAction(QStringLiteral("Open Quillmere"));
    menu_->addSeparator();
    QAction* quit = menu_->addAction(QStringLiteral("Quit Quillmere"));
    connect(open, &QAction::triggered, this, &MenuBarTray::openMenuWindow);
    connect(quit, &QAction::triggered, this, [this] {
        if (environment_.quit) environment_.quit();
    });
    icon_ = std::make_unique<QSystemTrayIcon>(menuBarIcon());
    icon_->setToolTip(QStringLiteral("Quillmere"));
    icon_->setContextMenu(menu_.get());
    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) openMenuWindow();
    });
}

MenuBarTray::~MenuBarTray() { delete window_.data(); }

bool MenuBarTray::show() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    icon_->show();
    return true;
}

void MenuBarTray::openMenuWindow() {
    if (!window_) window_ = new MenuBarWindow(store_, environment_);
    // A StatusNotifierItem host keeps the icon's place to itself: the pointer is where the user clicked.
    const QRect geometry = icon_->geometry();
    const QPoint anchor = geometry.isEmpty() ? QCursor::pos() : QPoint(geometry.center().x(), geometry.bottom() + 1);
    window_->present(anchor);
}

} // namespace quillmere::ui
