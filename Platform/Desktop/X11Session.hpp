#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The running applications of an X11 display and keys posted to it with XTest. One connection of its
// own, usable from any thread.
namespace quill::desktop {

struct X11Application {
    int32_t pid = 0;
    // The desktop-entry id when the window or its process names one or an installed entry's
    // StartupWMClass matches its WM_CLASS, else the lower-cased WM_CLASS class.
    std::optional<std::string> identifier;
    std::optional<std::string> name; // the desktop entry's name, else the process's command name
    std::optional<std::string> windowClass; // the lower-cased WM_CLASS class
};

class X11Session {
public:
    // Null when no display can be opened (no DISPLAY, or a Wayland session without XWayland).
    static std::shared_ptr<X11Session> open(const std::string& displayName = {});
    ~X11Session();

    // The application of the active window (_NET_ACTIVE_WINDOW, else the input focus).
    std::optional<X11Application> activeApplication();
    // The application of a process that has a window here.
    std::optional<X11Application> application(int32_t pid);
    // Raises and focuses the process's window; false when it has none.
    bool activate(int32_t pid, bool ignoringOtherApps);

    bool hasXTest() const { return hasXTest_; }
    // Ctrl+V (Ctrl+Shift+V) through XTest with exactly these modifiers: modifiers the user still holds
    // are released around it and pressed again after. False when XTest is missing.
    bool postPasteShortcut(bool withShift);

    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

private:
    explicit X11Session(void* display);
    unsigned long activeWindowLocked();
    std::optional<int32_t> pidOfLocked(unsigned long window);
    std::vector<unsigned long> clientWindowsLocked();
    X11Application describeLocked(unsigned long window, int32_t pid);
    unsigned long atom(const char* name);
    struct DesktopEntries;
    const DesktopEntries& desktopEntriesLocked();

    std::mutex mutex_;
    void* display_; // Display*
    bool hasXTest_ = false;
    std::unique_ptr<DesktopEntries> entries_; // installed applications, read on first use
};

} // namespace quill::desktop
