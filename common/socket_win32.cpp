/*
 * Winsock side of the platform calls: WSAPoll and WSAGetLastError back the shared helpers, and
 * interrupted() is always false, so the shared loops never retry. Lengths are cut to int, the type
 * Winsock takes, and calls that must not wait need the socket switched to non-blocking first
 * through prepareNowCalls, after which every call on it stops waiting. SocketLibrary pairs one
 * WSAStartup with one WSACleanup per object; startForProcess starts the library once and never
 * cleans it up. Waker is a UDP socket connected to itself.
 */
#include "common/socket_platform.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <type_traits>

namespace sorbel::net {

// Socket is declared as std::uintptr_t; this proves it is the same type as SOCKET, so sockets pass
// between the two without casts.
static_assert(std::is_same_v<Socket, SOCKET>);

namespace platform {

int pollOne(Socket sock, bool forWriting, int timeoutMs) {
    WSAPOLLFD p{};
    p.fd = sock;
    // Normal data only, for reading or writing.
    p.events = forWriting ? POLLWRNORM : POLLRDNORM;
    return ::WSAPoll(&p, 1, timeoutMs);
}

bool interrupted() { return false; }

int lastError() { return ::WSAGetLastError(); }
void restoreError(int error) { ::WSASetLastError(error); }

}  // namespace platform

namespace {

// A request above INT_MAX moves at most INT_MAX bytes per call; sendAll's loop sends the rest.
int chunk(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

// Must run straight after the call, as it reads WSAGetLastError.
Transfer outcome(int n) {
    if (n > 0) return {Transfer::Status::Moved, static_cast<std::size_t>(n)};
    if (n == 0) return {Transfer::Status::Ended, 0};
    return {::WSAGetLastError() == WSAEWOULDBLOCK ? Transfer::Status::WouldBlock : Transfer::Status::Failed, 0};
}

}  // namespace

SocketLibrary::SocketLibrary() {
    WSADATA data;
    // started_ is true only when WSAStartup returned 0, and the destructor cleans up only then,
    // keeping Winsock's user count balanced.
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

SocketLibrary::~SocketLibrary() {
    if (started_) ::WSACleanup();
}

bool startForProcess() {
    static std::once_flag once;
    static bool started = false;
    // call_once starts the library a single time even when several threads call at once; later
    // calls return the same result.
    std::call_once(once, [] {
        WSADATA data;
        started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

void setTimeouts(Socket sock, std::chrono::milliseconds timeout) {
    // A DWORD of milliseconds; 0 means no time-out.
    const DWORD ms = static_cast<DWORD>(timeout.count());
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

// The error number as decimal text.
std::string lastErrorText() { return std::to_string(::WSAGetLastError()); }

// Overlapped, as socket() makes them: wine honours SO_RCVTIMEO only on those.
Socket tcpSocket() {
    // WSA_FLAG_NO_HANDLE_INHERIT keeps the socket from child processes. Failure returns
    // INVALID_SOCKET, which equals kNoSocket.
    return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// INVALID_SOCKET, equal to kNoSocket, when nothing is waiting on a non-blocking listener or the
// call fails.
Socket acceptConnection(Socket listener) { return ::accept(listener, nullptr, nullptr); }

void closeSocket(Socket sock) {
    if (sock != kNoSocket) ::closesocket(sock);
}

// Without SO_EXCLUSIVEADDRUSE a process binding the same port with SO_REUSEADDR would take
// over our connections. (It cannot be combined with SO_REUSEADDR, so that one stays unset.)
void setListenOptions(Socket sock) {
    BOOL yes = TRUE;
    ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof(yes));
}

// Windows has no SO_REUSEPORT.
void setReusePort(Socket) {}

// Winsock has no MSG_MORE, so this is a plain sendAll that waits as need be.
bool sendAllHeldBack(Socket sock, std::string_view data) { return sendAll(sock, data, false); }

bool hasExclusiveAddressUse(Socket sock) {
    BOOL set = FALSE;
    int size = sizeof(set);
    // A nonzero value means the option is on; a failed getsockopt gives false.
    return ::getsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&set), &size) == 0 && set;
}

void setNonBlocking(Socket sock) {
    u_long yes = 1;
    ::ioctlsocket(sock, FIONBIO, &yes);
}

void prepareNowCalls(Socket sock) { setNonBlocking(sock); }

Transfer receiveNow(Socket sock, char* into, std::size_t size) {
    while (true) {
        // Does not wait only because prepareNowCalls has made the socket non-blocking.
        int n = ::recv(sock, into, chunk(size), 0);
        if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEINTR) continue;
        return outcome(n);
    }
}

// A blocking recv whose SO_RCVTIMEO passes fails with an error other than WSAEWOULDBLOCK, so the
// time-out comes back as Failed.
Transfer receive(Socket sock, char* into, std::size_t size) { return outcome(::recv(sock, into, chunk(size), 0)); }

Transfer sendNow(Socket sock, const char* from, std::size_t size) {
    while (true) {
        int n = ::send(sock, from, chunk(size), 0);
        if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEINTR) continue;
        Transfer t = outcome(n);
        // A send returning 0 is no end of stream, so it becomes Failed and sendAll stops rather
        // than looping.
        return t.status == Transfer::Status::Ended ? Transfer{Transfer::Status::Failed, 0} : t;
    }
}

bool waitReadable(const std::vector<Socket>& sockets, std::vector<bool>& readable, int timeoutMs) {
    // The entries are value-initialised, so each revents starts at 0.
    std::vector<WSAPOLLFD> polled(sockets.size());
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        polled[i].fd = sockets[i];
        polled[i].events = POLLRDNORM;
    }
    readable.assign(sockets.size(), false);
    // Not retried, as Winsock reports no interruption by a signal. There is no POLLRDHUP; a
    // hang-up or error still shows in revents.
    if (::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), timeoutMs) == SOCKET_ERROR) return false;
    for (std::size_t i = 0; i < sockets.size(); ++i) readable[i] = polled[i].revents != 0;
    return true;
}

