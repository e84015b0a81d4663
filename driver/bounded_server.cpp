/*
 * Runs an httplib server whose requests are read by one poller thread before any worker sees them,
 * so a slow or oversized client does not occupy a worker. Accepted sockets enter incoming_ through
 * process_and_close_socket; the poller reads each connection until requestArrived finds the
 * request complete or its deadline passes, then moves it to ready_, where a fixed pool of workers
 * serves it through a BoundedStream that already holds the read bytes. After answering, a worker
 * half-closes the socket and hands it back to the poller to drain for a bounded time. One mutex
 * guards incoming_, ready_, open_ and closing_; closeConnections sets closing_, shuts every open
 * socket and wakes all threads, and joinThreads then collects them.
 */
#include "driver/bounded_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <strings.h>
#include <utility>

#include "driver/bounded_stream.h"
#include "driver/driver_log.h"

namespace sorbel::driver {
namespace {

// After an answer the client may still be sending (a refused body): the server reads that much
// of it, for at least that long, so the answer is not lost to a reset, then closes regardless.
constexpr std::size_t kMaxDrainBytes = 1 << 20;
constexpr auto kMinDrainTime = std::chrono::milliseconds(100);

// The methods that screen gives a Content-Length of 0 when they declare no body at all.
bool expectsBody(const std::string& method) {
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" || method == "PRI";
}

// Whether a worker can take the request now: its head is complete and its declared body is
// there, or it already broke a limit (the worker's checks then refuse it). A chunked body is
// left to the worker, which reads it under the request's deadline.
bool requestArrived(const std::string& data, const RequestLimits& limits) {
    // The head ends at the first blank line, found as LF LF or LF CR LF.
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
    // With no blank line yet, the request counts as arrived only once it has reached the head
    // limit.
    if (headEnd == std::string::npos) return data.size() >= limits.maxHeadBytes;
    if (headEnd > limits.maxHeadBytes) return true;
    unsigned long long length = 0;
    // Starts after the request line.
    std::size_t line = data.find('\n') + 1;
    while (line < headEnd) {
        std::size_t next = data.find('\n', line);
        // A field may keep its trailing CR; the prefix comparisons below do not see it.
        const std::string field = data.substr(line, next - line);
        line = next + 1;
        if (strncasecmp(field.c_str(), "Transfer-Encoding:", 18) == 0) return true;
        if (strncasecmp(field.c_str(), "Content-Length:", 15) == 0) {
            errno = 0;
            char* end = nullptr;
            length = std::strtoull(field.c_str() + 15, &end, 10);
            // An overflowing or oversized length counts as arrived at once, so no one waits for a
            // body that will be refused. When there are several Content-Length fields, the last
            // one wins.
            if (errno == ERANGE || length > limits.maxBodyBytes) return true;
        }
    }
    // With no Content-Length the length stays 0. For example, a head ending at byte 100 with
    // Content-Length 20 has arrived once 120 bytes are held.
    return data.size() - headEnd >= length;
}

int millisecondsUntil(SteadyTime deadline) {
    // Rounding up keeps a deadline 0.2 ms away from becoming a zero wait; a past deadline gives 0.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

}  // namespace

BoundedServer::BoundedServer(RequestLimits limits) : limits_(limits) {
    set_payload_max_length(limits_.maxBodyBytes);
    // Runs before routing: it marks the head as read on this thread's current stream, lets screen
    // refuse, and only then consults filter_.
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

// Refuses compressed bodies with 415 and declared lengths over the body limit with 413, before any
// route handler runs.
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
        // The request is changed in place, which needs the const_cast.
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
}

bool BoundedServer::bindWithLongQueue(const std::string& host, int port, std::function<void(socket_t)> socketOptions) {
    // The socket-options callback is the point where the listening socket becomes visible, so it
    // is captured there and its accept queue is lengthened after binding.
    set_socket_options([this, socketOptions = std::move(socketOptions)](socket_t sock) {
        if (socketOptions) socketOptions(sock);
        listenFd_ = sock;
    });
    if (!bind_to_port(host, port, 0)) return false;
    if (listenFd_ != INVALID_SOCKET) net::lengthenListenQueue(listenFd_);
    return true;
}

class BoundedServer::Queue final : public httplib::TaskQueue {
public:
    // Making the queue starts the poller and workers.
    explicit Queue(BoundedServer& server) : server_(server) { server_.startThreads(); }
    // The accept loop's task only hands the socket over; it never waits for the client.
    void enqueue(std::function<void()> task) override { task(); }
    // Shutting the queue closes every connection and joins every thread.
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
    // A second call is a no-op while the poller exists; at least one worker starts even when
    // limits_.workers is 0.
    if (poller_.joinable()) return;
    waker_ = std::make_unique<net::Waker>();
    poller_ = std::thread([this] { pollLoop(); });
    for (std::size_t i = 0; i < std::max<std::size_t>(1, limits_.workers); ++i)
        workers_.emplace_back([this] { workerLoop(); });
}

void BoundedServer::joinThreads() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // The threads are taken out under the lock but joined outside it, so exiting threads can
        // still take the mutex; the calling thread is skipped because joining itself would fail.
        threads.swap(workers_);
        if (poller_.joinable()) threads.push_back(std::move(poller_));
    }
    for (auto& t : threads)
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

void BoundedServer::wakePoller() {
    if (waker_ && waker_->valid()) waker_->wake();
}

void BoundedServer::closeConnections() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        // Shutting each socket breaks reads and writes that a worker is blocked in; the notify and
        // the wake let waiting workers and the poller see closing_.
        for (socket_t sock : open_) net::shutdownBoth(sock);
    }
    readyChanged_.notify_all();
    wakePoller();
}

