#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "Platform/Net/Http.hpp"
#include "Support/TempDir.hpp"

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

// Helpers of the upload tests.

// Every byte value, in an order that shows a shifted or repeated buffer.
inline std::string patternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = char((i * 131 + i / 4099) & 0xFF);
    return bytes;
}

inline std::filesystem::path writeBodyFile(const quill::testing::TempDir& dir, const std::string& bytes) {
    auto path = dir / "body.bin";
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

inline quill::HttpRequest uploadRequest(const UploadServer& server) {
    quill::HttpRequest request;
    request.method = "POST";
    request.url = server.baseURL() + "/up?x=1";
    request.timeoutSeconds = 10;
    return request;
}

// The error code an upload ended with, or none when it succeeded.
inline std::optional<quill::HttpErrorCode> uploadError(const quill::HttpRequest& request,
                                                       const std::filesystem::path& file,
                                                       const quill::HttpSessionConfiguration& configuration = {},
                                                       quill::HttpCancellation* cancellation = nullptr) {
    try {
        quill::httpUpload(request, file, configuration, cancellation);
    } catch (const quill::HttpError& error) {
        return error.code();
    }
    return std::nullopt;
}

} // namespace quill::testing
