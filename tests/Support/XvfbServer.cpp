#include "Support/XvfbServer.hpp"

#include <cstdlib>
#include <memory>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quill::testing {

XvfbServer::XvfbServer() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    if (pid == 0) {
        // The display number is written to descriptor 3 once the server is ready.
        if (fds[1] == 3) ::fcntl(3, F_SETFD, 0);
        else ::dup2(fds[1], 3);
        ::setpgid(0, 0);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24",
               // Without it the server resets when its last client leaves, refusing connections meanwhile.
               "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    pid_ = pid;
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return;
    }
    display_ = ":" + number;
    if (const char* old = std::getenv("DISPLAY")) {
        hadDisplay_ = true;
        previousDisplay_ = old;
    }
    ::setenv("DISPLAY", display_.c_str(), 1);
}

XvfbServer::~XvfbServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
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