std::size_t BoundedServer::openConnections() const {
    std::lock_guard lock(mutex_);
    return open_.size();
}

void BoundedServer::closeSocket(socket_t sock) {
    {
        std::lock_guard lock(mutex_);
        // The socket leaves open_ before its descriptor is closed, so a number the system reuses
        // for a newer socket is never erased or shut by mistake.
        open_.erase(sock);
    }
    net::closeSocket(sock);
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
    net::prepareNowCalls(sock);
    {
        std::lock_guard lock(mutex_);
        // When closing, or when there is no working waker, the socket is closed at once and never
        // registered.
        if (closing_ || !waker_ || !waker_->valid()) {
            net::closeSocket(sock);
            return false;
        }
        open_.insert(sock);
        Connection connection;
        connection.fd = sock;
        // The deadline starts at accept and covers reading the whole request.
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
            // The moved-from local's fd marks whether the poller took the socket; while closing
            // the poller no longer runs, so the socket is closed here instead.
            connection.fd = INVALID_SOCKET;
        }
    }
    if (connection.fd != INVALID_SOCKET) {
        closeSocket(connection.fd);
    } else {
        wakePoller();
    }
}

void BoundedServer::pollLoop() {
    std::vector<Connection> held;
    std::vector<net::Socket> polled;
    std::vector<bool> readable;
    char sink[4096];
    // Buffered data is capped at head plus body limits plus one byte, so a request beyond the
    // budget still shows as over it.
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
        // Slot 0 is the waker, so readable[i + 1] belongs to held[i].
        polled.assign(1, waker_->socket());
        // The poller wakes at least once a second, or at the earliest deadline.
        SteadyTime soonest = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (const auto& c : held) {
            polled.push_back(c.fd);
            soonest = std::min(soonest, c.deadline);
        }
        // A failed wait ends the loop as if the server were closing.
        if (!net::waitReadable(polled, readable, millisecondsUntil(soonest))) break;
        if (readable[0]) waker_->drain();
        const SteadyTime now = std::chrono::steady_clock::now();
        std::vector<Connection> kept;
        kept.reserve(held.size());
        std::vector<Connection> arrived;
        for (std::size_t i = 0; i < held.size(); ++i) {
            Connection& c = held[i];
            bool ended = false;  // the client closed or the socket failed
            if (readable[i + 1]) {
                while (true) {
                    char* into = sink;
                    std::size_t room = sizeof(sink);
                    if (!c.draining) {
                        // Reading stops once the cap is reached: with a budget of 1000 and 998
                        // bytes held, room is 3, and at 1001 it is 0.
                        room = std::min(room, requestBudget + 1 - std::min(requestBudget + 1, c.data.size()));
                        if (room == 0) break;
                    }
                    const net::Transfer got = net::receiveNow(c.fd, into, room);
                    // Reading continues until the socket would block, so one wakeup takes
                    // everything pending.
                    if (got.status == net::Transfer::Status::WouldBlock) break;
                    if (got.status != net::Transfer::Status::Moved) {
                        ended = true;
                        break;
                    }
                    const std::size_t n = got.bytes;
                    // A draining connection's bytes are counted and discarded; 1 MiB of them ends
                    // it.
                    if (c.draining) {
                        c.drained += n;
                        if (c.drained >= kMaxDrainBytes) {
                            ended = true;
                            break;
                        }
                    } else {
                        c.data.append(sink, n);
                    }
                }
            }
            // Draining connections never go to a worker; they close at their deadline or when the
            // client ends.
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
                // The time it joined ready_ lets workerLoop see how long it waited for a worker.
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
    // closeSocket would take the mutex again, so these queued sockets are erased from open_ and
    // closed directly under the held lock.
    for (auto& c : incoming_) {
        open_.erase(c.fd);
        net::closeSocket(c.fd);
    }
    incoming_.clear();
}

void BoundedServer::workerLoop() {
    while (true) {
        Connection connection;
        {
            std::unique_lock lock(mutex_);
            readyChanged_.wait(lock, [this] { return closing_ || !ready_.empty(); });
            // The first worker to see closing_ closes every queued connection; the others find
            // ready_ empty and return.
            if (closing_) {
                for (auto& c : ready_) {
                    open_.erase(c.fd);
                    net::closeSocket(c.fd);
                }
                ready_.clear();
                return;
            }
            connection = std::move(ready_.front());
            ready_.pop_front();
        }
        // Its client stopped waiting, or it waited a whole deadline for a worker: acting on
        // it now would surprise whoever sent it.
        if (net::peerGone(connection.fd) || std::chrono::steady_clock::now() - connection.arrived > limits_.deadline) {
            closeSocket(connection.fd);
            continue;
        }
        serve(std::move(connection));
    }
}

void BoundedServer::serve(Connection connection) {
    const socket_t sock = connection.fd;
    // The original deadline comes from accept, not from the moment a worker took the connection.
    SteadyTime deadline = connection.deadline;
    try {
        BoundedStream stream(sock, limits_, deadline, std::move(connection.data));
        // The pre-routing handler reaches this stream through current().
        BoundedStream::current() = &stream;
        bool connectionClosed = false;
        // Each connection serves one request and is then closed.
        process_request(stream, /*close_connection=*/true, connectionClosed, nullptr);
        BoundedStream::current() = nullptr;
        // A refusal that the stream recorded is sent after processing, unless the server is
        // closing.
        if (stream.refusal() > 0 && !closing()) {
            driverLog("HTTP request refused (%s)\n", reasonOf(stream.refusal()));
            stream.sendRefusal(std::chrono::steady_clock::now() + kMinDrainTime);
        }
    } catch (...) {
        // On any exception the pointer is cleared and the socket still lingers and closes below.
        BoundedStream::current() = nullptr;
    }
    // Let the client see the answer before the connection goes: the poller reads what it
    // still sends, for a bounded time and amount.
    net::shutdownSending(sock);
    Connection lingering;
    lingering.fd = sock;
    lingering.draining = true;
    // The socket lingers at least 100 ms, longer when the request's own deadline is later.
    lingering.deadline = std::max(deadline, std::chrono::steady_clock::now() + kMinDrainTime);
    toPoller(std::move(lingering));
}

}  // namespace sorbel::driver
