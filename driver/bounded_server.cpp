#include "driver/bounded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "driver/driver_log.h"

namespace sorbel::driver {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// After an answer the client may still be sending (a refused body): read that much of it
// so the answer is not lost to a reset, then close regardless.
constexpr std::size_t kMaxDrainBytes = 1 << 20;
constexpr auto kMinDrainTime = std::chrono::milliseconds(100);

int millisecondsUntil(SteadyTime deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

// Waits for the socket to become ready for `events`; false on time-out or error.
bool waitFor(int fd, short events, SteadyTime deadline) {
    while (true) {
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, millisecondsUntil(deadline));
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

void addressOf(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    int r = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size)
                 : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    if (r != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
        port = ntohs(in6->sin6_port);
    }
    ip = text;
}

const char* reasonOf(int status) {
    switch (status) {
        case 408: return "Request Timeout";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 431: return "Request Header Fields Too Large";
        default: return "Bad Request";
    }
}

std::string errorBody(int status) {
    return std::string("{\"error\":\"") + reasonOf(status) + "\"}";
}

// The connection as the library sees it: reads stop at the byte budget of the current part
// of the request and at the deadline; the library's own answer to a read we cut off is
// swallowed, because ours (refusal()) says why.
class BoundedStream final : public httplib::Stream {
public:
    BoundedStream(int fd, const RequestLimits& limits, SteadyTime deadline)
        : fd_(fd), limits_(limits), deadline_(deadline) {}

    static BoundedStream*& current() {
        thread_local BoundedStream* stream = nullptr;
        return stream;
    }

    void headRead() { headDone_ = true; }
    int refusal() const { return refusal_; }
    SteadyTime deadline() const { return deadline_; }

    bool is_readable() const override { return pos_ < end_ || waitFor(fd_, POLLIN, deadline_); }
    bool is_writable() const override { return waitFor(fd_, POLLOUT, deadline_); }

    ssize_t read(char* ptr, size_t size) override {
        if (refusal_ != 0) return -1;
        std::size_t& used = headDone_ ? bodyBytes_ : headBytes_;
        const std::size_t budget = headDone_ ? limits_.maxBodyBytes : limits_.maxHeadBytes;
        if (used >= budget) {
            refusal_ = headDone_ ? 413 : (sawLineEnd_ ? 431 : 414);
            return -1;
        }
        if (pos_ == end_) {
            if (!waitFor(fd_, POLLIN, deadline_)) {
                // An idle connection is closed without a word; a started request is told.
                refusal_ = received_ > 0 ? 408 : -1;
                return -1;
            }
            ssize_t n;
            do {
                n = ::recv(fd_, buffer_, sizeof(buffer_), 0);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            pos_ = 0;
            end_ = static_cast<std::size_t>(n);
            received_ += end_;
        }
        std::size_t n = std::min({size, end_ - pos_, budget - used});
        std::memcpy(ptr, buffer_ + pos_, n);
        if (!headDone_ && std::memchr(ptr, '\n', n) != nullptr) sawLineEnd_ = true;
        pos_ += n;
        used += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (refusal_ != 0) return static_cast<ssize_t>(size);
        return sendAll(ptr, size, deadline_);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(fd_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(fd_, false, ip, port); }
    socket_t socket() const override { return fd_; }

    // Our own answer for a request the library never saw whole.
    void sendRefusal() {
        const std::string body = errorBody(refusal_);
        const std::string text = "HTTP/1.1 " + std::to_string(refusal_) + " " + reasonOf(refusal_) +
                                 "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
        sendAll(text.data(), text.size(), std::chrono::steady_clock::now() + kMinDrainTime);
    }

private:
    ssize_t sendAll(const char* ptr, size_t size, SteadyTime deadline) {
        std::size_t sent = 0;
        while (sent < size) {
            ssize_t n = ::send(fd_, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd_, POLLOUT, deadline)) {
                continue;
            } else {
                return -1;
            }
        }
        return static_cast<ssize_t>(size);
    }

    const int fd_;
    const RequestLimits& limits_;
    const SteadyTime deadline_;
    char buffer_[4096];
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::size_t received_ = 0;
    std::size_t headBytes_ = 0;
    std::size_t bodyBytes_ = 0;
    bool headDone_ = false;
    bool sawLineEnd_ = false;
    int refusal_ = 0;  // -1: close silently
};

bool expectsBody(const std::string& method) {
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" || method == "PRI";
}

}  // namespace

BoundedServer::BoundedServer(RequestLimits limits) : limits_(limits) {
    set_payload_max_length(limits_.maxBodyBytes);
    set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (BoundedStream* stream = BoundedStream::current()) {
            stream->headRead();
        }
        if (screen(request, response) == HandlerResponse::Handled) {
            return HandlerResponse::Handled;
        }
        return filter_ ? filter_(request, response) : HandlerResponse::Unhandled;
    });
}

