#include "driver/bounded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <utility>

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
    // arrived: what the poller already read from the connection.
    BoundedStream(int fd, const RequestLimits& limits, SteadyTime deadline, std::string arrived)
        : fd_(fd), limits_(limits), deadline_(deadline), buffer_(std::move(arrived)) {
        end_ = buffer_.size();
        received_ = end_;
    }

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
            buffer_.resize(kReadChunk);
            ssize_t n;
            do {
                n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            pos_ = 0;
            end_ = static_cast<std::size_t>(n);
            received_ += end_;
        }
        std::size_t n = std::min({size, end_ - pos_, budget - used});
        std::memcpy(ptr, buffer_.data() + pos_, n);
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
    static constexpr std::size_t kReadChunk = 4096;
    std::string buffer_;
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

// Whether a worker can take the request now: its head is complete and its declared body is
// there, or it already broke a limit (the worker's checks then refuse it). A chunked body is
// left to the worker, which reads it under the request's deadline.
bool requestArrived(const std::string& data, const RequestLimits& limits) {
    std::size_t headEnd = std::string::npos;
    for (std::size_t at = data.find('\n'); at != std::string::npos; at = data.find('\n', at + 1)) {
        if (at + 1 < data.size() && data[at + 1] == '\n') {
            headEnd = at + 2;
            break;
        }
        if (at + 2 < data.size() && data[at + 1] == '\r' && data[at + 2] == '\n') {
            headEnd = at + 3;
            break;
        }
    }
    if (headEnd == std::string::npos) return data.size() >= limits.maxHeadBytes;
    if (headEnd > limits.maxHeadBytes) return true;
    unsigned long long length = 0;
    std::size_t line = data.find('\n') + 1;
    while (line < headEnd) {
        std::size_t next = data.find('\n', line);
        const std::string field = data.substr(line, next - line);
        line = next + 1;
        if (strncasecmp(field.c_str(), "Transfer-Encoding:", 18) == 0) return true;
        if (strncasecmp(field.c_str(), "Content-Length:", 15) == 0) {
            errno = 0;
            char* end = nullptr;
            length = std::strtoull(field.c_str() + 15, &end, 10);
            if (errno == ERANGE || length > limits.maxBodyBytes) return true;
        }
    }
    return data.size() - headEnd >= length;
}

bool peerGone(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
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

BoundedServer::~BoundedServer() {
    closeConnections();
    joinThreads();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool BoundedServer::bindWithLongQueue(const std::string& host, int port, std::function<void(int)> socketOptions) {
    set_socket_options([this, socketOptions = std::move(socketOptions)](int sock) {
        if (socketOptions) socketOptions(sock);
        listenFd_ = sock;
    });
    if (!bind_to_port(host, port, 0)) return false;
    // Listening again only lengthens the queue of the socket already listening.
    if (listenFd_ >= 0) ::listen(listenFd_, SOMAXCONN);
    return true;
}

class BoundedServer::Queue final : public httplib::TaskQueue {
public:
    explicit Queue(BoundedServer& server) : server_(server) { server_.startThreads(); }
    // The accept loop's task only hands the socket over; it never waits for the client.
    void enqueue(std::function<void()> task) override { task(); }
    void shutdown() override {
        server_.closeConnections();
        server_.joinThreads();
    }

private:
    BoundedServer& server_;
};

httplib::TaskQueue* BoundedServer::makeTaskQueue() { return new Queue(*this); }

void BoundedServer::startThreads() {
    std::lock_guard lock(mutex_);
    if (poller_.joinable()) return;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    poller_ = std::thread([this] { pollLoop(); });
    for (std::size_t i = 0; i < std::max<std::size_t>(1, limits_.workers); ++i)
        workers_.emplace_back([this] { workerLoop(); });
}

void BoundedServer::joinThreads() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(workers_);
        if (poller_.joinable()) threads.push_back(std::move(poller_));
    }
    for (auto& t : threads)
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

void BoundedServer::wakePoller() {
    if (wakeFd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof(one));
}

void BoundedServer::closeConnections() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    readyChanged_.notify_all();
    wakePoller();
}

std::size_t BoundedServer::openConnections() const {
    std::lock_guard lock(mutex_);
    return open_.size();
}

void BoundedServer::closeSocket(int fd) {
    {
        std::lock_guard lock(mutex_);
        open_.erase(fd);
    }
    ::close(fd);
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
    {
        std::lock_guard lock(mutex_);
        if (closing_ || wakeFd_ < 0) {
            ::close(sock);
            return false;
        }
        open_.insert(sock);
        Connection connection;
        connection.fd = sock;
        connection.deadline = std::chrono::steady_clock::now() + limits_.deadline;
        incoming_.push_back(std::move(connection));
    }
    wakePoller();
    return true;
}

void BoundedServer::toPoller(Connection connection) {
    {
        std::lock_guard lock(mutex_);
        if (!closing_) {
            incoming_.push_back(std::move(connection));
            connection.fd = -1;
        }
    }
    if (connection.fd >= 0) {
        closeSocket(connection.fd);
    } else {
        wakePoller();
    }
}

