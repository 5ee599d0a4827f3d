#include "Platform/Desktop/X11Session.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quill::desktop {

namespace {

Display* dpy(void* display) { return static_cast<Display*>(display); }

// Reads a window property as raw items; empty when missing.
template <typename Item>
std::vector<Item> readProperty(Display* display, Window window, Atom property, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Item> items;
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actualType, &format, &count, &after,
                           &data) != Success)
        return items;
    if (data && actualType != None) {
        if constexpr (std::is_same_v<Item, char>) {
            items.assign(reinterpret_cast<char*>(data), reinterpret_cast<char*>(data) + count);
        } else {
            // 32-bit properties come as longs.
            auto* longs = reinterpret_cast<unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i) items.push_back(static_cast<Item>(longs[i]));
        }
    }
    if (data) XFree(data);
    return items;
}

std::optional<std::string> readText(Display* display, Window window, Atom property, Atom type) {
    auto chars = readProperty<char>(display, window, property, type);
    if (chars.empty()) return std::nullopt;
    std::string text(chars.begin(), chars.end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    if (text.empty()) return std::nullopt;
    return text;
}

std::string desktopId(std::string path) {
    auto slash = path.rfind('/');
    if (slash != std::string::npos) path.erase(0, slash + 1);
    if (path.size() > 8 && path.ends_with(".desktop")) path.resize(path.size() - 8);
    return path;
}

std::optional<std::string> launchedDesktopFile(int32_t pid) {
    std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string entry;
    while (std::getline(environ, entry, '\0')) {
        constexpr std::string_view key = "GIO_LAUNCHED_DESKTOP_FILE=";
        if (entry.starts_with(key) && entry.size() > key.size()) return desktopId(entry.substr(key.size()));
    }
    return std::nullopt;
}

std::optional<std::string> commandName(int32_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(comm, name) || name.empty()) return std::nullopt;
    return name;
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// The folders holding desktop entries, most important first.
std::vector<std::filesystem::path> applicationFolders() {
    std::vector<std::filesystem::path> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (dataHome && *dataHome) {
        folders.emplace_back(std::filesystem::path(dataHome) / "applications");
    } else if (home && *home) {
        folders.emplace_back(std::filesystem::path(home) / ".local/share/applications");
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::stringstream dirs(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty()) folders.emplace_back(std::filesystem::path(dir) / "applications");
    return folders;
}

} // namespace

struct X11Session::DesktopEntries {
    std::map<std::string, std::string> names;         // desktop id -> Name
    std::map<std::string, std::string> byStartupClass; // StartupWMClass -> desktop id

    void read(const std::filesystem::path& file, const std::string& id) {
        if (names.count(id)) return; // an earlier folder's entry wins
        std::ifstream in(file);
        std::string line, name, startupClass;
        bool inMainGroup = false;
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] == '[') {
                inMainGroup = line == "[Desktop Entry]";
                continue;
            }
            if (!inMainGroup) continue;
            if (line.starts_with("Name=")) name = line.substr(5);
            if (line.starts_with("StartupWMClass=")) startupClass = line.substr(15);
        }
        names[id] = name;
        if (!startupClass.empty()) byStartupClass.emplace(startupClass, id);
    }
};

const X11Session::DesktopEntries& X11Session::desktopEntriesLocked() {
    if (entries_) return *entries_;
    entries_ = std::make_unique<DesktopEntries>();
    for (const auto& folder : applicationFolders()) {
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            const auto& path = it->path();
            if (path.extension() != ".desktop") continue;
            // Entries in subfolders have ids joined with "-".
            std::string id = std::filesystem::relative(path, folder).replace_extension().string();
            std::replace(id.begin(), id.end(), '/', '-');
            entries_->read(path, id);
        }
    }
    return *entries_;
}

std::shared_ptr<X11Session> X11Session::open(const std::string& displayName) {
    static const bool threads = XInitThreads() != 0;
    (void)threads;
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) return nullptr;
    // A window that vanishes between two requests must not end the process.
    XSetErrorHandler(&ignoreErrors);
    return std::shared_ptr<X11Session>(new X11Session(display));
}

X11Session::X11Session(void* display) : display_(display) {
    int event = 0, error = 0, major = 0, minor = 0;
    hasXTest_ = XTestQueryExtension(dpy(display_), &event, &error, &major, &minor);
}

X11Session::~X11Session() { XCloseDisplay(dpy(display_)); }

unsigned long X11Session::atom(const char* name) { return XInternAtom(dpy(display_), name, False); }

std::optional<int32_t> X11Session::pidOfLocked(unsigned long window) {
    auto pids = readProperty<long>(dpy(display_), window, atom("_NET_WM_PID"), XA_CARDINAL);
    if (pids.empty() || pids[0] < 1) return std::nullopt;
    return static_cast<int32_t>(pids[0]);
}

unsigned long X11Session::activeWindowLocked() {
    Display* d = dpy(display_);
    Window root = DefaultRootWindow(d);
    auto active = readProperty<long>(d, root, atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
    Window window = active.empty() ? None : static_cast<Window>(active[0]);
    if (window == None) {
        int revert = 0;
        XGetInputFocus(d, &window, &revert);
    }
    // The focus may sit on a child of the application's window: climb to the one that names its process.
    for (int depth = 0; window != None && window != PointerRoot && window != root && depth < 16; ++depth) {
        if (pidOfLocked(window)) return window;
        Window parent = None, rootReturn = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, window, &rootReturn, &parent, &children, &count)) break;
        if (children) XFree(children);
        window = parent;
    }
    return None;
}

