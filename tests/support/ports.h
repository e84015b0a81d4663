#pragma once

// Loopback ports for tests: the driver's private range, and ports held, probed or spoken to raw.
// Builds on Linux and on Windows (Winsock, open for the whole test program).

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>

namespace sorbel::testing {

// The variable the driver (and a client looking for it) takes the first port of its range from.
inline constexpr const char* kDriverPortBaseVariable = "SORBEL_DRIVER_PORT_BASE";
inline constexpr int kDriverPortCount = 11;

namespace port_detail {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
inline void closeSocket(Socket s) { closesocket(s); }
inline unsigned processId() { return static_cast<unsigned>(GetCurrentProcessId()); }
inline void exportVariable(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }

struct WinsockUser {
    WinsockUser() {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
    }
    ~WinsockUser() { WSACleanup(); }
};
inline WinsockUser winsockUser;
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
inline void closeSocket(Socket s) { close(s); }
inline unsigned processId() { return static_cast<unsigned>(getpid()); }
inline void exportVariable(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
#endif

inline Socket tcpSocket() {
#ifdef _WIN32
    return socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
#else
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
}

inline void setFlag(Socket s, int option) {
    int yes = 1;
    setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&yes), sizeof(yes));
}

// The whole of `bytes`, or false; a peer gone raises no signal. holdBack: the system may keep
// the bytes until more come or the socket closes (Linux: MSG_MORE; Winsock has no such flag).
inline bool sendAll(Socket s, const std::string& bytes, bool holdBack = false) {
#ifdef _WIN32
    (void)holdBack;
    return ::send(s, bytes.data(), static_cast<int>(bytes.size()), 0) == static_cast<int>(bytes.size());
#else
    const int flags = MSG_NOSIGNAL | (holdBack ? MSG_MORE : 0);
    return ::send(s, bytes.data(), bytes.size(), flags) == static_cast<ssize_t>(bytes.size());
#endif
}

// Bytes read (0 at the peer's end, negative on error; EINTR is retried).
inline long receiveSome(Socket s, char* buffer, std::size_t size) {
    for (;;) {
        long n = ::recv(s, buffer, static_cast<int>(size), 0);
#ifndef _WIN32
        if (n < 0 && errno == EINTR) continue;
#endif
        return n;
    }
}

// True when `s` has something to read (or has ended) within `timeout`.
inline bool readable(Socket s, std::chrono::milliseconds timeout) {
#ifdef _WIN32
    WSAPOLLFD p{};
    p.fd = s;
    p.events = POLLRDNORM;
    return WSAPoll(&p, 1, static_cast<INT>(timeout.count())) > 0;
#else
    pollfd p{s, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(timeout.count())) > 0;
#endif
}

}  // namespace port_detail