void BoundedServer::pollLoop() {
    std::vector<Connection> held;
    std::vector<pollfd> polled;
    char sink[4096];
    const std::size_t requestBudget = limits_.maxHeadBytes + limits_.maxBodyBytes;
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (closing_) break;
            for (auto& c : incoming_) held.push_back(std::move(c));
            incoming_.clear();
        }
        // Over the limit: drop the oldest connection that has said nothing, else the oldest
        // lingering one, else the oldest.
        while (held.size() > std::max<std::size_t>(1, limits_.maxConnections)) {
            auto victim = std::find_if(held.begin(), held.end(),
                                       [](const Connection& c) { return !c.draining && c.data.empty(); });
            if (victim == held.end())
                victim = std::find_if(held.begin(), held.end(), [](const Connection& c) { return c.draining; });
            if (victim == held.end()) victim = held.begin();
            closeSocket(victim->fd);
            held.erase(victim);
        }
        polled.assign(1, pollfd{wakeFd_, POLLIN, 0});
        SteadyTime soonest = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (const auto& c : held) {
            polled.push_back(pollfd{c.fd, POLLIN | POLLRDHUP, 0});
            soonest = std::min(soonest, c.deadline);
        }
        int r = ::poll(polled.data(), polled.size(), millisecondsUntil(soonest));
        if (r < 0 && errno != EINTR) break;
        if (polled[0].revents != 0) {
            std::uint64_t count;
            [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof(count));
        }
        const SteadyTime now = std::chrono::steady_clock::now();
        std::vector<Connection> kept;
        kept.reserve(held.size());
        std::vector<Connection> arrived;
        for (std::size_t i = 0; i < held.size(); ++i) {
            Connection& c = held[i];
            bool ended = false;  // the client closed or the socket failed
            if (polled[i + 1].revents != 0) {
                while (true) {
                    char* into = sink;
                    std::size_t room = sizeof(sink);
                    if (!c.draining) {
                        room = std::min(room, requestBudget + 1 - std::min(requestBudget + 1, c.data.size()));
                        if (room == 0) break;
                    }
                    ssize_t n = ::recv(c.fd, into, room, MSG_DONTWAIT);
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                    if (n <= 0) {
                        ended = true;
                        break;
                    }
                    if (c.draining) {
                        c.drained += static_cast<std::size_t>(n);
                        if (c.drained >= kMaxDrainBytes) {
                            ended = true;
                            break;
                        }
                    } else {
                        c.data.append(sink, static_cast<std::size_t>(n));
                    }
                }
            }
            if (c.draining) {
                if (ended || now >= c.deadline) {
                    closeSocket(c.fd);
                } else {
                    kept.push_back(std::move(c));
                }
                continue;
            }
            // A client that went away is not answered, whatever it sent.
            if (ended) {
                closeSocket(c.fd);
            } else if (requestArrived(c.data, limits_) || (now >= c.deadline && !c.data.empty())) {
                c.arrived = now;
                arrived.push_back(std::move(c));
            } else if (now >= c.deadline) {
                closeSocket(c.fd);  // never said a word: closed without one
            } else {
                kept.push_back(std::move(c));
            }
        }
        held.swap(kept);
        if (!arrived.empty()) {
            {
                std::lock_guard lock(mutex_);
                for (auto& c : arrived) ready_.push_back(std::move(c));
            }
            readyChanged_.notify_all();
        }
    }
    for (auto& c : held) closeSocket(c.fd);
    std::lock_guard lock(mutex_);
    for (auto& c : incoming_) {
        open_.erase(c.fd);
        ::close(c.fd);
    }
    incoming_.clear();
}

void BoundedServer::workerLoop() {
    while (true) {
        Connection connection;
        {
            std::unique_lock lock(mutex_);
            readyChanged_.wait(lock, [this] { return closing_ || !ready_.empty(); });
            if (closing_) {
                for (auto& c : ready_) {
                    open_.erase(c.fd);
                    ::close(c.fd);
                }
                ready_.clear();
                return;
            }
            connection = std::move(ready_.front());
            ready_.pop_front();
        }
        // Its client stopped waiting, or it waited a whole deadline for a worker: acting on
        // it now would surprise whoever sent it.
        if (peerGone(connection.fd) || std::chrono::steady_clock::now() - connection.arrived > limits_.deadline) {
            closeSocket(connection.fd);
            continue;
        }
        serve(std::move(connection));
    }
}

void BoundedServer::serve(Connection connection) {
    const int sock = connection.fd;
    SteadyTime deadline = connection.deadline;
    try {
        BoundedStream stream(sock, limits_, deadline, std::move(connection.data));
        BoundedStream::current() = &stream;
        bool connectionClosed = false;
        process_request(stream, /*close_connection=*/true, connectionClosed, nullptr);
        BoundedStream::current() = nullptr;
        if (stream.refusal() > 0 && !closing()) {
            driverLog("HTTP request refused (%s)\n", reasonOf(stream.refusal()));
            stream.sendRefusal();
        }
    } catch (...) {
        BoundedStream::current() = nullptr;
    }
    // Let the client see the answer before the connection goes: the poller reads what it
    // still sends, for a bounded time and amount.
    ::shutdown(sock, SHUT_WR);
    Connection lingering;
    lingering.fd = sock;
    lingering.draining = true;
    lingering.deadline = std::max(deadline, std::chrono::steady_clock::now() + kMinDrainTime);
    toPoller(std::move(lingering));
}

}  // namespace sorbel::driver
