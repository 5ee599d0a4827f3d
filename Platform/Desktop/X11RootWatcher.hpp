#pragma once
#include <functional>
#include <memory>
#include <string>
#include <thread>

// Changes of the active window and the current workspace (the root window's _NET_ACTIVE_WINDOW and
// _NET_CURRENT_DESKTOP), read on a thread with a connection of its own, so the toolkit's event mask on
// the root window is left alone.
namespace quill::desktop {

class X11RootWatcher {
public:
    // `changed` runs on the watcher's thread. Null when no display can be opened.
    static std::unique_ptr<X11RootWatcher> start(std::function<void()> changed, const std::string& displayName = {});
    ~X11RootWatcher();
    X11RootWatcher(const X11RootWatcher&) = delete;
    X11RootWatcher& operator=(const X11RootWatcher&) = delete;

private:
    X11RootWatcher(void* display, std::function<void()> changed);
    void run();

    void* display_; // Display*
    std::function<void()> changed_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::thread thread_;
};

} // namespace quill::desktop