httplib::Server::HandlerResponse BoundedServer::screen(const httplib::Request& request, httplib::Response& response) {
    auto refuse = [&](int status, const char* why) {
        driverLog("HTTP request refused (%s): %s %s\n", why, escapeForLog(request.method).c_str(),
                  escapeForLog(request.path).c_str());
        response.status = status;
        response.set_content(errorBody(status), "application/json");
        return HandlerResponse::Handled;
    };
    bool hasLength = false;
    for (const auto& [name, value] : request.headers) {
        // The library would inflate such a body in memory, whatever its size there.
        if (strcasecmp(name.c_str(), "Content-Encoding") == 0 && strcasecmp(value.c_str(), "identity") != 0) {
            response.set_header("Accept-Encoding", "identity");
            return refuse(415, "compressed body");
        }
        if (strcasecmp(name.c_str(), "Content-Length") == 0) {
            hasLength = true;
            errno = 0;
            char* end = nullptr;
            unsigned long long length = std::strtoull(value.c_str(), &end, 10);
            if (errno == ERANGE || length > limits_.maxBodyBytes) {
                return refuse(413, "body too large");
            }
        }
    }
    // Without a length or chunked coding a request has no body; the library would wait for
    // the connection to end instead.
    if (!hasLength && !request.has_header("Transfer-Encoding") && expectsBody(request.method)) {
        const_cast<httplib::Request&>(request).set_header("Content-Length", "0");
    }
    return HandlerResponse::Unhandled;
}

bool BoundedServer::closing() const {
    std::lock_guard lock(mutex_);
    return closing_;
}

void BoundedServer::closeConnections() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (int fd : open_) {
        ::shutdown(fd, SHUT_RDWR);
    }
}

std::size_t BoundedServer::openConnections() const {
    std::lock_guard lock(mutex_);
    return open_.size();
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
    {
        std::lock_guard lock(mutex_);
        if (closing_) {
            ::close(sock);
            return false;
        }
        open_.insert(sock);
    }
    bool ok = false;
    try {
        BoundedStream stream(sock, limits_, std::chrono::steady_clock::now() + limits_.deadline);
        BoundedStream::current() = &stream;
        bool connectionClosed = false;
        ok = process_request(stream, /*close_connection=*/true, connectionClosed, nullptr);
        BoundedStream::current() = nullptr;
        if (stream.refusal() > 0 && !closing()) {
            driverLog("HTTP request refused (%s)\n", reasonOf(stream.refusal()));
            stream.sendRefusal();
        }
        // Let the client see the answer before the connection goes: read what it still sends,
        // for a bounded time and amount.
        ::shutdown(sock, SHUT_WR);
        const SteadyTime until = std::max(stream.deadline(), std::chrono::steady_clock::now() + kMinDrainTime);
        char sink[4096];
        std::size_t drained = 0;
        while (drained < kMaxDrainBytes && waitFor(sock, POLLIN, until)) {
            ssize_t n = ::recv(sock, sink, sizeof(sink), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            drained += static_cast<std::size_t>(n);
        }
    } catch (...) {
        BoundedStream::current() = nullptr;
        ok = false;
    }
    {
        std::lock_guard lock(mutex_);
        open_.erase(sock);
    }
    ::close(sock);
    return ok;
}

}  // namespace sorbel::driver
