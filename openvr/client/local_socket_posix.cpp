#include "openvr/client/local_socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sorbel::vrclient::local {

namespace fs = std::filesystem;

namespace {

bool makeAddress(const fs::path& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.native().size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    return true;
}

int openConnection(const fs::path& path) {
    sockaddr_un address;
    if (!makeAddress(path, address)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool peerIs(int fd, bool orRoot) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    return cred.uid == ::geteuid() || (orRoot && cred.uid == 0);
}

}  // namespace

bool startup() { return true; }

bool listen(const fs::path& endpoint, Listener& listener, std::string& error, bool& inUse) {
    inUse = false;
    sockaddr_un address;
    if (!makeAddress(endpoint, address)) {
        error = "socket path is empty or too long: " + endpoint.string();
        return false;
    }
    struct stat st {};
    if (::lstat(endpoint.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = endpoint.string() + " exists and is not a socket";
            return false;
        }
        // A socket file that still accepts connections belongs to a running server.
        if (const int fd = openConnection(endpoint); fd >= 0) {
            ::close(fd);
            inUse = true;
            error = endpoint.string() + " is in use";
            return false;
        }
        ::unlink(endpoint.c_str());  // left behind by a server that did not stop cleanly
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const mode_t previousMask = ::umask(0177);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(previousMask);
    if (!bound || ::listen(fd, 16) != 0) {
        error = "cannot listen on " + endpoint.string() + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::chmod(endpoint.c_str(), 0600);
    listener.socket = fd;
    listener.endpoint = endpoint;
    listener.identity = ::lstat(endpoint.c_str(), &st) == 0 ? st.st_ino : 0;
    return true;
}

void close(Listener& listener) {
    if (listener.socket < 0) return;
    ::close(listener.socket);
    listener.socket = kNoSocket;
    struct stat st {};
    if (::lstat(listener.endpoint.c_str(), &st) == 0 && st.st_ino == listener.identity)
        ::unlink(listener.endpoint.c_str());
}

Socket accept(const Listener& listener, bool allowRoot, std::string& refused) {
    refused.clear();
    const int fd = ::accept4(listener.socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return kNoSocket;
    if (!peerIs(fd, allowRoot)) {
        refused = "a client of another user";
        ::close(fd);
        return kNoSocket;
    }
    return fd;
}

Admission admit(const Listener&, Socket, std::string&) { return Admission::Admitted; }

ConnectResult connect(const fs::path& endpoint, std::chrono::milliseconds timeout, bool verifyServer, Socket& out) {
    out = kNoSocket;
    sockaddr_un address;
    if (!makeAddress(endpoint, address)) return ConnectResult::NoServer;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return ConnectResult::NoServer;
    const auto ms = timeout.count();
    const timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return ConnectResult::NoServer;
    }
    // A socket of another user could be a stand-in posing as our server.
    if (verifyServer && !peerIs(fd, false)) {
        ::close(fd);
        return ConnectResult::Refused;
    }
    out = fd;
    return ConnectResult::Ok;
}

bool sendAll(Socket socket, std::string_view data, bool dontWait) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !dontWait) {
            pollfd out{socket, POLLOUT, 0};
            if (::poll(&out, 1, -1) < 0 && errno != EINTR) return false;
            continue;
        }
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

long receive(Socket socket, char* buffer, std::size_t size) {
    ssize_t n;
    do {
        n = ::recv(socket, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? kAgain : kFailed;
    return static_cast<long>(n);
}

void closeSocket(Socket socket) {
    if (socket >= 0) ::close(socket);
}

bool waitReadable(const std::vector<Socket>& sockets, std::vector<bool>& readable, int timeoutMs) {
    std::vector<pollfd> fds;
    fds.reserve(sockets.size());
    for (Socket s : sockets) fds.push_back({s, POLLIN, 0});
    readable.assign(sockets.size(), false);
    int n;
    do {
        n = ::poll(fds.data(), fds.size(), timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    for (std::size_t i = 0; i < fds.size(); ++i) readable[i] = fds[i].revents != 0;
    return true;
}

Waker::Waker() {
    read_ = write_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Waker::~Waker() {
    if (read_ >= 0) ::close(read_);
}

void Waker::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(write_, &one, sizeof one);
}

}  // namespace sorbel::vrclient::local
