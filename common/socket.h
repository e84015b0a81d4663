#pragma once

// The platform's stream sockets (POSIX sockets, Winsock) behind one set of calls, for the
// driver's HTTP server and for vrsim's local connections. No call raises a signal, and none
// waits unless it is given a time to wait or works on a blocking socket.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorbel::net {

#ifdef _WIN32
using Socket = std::uintptr_t;  // SOCKET
inline constexpr Socket kNoSocket = ~Socket(0);
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
#endif

// Holds the platform's socket library open while it lives (Winsock needs WSAStartup before any
// socket call and counts its users); nothing to do elsewhere.
class SocketLibrary {
public:
    SocketLibrary();
    ~SocketLibrary();
    SocketLibrary(const SocketLibrary&) = delete;
    SocketLibrary& operator=(const SocketLibrary&) = delete;
    bool started() const { return started_; }

private:
    bool started_ = false;
};

// Starts the socket library once for the rest of the process; false when it cannot start.
bool startForProcess();

// The last socket call's error as text: the system's message on Linux, Winsock's number on Windows.
std::string lastErrorText();

// A TCP socket for IPv4, not inherited by child processes; kNoSocket on failure.
Socket tcpSocket();
void closeSocket(Socket sock);  // kNoSocket is let be

// Sets the listen options below, binds the socket to 127.0.0.1:port (0: one the system picks)
// and listens; on failure lastErrorText() says why, and the socket is the caller's to close.
bool listenLoopback(Socket sock, int port, int backlog);
// Binds the socket to 127.0.0.1:port (0: one the system picks) with the options it has, and
// nothing more; false when that address is taken.
bool bindLoopback(Socket sock, int port);
// Listens on a socket bound already.
bool listenBound(Socket sock, int backlog);
// A connection waiting on a listening socket (on Linux closed on exec); kNoSocket when there
// is none (on a non-blocking listener) or on failure.
Socket acceptConnection(Socket listener);
// A connection to 127.0.0.1:port with this send and receive time-out; kNoSocket when nothing
// accepts it.
Socket connectLoopback(int port, std::chrono::milliseconds timeout);
// Send and receive time-outs for a blocking socket.
void setTimeouts(Socket sock, std::chrono::milliseconds timeout);
// The port a socket is bound to; 0 when unknown.
int localPort(Socket sock);

// A listening socket's options: nobody else's bind may share its address (SO_EXCLUSIVEADDRUSE
// on Windows), while on Linux a restart is not held up by the last run's connections.
void setListenOptions(Socket sock);
// Whether the address is ours alone (SO_EXCLUSIVEADDRUSE on Windows; on Linux a bind is
// exclusive unless SO_REUSEPORT is set, so: that one is not).
bool hasExclusiveAddressUse(Socket sock);
// The options of a server that shares its port (cpp-httplib's default), for tests that stand in
// for one: SO_REUSEADDR (on Windows it asks to share a port already held), and SO_REUSEPORT,
// which Windows does not have (nothing there).
void setReuseAddress(Socket sock);
void setReusePort(Socket sock);
// Lengthens the listen queue of a listening socket to the most the system allows.
void lengthenListenQueue(Socket sock);

void setNonBlocking(Socket sock);
// Called for a socket before receiveNow/sendNow: Winsock has no per-call flag, so the socket
// becomes non-blocking there; Linux needs nothing.
void prepareNowCalls(Socket sock);

// The outcome of one transfer.
struct Transfer {
    enum class Status { Moved, WouldBlock, Ended, Failed };
    Status status = Status::Failed;
    std::size_t bytes = 0;  // with Moved
};
// One transfer that does not wait.
Transfer receiveNow(Socket sock, char* into, std::size_t size);
Transfer sendNow(Socket sock, const char* from, std::size_t size);
// One receive that waits as the socket's mode and time-out say (WouldBlock once that passes
// on Linux; Failed on Windows).
Transfer receive(Socket sock, char* into, std::size_t size);
// Sends everything; dontWait: give up rather than block (a peer not reading its replies).
bool sendAll(Socket sock, std::string_view data, bool dontWait);
// Sends everything, waiting as need be, and lets the system keep the bytes until more come or
// the socket closes (Linux's MSG_MORE; Windows has no such flag and sends them as they come).
bool sendAllHeldBack(Socket sock, std::string_view data);

// Waits until the socket is readable (or writable); false on reaching the deadline, or on error.
bool waitReady(Socket sock, bool forWriting, std::chrono::steady_clock::time_point deadline);
// Waits until one of the sockets is readable, closed or failed; readable[i] tells which.
// timeoutMs -1 waits for ever. False when the wait itself failed.
bool waitReadable(const std::vector<Socket>& sockets, std::vector<bool>& readable, int timeoutMs);

// Whether the peer has closed or reset the connection (data not yet read does not count).
bool peerGone(Socket sock);
void shutdownBoth(Socket sock);
void shutdownSending(Socket sock);

// The address and port of either end of a connection; left untouched when unknown.
void endpointOf(Socket sock, bool peer, std::string& ip, int& port);

// Ends a wait from another thread: socket() becomes readable on wake() and stays so until drain().
class Waker {
public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;
    bool valid() const { return socket_ != kNoSocket; }
    Socket socket() const { return socket_; }
    void wake();
    void drain();

private:
    SocketLibrary library_;
    Socket socket_ = kNoSocket;
};

}  // namespace sorbel::net
