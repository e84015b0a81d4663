#pragma once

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

}  // namespace sorbel::steamvr
