#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "Support/TempDir.hpp"

namespace quill::testing {

// A private headless desktop for one test process: its own Xvfb, D-Bus session bus and AT-SPI bus
// (activated and answering before any application starts), exported to this process's environment.
// Applications started through it are stopped by pid when it goes away, so parallel tests never share
// a display or a bus.
class DesktopSession {
public:
    DesktopSession();
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    const std::string& display() const { return display_; }
    const std::string& busAddress() const { return busAddress_; }
    const std::filesystem::path& runtimeDir() const { return runtime_.path(); }

    // A client process with its standard output readable line by line.
    class Process {
    public:
        pid_t pid() const { return pid_; }
        // The next line of its output, or none when it ends or the time runs out.
        std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(20));
        // Waits for a line equal to `line`, skipping others.
        bool waitForLine(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(20));
        void writeLine(const std::string& line);
        // Ends its standard input (programs that read all of it before acting).
        void closeInput();
        // Whether it has ended, without waiting.
        bool hasExited();
        // Everything it printed that was not read yet, up to its end (call after it ended).
        std::string remainingOutput();
        // Waits for the process to end by itself; its exit status, or none on time-out.
        std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    private:
        friend class DesktopSession;
        pid_t pid_ = -1;
        int out_ = -1;
        int in_ = -1;
        std::string buffer_;
        bool exited_ = false;
    };

    // Starts a program with extra environment variables; it is stopped with the session.
    Process& start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
    // Stops every program started so far (the desktop itself keeps running).
    void stopClients();
    // Runs a program to its end and returns its standard output (empty on failure).
    std::string run(const std::vector<std::string>& argv, int* status = nullptr);

    // Sets the AT-SPI bus's "IsEnabled" status.
    void setAccessibilityEnabled(bool enabled);

private:
    TempDir runtime_{"quill-desktop-"};
    std::string display_;
    std::string busAddress_;
    pid_t xvfb_ = -1;
    pid_t bus_ = -1;
    std::vector<std::unique_ptr<Process>> processes_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

} // namespace quill::testing
