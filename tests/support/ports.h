#pragma once

// Loopback ports for tests: the driver's private range, and ports held, probed or spoken to raw,
// over the program's own sockets (common/socket.h), on Linux and on Windows.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/socket.h"
#include "support/environment.h"

namespace sorbel::testing {

// The variable the driver (and a client looking for it) takes the first port of its range from.
inline constexpr const char* kDriverPortBaseVariable = "SORBEL_DRIVER_PORT_BASE";
inline constexpr int kDriverPortCount = 11;

namespace port_detail {

// Winsock open for the whole test program.
inline const bool socketLibraryStarted = net::startForProcess();

// No send or receive time-out: the calls wait as long as the peer takes.
inline constexpr std::chrono::milliseconds kNoTimeout{0};

inline bool readable(net::Socket s, std::chrono::milliseconds timeout) {
    std::vector<bool> ready;
    return net::waitReadable({s}, ready, static_cast<int>(timeout.count())) && ready[0];
}

// Everything `s` receives until the peer ends it (or an error), waiting as long as it takes.
inline std::string receiveToEnd(net::Socket s) {
    std::string text;
    char chunk[4096];
    for (net::Transfer got; (got = net::receive(s, chunk, sizeof chunk)).status == net::Transfer::Status::Moved;) {
        text.append(chunk, got.bytes);
    }
    return text;
}

}  // namespace port_detail

// True when nothing holds 127.0.0.1:port: when the driver could listen there, with the options
// it listens with (on Linux connections of an earlier test in TIME_WAIT let that pass).
inline bool loopbackPortFree(int port) {
    const net::Socket s = net::tcpSocket();
    net::setListenOptions(s);
    const bool free = net::bindLoopback(s, port);
    net::closeSocket(s);
    return free;
}

// The driver's port range for this test process: the base already in SORBEL_DRIVER_PORT_BASE,
// else eleven free ports outside the range the system hands to outgoing connections, picked
// once and exported there. A driver hosted here, a vrsim started from here and a client in
// here then all meet on it, never on a driver of another program. Throws when no such range
// is free.
inline int testDriverPortBase() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (const char* set = std::getenv(kDriverPortBaseVariable); set != nullptr && *set != '\0') {
        return std::atoi(set);
    }
    // Linux's own range where it can be read (wine's sockets are Linux's too); else Linux's default.
    int ephemeralLow = 32768;
    int ephemeralHigh = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow >> ephemeralHigh;
    int low = ephemeralHigh + 1;
    int high = 65535 - (kDriverPortCount - 1);
    if (low > high) {
        low = 1024;
        high = ephemeralLow - kDriverPortCount;
    }
    std::mt19937 random(std::random_device{}() ^
                        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100 && low <= high; ++attempt) {
        const int base = std::uniform_int_distribution<int>(low, high)(random);
        bool free = true;
        for (int port = base; free && port < base + kDriverPortCount; ++port) {
            free = loopbackPortFree(port);
        }
        if (free) {
            setVariable(kDriverPortBaseVariable, std::to_string(base));
            return base;
        }
    }
    throw std::runtime_error("no eleven free loopback ports for the driver's test range");
}

// A socket listening on 127.0.0.1:port the way another server would hold it: as cpp-httplib's
// default does, SO_REUSEPORT on Linux (with SO_REUSEADDR, so that connections of an earlier
// test in TIME_WAIT do not stop it) and SO_REUSEADDR on Windows, where it asks to share the
// port. Port 0 takes one the system picks. Invalid when someone else listens there.
class HeldPort {
public:
    explicit HeldPort(int port) {
        socket_ = net::tcpSocket();
        net::setReusePort(socket_);
        net::setReuseAddress(socket_);
        if (!net::bindLoopback(socket_, port) || !net::listenBound(socket_, 16) || (port_ = net::localPort(socket_)) == 0) {
            net::closeSocket(socket_);
            socket_ = net::kNoSocket;
        }
    }
    ~HeldPort() { net::closeSocket(socket_); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    bool valid() const { return socket_ != net::kNoSocket; }
    int port() const { return port_; }

    // Everything the next client sends until it closes; throws when none connects in time.
    std::string receiveOne(std::chrono::milliseconds timeout) {
        if (!valid() || !port_detail::readable(socket_, timeout)) throw std::runtime_error("nobody connected");
        const net::Socket client = net::acceptConnection(socket_);
        if (client == net::kNoSocket) throw std::runtime_error("accept failed");
        std::string text = port_detail::receiveToEnd(client);
        net::closeSocket(client);
        return text;
    }

private:
    net::Socket socket_ = net::kNoSocket;
    int port_ = 0;
};

// True when something accepts connections on 127.0.0.1:port.
inline bool portAccepts(int port) {
    const net::Socket s = net::connectLoopback(port, port_detail::kNoTimeout);
    net::closeSocket(s);
    return s != net::kNoSocket;
}

// A port the system just handed out and let go of: free unless someone takes it now.
inline int pickFreePort() {
    const net::Socket s = net::tcpSocket();
    const int port = net::bindLoopback(s, 0) ? net::localPort(s) : 0;
    net::closeSocket(s);
    if (port == 0) throw std::runtime_error("no free port");
    return port;
}

// Sends raw bytes to 127.0.0.1:port and returns everything the server answers.
inline std::string rawExchange(int port, const std::string& request) {
    const net::Socket s = net::connectLoopback(port, port_detail::kNoTimeout);
    std::string reply;
    if (s != net::kNoSocket && net::sendAll(s, request, false)) reply = port_detail::receiveToEnd(s);
    net::closeSocket(s);
    return reply;
}

// A client connection driven byte by byte, for clients that are slow, stall or flood.
class RawConnection {
public:
    explicit RawConnection(int port) : socket_(net::connectLoopback(port, port_detail::kNoTimeout)) {
        if (socket_ == net::kNoSocket) throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
    ~RawConnection() { close(); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // False once the server no longer takes bytes.
    bool send(const std::string& bytes) { return net::sendAll(socket_, bytes, false); }
    // Bytes held back until close() where the system can (Linux), so that they and the end of
    // the connection arrive together.
    bool sendBeforeClose(const std::string& bytes) { return net::sendAllHeldBack(socket_, bytes); }
    // Ends the connection at once.
    void close() {
        net::closeSocket(socket_);
        socket_ = net::kNoSocket;
    }
    // Everything the server sends until it closes or `timeout` passes; `closed` tells which.
    std::string receive(std::chrono::milliseconds timeout, bool* closed = nullptr) {
        std::string reply;
        const auto until = std::chrono::steady_clock::now() + timeout;
        bool ended = false;
        while (!ended) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !port_detail::readable(socket_, left)) break;
            char chunk[4096];
            const net::Transfer got = net::receive(socket_, chunk, sizeof(chunk));
            if (got.status == net::Transfer::Status::Moved) {
                reply.append(chunk, got.bytes);
            } else {
                ended = true;
            }
        }
        if (closed != nullptr) *closed = ended;
        return reply;
    }

private:
    net::Socket socket_ = net::kNoSocket;
};

}  // namespace sorbel::testing
