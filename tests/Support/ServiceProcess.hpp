#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quill::testing {

// A daemon a test starts privately: run with extra environment variables, its standard output read
// through a pipe when asked, stopped by its own PID (SIGTERM, then SIGKILL) when the object goes away.
class ServiceProcess {
public:
    ServiceProcess() = default;
    ~ServiceProcess() { stop(); }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Throws std::runtime_error when the program cannot be started.
    void start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
               bool captureOutput = false, const std::filesystem::path& errorLog = {});
    // One line of the captured output (without its newline); empty on end of file or after the time-out.
    std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void stop();
    // Waits for the program to end by itself; false when it still runs after the time-out.
    bool waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool isRunning() const { return pid_ > 0; }
    // The exit code once waitForExit saw the program end by itself; -1 before, or after a signal.
    int exitStatus() const { return exitStatus_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    int exitStatus_ = -1;
    std::string pending_;
};

// Runs a command to its end with extra environment variables; returns its exit status (-1: not started).
int runCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment = {},
               std::string* output = nullptr);

// Polls `ready` every 20 ms until it holds or the time-out passes (waiting for a daemon to answer).
bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace quill::testing
