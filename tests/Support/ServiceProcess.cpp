#include "Support/ServiceProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace quill::testing {
namespace {

std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : extra) all[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : all) out.push_back(k + "=" + v);
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
            int outputFd, int errorFd) {
    auto args = argv;
    auto env = mergedEnvironment(environment);
    auto argp = pointers(args);
    auto envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, devnull, 0);
    posix_spawn_file_actions_adddup2(&actions, outputFd >= 0 ? outputFd : devnull, 1);
    posix_spawn_file_actions_adddup2(&actions, errorFd >= 0 ? errorFd : devnull, 2);
    pid_t pid = -1;
    const int r = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(devnull);
    return r == 0 ? pid : -1;
}

} // namespace

void ServiceProcess::start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                           bool captureOutput, const std::filesystem::path& errorLog) {
    stop();
    int pipeFds[2] = {-1, -1};
    if (captureOutput && pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int errorFd = -1;
    if (!errorLog.empty()) errorFd = open(errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    pid_ = spawn(argv, environment, pipeFds[1], errorFd);
    if (errorFd >= 0) close(errorFd);
    if (pipeFds[1] >= 0) close(pipeFds[1]);
    output_ = pipeFds[0];
    if (pid_ <= 0) {
        if (output_ >= 0) close(output_);
        output_ = -1;
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv.front());
    }
}

std::string ServiceProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output_ >= 0) {
        auto nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pfd{output_, POLLIN, 0};
        if (poll(&pfd, 1, int(left.count())) <= 0) break;
        char buffer[512];
        const ssize_t n = read(output_, buffer, sizeof buffer);
        if (n <= 0) break;
        pending_.append(buffer, size_t(n));
    }
    return {};
}

void ServiceProcess::stop() {
    if (output_ >= 0) close(output_);
    output_ = -1;
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 150; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool ServiceProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return true;
    int status = 0;
    const bool exited = waitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
    if (exited) exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (exited) pid_ = -1;
    return exited;
}

int runCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
               std::string* output) {
    int pipeFds[2] = {-1, -1};
    if (output && pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = spawn(argv, environment, pipeFds[1], -1);
    if (pipeFds[1] >= 0) close(pipeFds[1]);
    if (output && pipeFds[0] >= 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) output->append(buffer, size_t(n));
        close(pipeFds[0]);
    }
    if (pid <= 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ready();
}

} // namespace quill::testing
