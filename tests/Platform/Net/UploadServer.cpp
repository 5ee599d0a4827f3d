#include "UploadServer.hpp"

#include <algorithm>
#include <cctype>
#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace quill::testing {
namespace {

// Waits for the socket to be readable while watching the stop flag.
bool waitReadable(int fd, const std::atomic<bool>& stopping) {
    while (!stopping) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, 50);
        if (r > 0) return true;
        if (r < 0) return false;
    }
    return false;
}

} // namespace

UploadServer::UploadServer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket");
    // A small receive window, so that a stop in reading soon stops the sender too.
    int window = 64 * 1024;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 4) != 0)
        throw std::runtime_error("bind");
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

UploadServer::~UploadServer() {
    stopping_ = true;
    thread_.join();
    ::close(listenFd_);
}

std::string UploadServer::head() const {
    std::lock_guard lock(mutex_);
    return head_;
}

std::string UploadServer::body() const {
    std::lock_guard lock(mutex_);
    return body_;
}

bool UploadServer::connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

bool UploadServer::waitForBodyBytes(std::size_t count, std::chrono::seconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return body_.size() >= count; });
}

void UploadServer::run() {
    if (!waitReadable(listenFd_, stopping_)) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    {
        std::lock_guard lock(mutex_);
        connected_ = true;
    }
    std::string head;
    bool haveHead = false;
    std::size_t contentLength = 0, bodyBytes = 0;
    std::vector<char> buffer(std::max<std::size_t>(behaviour_.chunk, 1));
    for (;;) {
        if (haveHead && bodyBytes >= contentLength) break;
        if (bodyBytes >= behaviour_.stopReadingAfter) {
            while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            break;
        }
        if (!waitReadable(fd, stopping_)) break;
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        std::string piece(buffer.data(), std::size_t(n));
        if (!haveHead) {
            head += piece;
            auto end = head.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            haveHead = true;
            piece = head.substr(end + 4);
            head.resize(end + 4);
            std::string lowerHead = head;
            std::transform(lowerHead.begin(), lowerHead.end(), lowerHead.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            if (auto at = lowerHead.find("\r\ncontent-length: "); at != std::string::npos)
                contentLength = std::strtoull(head.c_str() + at + 18, nullptr, 10);
            std::lock_guard lock(mutex_);
            head_ = head;
        }
        bodyBytes += piece.size();
        {
            std::lock_guard lock(mutex_);
            body_ += piece;
        }
        changed_.notify_all();
        if (behaviour_.pause.count() > 0 && bodyBytes < behaviour_.pausedBytes)
            std::this_thread::sleep_for(behaviour_.pause);
    }
    if (haveHead && bodyBytes >= contentLength && !stopping_) {
        const std::string& reply = behaviour_.reply;
        std::size_t sent = 0;
        while (sent < reply.size()) {
            ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += std::size_t(n);
        }
        ::shutdown(fd, SHUT_WR);
        // Let the client read the answer before the connection goes.
        waitReadable(fd, stopping_);
    }
    ::close(fd);
}

} // namespace quill::testing
