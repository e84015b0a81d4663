#pragma once
// The platform layer under vrsim's two local connections (the client API and control): a
// stream only this user's programs can open, carrying the same protocol lines on every platform.
//
// Linux: a Unix socket; the peer's user is checked with SO_PEERCRED.
// Windows: wine has no Unix sockets, so a loopback TCP port. Named pipes would also do, but TCP
// keeps the servers' one poll loop (WSAPoll) on both platforms. Any local program can reach a
// loopback port, a web page in a browser included, so the endpoint path names a file, readable
// by this user only, holding the port and two fresh random tokens: a connection's first line must
// be the client token, and only then does the server answer with the server token, which the
// client checks before it trusts the stream. A stale file whose port someone else took since
// gets that someone a token of a server that is gone, and no answer the client would accept.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/socket.h"

namespace sorbel::vrclient::local {

using net::kNoSocket;
using net::Socket;

// Starts the platform's socket library for the process (Winsock); a no-op on Linux.
inline bool startup() { return net::startForProcess(); }

struct Listener {
    Socket socket = kNoSocket;
    std::filesystem::path endpoint;
    std::string token;            // Windows: the line a client must send first
    std::string serverToken;      // Windows: the line the server answers it with
    std::uintmax_t identity = 0;  // Linux: the socket file's inode, so only our own is removed
};

// Listens at endpoint (its folder must exist): an endpoint left by a server that is gone is
// replaced, one a live server holds is refused ("in use" in the error).
bool listen(const std::filesystem::path& endpoint, Listener& listener, std::string& error, bool& inUse);
// Stops listening and removes the endpoint unless another server has replaced it meanwhile.
void close(Listener& listener);

// Accepts one waiting connection, non-blocking; kNoSocket when there was none, or when the peer
// was refused (refused then says why). allowRoot: also admit root's programs (Linux).
Socket accept(const Listener& listener, bool allowRoot, std::string& refused);

enum class Admission { Admitted, Pending, Refused };
// The access check at the start of a connection's input, taken from it once passed: on Windows
// the token line, answered with the server's; Linux admits at once (accept checked the peer).
Admission admit(const Listener& listener, Socket socket, std::string& input);

enum class ConnectResult { Ok, NoServer, Refused };
// Client side: connects to the endpoint with send and receive time-outs and passes the access
// check. verifyServer: refuse a server of another user (Windows checks always: its token must
// not reach another user's listener).
ConnectResult connect(const std::filesystem::path& endpoint, std::chrono::milliseconds timeout, bool verifyServer,
                      Socket& out);

using net::closeSocket;
using net::sendAll;
using net::waitReadable;
// Ends a waitReadable from another thread: socket() becomes readable once wake() ran.
using net::Waker;

// Bytes read (> 0); 0 when the peer closed; kAgain when nothing is there yet; kFailed otherwise.
inline constexpr long kAgain = -2;
inline constexpr long kFailed = -1;
inline long receive(Socket socket, char* buffer, std::size_t size) {
    const net::Transfer got = net::receive(socket, buffer, size);
    switch (got.status) {
    case net::Transfer::Status::Moved: return static_cast<long>(got.bytes);
    case net::Transfer::Status::Ended: return 0;
    case net::Transfer::Status::WouldBlock: return kAgain;
    case net::Transfer::Status::Failed: break;
    }
    return kFailed;
}

}  // namespace sorbel::vrclient::local
