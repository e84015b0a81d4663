/*
 * Implements the driver's socket calls with Winsock. SocketLibrary holds WSAStartup for its
 * lifetime. Accepted connections are switched to non-blocking mode once, in adoptConnection, since
 * Winsock has no per-call flag. Waits go through WSAPoll. Lengths and timeouts are cut to fit the
 * int parameters Winsock takes. The Waker is a loopback UDP socket connected to itself.
 */
#include "driver/socket_io.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace sorbel::driver::net {
namespace {

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped both ways: a deadline further off than INT_MAX milliseconds (about 24.8 days) would
    // otherwise overflow the int.
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
}

// A size above INT_MAX moves only part at once. The caller sees Moved with fewer bytes and loops,
// as for any partial transfer.
int chunk(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

// On a non-blocking socket, WSAEWOULDBLOCK means no data yet, or no buffer space yet; every other
// error is Failed.
Transfer outcome(int n) {
    if (n > 0) return {Transfer::Status::Moved, static_cast<std::size_t>(n)};
    if (n == 0) return {Transfer::Status::Ended, 0};
    return {WSAGetLastError() == WSAEWOULDBLOCK ? Transfer::Status::WouldBlock : Transfer::Status::Failed, 0};
}

void setNonBlocking(socket_t sock) {
    u_long yes = 1;
    ioctlsocket(sock, FIONBIO, &yes);
}

}  // namespace

SocketLibrary::SocketLibrary() {
    WSADATA data;
    // MAKEWORD(2, 2) asks for Winsock 2.2. started_ lets the destructor call WSACleanup only to
    // balance a start that succeeded, keeping Winsock's user count right.
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

SocketLibrary::~SocketLibrary() {
    if (started_) WSACleanup();
}

// Connections are switched to non-blocking mode when adopted: Winsock has no per-call flag.
Transfer receiveNow(socket_t sock, char* into, std::size_t size) {
    while (true) {
        int n = ::recv(sock, into, chunk(size), 0);
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEINTR) continue;
        return outcome(n);
    }
}

Transfer sendNow(socket_t sock, const char* from, std::size_t size) {
    while (true) {
        int n = ::send(sock, from, chunk(size), 0);
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEINTR) continue;
        Transfer t = outcome(n);
        // A send of a nonzero size does not return 0, so Ended is turned into Failed. As on POSIX,
        // a send never reports an orderly end.
        return t.status == Transfer::Status::Ended ? Transfer{Transfer::Status::Failed, 0} : t;
    }
}

// Unlike the POSIX version, there is no retry: a timeout and a failed WSAPoll both give false.
// Error and hang-up results come back in revents and count as ready.
bool waitReady(socket_t sock, bool forWriting, std::chrono::steady_clock::time_point deadline) {
    WSAPOLLFD p{};
    p.fd = sock;
    p.events = forWriting ? POLLWRNORM : POLLRDNORM;
    return WSAPoll(&p, 1, millisecondsUntil(deadline)) > 0;
}

bool pollReadable(std::vector<Polled>& sockets, int timeoutMs) {
    std::vector<WSAPOLLFD> polled(sockets.size());
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        polled[i].fd = sockets[i].sock;
        polled[i].events = POLLRDNORM;
    }
    int r = WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), timeoutMs);
    // On failure the readable flags are left as they were.
    if (r == SOCKET_ERROR) return false;
    for (std::size_t i = 0; i < sockets.size(); ++i) sockets[i].readable = r > 0 && polled[i].revents != 0;
    return true;
}

// No hang-up event to ask for: a peek tells an orderly end (0) or a reset (an error) apart
// from data still waiting or nothing yet.
bool peerGone(socket_t sock) {
    char byte;
    int n = ::recv(sock, &byte, 1, MSG_PEEK);
    // Relies on adoptConnection having made the socket non-blocking, so an empty buffer gives
    // WSAEWOULDBLOCK. On a blocking socket the peek would wait for a byte.
    return n == 0 || (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK);
}

void adoptConnection(socket_t sock) { setNonBlocking(sock); }

void shutdownBoth(socket_t sock) { ::shutdown(sock, SD_BOTH); }
void shutdownSending(socket_t sock) { ::shutdown(sock, SD_SEND); }
void closeSocket(socket_t sock) { ::closesocket(sock); }

// Without SO_EXCLUSIVEADDRUSE a process binding the same port with SO_REUSEADDR would take
// over our connections. (It cannot be combined with SO_REUSEADDR, so that one stays unset.)
void setListenOptions(socket_t sock) {
    BOOL yes = TRUE;
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof(yes));
}

bool hasExclusiveAddressUse(socket_t sock) {
    BOOL set = FALSE;
    int size = sizeof(set);
    // A failing getsockopt counts as not exclusive.
    return getsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&set), &size) == 0 && set;
}

void lengthenListenQueue(socket_t sock) { ::listen(sock, SOMAXCONN); }

// Same as the POSIX version: a failed call leaves both outputs untouched; an unknown family
// empties ip and keeps port.
void endpointOf(socket_t sock, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    int size = sizeof(address);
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

// No eventfd here: a UDP socket on loopback connected to itself, which takes datagrams from
// nobody else.
Waker::Waker() {
    // Binding loopback with port 0 lets the system choose a port. getsockname reads it back into
    // address, so connect aims the socket at itself.
    socket_t sock = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (sock == INVALID_SOCKET) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof(address);
    if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::closesocket(sock);
        return;
    }
    setNonBlocking(sock);
    receiver_ = sock;
    // Both fields hold one socket; the destructor closes it once, through receiver_.
    sender_ = sock;
}

Waker::~Waker() {
    if (receiver_ != INVALID_SOCKET) ::closesocket(receiver_);
}

// Sends one datagram to itself; the result is ignored. If the buffer is full the send fails, but
// the datagrams already queued keep the socket readable.
void Waker::wake() {
    const char one = 1;
    ::send(sender_, &one, 1, 0);
}

void Waker::drain() {
    char sink[64];
    // Reads datagrams until recv fails (WSAEWOULDBLOCK once the queue is empty), so one drain
    // clears every wake. Each one-byte datagram fits the buffer.
    while (::recv(receiver_, sink, sizeof(sink), 0) > 0) {
    }
}

}  // namespace sorbel::driver::net
