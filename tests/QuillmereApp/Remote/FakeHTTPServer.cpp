#include "FakeHTTPServer.hpp"

#include <cctype>
#include <chrono>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmere::testing {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

int bindLoopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind failed");
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

const char* reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

} // namespace

std::string ReceivedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (equalsIgnoringCase(n, name)) return v;
    }
    return {};
}

bool ReceivedRequest::hasHeader(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (equalsIgnoringCase(n, name)) return true;
    }
    return false;
}

FakeHTTPServer::FakeHTTPServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = bindLoopback(port_);
    ::listen(listener_, 16);
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

FakeHTTPServer::~FakeHTTPServer() {
    stopping_ = true;
    char byte = 0;
    [[maybe_unused]] auto ignored = ::write(wakePipe_[1], &byte, 1);
    acceptThread_.join();
    for (auto& worker : workers_) worker.join();
    ::close(listener_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
}

std::vector<ReceivedRequest> FakeHTTPServer::requests() const {
    std::lock_guard lock(mutex_);
    return {requests_.begin(), requests_.end()};
}

size_t FakeHTTPServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

size_t FakeHTTPServer::lastBodySize() const {
    std::lock_guard lock(mutex_);
    return requests_.empty() ? 0 : requests_.back().body.size();
}

void FakeHTTPServer::waitForRequests(size_t count) const {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return requests_.size() >= count; });
}

void FakeHTTPServer::acceptLoop() {
    while (!stopping_) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0) continue;
        if (fds[1].revents) break;
        int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        workers_.emplace_back([this, connection] { serve(connection); });
    }
}

void FakeHTTPServer::serve(int connection) {
    std::string data;
    char buffer[65536];
    size_t headerEnd = std::string::npos;
    auto readMore = [&] {
        pollfd fds[2] = {{connection, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, 10000) <= 0 || fds[1].revents) return false;
        ssize_t n = ::read(connection, buffer, sizeof buffer);
        if (n <= 0) return false;
        data.append(buffer, static_cast<size_t>(n));
        return true;
    };
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (!readMore()) {
            ::close(connection);
            return;
        }
    }
    ReceivedRequest request;
    std::string head = data.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    auto firstSpace = requestLine.find(' ');
    auto secondSpace = requestLine.find(' ', firstSpace + 1);
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    size_t position = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (position < head.size()) {
        size_t end = head.find("\r\n", position);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(position, end - position);
        auto colon = line.find(':');
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        request.headers.emplace_back(line.substr(0, colon), value);
        position = end + 2;
    }
    size_t contentLength = 0;
    if (request.hasHeader("Content-Length")) contentLength = std::stoull(request.header("Content-Length"));
    data.erase(0, headerEnd + 4);
    data.reserve(contentLength);
    while (data.size() < contentLength) {
        if (!readMore()) {
            ::close(connection);
            return;
        }
    }
    data.resize(contentLength);
    request.body = std::move(data);
    const ReceivedRequest* stored = nullptr;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
        stored = &requests_.back();  // a deque keeps it in place while others arrive
    }
    arrived_.notify_all();
    CannedResponse response = handler_(*stored);
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
    out += "Content-Type: " + response.contentType + "\r\n";
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += response.body;
    size_t sent = 0;
    while (sent < out.size()) {
        ssize_t n = ::send(connection, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    ::close(connection);
}

int closedLoopbackPort() {
    int port = 0;
    int fd = bindLoopback(port);
    ::close(fd);
    return port;
}

} // namespace quillmere::testing
