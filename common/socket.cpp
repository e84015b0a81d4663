// The socket calls written once over the platform's few (common/socket_platform.h).

#include "common/socket_platform.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace sorbel::net {
namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

}  // namespace

// The listen options go on before the bind, where they take effect. The && stops at a failed bind,
// so that call's error is the one lastErrorText() reports.
bool listenLoopback(Socket sock, int port, int backlog) {
    setListenOptions(sock);
    return bindLoopback(sock, port) && listenBound(sock, backlog);
}

bool bindLoopback(Socket sock, int port) {
    const sockaddr_in address = loopback(port);
    return ::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool listenBound(Socket sock, int backlog) { return ::listen(sock, backlog) == 0; }

void setReuseAddress(Socket sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
}

// The time-outs are set before connecting, so every later blocking send and receive on the
// returned socket is bounded by them.
Socket connectLoopback(int port, std::chrono::milliseconds timeout) {
    const Socket sock = tcpSocket();
    if (sock == kNoSocket) return kNoSocket;
    setTimeouts(sock, timeout);
    const sockaddr_in address = loopback(port);
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // The error is saved because closing the socket may overwrite it, then put back so the
        // caller's lastErrorText() still names the failed connect.
        const int error = platform::lastError();
        closeSocket(sock);
        platform::restoreError(error);
        return kNoSocket;
    }
    return sock;
}

int localPort(Socket sock) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    // A failed lookup or a socket of another family both give 0.
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET) {
        return 0;
    }
    return ntohs(address.sin_port);
}

void lengthenListenQueue(Socket sock) {
    // Listening again only lengthens the queue of the socket already listening.
    ::listen(sock, SOMAXCONN);
}

// Moved advances the offset; WouldBlock, unless dontWait, waits without limit until the socket is
// writable and then retries, a poll cut short by a signal just looping. Ended or Failed stop it.
// For example 10 bytes: 6 moved, WouldBlock, poll, 4 moved, true. Empty data returns true at once.
bool sendAll(Socket sock, std::string_view data, bool dontWait) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const Transfer put = sendNow(sock, data.data() + sent, data.size() - sent);
        if (put.status == Transfer::Status::Moved) {
            sent += put.bytes;
        } else if (put.status != Transfer::Status::WouldBlock || dontWait ||
                   (platform::pollOne(sock, true, -1) < 0 && !platform::interrupted())) {
            return false;
        }
    }
    return true;
}

bool waitReady(Socket sock, bool forWriting, std::chrono::steady_clock::time_point deadline) {
    while (true) {
        // The time left is worked out again each round, so a poll interrupted by a signal does not
        // stretch the deadline. Rounding up turns 0.4 ms into 1 ms rather than 0.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The clamp makes a past deadline poll once with 0 (a check that does not wait) and keeps
        // a far one within int.
        const int r = platform::pollOne(sock, forWriting, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX)));
        if (r > 0) return true;
        if (r == 0 || !platform::interrupted()) return false;
    }
}

void endpointOf(Socket sock, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    int r = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &size)
                 : ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size);
    // On a failed lookup ip and port are left as they were.
    if (r != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
        port = ntohs(in6->sin6_port);
    }
    ip = text;
}

}  // namespace sorbel::net
