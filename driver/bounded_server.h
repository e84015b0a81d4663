#pragma once

#include <httplib.h>

#include <mutex>
#include <set>

#include "driver/request_limits.h"

namespace sorbel::driver {

// cpp-httplib's server with every connection in our hands: one request per connection, a
// byte budget for head and body (answered 414/431/413), no decoding of compressed bodies
// (415), a total deadline per request (408), and closeConnections() to end open connections
// at once instead of waiting for them.
class BoundedServer : public httplib::Server {
public:
    explicit BoundedServer(RequestLimits limits);

    // Runs after the server's own checks and before routing, like a pre-routing handler.
    void setRequestFilter(HandlerWithResponse filter) { filter_ = std::move(filter); }
    const RequestLimits& limits() const { return limits_; }

    // Shuts every open connection down and refuses those not yet taken by a worker. For
    // stopping: the server does not serve again afterwards.
    void closeConnections();
    // Connections a worker holds at this moment.
    std::size_t openConnections() const;

private:
    bool process_and_close_socket(socket_t sock) override;
    HandlerResponse screen(const httplib::Request& request, httplib::Response& response);
    bool closing() const;

    const RequestLimits limits_;
    HandlerWithResponse filter_;
    mutable std::mutex mutex_;
    std::set<int> open_;  // a socket leaves this set before it is closed
    bool closing_ = false;
};

}  // namespace sorbel::driver
