#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quill::testing {

struct LoopbackRequest {
    std::string method;
    std::string target; // path and query as sent
    std::string path;   // without the query, percent-encoding kept
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body; // the bytes its Content-Length announced
    std::optional<std::string> header(const std::string& name) const; // any case
};

struct LoopbackResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A large body made on the fly instead of `body`: bytes [offset, offset + size) of a virtual file.
    std::int64_t generatedLength = -1;
    std::function<void(std::int64_t offset, char* out, std::size_t size)> generate;
    // Misbehaviours: drop the connection after so many body bytes, or stop sending after so many
    // and hold the connection open until releaseStalls() or the server stops.
    std::int64_t closeAfterBytes = -1;
    std::int64_t stallAfterBytes = -1;
    bool sendContentLength = true;

    static LoopbackResponse text(int status, std::string body, std::string contentType = "application/octet-stream");
};

// A small HTTP/1.1 server on 127.0.0.1 with a random port, one connection per request. Tests give it
// one handler and read back every request it saw.
class LoopbackHttpServer {
public:
    using Handler = std::function<LoopbackResponse(const LoopbackRequest&)>;

    explicit LoopbackHttpServer(Handler handler = {});
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    void setHandler(Handler handler);
    int port() const { return port_; }
    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<LoopbackRequest> requests() const;
    std::size_t requestCount() const;
    void clearRequests();

    // Lets every stalled answer go on sending.
    void releaseStalls();
    // Blocks until some answer has stalled (bytes sent, connection held); false after the timeout.
    bool waitForStall(double seconds = 10);

private:
    void acceptLoop();
    void serve(int fd);

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::condition_variable stallChanged_;
    Handler handler_;
    std::vector<LoopbackRequest> requests_;
    std::vector<std::thread> workers_;
    std::vector<int> openFds_;
    std::uint64_t stallGeneration_ = 0;
    int stalledNow_ = 0;
};

} // namespace quill::testing
