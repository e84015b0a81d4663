#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace sorbel::driver {

class VirtualController;

// The driver's HTTP control API on cpp-httplib, bound to the loopback address on the first
// free port of an eleven-port range. The server thread reports its bind outcome to start().
class HttpServer {
public:
    HttpServer(VirtualController* controller, int port, std::string host);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    bool start();
    void stop();
    int getPort() const { return port_.load(); }

private:
    void setupRoutes(httplib::Server& server);
    void runServer(httplib::Server* server, int port, std::promise<bool> serving);
    // Non-empty when the request must be refused: it may come from a web page.
    std::string refusalReason(const httplib::Request& request) const;
    void buttonRoute(const httplib::Request& request, httplib::Response& response, const char* action);

    VirtualController* controller_;
    std::atomic<int> port_;
    const std::string host_;
    std::unique_ptr<httplib::Server> server_;
    std::thread serverThread_;
    std::atomic<bool> running_{false};
};

}  // namespace sorbel::driver