// No hang-up event to ask for: a peek tells an orderly end (0) or a reset (an error) apart
// from data still waiting or nothing yet.
bool peerGone(Socket sock) {
    char byte;
    int n = ::recv(sock, &byte, 1, MSG_PEEK);
    // Data waiting (n == 1) or nothing yet (WSAEWOULDBLOCK) gives false. On a blocking socket the
    // peek waits until one or the other happens.
    return n == 0 || (n == SOCKET_ERROR && ::WSAGetLastError() != WSAEWOULDBLOCK);
}

void shutdownBoth(Socket sock) { ::shutdown(sock, SD_BOTH); }
void shutdownSending(Socket sock) { ::shutdown(sock, SD_SEND); }

// No eventfd here: a UDP socket on loopback connected to itself, which takes datagrams from
// nobody else.
Waker::Waker() {
    // library_ is declared before socket_, so Winsock has been started by now; if it failed,
    // socket_ stays kNoSocket and valid() is false.
    if (!library_.started()) return;
    const Socket sock = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (sock == kNoSocket) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 lets the system pick one, and getsockname reads it back so the connect
    // targets the socket's own address. Once connected it drops datagrams from any other address.
    int size = sizeof(address);
    if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::closesocket(sock);
        return;
    }
    // Non-blocking, so drain's loop ends once nothing is left and wake never waits.
    setNonBlocking(sock);
    socket_ = sock;
}

// closeSocket lets kNoSocket be. The socket closes in the body, before library_ is destroyed and
// calls WSACleanup.
Waker::~Waker() { closeSocket(socket_); }

void Waker::wake() {
    const char one = 1;
    // Each wake queues one 1-byte datagram; the socket stays readable until drain has read them
    // all.
    if (socket_ != kNoSocket) ::send(socket_, &one, 1, 0);
}

void Waker::drain() {
    char sink[64];
    // Reads datagrams until recv returns 0 or fails, which on this non-blocking socket means
    // WSAEWOULDBLOCK once the queue is empty.
    while (::recv(socket_, sink, sizeof(sink), 0) > 0) {
    }
}

}  // namespace sorbel::net
