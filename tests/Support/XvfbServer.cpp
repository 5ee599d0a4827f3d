#include "Support/XvfbServer.hpp"

#include <cstdlib>
#include <memory>
#include <utility>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quill::testing {

namespace {

// Starts one Xvfb; its pid and the display it took, or pid -1.
std::pair<pid_t, std::string> startXvfb(const std::string& screen, int dpi) {
    const std::string dpiText = std::to_string(dpi > 0 ? dpi : 0);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {-1, {}};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {-1, {}};
    }
    if (pid == 0) {
        // The display number is written to descriptor 3 once the server is ready.
        if (fds[1] == 3) ::fcntl(3, F_SETFD, 0);
        else ::dup2(fds[1], 3);
        ::setpgid(0, 0);
        // Without -noreset the server resets when its last client leaves, refusing connections meanwhile.
        if (dpi > 0)
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", screen.c_str(), "-dpi",
                   dpiText.c_str(), "-noreset", static_cast<char*>(nullptr));
        else
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", screen.c_str(),
                   "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    return {pid, number.empty() ? std::string() : ":" + number};
}

void stopXvfb(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

} // namespace

XvfbServer::XvfbServer(const std::string& screen, int dpi) {
    // Another server on the machine may take the same display between Xvfb choosing it and our
    // connecting, so the display is checked and, when it does not answer, another server started.
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
        auto [pid, display] = startXvfb(screen, dpi);
        if (pid <= 0) return;
        Display* probe = display.empty() ? nullptr : XOpenDisplay(display.c_str());
        if (!probe) {
            stopXvfb(pid);
            continue;
        }
        XCloseDisplay(probe);
        pid_ = pid;
        display_ = display;
    }
    if (pid_ <= 0) return;
    if (const char* old = std::getenv("DISPLAY")) {
        hadDisplay_ = true;
        previousDisplay_ = old;
    }
    ::setenv("DISPLAY", display_.c_str(), 1);
}

XvfbServer::~XvfbServer() {
    if (pid_ <= 0) return;
    stopXvfb(pid_);
    if (hadDisplay_) ::setenv("DISPLAY", previousDisplay_.c_str(), 1);
    else ::unsetenv("DISPLAY");
}

namespace {
std::unique_ptr<XvfbServer>& sharedServer() {
    static std::unique_ptr<XvfbServer> server;
    return server;
}
} // namespace

void XvfbEnvironment::SetUp() {}

void XvfbEnvironment::TearDown() { sharedServer().reset(); }

const XvfbServer* XvfbEnvironment::server() {
    // Started on first use, so that tests without a display pay nothing for it.
    if (!sharedServer()) sharedServer() = std::make_unique<XvfbServer>();
    return sharedServer()->running() ? sharedServer().get() : nullptr;
}

XTestKeyboard::XTestKeyboard(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

XTestKeyboard::~XTestKeyboard() {
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

void XTestKeyboard::press(std::uint32_t evdevCode) {
    auto* d = static_cast<Display*>(display_);
    XTestFakeKeyEvent(d, evdevCode + 8, True, CurrentTime);
    XSync(d, False);
}

void XTestKeyboard::release(std::uint32_t evdevCode) {
    auto* d = static_cast<Display*>(display_);
    XTestFakeKeyEvent(d, evdevCode + 8, False, CurrentTime);
    XSync(d, False);
}

void XvfbTest::SetUp() {
    server = XvfbEnvironment::server();
    ASSERT_NE(server, nullptr) << "Xvfb did not start";
    keyboard = std::make_unique<XTestKeyboard>(server->display());
    ASSERT_TRUE(keyboard->ok());
}

} // namespace quill::testing
