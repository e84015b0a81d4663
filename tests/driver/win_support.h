#pragma once

// Winsock helpers for the driver's Windows tests: loopback ports held, probed and spoken to
// raw, and the listener the Windows stand-in program reports to.

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace sorbel::testing {

// Winsock open for the whole test program.
struct WinsockUser {
    WinsockUser() {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
    }
    ~WinsockUser() { WSACleanup(); }
};
inline WinsockUser winsockUser;

inline sockaddr_in loopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    return address;
}

// A socket listening on 127.0.0.1 (port 0: one the system picks). `reuse` sets SO_REUSEADDR,
// the way another program on Windows would try to share a port.
class Listener {
public:
    explicit Listener(int port, bool reuse = false) {
        sock_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        BOOL yes = TRUE;
        if (reuse) setsockopt(sock_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof(yes));
        sockaddr_in address = loopbackAddress(port);
        int size = sizeof(address);
        if (bind(sock_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(sock_, 16) != 0 ||
            getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            closesocket(sock_);
            sock_ = INVALID_SOCKET;
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~Listener() {
        if (sock_ != INVALID_SOCKET) closesocket(sock_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    bool valid() const { return sock_ != INVALID_SOCKET; }
    int port() const { return port_; }

    // Everything the next client sends until it closes; throws when none connects in time.
    std::string receiveOne(std::chrono::milliseconds timeout) {
        WSAPOLLFD p{};
        p.fd = sock_;
        p.events = POLLRDNORM;
        if (WSAPoll(&p, 1, static_cast<INT>(timeout.count())) <= 0) throw std::runtime_error("nobody connected");
        SOCKET client = accept(sock_, nullptr, nullptr);
        std::string text;
        char chunk[4096];
        int n;
        while ((n = recv(client, chunk, sizeof(chunk), 0)) > 0) text.append(chunk, static_cast<std::size_t>(n));
        closesocket(client);
        return text;
    }

private:
    SOCKET sock_ = INVALID_SOCKET;
    int port_ = 0;
};

// A port the system just handed out and let go of: free unless someone takes it now.
inline int pickFreePort() {
    Listener probe(0);
    if (!probe.valid()) throw std::runtime_error("no free port");
    return probe.port();
}

// True when something accepts connections on 127.0.0.1:port.
inline bool portAccepts(int port) {
    SOCKET sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = loopbackAddress(port);
    const bool ok = connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    closesocket(sock);
    return ok;
}

// Eleven free loopback ports above the ranges the system hands out, exported as the driver's
// private range (SORBEL_DRIVER_PORT_BASE) of this test program.
inline int privateDriverPortBase() {
    std::mt19937 random(static_cast<unsigned>(GetCurrentProcessId()) ^
                        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int base = std::uniform_int_distribution<int>(61000, 65525 - 11)(random);
        bool free = true;
        for (int port = base; free && port < base + 11; ++port) free = Listener(port).valid();
        if (free) {
            _putenv_s("SORBEL_DRIVER_PORT_BASE", std::to_string(base).c_str());
            return base;
        }
    }
    throw std::runtime_error("no eleven free loopback ports for the driver's test range");
}

// A client connection driven byte by byte.
class RawConnection {
public:
    explicit RawConnection(int port) {
        sock_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = loopbackAddress(port);
        if (connect(sock_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            closesocket(sock_);
            throw std::runtime_error("cannot connect to port " + std::to_string(port));
        }
    }
    ~RawConnection() { closesocket(sock_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool send(const std::string& bytes) {
        return ::send(sock_, bytes.data(), static_cast<int>(bytes.size()), 0) == static_cast<int>(bytes.size());
    }
    // Everything the server sends until it closes or `timeout` passes; `closed` tells which.
    std::string receive(std::chrono::milliseconds timeout, bool* closed = nullptr) {
        std::string reply;
        const auto until = std::chrono::steady_clock::now() + timeout;
        bool ended = false;
        while (!ended) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            WSAPOLLFD p{};
            p.fd = sock_;
            p.events = POLLRDNORM;
            if (left.count() <= 0 || WSAPoll(&p, 1, static_cast<INT>(left.count())) <= 0) break;
            char chunk[4096];
            int n = recv(sock_, chunk, sizeof(chunk), 0);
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
    SOCKET sock_ = INVALID_SOCKET;
};

// Where the stand-in program reports, and a folder of the test's own.
class AppReports {
public:
    AppReports() : listener_(0) {
        if (!listener_.valid()) throw std::runtime_error("cannot listen for app reports");
        dir_ = std::filesystem::temp_directory_path() /
               ("sorbel-app-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(listener_.port()));
        std::filesystem::create_directories(dir_);
    }
    ~AppReports() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string port() const { return std::to_string(listener_.port()); }
    const std::filesystem::path& dir() const { return dir_; }
    nlohmann::json next(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return nlohmann::json::parse(listener_.receiveOne(timeout));
    }

private:
    Listener listener_;
    std::filesystem::path dir_;
};

// A handle of our own on a process, to learn how it ended after the launcher let go of it.
class ProcessWatch {
public:
    explicit ProcessWatch(unsigned long pid)
        : handle_(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pid)) {}
    ~ProcessWatch() {
        if (handle_ != nullptr) {
            if (WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT) TerminateProcess(handle_, 1);  // no stray process
            CloseHandle(handle_);
        }
    }
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;
    bool valid() const { return handle_ != nullptr; }
    // The exit code once it ended within the timeout, else -1.
    long exitCode(std::chrono::milliseconds timeout) {
        DWORD code = 0;
        if (WaitForSingleObject(handle_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(handle_, &code)) {
            return -1;
        }
        return static_cast<long>(code);
    }

private:
    HANDLE handle_;
};

}  // namespace sorbel::testing
