#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/socket.h"
#include "driver/request_limits.h"

namespace sorbel::driver {

// cpp-httplib's server with every connection in our hands: one request per connection, a
// byte budget for head and body (answered 414/431/413), no decoding of compressed bodies
// (415), a total deadline per request (408), and closeConnections() to end open connections
// at once instead of waiting for them.
//
// One poller thread gathers each request until it has fully arrived (and lingers over each
// connection after its answer); only then does one of a few workers run it. So idle or slow
// clients never hold a worker, and a request whose client is gone or that waited past its
// deadline is dropped unanswered instead of being acted on late.
class BoundedServer : public httplib::Server {
public:
    explicit BoundedServer(RequestLimits limits);
    ~BoundedServer() override;

    // Runs after the server's own checks and before routing, like a pre-routing handler.
    void setRequestFilter(HandlerWithResponse filter) { filter_ = std::move(filter); }
    const RequestLimits& limits() const { return limits_; }

    // bind_to_port with the given socket options, then a listen queue as long as the system
    // allows instead of the library's five.
    bool bindWithLongQueue(const std::string& host, int port, std::function<void(socket_t)> socketOptions);
    // The accept loop's task queue (hand it out from new_task_queue): starts the poller and
    // workers, and its shutdown ends and joins them.
    httplib::TaskQueue* makeTaskQueue();

    // Shuts every open connection down and refuses new ones. For stopping: the server does
    // not serve again afterwards.
    void closeConnections();
    // Connections in our hands at this moment: arriving, being served or lingering.
    std::size_t openConnections() const;
    // The socket bound by bindWithLongQueue (INVALID_SOCKET before), for checking its options.
    socket_t listeningSocket() const { return listenFd_; }

private:
    using SteadyTime = std::chrono::steady_clock::time_point;
    struct Connection {
        socket_t fd = INVALID_SOCKET;
        std::string data;
        SteadyTime deadline;
        SteadyTime arrived;  // when the request became whole (or its time ran out)
        bool draining = false;
        std::size_t drained = 0;
    };
    class Queue;

    bool process_and_close_socket(socket_t sock) override;
    HandlerResponse screen(const httplib::Request& request, httplib::Response& response);
    bool closing() const;
    void startThreads();
    void joinThreads();
    void pollLoop();
    void workerLoop();
    void serve(Connection connection);
    // Gives a connection to the poller; closes it instead when stopping.
    void toPoller(Connection connection);
    void closeSocket(socket_t sock);
    void wakePoller();

    // First member: the socket library outlives every socket of ours.
    net::SocketLibrary socketLibrary_;
    const RequestLimits limits_;
    HandlerWithResponse filter_;
    mutable std::mutex mutex_;
    std::condition_variable readyChanged_;
    std::set<socket_t> open_;  // a socket leaves this set before it is closed
    std::vector<Connection> incoming_;  // for the poller
    std::deque<Connection> ready_;      // for the workers
    bool closing_ = false;
    std::unique_ptr<net::Waker> waker_;  // from the first task queue on
    socket_t listenFd_ = INVALID_SOCKET;
    std::thread poller_;
    std::vector<std::thread> workers_;
};

}  // namespace sorbel::driver
