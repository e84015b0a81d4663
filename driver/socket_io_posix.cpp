/*
 * Implements the driver's socket calls with POSIX sockets on Linux. Transfers stay non-blocking by
 * passing MSG_DONTWAIT on each call, so accepted connections need no setup, and every wait is a
 * poll() whose deadline is turned into a millisecond timeout. Each loop around a system call
 * retries on EINTR, so a signal that interrupts a call is not mistaken for a failure or a timeout.
 * The Waker is an eventfd counter.
 */
#include "driver/socket_io.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace sorbel::driver::net {
namespace {

// Rounds the time left up, so a deadline 0.3 ms away gives a 1 ms poll rather than 0, which would
// return at once. A deadline already past gives 0: a poll that only checks.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

}  // namespace

SocketLibrary::SocketLibrary() = default;
SocketLibrary::~SocketLibrary() = default;

// Read as: recv returning 0 is an orderly end by the peer; EAGAIN or EWOULDBLOCK means nothing has
// arrived yet.
Transfer receiveNow(socket_t sock, char* into, std::size_t size) {
    while (true) {
        ssize_t n = ::recv(sock, into, size, MSG_DONTWAIT);
        if (n > 0) return {Transfer::Status::Moved, static_cast<std::size_t>(n)};
        if (n == 0) return {Transfer::Status::Ended, 0};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {Transfer::Status::WouldBlock, 0};
        return {Transfer::Status::Failed, 0};
    }
}

// MSG_NOSIGNAL makes a send to a peer that has gone fail with an error instead of raising SIGPIPE.
// A return of 0 falls through to Failed, so a send never reports Ended.
Transfer sendNow(socket_t sock, const char* from, std::size_t size) {
    while (true) {
        ssize_t n = ::send(sock, from, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) return {Transfer::Status::Moved, static_cast<std::size_t>(n)};
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {Transfer::Status::WouldBlock, 0};
        return {Transfer::Status::Failed, 0};
    }
}

// Each pass after EINTR takes the time left from the deadline again, so interruptions do not
// lengthen the wait. Error or hang-up results also count as ready, and the transfer that follows
// reports them.
bool waitReady(socket_t sock, bool forWriting, std::chrono::steady_clock::time_point deadline) {
    while (true) {
        pollfd p{sock, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
        int r = ::poll(&p, 1, millisecondsUntil(deadline));
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

bool pollReadable(std::vector<Polled>& sockets, int timeoutMs) {
    std::vector<pollfd> polled;
    polled.reserve(sockets.size());
    // POLLRDHUP also marks a socket whose peer has shut its sending side.
    for (const auto& s : sockets) polled.push_back(pollfd{s.sock, POLLIN | POLLRDHUP, 0});
    int r = ::poll(polled.data(), polled.size(), timeoutMs);
    // An interrupted poll (EINTR) counts as a wait that found nothing: r is -1, so every flag is
    // cleared and the call still returns true.
    if (r < 0 && errno != EINTR) return false;
    for (std::size_t i = 0; i < sockets.size(); ++i) sockets[i].readable = r > 0 && polled[i].revents != 0;
    return true;
}

bool peerGone(socket_t sock) {
    // POLLIN is not asked, so unread data alone leaves revents empty; POLLHUP and POLLERR are
    // reported whatever is asked.
    pollfd p{sock, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Nothing to set: the flags on each recv and send already keep them from blocking.
void adoptConnection(socket_t) {}

void shutdownBoth(socket_t sock) { ::shutdown(sock, SHUT_RDWR); }
void shutdownSending(socket_t sock) { ::shutdown(sock, SHUT_WR); }
void closeSocket(socket_t sock) { ::close(sock); }

// SO_REUSEADDR only: restarts are not blocked by connections in TIME_WAIT, while a port that
// another socket listens on fails to bind. The library's Linux default (SO_REUSEPORT) would let
// two servers share a port.
void setListenOptions(socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

// A failing getsockopt counts as not exclusive.
bool hasExclusiveAddressUse(socket_t sock) {
    int shared = 0;
    socklen_t size = sizeof(shared);
    return getsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &shared, &size) == 0 && shared == 0;
}

void lengthenListenQueue(socket_t sock) {
    // Listening again only lengthens the queue of the socket already listening.
    ::listen(sock, SOMAXCONN);
}

// When either call fails, ip and port stay untouched. For a family other than IPv4 or IPv6, text
// stays empty, so ip becomes empty while port keeps its value.
void endpointOf(socket_t sock, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    int r = peer ? getpeername(sock, reinterpret_cast<sockaddr*>(&address), &size)
                 : getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size);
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

// An eventfd returns -1 on failure, which valid() then reports. EFD_NONBLOCK lets drain return at
// once when nothing is pending. sender_ stays unset; wake writes to the same descriptor.
Waker::Waker() : receiver_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Waker::~Waker() {
    if (receiver_ != INVALID_SOCKET) ::close(receiver_);
}

// Each write adds 1 to the counter and leaves it readable until drain.
void Waker::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(receiver_, &one, sizeof(one));
}

// A single read returns the sum of all wakes and resets the counter to 0, so one drain clears any
// number of wakes.
void Waker::drain() {
    std::uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(receiver_, &count, sizeof(count));
}

}  // namespace sorbel::driver::net
