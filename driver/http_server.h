#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "driver/request_limits.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace sorbel::driver {

class BoundedServer;
class VirtualController;

// The driver's HTTP control API on cpp-httplib, bound to the loopback address on the first
// free port of an eleven-port range. The server thread reports its bind outcome to start().
// stop() ends open connections instead of waiting for them.
class HttpServer {
public:
    HttpServer(VirtualController* controller, int port, std::string host, RequestLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    bool start();
    void stop();
    int getPort() const { return port_.load(); }
    // Connections held at this moment: arriving, being served or lingering after their answer.
    std::size_t openConnections() const;
    // Whether it is serving on a socket whose address nobody else's bind can share.
    bool listensExclusively() const;

private:
    void setupRoutes(BoundedServer& server);
    void runServer(BoundedServer* server, int port, std::promise<bool> serving);
    // Non-empty when the request must be refused: it may come from a web page.
    std::string refusalReason(const httplib::Request& request) const;
    void buttonRoute(const httplib::Request& request, httplib::Response& response, const char* action);

    VirtualController* controller_;
    std::atomic<int> port_;
    const std::string host_;
    const RequestLimits limits_;
    std::unique_ptr<BoundedServer> server_;
    std::thread serverThread_;
    std::atomic<bool> running_{false};
};

}  // namespace sorbel::driver
