#include "Support/LoopbackHttpServer.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace quill::testing {
namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

std::optional<std::string> LoopbackRequest::header(const std::string& name) const {
    auto want = lower(name);
    for (const auto& [k, v] : headers)
        if (lower(k) == want) return v;
    return std::nullopt;
}

LoopbackResponse LoopbackResponse::text(int status, std::string body, std::string contentType) {
    LoopbackResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(contentType));
    return r;
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0)
        throw std::runtime_error("bind/listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    {
        std::lock_guard lock(mutex_);
        for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
        stallGeneration_++;
    }
    stallChanged_.notify_all();
    if (acceptThread_.joinable()) acceptThread_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    ::close(listenFd_);
}

void LoopbackHttpServer::setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<LoopbackRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LoopbackHttpServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void LoopbackHttpServer::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void LoopbackHttpServer::releaseStalls() {
    {
        std::lock_guard lock(mutex_);
        stallGeneration_++;
    }
    stallChanged_.notify_all();
}

bool LoopbackHttpServer::waitForStall(double seconds) {
    std::unique_lock lock(mutex_);
    return stallChanged_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stalledNow_ > 0; });
}

void LoopbackHttpServer::acceptLoop() {
    while (!stopping_) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mutex_);
        openFds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void LoopbackHttpServer::serve(int fd) {
    struct Closer {
        LoopbackHttpServer* self;
        int fd;
        ~Closer() {
            std::lock_guard lock(self->mutex_);
            self->openFds_.erase(std::remove(self->openFds_.begin(), self->openFds_.end(), fd), self->openFds_.end());
            ::close(fd);
        }
    } closer{this, fd};

    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        head.append(buf, size_t(n));
        if (head.size() > 1 << 20) return;
    }
    LoopbackRequest req;
    size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    size_t sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) return;
    req.method = requestLine.substr(0, sp1);
    req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    req.path = req.target.substr(0, req.target.find('?'));
    size_t pos = lineEnd + 2;
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        if (end == std::string::npos || end == pos) break;
        std::string line = head.substr(pos, end - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            req.headers.emplace_back(line.substr(0, colon), value);
        }
        pos = end + 2;
    }
    if (auto length = req.header("Content-Length")) {
        const size_t expected = std::stoul(*length);
        req.body = head.substr(head.find("\r\n\r\n") + 4);
        while (req.body.size() < expected) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            req.body.append(buf, size_t(n));
        }
        req.body.resize(expected);
    }

    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
        handler = handler_;
    }
    LoopbackResponse res = handler ? handler(req) : LoopbackResponse::text(404, "not found", "text/plain");

    const bool generated = res.generatedLength >= 0 && res.generate;
    const std::int64_t length = generated ? res.generatedLength : std::int64_t(res.body.size());
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason(res.status) + "\r\n";
    for (const auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
    if (res.sendContentLength) out += "Content-Length: " + std::to_string(length) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!sendAll(fd, out.data(), out.size())) return;
    if (req.method == "HEAD") return;

    std::int64_t sent = 0;
    std::vector<char> chunk(256 * 1024);
    while (sent < length && !stopping_) {
        std::int64_t limit = length;
        if (res.closeAfterBytes >= 0) limit = std::min(limit, res.closeAfterBytes);
        if (res.stallAfterBytes >= 0) limit = std::min(limit, res.stallAfterBytes);
        if (sent >= limit) {
            if (res.closeAfterBytes >= 0 && sent >= res.closeAfterBytes) return;
            // Stalled: hold the connection until released.
            std::unique_lock lock(mutex_);
            stalledNow_++;
            std::uint64_t generation = stallGeneration_;
            stallChanged_.notify_all();
            stallChanged_.wait(lock, [&] { return stallGeneration_ != generation || stopping_; });
            stalledNow_--;
            res.stallAfterBytes = -1;
            continue;
        }
        size_t n = size_t(std::min<std::int64_t>(limit - sent, std::int64_t(chunk.size())));
        if (generated)
            res.generate(sent, chunk.data(), n);
        else
            std::memcpy(chunk.data(), res.body.data() + sent, n);
        if (!sendAll(fd, chunk.data(), n)) return;
        sent += std::int64_t(n);
    }
}

} // namespace quill::testing
