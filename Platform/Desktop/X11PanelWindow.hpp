#pragma once
#include <cstdint>

// A floating panel on X11: on every workspace, out of the task bar and pager, and restacked above the
// others on each show (without a window manager nothing else keeps it on top). The calls use the
// toolkit's own connection, so they are ordered after the toolkit's map request.
namespace quill::desktop {

// `display` is the Xlib Display* of the toolkit. Before the first map the properties are written
// directly; once mapped they are also asked of the window manager with EWMH client messages.
void markFloatingPanel(void* display, unsigned long window, bool mapped);
// XRaiseWindow, then a flush.
void raiseWindow(void* display, unsigned long window);
// The stacking order of the root window's children, bottom first (tests).
std::uint64_t stackingIndex(void* display, unsigned long window);

} // namespace quill::desktop
