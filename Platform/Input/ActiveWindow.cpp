#include "Platform/Input/ActiveWindow.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quill::input {
namespace {

constexpr std::size_t kMaxEnvironBytes = 1 << 20;

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// A window property of the given type and item size, copied out; none when absent or of another kind.
template <typename Read>
auto readProperty(Display* d, Window w, const char* name, Atom type, int format, long items, Read read)
    -> decltype(read(static_cast<unsigned char*>(nullptr), 0ul)) {
    const Atom atom = XInternAtom(d, name, True);
    if (atom == None) return std::nullopt;
    Atom actualType;
    int actualFormat;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, atom, 0, items, False, type, &actualType, &actualFormat, &count, &after, &data) != Success)
        return std::nullopt;
    decltype(read(data, count)) result;
    if (data && actualType == type && actualFormat == format && count > 0) result = read(data, count);
    if (data) XFree(data);
    return result;
}

std::optional<std::string> stringProperty(Display* d, Window w, const char* name, Atom type) {
    return readProperty(d, w, name, type, 8, 4096, [](unsigned char* data, unsigned long count) {
        return std::optional<std::string>(std::string(reinterpret_cast<char*>(data), count));
    });
}

// Format-32 items arrive as longs, whatever their wire size.
std::optional<unsigned long> cardinalProperty(Display* d, Window w, const char* name, Atom type) {
    return readProperty(d, w, name, type, 32, 1, [](unsigned char* data, unsigned long) {
        return std::optional<unsigned long>(*reinterpret_cast<unsigned long*>(data));
    });
}

// The focus may sit on a child window; the application's properties live on its top-level window.
Window withClass(Display* d, Window w) {
    const Window root = DefaultRootWindow(d);
    while (w != None && w != root) {
        XClassHint hint{};
        if (XGetClassHint(d, w, &hint)) {
            XFree(hint.res_name);
            XFree(hint.res_class);
            return w;
        }
        Window rootReturn, parent;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, w, &rootReturn, &parent, &children, &count)) return None;
        if (children) XFree(children);
        w = parent;
    }
    return None;
}

std::string lowercased(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string withoutDesktopSuffix(std::string s) {
    if (s.ends_with(".desktop")) s.resize(s.size() - 8);
    return s;
}

} // namespace

std::optional<ActiveWindowProperties> x11ActiveWindow(const std::string& displayName) {
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str()));
    if (!display) return std::nullopt;
    Display* d = display.get();
    const Window root = DefaultRootWindow(d);
    Window window = None;
    if (auto active = cardinalProperty(d, root, "_NET_ACTIVE_WINDOW", XA_WINDOW)) {
        window = static_cast<Window>(*active);
    } else {
        int revert = 0;
        XGetInputFocus(d, &window, &revert);
        if (window == PointerRoot) window = None;
    }
    window = withClass(d, window);
    if (window == None) return std::nullopt;

    ActiveWindowProperties props;
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    props.title = stringProperty(d, window, "_NET_WM_NAME", utf8);
    if (!props.title) props.title = stringProperty(d, window, "WM_NAME", XA_STRING);
    if (auto pid = cardinalProperty(d, window, "_NET_WM_PID", XA_CARDINAL)) props.pid = static_cast<std::int64_t>(*pid);
    props.gtkApplicationId = stringProperty(d, window, "_GTK_APPLICATION_ID", utf8);
    props.kdeDesktopFile = stringProperty(d, window, "_KDE_NET_WM_DESKTOP_FILE", utf8);
    XClassHint hint{};
    if (XGetClassHint(d, window, &hint)) {
        if (hint.res_name && *hint.res_name) props.wmClassInstance = hint.res_name;
        if (hint.res_class && *hint.res_class) props.wmClass = hint.res_class;
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return props;
}

std::optional<std::string> launchedDesktopFile(std::int64_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    if (!in) return std::nullopt;
    std::string environ;
    environ.resize(kMaxEnvironBytes);
    in.read(environ.data(), static_cast<std::streamsize>(environ.size()));
    environ.resize(static_cast<std::size_t>(in.gcount()));
    std::optional<std::string> file;
    std::optional<std::string> launchedPid;
    std::size_t start = 0;
    while (start < environ.size()) {
        std::size_t end = environ.find('\0', start);
        if (end == std::string::npos) end = environ.size();
        const std::string_view var(environ.data() + start, end - start);
        if (var.starts_with("GIO_LAUNCHED_DESKTOP_FILE=")) file = std::string(var.substr(26));
        else if (var.starts_with("GIO_LAUNCHED_DESKTOP_FILE_PID=")) launchedPid = std::string(var.substr(30));
        start = end + 1;
    }
    // Children inherit the variable; it names the application only for the process launched with it.
    if (!file || file->empty() || launchedPid != std::to_string(pid)) return std::nullopt;
    return file;
}

std::optional<std::string> desktopIdOf(const ActiveWindowProperties& window, const std::vector<DesktopEntry>& installed) {
    if (window.gtkApplicationId && !window.gtkApplicationId->empty()) return *window.gtkApplicationId;
    if (window.kdeDesktopFile && !window.kdeDesktopFile->empty()) {
        return withoutDesktopSuffix(std::filesystem::path(*window.kdeDesktopFile).filename().string());
    }
    if (window.pid) {
        if (auto file = launchedDesktopFile(*window.pid)) {
            if (auto id = desktopIdForPath(*file, applicationFolders())) return id;
            return withoutDesktopSuffix(std::filesystem::path(*file).filename().string());
        }
    }
    if (!window.wmClass) return std::nullopt;
    for (const auto& entry : installed) {
        if (!entry.startupWMClass.empty() &&
            (entry.startupWMClass == *window.wmClass || entry.startupWMClass == window.wmClassInstance)) {
            return entry.id;
        }
    }
    return lowercased(*window.wmClass);
}

std::optional<ActiveApplication> activeApplication() {
    // XWayland knows only its own windows; its idea of the active one would mislead.
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((session && std::string_view(session) == "wayland") || (wayland && *wayland)) return std::nullopt;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return std::nullopt;
    auto window = x11ActiveWindow(display);
    if (!window) return std::nullopt;
    ActiveApplication app;
    app.name = window->title;
    app.pid = window->pid;
    // Walking every desktop entry is needed only to match the window's class.
    const bool named = (window->gtkApplicationId && !window->gtkApplicationId->empty()) ||
                       (window->kdeDesktopFile && !window->kdeDesktopFile->empty()) ||
                       (window->pid && launchedDesktopFile(*window->pid));
    app.desktopId = desktopIdOf(*window, named ? std::vector<DesktopEntry>{} : installedDesktopEntries());
    return app;
}

} // namespace quill::input
