#include "Platform/Desktop/X11RootWatcher.hpp"

#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

namespace quill::desktop {

std::unique_ptr<X11RootWatcher> X11RootWatcher::start(std::function<void()> changed, const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) return nullptr;
    return std::unique_ptr<X11RootWatcher>(new X11RootWatcher(display, std::move(changed)));
}

X11RootWatcher::X11RootWatcher(void* display, std::function<void()> changed)
    : display_(display), changed_(std::move(changed)) {
    int fds[2];
    if (::pipe(fds) == 0) {
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }
    auto* dpy = static_cast<Display*>(display_);
    XSelectInput(dpy, DefaultRootWindow(dpy), PropertyChangeMask);
    XFlush(dpy);
    thread_ = std::thread([this] { run(); });
}

X11RootWatcher::~X11RootWatcher() {
    if (wakeWrite_ >= 0) {
        char byte = 0;
        (void)::write(wakeWrite_, &byte, 1);
    }
    if (thread_.joinable()) thread_.join();
    XCloseDisplay(static_cast<Display*>(display_));
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

void X11RootWatcher::run() {
    auto* dpy = static_cast<Display*>(display_);
    Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    Atom desktop = XInternAtom(dpy, "_NET_CURRENT_DESKTOP", False);
    for (;;) {
        while (XPending(dpy) > 0) {
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.type == PropertyNotify && (event.xproperty.atom == active || event.xproperty.atom == desktop))
                changed_();
        }
        pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(fds, wakeRead_ >= 0 ? 2 : 1, -1) < 0) continue;
        if (fds[1].revents) return;
    }
}

} // namespace quill::desktop
