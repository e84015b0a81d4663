#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/ports.h"

namespace sorbel::testing {

// An HTTP server on 127.0.0.1 that answers each (method, path) with a status the test sets
// (404 when unset) and records every request it saw.
class TestHttpServer {
public:
    struct Request {
        std::string method;
        std::string target;
        std::string body;
        bool hasContentType = false;
    };

    // port 0: any free port.
    explicit TestHttpServer(int port = 0) {
        server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (beforeAnswer_) beforeAnswer_(req.path);
            std::lock_guard lock(mutex_);
            requests_.push_back({req.method, req.target, req.body, req.has_header("Content-Type")});
            auto it = statuses_.find({req.method, req.path});
            res.status = it == statuses_.end() ? 404 : it->second;
            res.set_content("{}", "application/json");
            return httplib::Server::HandlerResponse::Handled;
        });
        if (port == 0) {
            port_ = server_.bind_to_any_port("127.0.0.1");
        } else if (server_.bind_to_port("127.0.0.1", port)) {
            port_ = port;
        }
        if (port_ <= 0) {
            ADD_FAILURE() << "test server could not bind";
            return;
        }
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() is a no-op until the accept loop runs; the socket already listens meanwhile.
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~TestHttpServer() { stop(); }
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    void stop() {
        if (!thread_.joinable()) return;
        server_.stop();
        thread_.join();
    }

    int port() const { return port_; }

    // Runs on the server's thread before each answer, with the request's path: a driver that
    // takes its time. Set before the first request.
    void beforeAnswer(std::function<void(const std::string& path)> hook) { beforeAnswer_ = std::move(hook); }

    void answer(const std::string& method, const std::string& path, int status) {
        std::lock_guard lock(mutex_);
        statuses_[{method, path}] = status;
    }
    // Answers like the driver: 200 on every route the client uses.
    void answerLikeDriver() {
        answer("GET", "/health", 200);
        answer("GET", "/status", 200);
        for (const char* path : {"/click", "/press", "/release"}) answer("POST", path, 200);
    }

    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, int> statuses_;
    std::vector<Request> requests_;
    std::function<void(const std::string&)> beforeAnswer_;
};

// Holds a run of consecutive loopback ports: each is bound but not listening, so a connection
// to it is refused until the test releases it for a server.
class PortBlock {
    using Socket = net::Socket;

public:
    explicit PortBlock(int count) {
        for (int attempt = 0; attempt < 50 && sockets_.empty(); ++attempt) tryReserve(count);
        if (sockets_.empty()) ADD_FAILURE() << "no run of " << count << " free ports";
    }
    ~PortBlock() {
        for (Socket s : sockets_)
            net::closeSocket(s);
    }
    PortBlock(const PortBlock&) = delete;
    PortBlock& operator=(const PortBlock&) = delete;

    int port(int index) const { return first_ + index; }
    int first() const { return first_; }
    int last() const { return first_ + static_cast<int>(sockets_.size()) - 1; }

    // Frees the port so a server can bind it.
    int release(int index) {
        Socket& s = sockets_.at(static_cast<std::size_t>(index));
        net::closeSocket(s);
        s = net::kNoSocket;
        return port(index);
    }

    // Makes the port a listener that accepts connections but never answers.
    int makeSilent(int index) {
        net::listenBound(sockets_.at(static_cast<std::size_t>(index)), 8);
        return port(index);
    }

private:
    static Socket bindPort(int port) {
        Socket s = net::tcpSocket();
        if (!net::bindLoopback(s, port)) {
            net::closeSocket(s);
            return net::kNoSocket;
        }
        return s;
    }

    void tryReserve(int count) {
        Socket first = bindPort(0);
        if (first == net::kNoSocket) return;
        const int base = net::localPort(first);
        if (base + count > 65535) {
            net::closeSocket(first);
            return;
        }
        std::vector<Socket> held{first};
        for (int i = 1; i < count; ++i) {
            Socket s = bindPort(base + i);
            if (s == net::kNoSocket) {
                for (Socket h : held) net::closeSocket(h);
                return;
            }
            held.push_back(s);
        }
        first_ = base;
        sockets_ = std::move(held);
    }

    int first_ = 0;
    std::vector<Socket> sockets_;
};

}  // namespace sorbel::testing
