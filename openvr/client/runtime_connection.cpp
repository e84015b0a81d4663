#include "openvr/client/runtime_connection.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "openvr/client/ipc.h"

namespace sorbel::vrclient {

namespace {

constexpr int kTimeoutSeconds = 2;

}  // namespace

RuntimeConnection::OpenResult RuntimeConnection::open() {
    close();
    const auto path = clientSocketPath();
    sockaddr_un addr{};
    if (path.native().size() >= sizeof addr.sun_path) return OpenResult::NoServer;
    if (!socketDirectoryTrusted(path)) return OpenResult::Refused;

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return OpenResult::NoServer;
    const timeval timeout{kTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return OpenResult::NoServer;
    }
    // A socket of another user could be a stand-in posing as our runtime.
    if (!peerIsSameUser(fd)) {
        ::close(fd);
        return OpenResult::Refused;
    }
    fd_ = fd;
    buffer_.clear();
    return OpenResult::Ok;
}

void RuntimeConnection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
}

bool RuntimeConnection::request(std::string_view line, std::string& reply) {
    if (fd_ < 0) return false;
    std::string out(line);
    out.push_back('\n');
    std::size_t sent = 0;
    while (sent < out.size()) {
        const ssize_t n = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close();
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    if (!readLine(reply)) {
        close();
        return false;
    }
    return true;
}

bool RuntimeConnection::readLine(std::string& line) {
    for (;;) {
        if (const auto end = buffer_.find('\n'); end != std::string::npos) {
            line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return true;
        }
        if (buffer_.size() > kMaxLineLength) return false;
        char chunk[256];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // closed, failed or timed out
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace sorbel::vrclient
