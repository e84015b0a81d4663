/*
 * POSIX side of the platform calls: poll and errno back the shared helpers that socket.cpp builds
 * on, and recv and send results become Transfer statuses, with calls interrupted by a signal
 * retried. Calls that must not wait pass MSG_DONTWAIT rather than changing the socket's mode, and
 * every send passes MSG_NOSIGNAL so a vanished peer gives an error instead of SIGPIPE. Nothing
 * needs starting, so SocketLibrary and startForProcess only report success. Waker is an eventfd
 * whose counter makes it readable.
 */
#include "common/socket_platform.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

namespace sorbel::net {

namespace platform {

int pollOne(Socket sock, bool forWriting, int timeoutMs) {
    // Fields are the descriptor, the events asked for and the returned events, which start at 0.
    pollfd p{sock, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    return ::poll(&p, 1, timeoutMs);
}

bool interrupted() { return errno == EINTR; }

int lastError() { return errno; }
void restoreError(int error) { errno = error; }

}  // namespace platform

namespace {

// Must run straight after recv, as it reads errno. 0 is the peer's orderly close. A blocking recv
// whose SO_RCVTIMEO passes also fails with EAGAIN, so receive reports that time-out as WouldBlock.
Transfer received(ssize_t n) {
    if (n > 0) return {Transfer::Status::Moved, static_cast<std::size_t>(n)};
    if (n == 0) return {Transfer::Status::Ended, 0};
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {Transfer::Status::WouldBlock, 0};
    return {Transfer::Status::Failed, 0};
}

Transfer receiveWith(Socket sock, char* into, std::size_t size, int flags) {
    while (true) {
        ssize_t n = ::recv(sock, into, size, flags);
        // Retrying here means no caller ever sees EINTR from a receive.
        if (n < 0 && errno == EINTR) continue;
        return received(n);
    }
}

}  // namespace

SocketLibrary::SocketLibrary() : started_(true) {}
SocketLibrary::~SocketLibrary() = default;

bool startForProcess() { return true; }

void setTimeouts(Socket sock, std::chrono::milliseconds timeout) {
    const auto ms = timeout.count();
    // Milliseconds split into seconds and microseconds: 1500 ms gives 1 s and 500000 µs. A zero
    // time-out gives a zero timeval, which means no time-out at all.
    const timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Reads errno, so it must be called before any other call can change it.
std::string lastErrorText() { return std::strerror(errno); }

// SOCK_CLOEXEC sets close-on-exec in the same call; failure returns -1, which is kNoSocket.
Socket tcpSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

// The peer's address is not collected; -1 on failure, including EAGAIN on a non-blocking listener
// with nothing waiting.
Socket acceptConnection(Socket listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }

void closeSocket(Socket sock) {
    // Any negative value, kNoSocket among them, is let be.
    if (sock >= 0) ::close(sock);
}

// SO_REUSEADDR only: restarts are not blocked by connections in TIME_WAIT, while a port that
// another socket listens on fails to bind. SO_REUSEPORT would let two servers share a port.
void setListenOptions(Socket sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

void setReusePort(Socket sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes));
}

bool sendAllHeldBack(Socket sock, std::string_view data) {
    while (!data.empty()) {
        // Blocking sends: no MSG_DONTWAIT. MSG_MORE lets the kernel hold partial segments until
        // more data or the close.
        const ssize_t n = ::send(sock, data.data(), data.size(), MSG_NOSIGNAL | MSG_MORE);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 counts as failure so the loop cannot spin; on a non-blocking socket EAGAIN
        // also ends it with false.
        if (n <= 0) return false;
        // A partial send drops what went out and sends the rest.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool hasExclusiveAddressUse(Socket sock) {
    int shared = 0;
    socklen_t size = sizeof(shared);
    // Exclusive means the call worked and SO_REUSEPORT is unset; a failed getsockopt gives false.
    return getsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &shared, &size) == 0 && shared == 0;
}

void setNonBlocking(Socket sock) {
    const int flags = ::fcntl(sock, F_GETFL);
    // The other status flags are kept; if F_GETFL fails the socket is left as it is.
    if (flags >= 0) ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
}

// Every call that must not wait says so itself (MSG_DONTWAIT).
void prepareNowCalls(Socket) {}

Transfer receiveNow(Socket sock, char* into, std::size_t size) { return receiveWith(sock, into, size, MSG_DONTWAIT); }

Transfer receive(Socket sock, char* into, std::size_t size) { return receiveWith(sock, into, size, 0); }

Transfer sendNow(Socket sock, const char* from, std::size_t size) {
    while (true) {
        ssize_t n = ::send(sock, from, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        // A request of 0 bytes returns 0 from send and so ends up as Failed; sendAll never asks
        // for 0.
        if (n > 0) return {Transfer::Status::Moved, static_cast<std::size_t>(n)};
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {Transfer::Status::WouldBlock, 0};
        return {Transfer::Status::Failed, 0};
    }
}

// POLLRDHUP as well: a peer that only shut down its sending side counts as readable too.
bool waitReadable(const std::vector<Socket>& sockets, std::vector<bool>& readable, int timeoutMs) {
    std::vector<pollfd> polled;
    polled.reserve(sockets.size());
    // poll skips a negative descriptor, so such an entry stays not readable.
    for (Socket s : sockets) polled.push_back(pollfd{s, POLLIN | POLLRDHUP, 0});
    readable.assign(sockets.size(), false);
    int r;
    do {
        r = ::poll(polled.data(), polled.size(), timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return false;
    // Any returned event counts: poll also reports POLLERR, POLLHUP and POLLNVAL unasked, so a
    // failed or invalid socket shows as readable.
    for (std::size_t i = 0; i < sockets.size(); ++i) readable[i] = polled[i].revents != 0;
    return true;
}

bool peerGone(Socket sock) {
    pollfd p{sock, POLLRDHUP, 0};
    // A zero time-out makes this a check only; POLLIN is not asked for, so unread data does not
    // count.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void shutdownBoth(Socket sock) { ::shutdown(sock, SHUT_RDWR); }
void shutdownSending(Socket sock) { ::shutdown(sock, SHUT_WR); }

// The counter starts at 0. On failure eventfd returns -1, which is kNoSocket, so valid() is false.
Waker::Waker() : socket_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Waker::~Waker() {
    if (socket_ >= 0) ::close(socket_);
}

void Waker::wake() {
    const std::uint64_t one = 1;
    // Adds 1 to the counter: three wakes before a drain leave it at 3, and the descriptor is
    // readable while it is above 0.
    [[maybe_unused]] ssize_t n = ::write(socket_, &one, sizeof(one));
}

void Waker::drain() {
    std::uint64_t count;
    // Without EFD_SEMAPHORE one read returns and zeroes the whole counter; with the counter at 0
    // it fails with EAGAIN rather than waiting.
    [[maybe_unused]] ssize_t n = ::read(socket_, &count, sizeof(count));
}

}  // namespace sorbel::net
