#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Input/DesktopEntries.hpp"

// Which application is in front: the active window of the X display and its desktop-entry identity.
namespace quill::input {

struct ActiveWindowProperties {
    std::optional<std::string> title;          // _NET_WM_NAME, else WM_NAME
    std::optional<std::int64_t> pid;           // _NET_WM_PID
    std::optional<std::string> gtkApplicationId; // _GTK_APPLICATION_ID
    std::optional<std::string> kdeDesktopFile; // _KDE_NET_WM_DESKTOP_FILE
    std::optional<std::string> wmClassInstance;
    std::optional<std::string> wmClass;
};

struct ActiveApplication {
    std::optional<std::string> name;
    std::optional<std::string> desktopId;
    std::optional<std::int64_t> pid;
};

// The active window (_NET_ACTIVE_WINDOW of the root, else the input focus when no window manager
// sets it) and the properties naming it. None without a display or an active window.
std::optional<ActiveWindowProperties> x11ActiveWindow(const std::string& displayName = "");

// The desktop file a process was launched from (GIO_LAUNCHED_DESKTOP_FILE, when it was set for that
// very process), read from /proc.
std::optional<std::string> launchedDesktopFile(std::int64_t pid);

// The desktop id of a window: its GTK application id, its KDE desktop file, the desktop file its
// process was launched from, an installed entry whose StartupWMClass is its WM_CLASS, else the
// lower-cased WM_CLASS class.
std::optional<std::string> desktopIdOf(const ActiveWindowProperties& window, const std::vector<DesktopEntry>& installed);

// The application in front on this desktop. On Wayland no protocol tells it: none.
std::optional<ActiveApplication> activeApplication();

} // namespace quill::input
