#include "Platform/Desktop/X11PanelWindow.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace quill::desktop {
namespace {

constexpr long netWmStateAdd = 1;

void appendState(Display* dpy, Window window, Atom state) {
    Atom wmState = XInternAtom(dpy, "_NET_WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> states;
    if (XGetWindowProperty(dpy, window, wmState, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        states.assign(atoms, atoms + count);
        XFree(data);
    }
    for (Atom a : states)
        if (a == state) return;
    states.push_back(state);
    XChangeProperty(dpy, window, wmState, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(states.data()),
                    static_cast<int>(states.size()));
}

void askWindowManager(Display* dpy, Window window, Atom messageType, long a0, long a1) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = messageType;
    event.xclient.format = 32;
    event.xclient.data.l[0] = a0;
    event.xclient.data.l[1] = a1;
    event.xclient.data.l[3] = 1; // source: a normal application
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

} // namespace

void markFloatingPanel(void* display, unsigned long window, bool mapped) {
    auto* dpy = static_cast<Display*>(display);
    if (!dpy || !window) return;
    const char* stateNames[] = {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"};
    Atom desktop = XInternAtom(dpy, "_NET_WM_DESKTOP", False);
    long allDesktops = 0xFFFFFFFF;
    XChangeProperty(dpy, window, desktop, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&allDesktops), 1);
    for (const char* name : stateNames) {
        Atom state = XInternAtom(dpy, name, False);
        appendState(dpy, window, state);
        if (mapped) askWindowManager(dpy, window, XInternAtom(dpy, "_NET_WM_STATE", False), netWmStateAdd, static_cast<long>(state));
    }
    if (mapped) askWindowManager(dpy, window, desktop, allDesktops, 0);
    XFlush(dpy);
}

void raiseWindow(void* display, unsigned long window) {
    auto* dpy = static_cast<Display*>(display);
    if (!dpy || !window) return;
    XRaiseWindow(dpy, window);
    XFlush(dpy);
}

std::uint64_t stackingIndex(void* display, unsigned long window) {
    auto* dpy = static_cast<Display*>(display);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::uint64_t index = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count) && children) {
        for (unsigned int i = 0; i < count; ++i)
            if (children[i] == window) index = i;
        XFree(children);
    }
    return index;
}

} // namespace quill::desktop
