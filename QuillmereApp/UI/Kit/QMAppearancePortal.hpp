#pragma once
#include <memory>

namespace quill::dbus {
class Connection;
}

namespace quillmere::ui {

// Follows the desktop's colour scheme through the XDG desktop portal ("org.freedesktop.appearance",
// "color-scheme"; 1 is dark) and hands it to QMTheme on the main thread. No portal, no answer: light.
class QMAppearancePortal {
public:
    // Reads the current scheme and watches for changes on `bus` (the session bus when null; without one
    // nothing is watched).
    explicit QMAppearancePortal(std::shared_ptr<quill::dbus::Connection> bus = nullptr);
    ~QMAppearancePortal();
    QMAppearancePortal(const QMAppearancePortal&) = delete;
    QMAppearancePortal& operator=(const QMAppearancePortal&) = delete;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace quillmere::ui
