#pragma once

#include <optional>
#include <string_view>

namespace sorbel::steamvr {

// Who owns the socket listening for 127.0.0.1:port, from the kernel's socket tables
// (/proc/net/tcp and /proc/net/tcp6): the user id, or nothing when no such listener is found.
// A listener on the wildcard address takes those connections too, so it counts as well.
std::optional<unsigned> loopbackListenerOwner(int port);

// The same question over the text of one table; v6 tells which of the two it is.
std::optional<unsigned> loopbackListenerOwner(std::string_view table, bool v6, int port);

}  // namespace sorbel::steamvr
