#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorbel::steamvr {

// The kernel's tables of TCP sockets (/proc/net/tcp and /proc/net/tcp6), Linux's own: who owns
// the socket listening for 127.0.0.1:port. A listener on the wildcard address takes those
// connections too, so it counts as well.
struct SocketTables {
    std::string v4;
    std::string v6;

    static SocketTables read();
    // The owning user id, or nothing when no such listener is found.
    std::optional<unsigned> owner(int port) const;
};

// The same question over tables read now.
std::optional<unsigned> loopbackListenerOwner(int port);

// The same question over the text of one table; v6 tells which of the two it is.
std::optional<unsigned> loopbackListenerOwner(std::string_view table, bool v6, int port);

}  // namespace sorbel::steamvr
