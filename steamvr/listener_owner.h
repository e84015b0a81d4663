#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace sorbel::steamvr {

// Whose socket listens for 127.0.0.1:port, as far as the system tells.
enum class LoopbackListener { None, Ours, Others };

// Asks the system's socket table only: no connection is made. Windows compares the owning
// process's user with ours; where the table names no process (wine), the listener counts as ours.
LoopbackListener loopbackListener(int port);
// The same for every port from first to last, asking the system once.
std::vector<LoopbackListener> loopbackListeners(int firstPort, int lastPort);

// True when a process of this user owns the socket listening for 127.0.0.1:port (on that
// address or on every address). Windows asks the TCP table for the owning process and compares
// its user with ours; where the table names no process (wine), the listener passes.
bool loopbackListenerIsOurs(int port);

#ifndef _WIN32

// Who owns the socket listening for 127.0.0.1:port, from the kernel's socket tables
// (/proc/net/tcp and /proc/net/tcp6): the user id, or nothing when no such listener is found.
// A listener on the wildcard address takes those connections too, so it counts as well.
std::optional<unsigned> loopbackListenerOwner(int port);

// The same question over the text of one table; v6 tells which of the two it is.
std::optional<unsigned> loopbackListenerOwner(std::string_view table, bool v6, int port);
#endif

}  // namespace sorbel::steamvr
