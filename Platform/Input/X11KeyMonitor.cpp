#include "Platform/Input/X11KeyMonitor.hpp"

#include <array>
#include <cerrno>
#include <mutex>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "Platform/Concurrency/Executors.hpp"

namespace quill::input {

namespace {

// Xlib's default handlers end the process on a protocol error or a lost server; a lost display
// ends only the monitor here.
int ignoreProtocolError(Display*, XErrorEvent*) { return 0; }

void markLost(Display*, void* lost) { static_cast<std::atomic<bool>*>(lost)->store(true); }

} // namespace

struct X11KeyMonitor::Connection {
    Display* display = nullptr;
    std::atomic<bool> lost{false};
    int xiOpcode = 0;
    int wakeFd = -1; // written once to stop the reader
    HeldModifiers held; // touched by the reader thread only once it runs

    ~Connection() {
        if (display) XCloseDisplay(display);
        if (wakeFd >= 0) ::close(wakeFd);
    }
};

std::unique_ptr<X11KeyMonitor> X11KeyMonitor::open(const std::string& displayName, KeyEventHandlers handlers) {
    auto connection = std::make_unique<Connection>();
    connection->display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!connection->display) return nullptr;
    Display* display = connection->display;
    static std::once_flag handlerOnce;
    std::call_once(handlerOnce, [] { XSetErrorHandler(ignoreProtocolError); });
    XSetIOErrorExitHandler(display, markLost, &connection->lost);

    int event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &connection->xiOpcode, &event, &error)) return nullptr;
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) return nullptr;

    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_RawKeyPress);
    XISetMask(bits.data(), XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);

    // Modifiers already held when the monitor starts count from the first event on.
    char keys[32] = {};
    XQueryKeymap(display, keys);
    for (int keycode = 8; keycode < 256; ++keycode) {
        if (!(keys[keycode / 8] & (1 << (keycode % 8)))) continue;
        if (auto code = virtualKeyCodeFromEvdev(static_cast<std::uint32_t>(keycode - 8))) connection->held.press(*code);
    }
    XSync(display, False);

    connection->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (connection->wakeFd < 0) return nullptr;
    return std::unique_ptr<X11KeyMonitor>(new X11KeyMonitor(std::move(connection), std::move(handlers)));
}

bool X11KeyMonitor::displayReachable(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) return false;
    XCloseDisplay(display);
    return true;
}

X11KeyMonitor::X11KeyMonitor(std::unique_ptr<Connection> connection, KeyEventHandlers handlers)
    : connection_(std::move(connection)), handlers_(std::move(handlers)) {
    thread_ = std::thread([this] { run(); });
}

X11KeyMonitor::~X11KeyMonitor() {
    // The reader sleeps in poll() on the wake descriptor, so it leaves at once.
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(connection_->wakeFd, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
}

void X11KeyMonitor::run() {
    Display* display = connection_->display;
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {connection_->wakeFd, POLLIN, 0}};
    for (;;) {
        while (!connection_->lost && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != connection_->xiOpcode) continue;
            if (!XGetEventData(display, cookie)) continue;
            if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                const auto code = raw->detail >= 8 ? virtualKeyCodeFromEvdev(static_cast<std::uint32_t>(raw->detail - 8))
                                                   : std::nullopt;
                if (code) {
                    const KeyEvent keyEvent = makeKeyEvent(connection_->held, *code, cookie->evtype == XI_RawKeyPress);
                    if (handlers_.keyEvent) {
                        auto handler = handlers_.keyEvent;
                        mainDispatcher().post([handler, keyEvent] { handler(keyEvent); });
                    }
                }
            }
            XFreeEventData(display, cookie);
        }
        if (connection_->lost) return;
        fds[0].revents = fds[1].revents = 0;
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents & POLLIN) return;
        if (fds[0].revents & (POLLERR | POLLHUP)) return;
    }
}

} // namespace quill::input
