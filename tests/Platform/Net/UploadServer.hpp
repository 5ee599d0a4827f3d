#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace quill::testing {

// Takes one upload on 127.0.0.1 and keeps its head and body byte for byte. It can read the body slowly,
// or stop reading part way and hold the connection, to show how the sender copes with a slow peer.
class UploadServer {
public:
    struct Behaviour {
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        std::size_t stopReadingAfter = std::string::npos; // body bytes; then hold until destroyed
        std::size_t chunk = 64 * 1024;                    // bytes per read
        std::chrono::milliseconds pause{0};               // between reads
        std::size_t pausedBytes = std::string::npos;      // body bytes read with pauses; the rest at once
    };

    explicit UploadServer(Behaviour behaviour);
    ~UploadServer();
    UploadServer(const UploadServer&) = delete;
    UploadServer& operator=(const UploadServer&) = delete;

    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string head() const;
    std::string body() const;
    bool connected() const;
    // Blocks until at least this many body bytes arrived; false after the timeout.
    bool waitForBodyBytes(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(10)) const;

private:
    void run();

    Behaviour behaviour_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool connected_ = false;
    std::string head_;
    std::string body_;
    std::thread thread_;
};

} // namespace quill::testing