// 127.0.0.1:port.
inline sockaddr_in loopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// True when nothing holds 127.0.0.1:port. On Linux SO_REUSEADDR lets connections of an earlier
// test in TIME_WAIT pass; on Windows that option would share a held port, so it is left off.
inline bool loopbackPortFree(int port) {
    port_detail::Socket s = port_detail::tcpSocket();
#ifndef _WIN32
    port_detail::setFlag(s, SO_REUSEADDR);
#endif
    sockaddr_in address = loopbackAddress(port);
    bool free = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    port_detail::closeSocket(s);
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
    std::mt19937 random(port_detail::processId() ^
                        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100 && low <= high; ++attempt) {
        const int base = std::uniform_int_distribution<int>(low, high)(random);
        bool free = true;
        for (int port = base; free && port < base + kDriverPortCount; ++port) {
            free = loopbackPortFree(port);
        }
        if (free) {
            port_detail::exportVariable(kDriverPortBaseVariable, std::to_string(base));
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
        socket_ = port_detail::tcpSocket();
#ifndef _WIN32
        port_detail::setFlag(socket_, SO_REUSEPORT);
#endif
        port_detail::setFlag(socket_, SO_REUSEADDR);
        sockaddr_in address = loopbackAddress(port);
        socklen_t size = sizeof(address);
        if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(socket_, 16) != 0 ||
            getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            port_detail::closeSocket(socket_);
            socket_ = port_detail::kNoSocket;
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~HeldPort() {
        if (valid()) port_detail::closeSocket(socket_);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    bool valid() const { return socket_ != port_detail::kNoSocket; }
    int port() const { return port_; }

    // Everything the next client sends until it closes; throws when none connects in time.
    std::string receiveOne(std::chrono::milliseconds timeout) {
        if (!valid() || !port_detail::readable(socket_, timeout)) throw std::runtime_error("nobody connected");
        port_detail::Socket client = accept(socket_, nullptr, nullptr);
        if (client == port_detail::kNoSocket) throw std::runtime_error("accept failed");
        std::string text;
        char chunk[4096];
        long n;
        while ((n = port_detail::receiveSome(client, chunk, sizeof(chunk))) > 0) {
            text.append(chunk, static_cast<std::size_t>(n));
        }
        port_detail::closeSocket(client);
        return text;
    }

private:
    port_detail::Socket socket_ = port_detail::kNoSocket;
    int port_ = 0;
};

// True when something accepts connections on 127.0.0.1:port.
inline bool portAccepts(int port) {
    port_detail::Socket s = port_detail::tcpSocket();
    sockaddr_in address = loopbackAddress(port);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    port_detail::closeSocket(s);
    return ok;
}

// A port the system just handed out and let go of: free unless someone takes it now.
inline int pickFreePort() {
    port_detail::Socket s = port_detail::tcpSocket();
    sockaddr_in address = loopbackAddress(0);
    socklen_t size = sizeof(address);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        port_detail::closeSocket(s);
        throw std::runtime_error("no free port");
    }
    port_detail::closeSocket(s);
    return ntohs(address.sin_port);
}

// Sends raw bytes to 127.0.0.1:port and returns everything the server answers.
inline std::string rawExchange(int port, const std::string& request) {
    port_detail::Socket s = port_detail::tcpSocket();
    sockaddr_in address = loopbackAddress(port);
    std::string reply;
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && port_detail::sendAll(s, request)) {
        char chunk[4096];
        long n;
        while ((n = port_detail::receiveSome(s, chunk, sizeof(chunk))) > 0) {
            reply.append(chunk, static_cast<std::size_t>(n));
        }
    }
    port_detail::closeSocket(s);
    return reply;
}

// A client connection driven byte by byte, for clients that are slow, stall or flood.
class RawConnection {
public:
    explicit RawConnection(int port) {
        socket_ = port_detail::tcpSocket();
        sockaddr_in address = loopbackAddress(port);
        if (connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            port_detail::closeSocket(socket_);
            throw std::runtime_error("cannot connect to port " + std::to_string(port));
        }
    }
    ~RawConnection() { close(); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // False once the server no longer takes bytes.
    bool send(const std::string& bytes) { return port_detail::sendAll(socket_, bytes); }
    // Bytes held back until close() where the system can (Linux), so that they and the end of
    // the connection arrive together.
    bool sendBeforeClose(const std::string& bytes) { return port_detail::sendAll(socket_, bytes, true); }
    // Ends the connection at once.
    void close() {
        if (socket_ != port_detail::kNoSocket) port_detail::closeSocket(socket_);
        socket_ = port_detail::kNoSocket;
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
            long n = port_detail::receiveSome(socket_, chunk, sizeof(chunk));
            if (n <= 0) {
                ended = true;
            } else {
                reply.append(chunk, static_cast<std::size_t>(n));
            }
        }
        if (closed != nullptr) *closed = ended;
        return reply;
    }

private:
    port_detail::Socket socket_ = port_detail::kNoSocket;
};

}  // namespace sorbel::testing