std::vector<unsigned long> X11Session::clientWindowsLocked() {
    Display* d = dpy(display_);
    Window root = DefaultRootWindow(d);
    auto listed = readProperty<long>(d, root, atom("_NET_CLIENT_LIST"), XA_WINDOW);
    std::vector<unsigned long> windows(listed.begin(), listed.end());
    if (!windows.empty()) return windows;
    // No window manager: top-level windows are the root's children.
    Window rootReturn = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, root, &rootReturn, &parent, &children, &count) && children) {
        windows.assign(children, children + count);
        XFree(children);
    }
    return windows;
}

X11Application X11Session::describeLocked(unsigned long window, int32_t pid) {
    Display* d = dpy(display_);
    X11Application app;
    app.pid = pid;
    Atom utf8 = atom("UTF8_STRING");
    app.identifier = readText(d, window, atom("_GTK_APPLICATION_ID"), utf8);
    if (!app.identifier) {
        if (auto file = readText(d, window, atom("_KDE_NET_WM_DESKTOP_FILE"), utf8)) app.identifier = desktopId(*file);
    }
    if (!app.identifier) app.identifier = launchedDesktopFile(pid);
    const auto& entries = desktopEntriesLocked();
    XClassHint hint{};
    if (XGetClassHint(d, window, &hint)) {
        if (hint.res_class) {
            std::string cls(hint.res_class);
            if (!app.identifier) {
                auto installed = entries.byStartupClass.find(cls);
                if (installed != entries.byStartupClass.end()) app.identifier = installed->second;
            }
            std::transform(cls.begin(), cls.end(), cls.begin(), [](unsigned char c) { return std::tolower(c); });
            app.windowClass = cls;
            if (!app.identifier) app.identifier = cls;
        }
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    if (app.identifier) {
        auto entry = entries.names.find(*app.identifier);
        if (entry != entries.names.end() && !entry->second.empty()) app.name = entry->second;
    }
    if (!app.name) app.name = commandName(pid);
    return app;
}

std::optional<X11Application> X11Session::activeApplication() {
    std::lock_guard lock(mutex_);
    Window window = activeWindowLocked();
    if (window == None) return std::nullopt;
    auto pid = pidOfLocked(window);
    if (!pid) return std::nullopt;
    return describeLocked(window, *pid);
}

std::optional<X11Application> X11Session::application(int32_t pid) {
    if (pid < 1) return std::nullopt;
    std::lock_guard lock(mutex_);
    for (auto window : clientWindowsLocked()) {
        if (pidOfLocked(window) == pid) return describeLocked(window, pid);
    }
    return std::nullopt;
}

bool X11Session::activate(int32_t pid, bool ignoringOtherApps) {
    if (pid < 1) return false;
    std::lock_guard lock(mutex_);
    Display* d = dpy(display_);
    Window target = None;
    for (auto window : clientWindowsLocked()) {
        if (pidOfLocked(window) != pid) continue;
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(d, window, &attributes) && attributes.map_state == IsViewable) {
            target = window;
            break;
        }
    }
    if (target == None) return false;
    Window root = DefaultRootWindow(d);
    auto supported = readProperty<long>(d, root, atom("_NET_SUPPORTED"), XA_ATOM);
    const Atom activeAtom = atom("_NET_ACTIVE_WINDOW");
    if (std::find(supported.begin(), supported.end(), static_cast<long>(activeAtom)) != supported.end()) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = activeAtom;
        event.xclient.format = 32;
        event.xclient.data.l[0] = ignoringOtherApps ? 2 : 1; // source: pager (forceful) or application
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        XRaiseWindow(d, target);
        XSetInputFocus(d, target, RevertToParent, CurrentTime);
    }
    XSync(d, False);
    return true;
}

bool X11Session::postPasteShortcut(bool withShift) {
    if (!hasXTest_) return false;
    std::lock_guard lock(mutex_);
    Display* d = dpy(display_);
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    const KeyCode v = XKeysymToKeycode(d, XK_v);
    if (!control || !v || (withShift && !shift)) return false;

    // Modifier keys held right now, other than the ones the shortcut presses itself.
    std::vector<KeyCode> held;
    char keys[32] = {};
    XQueryKeymap(d, keys);
    auto isDown = [&](KeyCode code) { return (keys[code / 8] & (1 << (code % 8))) != 0; };
    const bool controlHeld = isDown(control), shiftHeld = withShift && isDown(shift);
    if (XModifierKeymap* map = XGetModifierMapping(d)) {
        for (int i = 0; i < 8 * map->max_keypermod; ++i) {
            KeyCode code = map->modifiermap[i];
            if (!code || !isDown(code)) continue;
            if (code == control || (withShift && code == shift)) continue;
            if (std::find(held.begin(), held.end(), code) == held.end()) held.push_back(code);
        }
        XFreeModifiermap(map);
    }
    for (auto code : held) XTestFakeKeyEvent(d, code, False, CurrentTime);
    XTestFakeKeyEvent(d, control, True, CurrentTime);
    if (withShift) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, v, True, CurrentTime);
    XTestFakeKeyEvent(d, v, False, CurrentTime);
    if (withShift) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XTestFakeKeyEvent(d, control, False, CurrentTime);
    for (auto code : held) XTestFakeKeyEvent(d, code, True, CurrentTime);
    if (controlHeld) XTestFakeKeyEvent(d, control, True, CurrentTime);
    if (shiftHeld) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XSync(d, False);
    return true;
}

} // namespace quill::desktop
