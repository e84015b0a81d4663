#pragma once

// The socket calls of the driver's HTTP server, one implementation a platform (POSIX sockets,
// Winsock), so the server's logic is written once. Every call here returns at once unless it
// is given a time to wait; none raises a signal.

#include <httplib.h>  // socket_t and INVALID_SOCKET, and the platform's socket headers

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace sorbel::driver::net {

// Holds the platform's socket library open while it lives (Winsock needs WSAStartup before
// any socket call and counts its users); nothing to do elsewhere.
class SocketLibrary {
public:
    SocketLibrary();
    ~SocketLibrary();
    SocketLibrary(const SocketLibrary&) = delete;
    SocketLibrary& operator=(const SocketLibrary&) = delete;

private:
    bool started_ = false;
};

// The outcome of one transfer that does not wait.
struct Transfer {
    enum class Status { Moved, WouldBlock, Ended, Failed };
    Status status = Status::Failed;
    std::size_t bytes = 0;  // with Moved
};

Transfer receiveNow(socket_t sock, char* into, std::size_t size);
Transfer sendNow(socket_t sock, const char* from, std::size_t size);

// Waits until the socket is readable (or writable); false on reaching the deadline, or on error.
bool waitReady(socket_t sock, bool forWriting, std::chrono::steady_clock::time_point deadline);

// One socket's place in pollReadable: set `readable` when it has data, an end or an error.
struct Polled {
    socket_t sock;
    bool readable = false;
};
// Waits up to timeoutMs until one of the sockets is readable; false when the wait itself failed.
bool pollReadable(std::vector<Polled>& sockets, int timeoutMs);

// Whether the client has closed or reset the connection (data not yet read does not count).
bool peerGone(socket_t sock);

// Called once for each accepted connection before any other call here.
void adoptConnection(socket_t sock);
void shutdownBoth(socket_t sock);
void shutdownSending(socket_t sock);
void closeSocket(socket_t sock);

// The listening socket's options: nobody else's bind may share its address, while a restart
// is not held up by the last run's connections.
void setListenOptions(socket_t sock);
// Whether the option that keeps the address ours alone is set (SO_EXCLUSIVEADDRUSE on Windows;
// on Linux a bind is exclusive unless SO_REUSEPORT is set, so: that one is not).
bool hasExclusiveAddressUse(socket_t sock);
// Lengthens the listen queue of a listening socket to the most the system allows.
void lengthenListenQueue(socket_t sock);

// The address and port of either end of a connection; empty and untouched when unknown.
void endpointOf(socket_t sock, bool peer, std::string& ip, int& port);

// Wakes a thread blocked in pollReadable: its socket() becomes readable on wake() until drain().
class Waker {
public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;
    bool valid() const { return receiver_ != INVALID_SOCKET; }
    socket_t socket() const { return receiver_; }
    void wake();
    void drain();

private:
    socket_t receiver_ = INVALID_SOCKET;
    socket_t sender_ = INVALID_SOCKET;  // the same socket where one object does both
};

}  // namespace sorbel::driver::net
