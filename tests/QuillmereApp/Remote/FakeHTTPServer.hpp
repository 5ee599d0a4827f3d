#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillmere::testing {

// One request exactly as it arrived.
struct ReceivedRequest {
    std::string method;
    std::string target;
    // Header lines in arrival order, names as sent.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (case-insensitive), or "" when absent.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
};

struct CannedResponse {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
};

// An HTTP/1.1 service on 127.0.0.1 that records every request byte for byte and answers with what the
// handler returns. Each connection is served on its own thread; one request per connection.
class FakeHTTPServer {
public:
    using Handler = std::function<CannedResponse(const ReceivedRequest&)>;

    explicit FakeHTTPServer(Handler handler);
    ~FakeHTTPServer();
    FakeHTTPServer(const FakeHTTPServer&) = delete;
    FakeHTTPServer& operator=(const FakeHTTPServer&) = delete;

    int port() const { return port_; }
    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<ReceivedRequest> requests() const;
    size_t requestCount() const;
    size_t lastBodySize() const;
    // Waits until this many requests have fully arrived.
    void waitForRequests(size_t count) const;

private:
    void acceptLoop();
    void serve(int connection);

    Handler handler_;
    int listener_ = -1;
    int wakePipe_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::deque<ReceivedRequest> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptThread_;
};

// A port on 127.0.0.1 where nothing listens.
int closedLoopbackPort();

} // namespace quillmere::testing
