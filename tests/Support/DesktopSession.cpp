#include "Support/DesktopSession.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include <X11/Xlib.h>

extern char** environ;

namespace quill::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Starts argv with stdin and stdout on pipes (-1 when not wanted) and `keepFd` inherited.
pid_t spawnProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv,
                   int* stdoutRead, int* stdinWrite, int keepFd = -1) {
    int out[2] = {-1, -1}, in[2] = {-1, -1};
    if (stdoutRead && pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (stdinWrite && pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutRead) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (stdinWrite) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (keepFd >= 0) posix_spawn_file_actions_adddup2(&actions, keepFd, keepFd); // clears close-on-exec

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto name = entry.substr(0, entry.find('='));
        if (!extraEnv.count(name)) envStrings.push_back(entry);
    }
    for (const auto& [k, v] : extraEnv) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvCopy = argv;
    for (auto& a : argvCopy) args.push_back(a.data());
    args.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (stdoutRead) {
        close(out[1]);
        *stdoutRead = out[0];
    }
    if (stdinWrite) {
        close(in[0]);
        *stdinWrite = in[1];
    }
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

void stopProcess(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) != 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Reads one line from a pipe, with a deadline.
std::optional<std::string> readLineFrom(int fd, std::string& buffer, Clock::time_point deadline) {
    for (;;) {
        auto newline = buffer.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char chunk[4096];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

} // namespace

DesktopSession::DesktopSession() {
    // A client that dies must not take the test with it when we write to its input.
    std::signal(SIGPIPE, SIG_IGN);
    std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all);
    env_.push_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", runtime_.path().string()));

    // 1. Xvfb tells the display it took through a pipe. Another server may grab the same socket in
    // between (other programs on the machine start their own), so the display is checked and, if it
    // does not answer, another server is started.
    for (int attempt = 0; display_.empty(); ++attempt) {
        if (attempt == 5) throw std::runtime_error("no Xvfb display could be opened");
        int displayPipe[2];
        if (pipe2(displayPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_t xvfb = spawnProcess({"Xvfb", "-displayfd", std::to_string(displayPipe[1]), "-nolisten", "tcp", "-screen",
                                   "0", "1280x800x24"},
                                  {}, nullptr, nullptr, displayPipe[1]);
        close(displayPipe[1]);
        std::string buffer;
        auto number = readLineFrom(displayPipe[0], buffer, Clock::now() + std::chrono::seconds(30));
        close(displayPipe[0]);
        Display* probe = number ? XOpenDisplay((":" + *number).c_str()) : nullptr;
        if (probe) {
            XCloseDisplay(probe);
            xvfb_ = xvfb;
            display_ = ":" + *number;
        } else {
            stopProcess(xvfb);
        }
    }
    env_.push_back(std::make_unique<ScopedEnv>("DISPLAY", display_));

    // 2. A session bus of our own.
    int out = -1;
    pid_t launcher = spawnProcess({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"}, {},
                                  &out, nullptr);
    auto deadline = Clock::now() + std::chrono::seconds(30);
    std::string buffer;
    auto address = readLineFrom(out, buffer, deadline);
    auto pid = readLineFrom(out, buffer, deadline);
    close(out);
    waitpid(launcher, nullptr, 0);
    if (!address || !pid) throw std::runtime_error("dbus-daemon did not start");
    busAddress_ = *address;
    bus_ = static_cast<pid_t>(std::stol(*pid));
    env_.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", busAddress_));

    // 3. The AT-SPI bus, activated and answering before any application starts: an application that
    // starts earlier never shows up in the registry.
    for (int attempt = 0;; ++attempt) {
        int status = -1;
        run({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"},
            &status);
        if (status == 0) break;
        if (attempt > 100) throw std::runtime_error("the AT-SPI bus did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A fresh bus reports assistive technologies as off; this desktop is one where they are on.
    setAccessibilityEnabled(true);
}

void DesktopSession::stopClients() {
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
        auto& p = **it;
        if (!p.exited_) stopProcess(p.pid_);
        if (p.out_ >= 0) close(p.out_);
        if (p.in_ >= 0) close(p.in_);
    }
    processes_.clear();
}

DesktopSession::~DesktopSession() {
    stopClients();
    // The AT-SPI launcher leaves with its session bus.
    stopProcess(bus_);
    stopProcess(xvfb_);
    env_.clear();
}

DesktopSession::Process& DesktopSession::start(const std::vector<std::string>& argv,
                                               const std::map<std::string, std::string>& env) {
    auto process = std::make_unique<Process>();
    process->pid_ = spawnProcess(argv, env, &process->out_, &process->in_);
    processes_.push_back(std::move(process));
    return *processes_.back();
}

std::string DesktopSession::run(const std::vector<std::string>& argv, int* status) {
    int out = -1;
    pid_t pid = spawnProcess(argv, {}, &out, nullptr);
    std::string output;
    char chunk[4096];
    for (ssize_t n; (n = read(out, chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<size_t>(n));
    close(out);
    int raw = 0;
    waitpid(pid, &raw, 0);
    if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

void DesktopSession::setAccessibilityEnabled(bool enabled) {
    run({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
         "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
         std::string("variant:boolean:") + (enabled ? "true" : "false")});
}

std::optional<std::string> DesktopSession::Process::readLine(std::chrono::milliseconds timeout) {
    return readLineFrom(out_, buffer_, Clock::now() + timeout);
}

bool DesktopSession::Process::waitForLine(const std::string& line, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        auto next = readLineFrom(out_, buffer_, deadline);
        if (!next) return false;
        if (*next == line) return true;
    }
}

void DesktopSession::Process::writeLine(const std::string& line) {
    std::string data = line + "\n";
    for (size_t done = 0; done < data.size();) {
        ssize_t n = write(in_, data.data() + done, data.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::optional<int> DesktopSession::Process::wait(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        int raw = 0;
        if (waitpid(pid_, &raw, WNOHANG) == pid_) {
            exited_ = true;
            return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

} // namespace quill::testing

namespace quill::testing {

void DesktopSession::Process::closeInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

bool DesktopSession::Process::hasExited() {
    if (!exited_) exited_ = waitpid(pid_, nullptr, WNOHANG) == pid_;
    return exited_;
}

std::string DesktopSession::Process::remainingOutput() {
    std::string output = std::exchange(buffer_, {});
    char chunk[4096];
    for (ssize_t n; (n = read(out_, chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<size_t>(n));
    return output;
}

} // namespace quill::testing
