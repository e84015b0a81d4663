#pragma once

// Loopback ports for tests: the driver's private range, and ports held, probed or spoken to raw.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// 127.0.0.1:port.
inline sockaddr_in loopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// True when nothing holds 127.0.0.1:port.
inline bool loopbackPortFree(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address = loopbackAddress(port);
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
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
    int ephemeralLow = 32768;
    int ephemeralHigh = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow >> ephemeralHigh;
    int low = ephemeralHigh + 1;
    int high = 65535 - (kDriverPortCount - 1);
    if (low > high) {
        low = 1024;
        high = ephemeralLow - kDriverPortCount;
    }
    std::mt19937 random(static_cast<unsigned>(getpid()) ^
                        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100 && low <= high; ++attempt) {
        const int base = std::uniform_int_distribution<int>(low, high)(random);
        bool free = true;
        for (int port = base; free && port < base + kDriverPortCount; ++port) {
            free = loopbackPortFree(port);
        }
        if (free) {
            setenv(kDriverPortBaseVariable, std::to_string(base).c_str(), 1);
            return base;
        }
    }
    throw std::runtime_error("no eleven free loopback ports for the driver's test range");
}

// A socket listening on 127.0.0.1:port the way another server would hold it: SO_REUSEPORT
// set, as cpp-httplib's default does, and SO_REUSEADDR so that connections of an earlier
// test in TIME_WAIT do not stop it. Invalid when someone else listens there.
class HeldPort {
public:
    explicit HeldPort(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes));
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        sockaddr_in address = loopbackAddress(port);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd_, 4) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~HeldPort() {
        if (fd_ >= 0) close(fd_);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// True when something accepts connections on 127.0.0.1:port.
inline bool portAccepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

// A port the system just handed out and let go of: free unless someone takes it now.
inline int pickFreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(0);
    socklen_t size = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        close(fd);
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

// Sends raw bytes to 127.0.0.1:port and returns everything the server answers.
inline std::string rawExchange(int port, const std::string& request) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(port);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char chunk[4096];
        ssize_t n;
        while ((n = read(fd, chunk, sizeof(chunk))) > 0) {
            reply.append(chunk, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return reply;
}

// A client connection driven byte by byte, for clients that are slow, stall or flood.
class RawConnection {
public:
    explicit RawConnection(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopbackAddress(port);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            close(fd_);
            throw std::runtime_error("cannot connect to port " + std::to_string(port));
        }
    }
    ~RawConnection() { close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // False once the server no longer takes bytes.
    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Everything the server sends until it closes or `timeout` passes; `closed` tells which.
    std::string receive(std::chrono::milliseconds timeout, bool* closed = nullptr) {
        std::string reply;
        const auto until = std::chrono::steady_clock::now() + timeout;
        bool ended = false;
        while (!ended) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char chunk[4096];
            ssize_t n = read(fd_, chunk, sizeof(chunk));
            if (n < 0 && errno == EINTR) continue;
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
    int fd_ = -1;
};

}  // namespace sorbel::testing
